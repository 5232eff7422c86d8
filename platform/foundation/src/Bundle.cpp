// Bundle look-ups: finding the bundle, its Info.plist, resources and localized texts.
#include "foundation/Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Older bundles name their localizations in English ("German.lproj") instead of by code.
const std::map<std::string, std::string, std::less<>> kEnglishNames = {
    {"en", "English"},    {"de", "German"},
    {"fr", "French"},     {"it", "Italian"},
    {"es", "Spanish"},    {"ja", "Japanese"},
    {"nl", "Dutch"},      {"pt", "Portuguese"},
    {"sv", "Swedish"},    {"da", "Danish"},
    {"fi", "Finnish"},    {"nb", "Norwegian"},
    {"no", "Norwegian"},  {"ko", "Korean"},
    {"hu", "Hungarian"},  {"pl", "Polish"},
    {"cs", "Czech"},      {"ru", "Russian"},
    {"tr", "Turkish"},    {"el", "Greek"},
    {"zh_CN", "Chinese"}, {"zh_TW", "TraditionalChinese"},
};

// "pt_PT.UTF-8@euro" -> "pt_PT"; "C" and "POSIX" -> "".
std::string languageOf(std::string_view locale) {
    // Without a dot or at sign the search gives npos, and substr then keeps the whole name.
    const std::string_view l = locale.substr(0, locale.find_first_of(".@"));
    if (l == "C" || l == "POSIX")
        return {};
    return std::string(l);
}

// Also true for an absolute path, because joining one to a folder with the path operator /
// discards the folder. The check goes by path component, so "a..b" passes while "a/../b" does not.
bool hasParentReference(std::string_view part) {
    for (const auto& piece : fs::path(part))
        if (piece == "..")
            return true;
    return !part.empty() && part.front() == '/';
}

} // namespace

// Entries of LANGUAGE come first, then the first non-empty variable of LC_ALL, LC_MESSAGES and
// LANG. Each locale is followed by its bare language, without duplicates: LANGUAGE "de_AT:fr" with
// LANG "en_US.UTF-8" gives de_AT, de, fr, en_US, en. The result is never empty, which
// preferredLanguage relies on when it takes the front.
std::vector<std::string> preferredLanguages() {
    std::vector<std::string> locales;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            locales.emplace_back(rest.substr(0, colon));
            // The last entry has no colon; npos + 1 would wrap to 0 and yield the same text again
            // without end.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) {
            locales.emplace_back(value);
            break;
        }
    std::vector<std::string> out;
    auto add = [&out](const std::string& l) {
        if (!l.empty() && std::find(out.begin(), out.end(), l) == out.end())
            out.push_back(l);
    };
    for (const auto& locale : locales) {
        const std::string l = languageOf(locale);
        add(l);
        // A name without an underscore comes out whole here, and add drops it as a duplicate.
        add(l.substr(0, l.find('_')));
    }
    if (out.empty())
        out.push_back("en");
    return out;
}

std::string preferredLanguage() {
    return preferredLanguages().front();
}

// Tables already looked up, by name. An empty optional records a table that was not found or did
// not parse, so the disk is not searched again for it. The mutex can be neither copied nor moved,
// so the bundle holds this struct through a shared pointer and stays movable itself.
struct Bundle::Cache {
    std::mutex mutex;
    std::map<std::string, std::optional<StringTable>, std::less<>> tables;
};

Bundle::Bundle(fs::path path, PlistDictionary info)
    : m_path(std::move(path)), m_info(std::move(info)), m_cache(std::make_shared<Cache>()) {}

std::optional<Bundle> Bundle::withPath(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_directory(path, ec))
        return std::nullopt;
    PlistDictionary info;
    // A missing or unreadable Info.plist is no failure: the folder still becomes a bundle, with an
    // empty dictionary.
    if (auto plist = readPropertyList(path / "Contents" / "Info.plist");
        plist && plist->dictionary())
        info = std::move(*plist->dictionary());
    // Made absolute so that a later change of the working directory does not move the bundle.
    return Bundle(fs::absolute(path, ec).lexically_normal(), std::move(info));
}

