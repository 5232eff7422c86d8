// Bounded formatting, checked fixed-name files and the system log.
#include "foundation/SafeLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

namespace velmora {

namespace {

// Length of `text` cut back so that it does not end inside a UTF-8 sequence.
size_t utf8SafeLength(const char* text, size_t length) {
    // Steps back over continuation bytes (10xxxxxx) to find the lead byte of the last character.
    size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return length;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    size_t need = 1;
    if ((lead & 0xE0) == 0xC0)
        need = 2;
    else if ((lead & 0xF0) == 0xE0)
        need = 3;
    else if ((lead & 0xF8) == 0xF0)
        need = 4;
    else if (lead & 0x80)
        return length; // not UTF-8 at all: keep the bytes as they are
    // For 'a' E2 82 the lead E2 needs 3 bytes but only 2 are there, so the result is 1 and just
    // the 'a' stays.
    return (length - (start - 1) >= need) ? length : start - 1;
}

bool writeAll(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    // write() may take only part of the text, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::once_flag g_openlogOnce;
std::string g_identifier; // syslog keeps the pointer, so the text must outlive every call

} // namespace

// Gives at most capacity - 1 bytes. It uses up `args`, and the caller still has to call va_end.
std::string formatBoundedV(size_t capacity, const char* format, va_list args) {
    if (capacity == 0 || !format)
        return {};
    std::vector<char> buffer(capacity);
    int n = std::vsnprintf(buffer.data(), capacity, format, args);
    if (n < 0)
        return {};
    size_t length = static_cast<size_t>(n);
    // vsnprintf returns the length the full text needs. A result equal to the capacity is already
    // cut, because the terminator takes a byte: 8 characters in a capacity of 8 leave 7.
    if (length >= capacity)
        length = utf8SafeLength(buffer.data(), capacity - 1);
    return std::string(buffer.data(), length);
}

std::string formatBounded(size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatBoundedV(capacity, format, args);
    va_end(args);
    return text;
}

std::string replaceLineBreaks(std::string_view value) {
    std::string out(value);
    // Replaces one for one, so the length is unchanged and "\r\n" becomes two spaces.
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// Returns an empty UniqueFd on failure. O_NOFOLLOW refuses a symbolic link as the last part of the
// path, and O_NONBLOCK is switched off again before the descriptor is returned.
UniqueFd openOwnFileForAppend(const std::filesystem::path& path, bool truncate) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the writer in open().
    UniqueFd fd(::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!fd)
        return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return UniqueFd();
    // Checks the open descriptor, not the path, so the answer concerns the very file that will be
    // written. A link count other than 1 means that the file has another name, or none any more.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        // fstat succeeded and set no error, so the refusal needs its own reason.
        errno = EPERM;
        return UniqueFd();
    }
    // Truncating here and not with O_TRUNC in open() leaves a file that fails the checks
    // untouched.
    if (truncate && ::ftruncate(fd.get(), 0) != 0)
        return UniqueFd();
    ::fcntl(fd.get(), F_SETFL, O_APPEND);
    return fd;
}

bool appendToOwnFile(const std::filesystem::path& path, std::string_view text) {
    // Opened for each call, so the checks are repeated every time and no descriptor stays open in
    // between.
    UniqueFd fd = openOwnFileForAppend(path);
    if (!fd)
        return false;
    return writeAll(fd.get(), text);
}

std::string hexDump(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    if (!bytes)
        return out;
    // A full row takes 53 bytes: two spaces at the start, two more before column 8, 16 times 3 for
    // the bytes, and the line break.
    out.reserve((count / 16 + 1) * 53);
    for (size_t i = 0; i < count; ++i) {
        const size_t column = i % 16;
        if (column == 0)
            out += "  ";
        else if (column == 8)
            out += "  ";
        out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
        // A short last row gets its line break as well.
        if (column == 15 || i + 1 == count)
            out += '\n';
    }
    return out;
}

std::filesystem::path privateTemporaryFolder() {
    std::filesystem::path folder;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        folder = std::filesystem::path(run) / "velmora";
    else
        folder = "/tmp/velmora-" + std::to_string(::geteuid());
    // A folder that already exists is fine at this point; the checks below decide whether it can
    // be used. An empty path tells the caller that there is none.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // lstat: a link planted under the fixed name must not redirect the dumps.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0)
        return {};
    return folder;
}

void openSystemLog(const char* identifier) {
    // Only the first call has an effect; later identifiers are ignored.
    std::call_once(g_openlogOnce, [identifier] {
        g_identifier = identifier ? identifier : "";
        ::openlog(g_identifier.empty() ? nullptr : g_identifier.c_str(), LOG_PID, LOG_USER);
    });
}

void systemLog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Longer messages are cut to at most 1023 bytes.
    std::string text = formatBoundedV(1024, format, args);
    va_end(args);
    // Never hand outside text to syslog as a format.
    ::syslog(priority, "%s", text.c_str());
}

bool DebugLog::format(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string line = formatBoundedV(m_capacity, format, args);
    va_end(args);
    // No line break is added, so the format must bring its own.
    return appendToOwnFile(m_path, line);
}

bool DebugLog::data(const uint8_t* bytes, size_t count) const {
    // Nothing to dump counts as success, and the file is not even created.
    if (count == 0)
        return true;
    return appendToOwnFile(m_path, hexDump(bytes, count));
}

} // namespace velmora
