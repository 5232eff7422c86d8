// FileTime conversion, the clock entries use, the "Updated On" text and the PC-fax folder.
#include "addressbook/Utils.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace velmora::ab {

namespace {
// Guards g_clock, which currentDate reads and setClockForTesting replaces. An empty g_clock means
// the system clock.
std::mutex g_clockMutex;
std::function<Date()> g_clock;

// A FileTime tick is 100 nanoseconds, hence ten million per second and ten per microsecond.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kTicksPerMicrosecond = 10;

// C++ division rounds toward zero, which would move times before 1970 forward. Here -15 / 10 gives
// -2 instead of -1, while an exact -20 / 10 stays -2.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

Date currentDate() {
    {
        std::scoped_lock lock(g_clockMutex);
        // The clock runs while the lock is held, so it must not call currentDate or
        // setClockForTesting itself; the mutex is not recursive.
        if (g_clock)
            return g_clock();
    }
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

void setClockForTesting(std::function<Date()> clock) {
    std::scoped_lock lock(g_clockMutex);
    g_clock = std::move(clock);
}

// Gives local time to the minute, dropping the seconds. A time localtime_r cannot convert gives an
// empty text.
std::string formatUpdatedOn(Date date) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&t, &local))
        return {};
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return std::string(buffer, n);
}

bool parseUpdatedOn(std::string_view text, Date* date) {
    if (!date)
        return false;
    // strptime needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    std::tm local{};
    const char* end = ::strptime(copy.c_str(), "%Y-%m-%d %H:%M", &local);
    // The whole text has to match: anything left after the minutes refuses it, and *date stays
    // untouched.
    if (!end || *end != '\0')
        return false;
    // Lets mktime work out whether daylight saving applies on that day. The zero left by the
    // initialisation would mean standard time and shift summer times by an hour.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        return false;
    *date = Date(std::chrono::seconds(t));
    return true;
}

// HOME comes first when it is set and not empty, then the user's passwd record. With neither, home
// stays empty and the result is a path relative to the working directory.
std::filesystem::path Utils::fullPathName(const std::string& name) {
    std::filesystem::path home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home / "Documents" / name;
}

// Scales microseconds to ticks and moves the origin, so 1970 itself gives kFileTimeOf1970 and one
// second later gives 10000000 more. Dates beyond the range answer UINT64_MAX, and those before
// tick 0 answer 0.
FileTime Utils::fileTimeSinceDate(Date date) {
    const std::int64_t micros = date.time_since_epoch().count();
    // Ticks since 1970 would overflow only far outside any date a record holds; clamp there.
    constexpr std::int64_t kMaxMicros =
        (INT64_MAX - static_cast<std::int64_t>(kFileTimeOf1970)) / kTicksPerMicrosecond;
    if (micros > kMaxMicros)
        return UINT64_MAX;
    if (micros < -static_cast<std::int64_t>(kFileTimeOf1970 / kTicksPerMicrosecond))
        return 0;
    const std::int64_t ticks = micros * kTicksPerMicrosecond + static_cast<std::int64_t>(kFileTimeOf1970);
    return ticks < 0 ? 0 : static_cast<FileTime>(ticks);
}

// Joins the two halves and keeps whole seconds only, so fractions of a second do not survive a
// round trip through fileTimeSinceDate.
Date Utils::dateWithFileTime(std::uint32_t low, std::uint32_t high) {
    const FileTime value = (static_cast<FileTime>(high) << 32) | low;
    std::int64_t seconds;
    if (value >= kFileTimeOf1970) {
        seconds = static_cast<std::int64_t>((value - kFileTimeOf1970) / kTicksPerSecond);
    } else {
        // FileTime is unsigned, so the distance is taken the other way round to avoid wrapping,
        // and is negated afterwards. 15000000 ticks before 1970 is -1.5 seconds and becomes -2,
        // rounding down as the branch for later times does.
        const std::int64_t before = static_cast<std::int64_t>(kFileTimeOf1970 - value);
        seconds = floorDiv(-before, kTicksPerSecond);
    }
    return Date(std::chrono::seconds(seconds));
}

} // namespace velmora::ab
