// Dates of the address book, FileTime conversion and the folder of the PC-fax book files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::ab {

// A point in time, microsecond resolution: wide enough for every FileTime a record can hold.
using Date = std::chrono::sys_time<std::chrono::microseconds>;

// 100-ns ticks since 1601-01-01 00:00 UTC, stored in records as two little-endian u32 (low
// first).
using FileTime = std::uint64_t;
inline constexpr FileTime kFileTimeOf1970 = 116444736000000000ULL;

// The clock entries read when they are made or saved; tests replace it.
Date currentDate();
void setClockForTesting(std::function<Date()> clock); // empty restores the system clock

// "%Y-%m-%d %H:%M" in the local time zone.
std::string formatUpdatedOn(Date date);
// The same format read back in the local time zone; false when the text is not of that form.
bool parseUpdatedOn(std::string_view text, Date* date);

class Utils {
public:
    Utils() = delete;
    // "<home>/Documents/<name>": where PC-fax book files are kept.
    static std::filesystem::path fullPathName(const std::string& name);
    // Signed arithmetic throughout: dates before 1970 give ticks below the 1970 value (not a
    // wrapped count); dates before 1601 give 0.
    static FileTime fileTimeSinceDate(Date date);
    // Whole seconds, rounded down; ticks below the 1970 value give dates before 1970.
    static Date dateWithFileTime(std::uint32_t low, std::uint32_t high);
};

} // namespace velmora::ab
