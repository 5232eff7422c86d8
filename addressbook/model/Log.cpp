// Appending debug text and hex dumps to the fixed log file, and console lines to syslog.
#include "addressbook/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace velmora::ab {

namespace {
std::mutex g_pathMutex;
std::filesystem::path g_testPath;
std::atomic<bool> g_consoleEnabled{true};

std::filesystem::path currentPath() {
    std::scoped_lock lock(g_pathMutex);
    return g_testPath.empty() ? std::filesystem::path("/tmp/Addressbook.log") : g_testPath;
}

// A fixed name in a shared folder: refuse links and files of another user, so that nobody can
// make us append to a file of their choosing.
void appendToLog(const char* data, std::size_t size) {
    if (size == 0)
        return;
    const auto path = currentPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

bool isHidden(std::size_t index, const std::vector<HiddenRange>& hidden) {
    for (const auto& [first, count] : hidden)
        if (index >= first && index - first < count)
            return true;
    return false;
}
} // namespace

std::filesystem::path Log::getLogPath() { return "/tmp/Addressbook.log"; }

void Log::writeDebugTextLog(const char* text) {
    if (text)
        appendToLog(text, std::strlen(text));
}

void Log::writeDebugLogWithFormat(const char* format, ...) {
    if (!format)
        return;
    char buffer[1020];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    writeDebugTextLog(buffer);
}

std::string Log::hexDump(const void* data, std::size_t size, const std::vector<HiddenRange>& hidden) {
    std::string out;
    if (!data)
        return out;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve((size / 16 + 1) * 53);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t column = i % 16;
        if (column == 0)
            out += "  ";
        else if (column == 8)
            out += "  ";
        out += ' ';
        if (isHidden(i, hidden)) {
            out += "**";
        } else {
            out += kHex[bytes[i] >> 4];
            out += kHex[bytes[i] & 0x0F];
        }
        if (column == 15 || i + 1 == size)
            out += '\n';
    }
    return out;
}

void Log::writeDebugDataLog(const void* data, std::size_t size, const std::vector<HiddenRange>& hidden) {
    const std::string dump = hexDump(data, size, hidden);
    appendToLog(dump.data(), dump.size());
}

void Log::console(const char* format, ...) {
    if (!format || !g_consoleEnabled.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    ::vsyslog(LOG_USER | LOG_DEBUG, format, args);
    va_end(args);
}

void Log::setConsoleEnabled(bool enabled) { g_consoleEnabled.store(enabled, std::memory_order_relaxed); }

void Log::setLogPathForTesting(const std::filesystem::path& path) {
    std::scoped_lock lock(g_pathMutex);
    g_testPath = path;
}

} // namespace velmora::ab