// Walks up from the file's folder, and the nearest ancestor holding Contents/Info.plist wins. For
// /opt/A.app/Contents/MacOS/tool it tries MacOS, then Contents, then answers A.app. Symbolic links
// are resolved first, so the walk follows the real location.
std::optional<Bundle> Bundle::containing(const fs::path& file) {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(file, ec).parent_path();
    if (ec)
        return std::nullopt;
    while (!dir.empty()) {
        if (fs::is_regular_file(dir / "Contents" / "Info.plist", ec))
            return withPath(dir);
        // The root folder is its own parent, so without this stop the loop would never end.
        if (dir == dir.parent_path())
            break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

std::optional<Bundle> Bundle::mainBundle() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    return containing(exe);
}

// Finds the bundle of whichever loaded library or program contains the address, so code in a
// plug-in can reach its own resources rather than the program's.
std::optional<Bundle> Bundle::containingAddress(const void* address) {
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return std::nullopt;
    // The program itself may be named as it was started (relative, or through PATH).
    if (info.dli_fname[0] != '/')
        return mainBundle();
    return containing(info.dli_fname);
}

std::string Bundle::bundleIdentifier() const {
    const PlistValue* v = m_info.find("CFBundleIdentifier");
    return v && v->string() ? *v->string() : std::string();
}

std::vector<std::string> Bundle::localizations() const {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing resources folder sets ec at once, which gives an empty list.
    for (fs::directory_iterator it(resourcesPath(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".lproj" && it->is_directory(ec))
            out.push_back(p.stem().string());
    }
    // Directory order is unspecified; sorting keeps the answer stable.
    std::sort(out.begin(), out.end());
    return out;
}

// Only localizations present in the bundle are listed, best first: the user's languages, then the
// development region, then English. With German.lproj and en.lproj present and the user's
// languages de_DE and de, the answer is German, en.
std::vector<std::string> Bundle::preferredLocalizations() const {
    const std::vector<std::string> present = localizations();
    std::vector<std::string> out;
    // A code name goes ahead of its older English name, and both are kept when both folders exist.
    auto consider = [&](const std::string& name) {
        if (std::find(present.begin(), present.end(), name) != present.end() &&
            std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
        if (auto it = kEnglishNames.find(name); it != kEnglishNames.end())
            if (std::find(present.begin(), present.end(), it->second) != present.end() &&
                std::find(out.begin(), out.end(), it->second) == out.end())
                out.push_back(it->second);
    };
    for (const auto& language : preferredLanguages())
        consider(language);
    if (const PlistValue* region = m_info.find("CFBundleDevelopmentRegion");
        region && region->string())
        consider(*region->string());
    consider("en");
    consider("English");
    return out;
}

// The unlocalized file wins over localized ones, which are tried only when it is absent. Type may
// come with or without its dot: "Main" with ".nib" or "nib" both look for Main.nib.
std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                std::string_view subfolder,
                                                std::string_view localization) const {
    if (name.empty() || hasParentReference(name) || hasParentReference(type) ||
        hasParentReference(subfolder) || hasParentReference(localization) ||
        localization.find('/') != std::string_view::npos)
        return std::nullopt;
    if (!type.empty() && type.front() == '.')
        type.remove_prefix(1);
    std::string file(name);
    if (!type.empty())
        file += "." + std::string(type);
    std::error_code ec;
    auto probe = [&](const fs::path& folder) -> std::optional<fs::path> {
        fs::path candidate = subfolder.empty() ? folder / file : folder / subfolder / file;
        if (fs::exists(candidate, ec))
            return candidate;
        return std::nullopt;
    };
    if (auto found = probe(resourcesPath()))
        return found;
    // A localization named by the caller is the only one searched, with no falling back to the
    // user's languages.
    const std::vector<std::string> order =
        localization.empty() ? preferredLocalizations()
                             : std::vector<std::string>{std::string(localization)};
    for (const auto& l : order)
        if (auto found = probe(resourcesPath() / (l + ".lproj")))
            return found;
    return std::nullopt;
}

// Unlike pathForResource, this tries the localized files before the unlocalized one. The lock is
// held while loading, so threads asking for the same table load it once.
const StringTable* Bundle::tableFor(std::string_view table) const {
    std::scoped_lock lock(m_cache->mutex);
    auto it = m_cache->tables.find(table);
    if (it == m_cache->tables.end()) {
        std::optional<StringTable> loaded;
        const std::string file = std::string(table) + ".strings";
        std::error_code ec;
        std::vector<fs::path> candidates;
        for (const auto& l : preferredLocalizations())
            candidates.push_back(resourcesPath() / (l + ".lproj") / file);
        candidates.push_back(resourcesPath() / file);
        for (const auto& candidate : candidates)
            if (fs::is_regular_file(candidate, ec)) {
                loaded = StringTable::load(candidate);
                // The first file that exists settles the matter, even when it fails to parse;
                // later candidates are not tried.
                break;
            }
        it = m_cache->tables.emplace(std::string(table), std::move(loaded)).first;
    }
    // Entries of a std::map stay where they are, so the pointer outlives the lock.
    return it->second ? &*it->second : nullptr;
}

// Only the one table chosen by tableFor is asked, so a key it lacks is not sought in another
// language but answered with the fallback, or with the key itself when the fallback is empty.
std::string Bundle::localizedString(std::string_view key, std::string_view table,
                                    std::string_view fallback) const {
    // Unsuitable table names are turned away before tableFor, so they neither form a path nor
    // enter the cache.
    if (!table.empty() && !hasParentReference(table) && table.find('/') == std::string_view::npos)
        if (const StringTable* t = tableFor(table))
            if (const std::string* v = t->find(key))
                return *v;
    return std::string(fallback.empty() ? key : fallback);
}

} // namespace velmora
