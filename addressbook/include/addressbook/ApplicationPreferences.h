// The preferences store of the application (its user-defaults domain, then the "Preferences"
// dictionary of the bundle's AddressBook.plist, then 0) and the entries' labels from its bundle.
#pragma once

#include "addressbook/BaseEntry.h"
#include "addressbook/PreferencesStore.h"

#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <filesystem>
#include <memory>

namespace velmora::ab {

// The user defaults as a preference layer; a write is stored as a number and on disk at once.
class UserDefaultsPreferenceLayer : public WritablePreferenceLayer {
public:
    explicit UserDefaultsPreferenceLayer(std::shared_ptr<UserDefaults> defaults) : m_defaults(std::move(defaults)) {}
    std::optional<std::int32_t> integerForKey(std::string_view key) const override;
    void setInteger(std::int32_t value, std::string_view key) override;

private:
    std::shared_ptr<UserDefaults> m_defaults;
};

// The integers under "Preferences" in a property-list file; empty when the file, the
// dictionary or the key is missing.
std::shared_ptr<const PreferenceLayer> loadShippedPreferences(const std::filesystem::path& addressBookPlist);

// The store `PreferencesWindowController` answers from: `defaults` (may be null) first, then
// the shipped defaults read once from `addressBookPlist`.
std::shared_ptr<PreferencesStore> makeApplicationPreferences(std::shared_ptr<UserDefaults> defaults,
                                                             const std::filesystem::path& addressBookPlist);
// The same with the AddressBook.plist resource of `bundle`.
std::shared_ptr<PreferencesStore> makeApplicationPreferences(std::shared_ptr<UserDefaults> defaults,
                                                             const Bundle& bundle);

// A localizer for the entries' labels and type texts over the bundle's string tables.
Localizer localizerForBundle(Bundle bundle);

} // namespace velmora::ab
