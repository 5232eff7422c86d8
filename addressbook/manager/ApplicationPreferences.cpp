// Preference layers over the user defaults and the bundle's AddressBook.plist; bundle labels.
#include "addressbook/ApplicationPreferences.h"

#include "foundation/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::ab {

namespace {
// Builds the preference store from two layers, the user defaults and the values shipped in a
// property list, and wraps a bundle as a label lookup. Numbers from either source are narrowed to
// 32 bits by clamping, so 5000000000 becomes 2147483647 instead of wrapping.
std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::optional<std::int32_t> integerOf(const PlistValue& value) {
    if (auto i = value.integer())
        return clampToInt32(*i);
    // The clamp comes before the cast because converting an out-of-range double is undefined; NaN
    // and infinity are refused first. The fraction is cut, so 2.9 gives 2 and -2.9 gives -2.
    if (auto r = value.real(); r && std::isfinite(*r))
        return clampToInt32(static_cast<std::int64_t>(std::clamp(*r, -2147483648.0, 2147483647.0)));
    if (auto b = value.boolean())
        return *b ? 1 : 0;
    return std::nullopt;
}
} // namespace

std::optional<std::int32_t> UserDefaultsPreferenceLayer::integerForKey(std::string_view key) const {
    // No answer, unlike 0, lets the store go on to the shipped layer.
    if (!m_defaults)
        return std::nullopt;
    if (auto value = m_defaults->integerForKey(key))
        return clampToInt32(*value);
    return std::nullopt;
}

void UserDefaultsPreferenceLayer::setInteger(std::int32_t value, std::string_view key) {
    // Synchronizes only after the value was accepted.
    if (m_defaults && m_defaults->setInteger(key, value))
        m_defaults->synchronize();
}

std::shared_ptr<const PreferenceLayer> loadShippedPreferences(const std::filesystem::path& addressBookPlist) {
    std::map<std::string, std::int32_t, std::less<>> values;
    // If the list, its "Preferences" key or the dictionary is missing, the layer is empty but not
    // null. Values that are not numbers or booleans are skipped one by one.
    if (const auto plist = readPropertyList(addressBookPlist))
        if (const PlistValue* preferences = plist->find("Preferences"))
            if (const PlistDictionary* dictionary = preferences->dictionary())
                for (const auto& [key, value] : *dictionary)
                    if (auto number = integerOf(value))
                        values.emplace(key, *number);
    return std::make_shared<MemoryPreferenceLayer>(std::move(values));
}

std::shared_ptr<PreferencesStore> makeApplicationPreferences(std::shared_ptr<UserDefaults> defaults,
                                                             const std::filesystem::path& addressBookPlist) {
    // Stays null without user defaults; the store then reads shipped values and drops updates.
    std::shared_ptr<WritablePreferenceLayer> user;
    if (defaults)
        user = std::make_shared<UserDefaultsPreferenceLayer>(std::move(defaults));
    return std::make_shared<LayeredPreferencesStore>(std::move(user), loadShippedPreferences(addressBookPlist));
}

std::shared_ptr<PreferencesStore> makeApplicationPreferences(std::shared_ptr<UserDefaults> defaults,
                                                             const Bundle& bundle) {
    const auto plist = bundle.pathForResource("AddressBook", "plist");
    return makeApplicationPreferences(std::move(defaults), plist.value_or(std::filesystem::path()));
}

Localizer localizerForBundle(Bundle bundle) {
    // The closure owns the bundle, so it can outlive this call. Note the swapped argument order.
    return [bundle = std::move(bundle)](std::string_view table, std::string_view key) {
        return bundle.localizedString(key, table);
    };
}

} // namespace velmora::ab
