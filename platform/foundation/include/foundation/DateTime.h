// Dates as the suite's files and texts hold them: local calendar text, FileTime, 1904 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

using TimePoint = std::chrono::system_clock::time_point;

// `time` in the local time zone through a strftime format such as "%Y-%m-%d %H:%M" (at most
// 255 characters of output; the empty text when it would not fit).
std::string formatLocalTime(TimePoint time, const char* format);

// FileTime: 100-ns ticks since 1601-01-01 00:00 UTC. Times before 1601 answer 0.
uint64_t toFileTime(TimePoint time);
// Nothing for a tick count outside what a TimePoint holds (about 1678 to 2262): the value
// comes from files and must not overflow the conversion.
std::optional<TimePoint> fromFileTime(uint64_t ticks);

// Seconds since 1904-01-01 00:00 local time, as the old clock counts them (wraps in 2040).
uint32_t secondsSince1904Local(TimePoint time);
TimePoint fromSecondsSince1904Local(uint32_t seconds);

} // namespace velmora
