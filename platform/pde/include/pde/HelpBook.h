// Help books of bundles: a folder of HTML pages inside a bundle's Resources, registered from
// the bundle's Info.plist and opened in the user's browser with xdg-open.
#pragma once

#include "pde/PrintingManager.h"

#include <filesystem>
#include <functional>
#include <string>

namespace velmora::pde {

// Info.plist keys: the book's folder inside Resources and its name.
inline constexpr const char* kHelpBookFolderKey = "CFBundleHelpBookFolder";
inline constexpr const char* kHelpBookNameKey = "CFBundleHelpBookName";

inline constexpr OSStatus kAHBookNotFound = -10790;  // no registered book of that name
inline constexpr OSStatus kAHPageNotFound = -10791;  // the page is not in the book
inline constexpr OSStatus kAHOpenFailed = -10792;    // the browser could not be started

// Registers the help book of the bundle at `bundlePath` for this process (for the copy of this
// code that makes the call: a plug-in registers and opens its own books). noErr, or
// kAHBookNotFound when the bundle names no book folder that exists.
OSStatus AHRegisterHelpBook(const std::filesystem::path& bundlePath);

// Opens `pagePath` (relative to the book's folder; empty: "index.html") of the registered book
// `bookName`, at `anchor` when given. The page path may not leave the book's folder.
OSStatus AHGotoPage(const std::string& bookName, const std::string& pagePath, const std::string& anchor);

// What opens a page: by default xdg-open with the file URL as its one argument. Tests record.
using HelpOpener = std::function<bool(const std::string& url)>;
void setHelpOpener(HelpOpener opener);

} // namespace velmora::pde
