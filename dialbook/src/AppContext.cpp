// The application's shared context.
#include "AppContext.h"

#include "addressbook/ApplicationPreferences.h"
#include "addressbook/BaseEntry.h"
#include "foundation/Root.h"
#include "foundation/Spawn.h"
#include "ui/Images.h"


namespace velmora::dialbook {

bool bOffline_ = false;
bool g_bEnabled_ = true;

bool isOffline() { return bOffline_; }

namespace {

// Not owned: whoever installs a context keeps it alive until another one or null is installed.
AppContext* g_shared = nullptr;

} // namespace

AppContext::AppContext(std::filesystem::path bundlePath) {
    if (!bundlePath.empty()) {
        m_bundle = Bundle::withPath(bundlePath);
    } else {
        m_bundle = Bundle::mainBundle();
        // The program's own bundle counts only if its info dictionary has "SupportedModules", the
        // key isSupportFax reads its prefixes from. Otherwise the installed application's bundle
        // is taken.
        if (!m_bundle || !m_bundle->objectForInfoDictionaryKey("SupportedModules"))
            m_bundle = Bundle::withPath(rootPath("Applications/Dialbook.app"));
    }
    if (m_bundle) {
        // A missing file, an unreadable one or one whose top level is not a dictionary leaves
        // m_addressBook empty.
        if (auto path = m_bundle->pathForResource("AddressBook", "plist"))
            if (auto plist = readPropertyList(*path); plist && plist->dictionary())
                m_addressBook = *plist->dictionary();
    }
    // The defaults need a domain, so a fixed one steps in when there is no bundle or its
    // identifier is empty.
    std::string domain = m_bundle ? m_bundle->bundleIdentifier() : std::string();
    m_defaults = std::make_shared<UserDefaults>(domain.empty() ? "com.VELMORA.Dialbook" : domain);
    m_preferences = m_bundle ? ab::makeApplicationPreferences(m_defaults, *m_bundle)
                             : ab::makeApplicationPreferences(m_defaults, std::filesystem::path());

    // These three are public members with working defaults, so a caller can replace them after
    // construction.
    queueSource = [] { return listPrintQueues(); };
    // The path goes as an argument of its own, not as part of one command string, so spaces in it
    // do not split it.
    openDocument = [](const std::string& path) { return spawnDetached({"xdg-open", path}); };
    openURL = [](const std::string& url) { return spawnDetached({"xdg-open", url}); };
}

AppContext& AppContext::shared() {
    // Built at the first call, even when a context is installed, and kept until the program ends.
    static AppContext fallback;
    return g_shared ? *g_shared : fallback;
}

void AppContext::setShared(AppContext* context) {
    g_shared = context;
    if (context) {
        // Entries label their details-pane lines through the same string tables.
        if (context->hasBundle())
            ab::setEntryLocalizer(ab::localizerForBundle(context->bundle()));
    } else {
        // Clears the localizer so that entries no longer use the tables of the context just
        // removed.
        ab::setEntryLocalizer({});
    }
}

std::filesystem::path AppContext::resourcesPath() const {
    return m_bundle ? m_bundle->resourcesPath() : std::filesystem::path();
}

std::string AppContext::localized(std::string_view key, std::string_view table) const {
    // Without a bundle the key itself is the text, so windows and alerts still show the English
    // wording.
    return m_bundle ? m_bundle->localizedString(key, table) : std::string(key);
}

QPixmap AppContext::imageNamed(const std::string& name) const {
    if (!m_bundle || name.empty())
        return {};
    // The exact name comes first. A file that is found but cannot be decoded falls through to the
    // next attempt.
    if (auto path = m_bundle->pathForResource(name, ""))
        if (QPixmap image = ui::loadImage(*path); !image.isNull())
            return image;
    // Drops the last extension only: "Logo.tiff" leads to "Logo.png", and "a.b.tiff" to "a.b.png".
    std::filesystem::path stem = std::filesystem::path(name).stem();
    if (auto path = m_bundle->pathForResource(stem.string(), "png"))
        return ui::loadImage(*path);
    return {};
}

} // namespace velmora::dialbook
