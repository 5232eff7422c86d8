// Per-domain user settings in <preferences folder>/<domain>.plist, shared between processes.
#pragma once

#include "foundation/PropertyList.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// One user-defaults domain. Every read looks at the file again (answering from a cache only
// while the file's inode, size, change and modification times stay the same), so the last
// write of any process is what is seen. Every change is written through at once: the file is
// re-read, changed and replaced atomically (mode 0600) under a lock file beside it, so two
// processes changing different keys both keep their change. Safe to use from several threads.
class UserDefaults {
public:
    // `domain` such as "com.VELMORA.Presswatch"; the file lives in `folder` (empty: the
    // preferences folder, created when needed). A domain with a slash, a leading dot or no
    // characters is refused: reads answer nothing and writes fail.
    explicit UserDefaults(std::string domain, std::filesystem::path folder = {});
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& domain() const { return m_domain; }
    const std::filesystem::path& path() const { return m_path; }
    bool isValid() const { return !m_path.empty(); }

    // The stored value, else the registered default, else nothing.
    std::optional<PlistValue> objectForKey(std::string_view key) const;
    // Typed reads; numbers, booleans and their text forms ("12", "YES", "false") convert.
    std::optional<int64_t> integerForKey(std::string_view key) const;
    std::optional<bool> boolForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const; // numbers as text
    std::optional<PlistData> dataForKey(std::string_view key) const;
    std::optional<PlistArray> arrayForKey(std::string_view key) const;
    std::optional<PlistDictionary> dictionaryForKey(std::string_view key) const;
    // Everything stored (registered defaults not included), in file order.
    PlistDictionary dictionaryRepresentation() const;

    // Each answers false (the file unchanged) when the write failed.
    bool setObject(std::string_view key, PlistValue value);
    bool setInteger(std::string_view key, int64_t value) {
        return setObject(key, PlistValue(value));
    }
    bool setBool(std::string_view key, bool value) { return setObject(key, PlistValue(value)); }
    bool setString(std::string_view key, std::string value) {
        return setObject(key, PlistValue(std::move(value)));
    }
    bool setData(std::string_view key, PlistData value) {
        return setObject(key, PlistValue(std::move(value)));
    }
    bool setArray(std::string_view key, PlistArray value) {
        return setObject(key, PlistValue(std::move(value)));
    }
    bool setDictionary(std::string_view key, PlistDictionary value) {
        return setObject(key, PlistValue(std::move(value)));
    }
    bool removeObject(std::string_view key);

    // Values answered for keys the file lacks; never written.
    void registerDefaults(PlistDictionary defaults);

    // Changes are already on disk; this drops the cache so that the next read re-reads, and
    // answers whether the domain's file is readable (or absent).
    bool synchronize();

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        int64_t modified = 0, changed = 0;
        bool operator==(const Stamp&) const = default;
    };
    PlistDictionary loadLocked(bool force) const;
    bool change(std::string_view key, const PlistValue* value);

    std::string m_domain;
    std::filesystem::path m_folder, m_path;
    mutable std::mutex m_mutex;
    mutable std::optional<Stamp> m_stamp;
    mutable PlistDictionary m_cache;
    mutable bool m_readable = true;
    PlistDictionary m_registered;
};

} // namespace velmora
