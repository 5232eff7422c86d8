// Debug and system logging that never follows a link or writes into someone else's file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/UniqueFd.h"

namespace velmora {

// printf-style text formatted into a buffer of `capacity` bytes: at most capacity - 1
// characters are kept (never a partial UTF-8 sequence at the cut), the rest is dropped.
// A capacity of 0 answers the empty text.
std::string formatBounded(size_t capacity, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::string formatBoundedV(size_t capacity, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// The value with every CR and LF replaced by a space, so that text from outside cannot start
// a new line in a line protocol (CUPS standard error, PJL).
std::string replaceLineBreaks(std::string_view value);

// Opens a fixed-name file (such as "/tmp/Addressbook.log") for appending: created 0600 when
// absent, never through a symbolic link, and kept only when it is a regular file of the
// effective user with one link. Answers an invalid descriptor otherwise (errno says why;
// EPERM for a file that fails the ownership checks). With `truncate` an accepted file is
// emptied after the checks, never before.
UniqueFd openOwnFileForAppend(const std::filesystem::path& path, bool truncate = false);

// Appends `text` to `path` through openOwnFileForAppend, one open and one close per call.
// Answers false when the file was refused or the write failed; callers of debug logs ignore it.
bool appendToOwnFile(const std::filesystem::path& path, std::string_view text);

// The lines of a hex dump: 16 bytes a line, each line two spaces, then " xx" per byte with two
// more spaces before the ninth byte, and a line feed. No bytes, no text.
std::string hexDump(const uint8_t* bytes, size_t count);

// A per-user private folder for dumps: $XDG_RUNTIME_DIR/velmora when that is set, else
// /tmp/velmora-<uid>; created 0700 and accepted only when it is the user's own directory and
// not reachable by others. Answers the empty path when no such folder can be had.
std::filesystem::path privateTemporaryFolder();

// The system log. Messages go to syslog with the given priority (LOG_ERR, LOG_DEBUG...) under
// the identifier set by openSystemLog (the program name when never called); the text is cut
// like formatBounded with a capacity of 1024.
void openSystemLog(const char* identifier);
void systemLog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A debug log bound to one fixed file: every call formats, opens, appends and closes, so lines
// of different threads and processes land whole (O_APPEND) but in no fixed order.
class DebugLog {
public:
    // `capacity` is the formatting buffer in bytes (1020 keeps 1019 characters).
    explicit DebugLog(std::filesystem::path path, size_t capacity = 1020)
        : m_path(std::move(path)), m_capacity(capacity) {}

    const std::filesystem::path& path() const { return m_path; }
    size_t capacity() const { return m_capacity; }

    bool text(std::string_view text) const { return appendToOwnFile(m_path, text); }
    bool format(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    bool data(const uint8_t* bytes, size_t count) const;

private:
    std::filesystem::path m_path;
    size_t m_capacity;
};

} // namespace velmora
