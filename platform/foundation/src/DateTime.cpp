// Date conversions with their range checks.
#include "foundation/DateTime.h"

#include <ctime>
#include <limits>

namespace velmora {

namespace {

// Moves system-clock time points to and from two foreign counts, 100-nanosecond ticks from 1601 in
// UTC and 32-bit seconds from 1904 in local time, and formats them as local text. Both counts pass
// through seconds or ticks from 1970 and are shifted by a constant; the 1904 pair also applies the
// zone offset from localOffset(). Ticks outside the range are clamped or refused, while the 1904
// count is cut to 32 bits.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr int64_t kSecondsFrom1904To1970 = 2082844800;
constexpr int64_t kTicksPerSecond = 10000000;

// The local zone's offset from UTC at `utcSeconds`, in seconds.
int64_t localOffset(std::time_t utcSeconds) {
    std::tm local{};
    // A time the library cannot break down is treated as UTC.
    if (!::localtime_r(&utcSeconds, &local))
        return 0;
    return local.tm_gmtoff;
}

} // namespace

std::string formatLocalTime(TimePoint time, const char* format) {
    if (!format)
        return {};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return {};
    char text[256];
    // strftime returns 0 when the text and its terminator do not fit in 256 bytes, so over-long
    // output comes back empty, not cut.
    const size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

uint64_t toFileTime(TimePoint time) {
    using namespace std::chrono;
    const int64_t ticksSince1970 =
        duration_cast<duration<int64_t, std::ratio<1, kTicksPerSecond>>>(time.time_since_epoch())
            .count();
    const int64_t ticks = ticksSince1970 + kSecondsFrom1601To1970 * kTicksPerSecond;
    // A time before 1601 has no unsigned count and becomes 0; 1970 itself gives
    // 116444736000000000.
    return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

std::optional<TimePoint> fromFileTime(uint64_t ticks) {
    using namespace std::chrono;
    using Ticks = duration<int64_t, std::ratio<1, kTicksPerSecond>>;
    // Larger counts would turn negative in the signed cast below.
    if (ticks > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    const int64_t since1970 =
        static_cast<int64_t>(ticks) - kSecondsFrom1601To1970 * kTicksPerSecond;
    // The clock's own range, in ticks, with a margin for the conversion's rounding.
    const auto limit = duration_cast<Ticks>(TimePoint::duration::max()).count() - 1;
    // With a nanosecond clock the limit is about 292 years either side of 1970, so tick 0 (the
    // year 1601) is refused.
    if (since1970 > limit || since1970 < -limit)
        return std::nullopt;
    return TimePoint(duration_cast<TimePoint::duration>(Ticks(since1970)));
}

uint32_t secondsSince1904Local(TimePoint time) {
    const std::time_t utc = std::chrono::system_clock::to_time_t(time);
    return static_cast<uint32_t>(static_cast<int64_t>(utc) + localOffset(utc) +
                                 kSecondsFrom1904To1970);
}

TimePoint fromSecondsSince1904Local(uint32_t seconds) {
    // Local seconds less the offset in force then (taken at the first guess, then refined).
    const int64_t local = static_cast<int64_t>(seconds) - kSecondsFrom1904To1970;
    // One hour east of UTC, 2082848400 gives local 3600, less the offset 3600, so utc 0.
    int64_t utc = local - localOffset(static_cast<std::time_t>(local));
    utc = local - localOffset(static_cast<std::time_t>(utc));
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(utc));
}

} // namespace velmora
