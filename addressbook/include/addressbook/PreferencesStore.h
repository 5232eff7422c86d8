// The two integer preferences of the address book ("Speed Dial Preference", "Search Setup
// Preference"): the user's defaults first, then the application's shipped defaults, then 0.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ab {

inline constexpr std::string_view kSpeedDialPreference = "Speed Dial Preference";
inline constexpr std::string_view kSearchSetupPreference = "Search Setup Preference";

// One source of integer preferences (the user defaults, or the "Preferences" dictionary of the
// bundle's AddressBook.plist).
class PreferenceLayer {
public:
    virtual ~PreferenceLayer() = default;
    virtual std::optional<std::int32_t> integerForKey(std::string_view key) const = 0;
};

// A source the application may write (the user defaults); `setInteger` stores the value and
// makes it durable at once.
class WritablePreferenceLayer : public PreferenceLayer {
public:
    virtual void setInteger(std::int32_t value, std::string_view key) = 0;
};

// What the manager and the windows see.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::int32_t preferenceForKey(std::string_view key) const = 0;
    virtual void updatePreferenceAsNewVal(std::int32_t value, std::string_view key) = 0;
};

// User defaults, then shipped defaults, then 0. Either layer may be null (then it holds
// nothing); an update with no user layer is dropped.
class LayeredPreferencesStore : public PreferencesStore {
public:
    LayeredPreferencesStore(std::shared_ptr<WritablePreferenceLayer> userDefaults,
                            std::shared_ptr<const PreferenceLayer> shippedDefaults);
    std::int32_t preferenceForKey(std::string_view key) const override;
    void updatePreferenceAsNewVal(std::int32_t value, std::string_view key) override;

private:
    std::shared_ptr<WritablePreferenceLayer> m_userDefaults;
    std::shared_ptr<const PreferenceLayer> m_shippedDefaults;
};

// A layer held in memory: the shipped defaults once read, and the fake of tests.
class MemoryPreferenceLayer : public WritablePreferenceLayer {
public:
    MemoryPreferenceLayer() = default;
    explicit MemoryPreferenceLayer(std::map<std::string, std::int32_t, std::less<>> values)
        : m_values(std::move(values)) {}
    std::optional<std::int32_t> integerForKey(std::string_view key) const override;
    void setInteger(std::int32_t value, std::string_view key) override;

private:
    std::map<std::string, std::int32_t, std::less<>> m_values;
};

} // namespace velmora::ab
