// User-defaults domains over atomically replaced plist files.
#include "foundation/UserDefaults.h"

#include "foundation/Root.h"
#include "foundation/UniqueFd.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace velmora {

namespace {

// Stores a domain's settings in one plist file and reads them back through a cache. Getters go
// through objectForKey, which refreshes the cache when the file's stamp has changed and falls back
// to registered defaults, and then convert the value. Setters go through change, which rereads the
// file under a lock file, applies one edit and writes it out at once. m_mutex guards the cache and
// the registered defaults within an object, and the lock file keeps writers in different objects
// and processes apart.
bool acceptableDomain(const std::string& domain) {
    return !domain.empty() && domain[0] != '.' && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Accepts a decimal number with blanks around it. "42 " gives 42, while an empty text, "4x" and a
// number beyond 64 bits give nothing.
std::optional<int64_t> parseInteger(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    if (!*begin)
        return std::nullopt;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would be mistaken for a new one.
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    while (*end == ' ' || *end == '\t')
        ++end;
    if (errno != 0 || *end)
        return std::nullopt;
    return v;
}

} // namespace

UserDefaults::UserDefaults(std::string domain, std::filesystem::path folder)
    : m_domain(std::move(domain)), m_folder(std::move(folder)) {
    // Leaves m_path empty for a refused domain.
    if (!acceptableDomain(m_domain))
        return;
    if (m_folder.empty())
        m_folder = preferencesFolder(true);
    m_path = m_folder / (m_domain + ".plist");
}

// The caller must hold m_mutex. Without force the file is parsed again only if its stamp differs
// from the cached one. A missing file counts as an empty, readable domain.
PlistDictionary UserDefaults::loadLocked(bool force) const {
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0) {
        m_stamp.reset();
        m_cache = PlistDictionary();
        m_readable = (errno == ENOENT);
        return m_cache;
    }
    // Times are joined into nanoseconds: 2 s and 5 ns become 2000000005. The inode is included
    // because a file replaced by rename gets a new one even if size and times match.
    Stamp stamp{st.st_dev, st.st_ino, st.st_size,
                int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    if (!force && m_stamp && *m_stamp == stamp)
        return m_cache;
    auto value = readPropertyList(m_path);
    if (value && value->dictionary()) {
        m_cache = std::move(*value->dictionary());
        m_readable = true;
    } else {
        // Unreadable or not a dictionary: as if empty, which the next change replaces.
        m_cache = PlistDictionary();
        m_readable = false;
    }
    // The stamp was taken before the read, so a file replaced in between fails the next comparison
    // and is read again. Storing it for an unreadable file too avoids parsing the same content
    // over and over.
    m_stamp = stamp;
    return m_cache;
}

// A stored value wins over a registered one. The result is a copy made under the lock, so later
// changes do not affect it.
std::optional<PlistValue> UserDefaults::objectForKey(std::string_view key) const {
    if (!isValid())
        return std::nullopt;
    std::scoped_lock lock(m_mutex);
    loadLocked(false);
    if (const PlistValue* v = m_cache.find(key))
        return *v;
    if (const PlistValue* v = m_registered.find(key))
        return *v;
    return std::nullopt;
}

std::optional<int64_t> UserDefaults::integerForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v)
        return std::nullopt;
    if (auto i = v->integer())
        return i;
    if (auto b = v->boolean())
        return *b ? 1 : 0;
    if (auto r = v->real()) {
        // Converting a double outside the int64_t range is undefined, hence a bound just below
        // 2^63, about 9.223e18. The fraction is cut off: 3.9 gives 3 and -3.9 gives -3.
        if (std::isfinite(*r) && std::fabs(*r) < 9.2e18)
            return static_cast<int64_t>(*r);
        return std::nullopt;
    }
    if (const std::string* s = v->string())
        return parseInteger(*s);
    return std::nullopt;
}

// Text is compared without regard to case, and numeric text counts as true unless it is 0. Other
// text, such as "maybe", gives nothing rather than false.
std::optional<bool> UserDefaults::boolForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v)
        return std::nullopt;
    if (auto b = v->boolean())
        return b;
    if (auto r = v->real())
        return *r != 0;
    if (const std::string* s = v->string()) {
        const std::string t = lower(*s);
        if (t == "yes" || t == "y" || t == "true" || t == "t")
            return true;
        if (t == "no" || t == "n" || t == "false" || t == "f")
            return false;
        if (auto i = parseInteger(t))
            return *i != 0;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v)
        return std::nullopt;
    if (const std::string* s = v->string())
        return *s;
    if (auto i = v->integer())
        return std::to_string(*i);
    if (auto r = v->real()) {
        char text[64];
        // Seventeen significant digits are enough to read back the same double, at the price of
        // texts such as 0.10000000000000001 for 0.1.
        std::snprintf(text, sizeof text, "%.17g", *r);
        return std::string(text);
    }
    return std::nullopt;
}

std::optional<PlistData> UserDefaults::dataForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (v && v->data())
        return *v->data();
    return std::nullopt;
}

std::optional<PlistArray> UserDefaults::arrayForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (v && v->array())
        return *v->array();
    return std::nullopt;
}

std::optional<PlistDictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (v && v->dictionary())
        return *v->dictionary();
    return std::nullopt;
}

// Holds stored values alone; registered defaults are not merged in.
PlistDictionary UserDefaults::dictionaryRepresentation() const {
    if (!isValid())
        return {};
    std::scoped_lock lock(m_mutex);
    return loadLocked(false);
}

bool UserDefaults::setObject(std::string_view key, PlistValue value) {
    return change(key, &value);
}

bool UserDefaults::removeObject(std::string_view key) {
    return change(key, nullptr);
}

// A null value means removal. Returns true only when the file holds the wanted state.
bool UserDefaults::change(std::string_view key, const PlistValue* value) {
    if (!isValid())
        return false;
    std::scoped_lock lock(m_mutex);
    std::error_code ec;
    // The error is not checked here because a missing folder makes the open below fail.
    std::filesystem::create_directories(m_folder, ec);
    // The lock file, not the plist: the plist's inode changes with every rename.
    const std::filesystem::path lockPath = m_folder / ("." + m_domain + ".plist.lock");
    UniqueFd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFd)
        return false;
    while (::flock(lockFd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return false;

    // The forced read under the lock picks up keys that another writer has added since our last
    // read; writing from the cache would drop them.
    PlistDictionary content = loadLocked(true);
    if (value) {
        content.set(std::string(key), *value);
    } else if (!content.remove(key)) {
        return true; // nothing to remove: nothing to write
    }
    if (!writePropertyList(m_path, PlistValue(content), 0600))
        return false;
    m_stamp.reset(); // the next read takes the new file's stamp
    m_cache = std::move(content);
    return true;
}

// Merges into earlier registrations, with a newer value replacing an older one for the same key.
// Nothing is written to the file.
void UserDefaults::registerDefaults(PlistDictionary defaults) {
    std::scoped_lock lock(m_mutex);
    for (const auto& [key, value] : defaults)
        m_registered.set(key, value);
}

// Rereads the file even if its stamp is unchanged. There is nothing to write, as setters have
// already done so.
bool UserDefaults::synchronize() {
    if (!isValid())
        return false;
    std::scoped_lock lock(m_mutex);
    loadLocked(true);
    return m_readable;
}

} // namespace velmora
