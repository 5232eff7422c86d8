// The application's shared context.
#include "AppContext.h"

#include "addressbook/BaseEntry.h"
#include "foundation/Root.h"
#include "foundation/Spawn.h"
#include "ui/Images.h"

#include <algorithm>
#include <climits>

namespace velmora::dialbook {

bool bOffline_ = false;
bool g_bEnabled_ = true;

bool isOffline() { return bOffline_; }

namespace {

AppContext* g_shared = nullptr;

// The user defaults as the preferences store's writable layer.
class DefaultsLayer : public ab::WritablePreferenceLayer {
public:
    explicit DefaultsLayer(UserDefaults& defaults) : m_defaults(defaults) {}
    std::optional<std::int32_t> integerForKey(std::string_view key) const override {
        auto value = m_defaults.integerForKey(key);
        if (!value)
            return std::nullopt;
        return static_cast<std::int32_t>(std::clamp<int64_t>(*value, INT32_MIN, INT32_MAX));
    }
    void setInteger(std::int32_t value, std::string_view key) override {
        m_defaults.setInteger(key, value);
        m_defaults.synchronize();
    }

private:
    UserDefaults& m_defaults;
};

} // namespace

AppContext::AppContext(std::filesystem::path bundlePath) {
    if (!bundlePath.empty()) {
        m_bundle = Bundle::withPath(bundlePath);
    } else {
        m_bundle = Bundle::mainBundle();
        if (!m_bundle || !m_bundle->objectForInfoDictionaryKey("SupportedModules"))
            m_bundle = Bundle::withPath(rootPath("Applications/Dialbook.app"));
    }
    if (m_bundle) {
        if (auto path = m_bundle->pathForResource("AddressBook", "plist"))
            if (auto plist = readPropertyList(*path); plist && plist->dictionary())
                m_addressBook = *plist->dictionary();
    }
    std::string domain = m_bundle ? m_bundle->bundleIdentifier() : std::string();
    m_defaults = std::make_unique<UserDefaults>(domain.empty() ? "com.VELMORA.Dialbook" : domain);

    // Shipped defaults of the preferences come from AddressBook.plist.
    std::map<std::string, std::int32_t, std::less<>> shipped;
    if (const PlistValue* prefs = m_addressBook.find("Preferences"); prefs && prefs->dictionary())
        for (const auto& [key, value] : *prefs->dictionary()) {
            if (auto n = value.integer())
                shipped[key] = static_cast<std::int32_t>(*n);
            else if (const std::string* s = value.string())
                shipped[key] = ab::intValueOfText(*s);
        }
    m_preferences = std::make_shared<ab::LayeredPreferencesStore>(
        std::make_shared<DefaultsLayer>(*m_defaults), std::make_shared<ab::MemoryPreferenceLayer>(shipped));

    queueSource = [] { return listPrintQueues(); };
    openDocument = [](const std::string& path) { return spawnDetached({"xdg-open", path}); };
    openURL = [](const std::string& url) { return spawnDetached({"xdg-open", url}); };
}

AppContext& AppContext::shared() {
    static AppContext fallback;
    return g_shared ? *g_shared : fallback;
}

void AppContext::setShared(AppContext* context) {
    g_shared = context;
    if (context) {
        // Entries label their details-pane lines through the same string tables.
        ab::setEntryLocalizer([context](std::string_view table, std::string_view key) {
            return context->localized(key, table);
        });
    } else {
        ab::setEntryLocalizer({});
    }
}

std::filesystem::path AppContext::resourcesPath() const {
    return m_bundle ? m_bundle->resourcesPath() : std::filesystem::path();
}

std::string AppContext::localized(std::string_view key, std::string_view table) const {
    return m_bundle ? m_bundle->localizedString(key, table) : std::string(key);
}

QPixmap AppContext::imageNamed(const std::string& name) const {
    if (!m_bundle || name.empty())
        return {};
    if (auto path = m_bundle->pathForResource(name, ""))
        if (QPixmap image = ui::loadImage(*path); !image.isNull())
            return image;
    std::filesystem::path stem = std::filesystem::path(name).stem();
    if (auto path = m_bundle->pathForResource(stem.string(), "png"))
        return ui::loadImage(*path);
    return {};
}

} // namespace velmora::dialbook
