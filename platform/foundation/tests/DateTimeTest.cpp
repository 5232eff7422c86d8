// Date conversions: known values, the range of outside tick counts, local time zones.
#include "foundation/DateTime.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using namespace velmora;
using namespace std::chrono;

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_saved;
};

const TimePoint k2020 = TimePoint(seconds(1577836800)); // 2020-01-01 00:00:00 UTC

TEST(DateTime, FileTimeKnownValueRoundTripAndRange) {
    EXPECT_EQ(toFileTime(k2020), 132223104000000000u);
    EXPECT_EQ(fromFileTime(132223104000000000u), k2020);
    const TimePoint withTicks = k2020 + microseconds(1234567) + nanoseconds(800);
    EXPECT_EQ(fromFileTime(toFileTime(withTicks)), withTicks);

    // Counts a file may hold that no TimePoint can: refused, not wrapped.
    EXPECT_FALSE(fromFileTime(0));                     // 1601
    EXPECT_FALSE(fromFileTime(0xFFFFFFFFFFFFFFFFull)); // beyond int64
    EXPECT_FALSE(fromFileTime(0x7FFFFFFFFFFFFFFFull)); // year 30828
    EXPECT_TRUE(fromFileTime(116444736000000000u));    // 1970 itself
}

TEST(DateTime, LocalCalendarTextFollowsTheTimeZone) {
    {
        TimeZone utc("UTC");
        EXPECT_EQ(formatLocalTime(k2020, "%Y-%m-%d %H:%M"), "2020-01-01 00:00");
    }
    {
        TimeZone tokyo("JST-9");
        EXPECT_EQ(formatLocalTime(k2020, "%Y-%m-%d %H:%M"), "2020-01-01 09:00");
    }
    EXPECT_EQ(formatLocalTime(k2020, nullptr), "");
}

TEST(DateTime, SecondsSince1904CountLocalTime) {
    TimeZone zone("CET-1");
    // 2020-01-01 01:00 local = 3660685200 seconds after 1904-01-01 00:00 local.
    EXPECT_EQ(secondsSince1904Local(k2020), 3660685200u);
    EXPECT_EQ(fromSecondsSince1904Local(3660685200u), k2020);
    const TimePoint later = k2020 + seconds(199);
    EXPECT_EQ(secondsSince1904Local(later) - secondsSince1904Local(k2020), 199u);
}

} // namespace
