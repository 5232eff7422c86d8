// Bundles: a folder with Contents/Info.plist and Contents/Resources/, found from a binary.
#pragma once

#include "foundation/PropertyList.h"
#include "foundation/StringTable.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The user's languages, most wanted first, from LANGUAGE (a colon list), then the first set of
// LC_ALL, LC_MESSAGES and LANG; "de_DE.UTF-8" gives "de_DE" and then "de". "C" and "POSIX"
// name no language. English ("en") ends the list when nothing else is there.
std::vector<std::string> preferredLanguages();
std::string preferredLanguage();

// A bundle on disk. Copies share one cache of string tables; safe to use from several threads.
class Bundle {
public:
    // The bundle at `path` (a folder); Info.plist may be absent (then the dictionary is empty).
    static std::optional<Bundle> withPath(const std::filesystem::path& path);
    // The innermost bundle holding `file`: walks up from its folder to the first folder whose
    // Contents/Info.plist exists.
    static std::optional<Bundle> containing(const std::filesystem::path& file);
    // The bundle of the running program (/proc/self/exe).
    static std::optional<Bundle> mainBundle();
    // The bundle of the shared object (plug-in, data source) that holds `address`, such as
    // the address of one of its own functions.
    static std::optional<Bundle> containingAddress(const void* address);

    const std::filesystem::path& bundlePath() const { return m_path; }
    std::filesystem::path contentsPath() const { return m_path / "Contents"; }
    std::filesystem::path resourcesPath() const { return m_path / "Contents" / "Resources"; }

    const PlistDictionary& infoDictionary() const { return m_info; }
    // An Info.plist value, or null.
    const PlistValue* objectForInfoDictionaryKey(std::string_view key) const {
        return m_info.find(key);
    }
    // "CFBundleIdentifier", or empty.
    std::string bundleIdentifier() const;

    // The names of the .lproj folders in Resources ("en", "German", "pt_PT"...), sorted.
    std::vector<std::string> localizations() const;
    // The localizations look-ups try, in order: those matching the preferred languages (by
    // code and by English name), then the development region, then English.
    std::vector<std::string> preferredLocalizations() const;

    // Resources/<subfolder>/<name>.<type> when it exists, else the same inside the first
    // <localization>.lproj that has it (only `localization` when one is given). `type` may be
    // empty or start with a dot. Names and folders with a ".." part are refused.
    std::optional<std::filesystem::path> pathForResource(std::string_view name,
                                                         std::string_view type,
                                                         std::string_view subfolder = {},
                                                         std::string_view localization = {}) const;

    // The text for `key` in <table>.strings of the first preferred localization that has the
    // table (else Resources/<table>.strings). A missing key, table or unreadable table answers
    // `fallback`, or the key itself when no fallback is given.
    std::string localizedString(std::string_view key, std::string_view table = "Localizable",
                                std::string_view fallback = {}) const;

private:
    struct Cache;
    Bundle(std::filesystem::path path, PlistDictionary info);
    const StringTable* tableFor(std::string_view table) const;

    std::filesystem::path m_path;
    PlistDictionary m_info;
    std::shared_ptr<Cache> m_cache;
};

} // namespace velmora
