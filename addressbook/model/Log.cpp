// The address book's debug log and console lines, on the foundation's checked log writer.
#include "addressbook/Log.h"

#include "foundation/SafeLog.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace velmora::ab {

namespace {
// Writes debug text and hex dumps to a log file, and console lines to the system log plus an
// optional sink. The path and the sink each have their own mutex, while the console switch and the
// action counter are atomics. To log something once per user action, beginUserAction advances the
// counter and firstInUserAction compares it with a marker that the caller keeps.
std::mutex g_pathMutex;
std::filesystem::path g_testPath;
std::atomic<bool> g_consoleEnabled{true};
// Starts at 1 so that a marker's 0 never matches: the first call before any action writes.
std::atomic<std::uint64_t> g_userAction{1};
std::mutex g_sinkMutex;
std::function<void(const std::string&)> g_consoleSink;

constexpr std::size_t kFormatCapacity = 1020;
constexpr std::size_t kDumpLineLength = 53;

std::filesystem::path currentPath() {
    // The path is returned as a copy, so the lock is not held while the file is written.
    std::scoped_lock lock(g_pathMutex);
    return g_testPath.empty() ? Log::getLogPath() : g_testPath;
}

// Offset of byte `index`'s two hex digits in the dump text.
std::size_t dumpPosition(std::size_t index) {
    // Must follow the layout of velmora::hexDump: 16 bytes a line, with two more characters before
    // column 8. Byte 9 is at 2 + 27 + 2 + 1 = 32, byte 17 at 53 + 2 + 3 + 1 = 59.
    const std::size_t column = index % 16;
    return (index / 16) * kDumpLineLength + 2 + column * 3 + (column >= 8 ? 2 : 0) + 1;
}
} // namespace

std::filesystem::path Log::getLogPath() { return "/tmp/Addressbook.log"; }

void Log::writeDebugTextLog(const char* text) {
    if (text)
        appendToOwnFile(currentPath(), text);
}

void Log::writeDebugLogWithFormat(const char* format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = formatBoundedV(kFormatCapacity, format, args);
    va_end(args);
    appendToOwnFile(currentPath(), text);
}

std::string Log::hexDump(const void* data, std::size_t size, const std::vector<HiddenRange>& hidden) {
    if (!data)
        return {};
    std::string dump = velmora::hexDump(static_cast<const std::uint8_t*>(data), size);
    // Comparing i - first with count avoids the overflow that first + count could have. Two
    // characters replace two, so later positions still hold.
    for (const auto& [first, count] : hidden)
        for (std::size_t i = first; i < size && i - first < count; ++i)
            if (const std::size_t at = dumpPosition(i); at + 2 <= dump.size())
                dump.replace(at, 2, "**");
    return dump;
}

void Log::writeDebugDataLog(const void* data, std::size_t size, const std::vector<HiddenRange>& hidden) {
    if (size == 0)
        return;
    appendToOwnFile(currentPath(), hexDump(data, size, hidden));
}

void Log::console(const char* format, ...) {
    // Tested before formatting, so a disabled console costs one atomic load.
    if (!format || !g_consoleEnabled.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    const std::string text = formatBoundedV(1024, format, args);
    va_end(args);
    // Passed as an argument, so percent signs in the text are not read as a format again.
    systemLog(LOG_DEBUG, "%s", text.c_str());
    // The sink runs under this lock and must not call console or setConsoleSinkForTesting.
    std::scoped_lock lock(g_sinkMutex);
    if (g_consoleSink)
        g_consoleSink(text);
}

void Log::beginUserAction() { g_userAction.fetch_add(1, std::memory_order_relaxed); }

bool Log::firstInUserAction(std::atomic<std::uint64_t>& marker) {
    const std::uint64_t action = g_userAction.load(std::memory_order_relaxed);
    // The exchange stores the action and yields the previous one in a single step, so of several
    // threads in one action only one gets true. With marker 0 and action 1 the first call gives
    // true and the second false.
    return marker.exchange(action, std::memory_order_relaxed) != action;
}

void Log::setConsoleSinkForTesting(std::function<void(const std::string&)> sink) {
    std::scoped_lock lock(g_sinkMutex);
    g_consoleSink = std::move(sink);
}

bool Log::isConsoleEnabled() { return g_consoleEnabled.load(std::memory_order_relaxed); }

void Log::setConsoleEnabled(bool enabled) { g_consoleEnabled.store(enabled, std::memory_order_relaxed); }

void Log::setLogPathForTesting(const std::filesystem::path& path) {
    std::scoped_lock lock(g_pathMutex);
    // An empty path brings getLogPath back into use.
    g_testPath = path;
}

} // namespace velmora::ab
