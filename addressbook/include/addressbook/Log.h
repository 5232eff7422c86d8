// Debug log of the address book ("/tmp/Addressbook.log") and its console lines.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ab {

// A byte range [first, first + count) of a buffer that must never reach the log (passwords).
using HiddenRange = std::pair<std::size_t, std::size_t>;

// Class operations only. Each write opens the file for appending, writes and closes it, so
// lines from several threads never tear within one call. The file is opened without following
// a link, created 0600, and used only when it is the user's own regular file; when it cannot
// be used nothing is written and nothing is reported. Never pass a password to these.
class Log {
public:
    Log() = delete;

    static std::filesystem::path getLogPath();
    // Appends the text unchanged.
    static void writeDebugTextLog(const char* text);
    // printf-style; the result is cut to 1019 characters.
    static void writeDebugLogWithFormat(const char* format, ...)
        __attribute__((format(printf, 1, 2)));
    // Hex dump in lines of 16 bytes ("  " then " xx" per byte, two more blanks before the
    // ninth). Bytes inside `hidden` are written as " **".
    static void writeDebugDataLog(const void* data, std::size_t size,
                                  const std::vector<HiddenRange>& hidden = {});
    // The dump text itself, for callers that log elsewhere.
    static std::string hexDump(const void* data, std::size_t size,
                               const std::vector<HiddenRange>& hidden = {});

    // Console lines (the system log). Off in benchmarks; on by default.
    static void console(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void setConsoleEnabled(bool enabled);
    static bool isConsoleEnabled();
    // Lines that a single command could write thousands of times (one per ID probed) are
    // written once per user action: the application starts an action at each command it
    // carries out, and such a call site asks firstInUserAction() with its own marker, which
    // answers true once per action.
    static void beginUserAction();
    static bool firstInUserAction(std::atomic<std::uint64_t>& marker);
    // Test hook: console lines also go to `sink` (empty: none).
    static void setConsoleSinkForTesting(std::function<void(const std::string&)> sink);

    // Test hook: an empty path restores the fixed path.
    static void setLogPathForTesting(const std::filesystem::path& path);
};

} // namespace velmora::ab
