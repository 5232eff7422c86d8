// Line-safe text and status lines for the filters.
#include "filtercommon/Text.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace velmora::filters {

// Turns text into single lines and sends status messages to standard error, which CUPS reads line
// by line. Formatted messages are built by formatStringV, then pass through statusLine, where
// lineSafe replaces inner line breaks so that one message stays one line. The case-blind
// comparison stands apart from this path and serves option matching.
std::string lineSafe(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

void statusLine(std::string_view text) {
    // A trailing line feed is the terminator, not part of the text, so strip it before the
    // line-safe pass and put exactly one back.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // "a\nb\n" is sent as "a b" and one line feed.
    std::string line = lineSafe(text);
    line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed write is dropped, since standard error is itself the channel for reporting
        // errors.
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string formatStringV(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // second pass.
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Covers both a formatting error and an empty result.
    if (needed <= 0)
        return {};
    // The extra byte holds the terminator vsnprintf writes; the returned string leaves it out.
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(needed));
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = formatStringV(format, args);
    va_end(args);
    return out;
}

void statusLinef(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = formatStringV(format, args);
    va_end(args);
    statusLine(out);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Equal lengths are also what keeps the index within b in the loop below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Only ASCII letters are folded, so the result does not change with the locale; accented
        // letters must match byte for byte.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace velmora::filters
