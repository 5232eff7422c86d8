// Text helpers for the filters' line protocols: CUPS status lines on standard error and PJL.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace velmora::filters {

// `value` with every carriage return and line feed made a space, so that a value from outside
// (user name, title, host name, loader message) can never end or forge a protocol line.
std::string lineSafe(std::string_view value);

// Writes one CUPS status line to standard error in a single write: the text is made line-safe
// and ends with exactly one "\n" (added when missing). Safe from any thread.
void statusLine(std::string_view text);

// printf-style form of statusLine; the arguments from outside are made line-safe with the rest.
void statusLinef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf into a std::string of any length.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args);

// Compares two texts without regard to ASCII case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace velmora::filters
