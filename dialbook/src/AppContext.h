// What every window of the application shares: its bundle, defaults, preferences, queue source,
// link factories, the application-wide flags, and the string look-ups.
#pragma once

#include "ablink/Printer.h"
#include "addressbook/PreferencesStore.h"
#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "printing/PrintQueues.h"

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::dialbook {

// The editor works without a device. Main thread, except that workers read it only while the
// main thread waits in a modal progress run.
extern bool bOffline_;
// Saving is allowed.
extern bool g_bEnabled_;
bool isOffline();

class AppContext {
public:
    // The bundle at `bundlePath` (empty: the program's own bundle, else the installed one
    // under the root).
    explicit AppContext(std::filesystem::path bundlePath = {});

    static AppContext& shared();
    // Installs the context `shared()` answers (tests make their own); null restores none.
    static void setShared(AppContext* context);

    const Bundle& bundle() const { return *m_bundle; }
    bool hasBundle() const { return m_bundle.has_value(); }
    std::filesystem::path resourcesPath() const;
    std::string localized(std::string_view key, std::string_view table = "Localizable") const;
    QString text(std::string_view key, std::string_view table = "Localizable") const {
        return QString::fromStdString(localized(key, table));
    }
    // Resources/<name> (any image format, read by content; a ".tiff" name also finds the same
    // stem as ".png"). Null when the bundle has no such image.
    QPixmap imageNamed(const std::string& name) const;

    // AddressBook.plist of the bundle (an empty dictionary when missing).
    const PlistDictionary& addressBookPlist() const { return m_addressBook; }

    UserDefaults& defaults() { return *m_defaults; }
    std::shared_ptr<ab::PreferencesStore> preferences() const { return m_preferences; }

    // The print queues the device chooser lists (the print system's, unless replaced).
    std::function<std::vector<PrintQueue>()> queueSource;
    // How device links are made (tests shorten the time-outs).
    ab::LinkFactories linkFactories;
    std::unique_ptr<ab::Printer> makePrinter() const { return std::make_unique<ab::Printer>(linkFactories); }
    // Starts the help viewer with a document (xdg-open with the path as its one argument).
    std::function<bool(const std::string& path)> openDocument;
    // Opens a web address in the user's browser.
    std::function<bool(const std::string& url)> openURL;

private:
    std::optional<Bundle> m_bundle;
    PlistDictionary m_addressBook;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<ab::PreferencesStore> m_preferences;
};

} // namespace velmora::dialbook
