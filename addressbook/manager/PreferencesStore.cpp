// Layered integer preferences.
#include "addressbook/PreferencesStore.h"

namespace velmora::ab {

// Answers integer preferences from the user layer first, then the shipped one, then 0, and writes
// only to the user layer. Either layer may be null.
LayeredPreferencesStore::LayeredPreferencesStore(std::shared_ptr<WritablePreferenceLayer> userDefaults,
                                                 std::shared_ptr<const PreferenceLayer> shippedDefaults)
    : m_userDefaults(std::move(userDefaults)), m_shippedDefaults(std::move(shippedDefaults)) {}

std::int32_t LayeredPreferencesStore::preferenceForKey(std::string_view key) const {
    // A stored 0 is still an answer, so it hides a shipped 5.
    if (m_userDefaults)
        if (auto value = m_userDefaults->integerForKey(key))
            return *value;
    if (m_shippedDefaults)
        if (auto value = m_shippedDefaults->integerForKey(key))
            return *value;
    return 0;
}

void LayeredPreferencesStore::updatePreferenceAsNewVal(std::int32_t value, std::string_view key) {
    // Without a user layer the update is dropped.
    if (m_userDefaults)
        m_userDefaults->setInteger(value, key);
}

std::optional<std::int32_t> MemoryPreferenceLayer::integerForKey(std::string_view key) const {
    if (auto it = m_values.find(key); it != m_values.end())
        return it->second;
    return std::nullopt;
}

void MemoryPreferenceLayer::setInteger(std::int32_t value, std::string_view key) {
    // Replaces an existing value, where a plain insert would keep the old one.
    m_values.insert_or_assign(std::string(key), value);
}

} // namespace velmora::ab
