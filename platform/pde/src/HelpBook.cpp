// Help books: registered from a bundle's Info.plist, their pages opened with xdg-open.
#include "pde/HelpBook.h"

#include "foundation/Bundle.h"
#include "foundation/Spawn.h"

#include <cctype>
#include <map>
#include <system_error>

namespace velmora::pde {

namespace {

// Keeps a process-wide table from book name to folder and turns page requests into file URLs for
// an opener. AHRegisterHelpBook fills the table, so it must succeed for a book before AHGotoPage
// can find it. AHGotoPage checks the page, builds the URL with fileURL and hands it to the current
// opener. Table and opener are function-local statics made on first use, and setHelpOpener swaps
// the opener.
std::map<std::string, std::filesystem::path>& books() {
    static std::map<std::string, std::filesystem::path> registered;
    return registered;
}

HelpOpener& opener() {
    static HelpOpener current = [](const std::string& url) {
        return spawnDetached({"xdg-open", url});
    };
    return current;
}

// A file URL for a local path: every byte outside the unreserved set and "/" escaped.
std::string fileURL(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The unsigned type matters: in a signed char a byte from 128 up would be negative, which
    // isalnum and the index into kHex can't take. A space, 0x20, becomes %20.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            url += char(c);
        else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

} // namespace

OSStatus AHRegisterHelpBook(const std::filesystem::path& bundlePath) {
    auto bundle = Bundle::withPath(bundlePath);
    if (!bundle)
        return kAHBookNotFound;
    const PlistValue* folder = bundle->objectForInfoDictionaryKey(kHelpBookFolderKey);
    const PlistValue* name = bundle->objectForInfoDictionaryKey(kHelpBookNameKey);
    if (!folder || !folder->string() || folder->string()->empty())
        return kAHBookNotFound;
    auto path = bundle->pathForResource(*folder->string(), "");
    std::error_code ec;
    if (!path || !std::filesystem::is_directory(*path, ec))
        return kAHBookNotFound;
    // The name is optional and falls back to the folder's; registering the same name again
    // replaces the earlier path.
    const std::string bookName = name && name->string() && !name->string()->empty() ? *name->string() : *folder->string();
    books()[bookName] = *path;
    return noErr;
}

OSStatus AHGotoPage(const std::string& bookName, const std::string& pagePath, const std::string& anchor) {
    auto it = books().find(bookName);
    if (it == books().end())
        return kAHBookNotFound;
    const std::filesystem::path relative = pagePath.empty() ? std::filesystem::path("index.html") : std::filesystem::path(pagePath);
    // Joining with an absolute path would drop the book's folder and ".." could climb out of it,
    // so "../Info.plist" is refused before the disk is looked at.
    for (const auto& part : relative)
        if (part == ".." || relative.is_absolute())
            return kAHPageNotFound;
    const std::filesystem::path page = it->second / relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec))
        return kAHPageNotFound;
    std::string url = fileURL(page);
    // Added after escaping, since fileURL would turn the "#" into %23.
    if (!anchor.empty())
        url += "#" + anchor;
    return opener()(url) ? noErr : kAHOpenFailed;
}

void setHelpOpener(HelpOpener newOpener) {
    // An empty opener brings xdg-open back.
    opener() = newOpener ? std::move(newOpener) : HelpOpener([](const std::string& url) {
        return spawnDetached({"xdg-open", url});
    });
}

} // namespace velmora::pde
