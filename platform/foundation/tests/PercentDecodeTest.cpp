// Tests of %XX decoding in its strict and lenient forms, and of hex digits.
#include "foundation/PercentDecode.h"

#include <gtest/gtest.h>

using velmora::percentDecode;
using velmora::PercentDecodeOptions;

namespace {

// One row pairs a text with the results wanted from three calls: default options, refuseControls
// switched on, and refuseBadEscapes switched off. A new row has to state all three, which shows
// where the forms part ways.
struct DecodeCase {
    const char* name;
    std::string_view text;
    // nullptr: the form refuses the text.
    const char* strict;
    const char* strictNoControls;
    const char* lenient;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class PercentDecodeTest : public testing::TestWithParam<DecodeCase> {};

void expectDecoded(const std::optional<std::string>& got, const char* want) {
    if (want == nullptr) {
        // The message dereferences the optional, which is fine because gtest evaluates it only
        // when the expectation fails, and then a value is present.
        EXPECT_FALSE(got.has_value()) << *got;
    } else {
        // Ends this helper when there is no value, so that the next line never dereferences an
        // empty optional.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, want);
    }
}

TEST_P(PercentDecodeTest, Decodes) {
    const auto& c = GetParam();
    expectDecoded(percentDecode(c.text), c.strict);
    expectDecoded(percentDecode(c.text, {.refuseControls = true}), c.strictNoControls);
    expectDecoded(percentDecode(c.text, {.refuseBadEscapes = false}), c.lenient);
}

// Lenient keeps a bad escape as written, so "a%zzb" stays itself. An escaped NUL counts as bad
// even by default, while %0A is refused only with refuseControls.
INSTANTIATE_TEST_SUITE_P(
    Texts, PercentDecodeTest,
    testing::Values(DecodeCase{"Plain", "abc", "abc", "abc", "abc"},
                    DecodeCase{"Empty", "", "", "", ""},
                    DecodeCase{"BothCases", "%4a%4B%20", "JK ", "JK ", "JK "},
                    DecodeCase{"EscapedPercent", "100%25", "100%", "100%", "100%"},
                    DecodeCase{"HighByteKept", "%C3%A9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
                    DecodeCase{"BadDigits", "a%zzb", nullptr, nullptr, "a%zzb"},
                    DecodeCase{"TrailingPercent", "h%", nullptr, nullptr, "h%"},
                    DecodeCase{"TrailingHalfEscape", "h%4", nullptr, nullptr, "h%4"},
                    DecodeCase{"EscapedNul", "host%00.evil", nullptr, nullptr, "host%00.evil"},
                    DecodeCase{"EscapedControl", "a%0Ab", "a\nb", nullptr, "a\nb"},
                    DecodeCase{"WrittenControl", "a\tb", "a\tb", nullptr, "a\tb"},
                    DecodeCase{"EscapedDelete", "a%7F", "a\x7F", nullptr, "a\x7F"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexDigitValue, ReadsBothCasesAndRefusesTheRest) {
    EXPECT_EQ(velmora::hexDigitValue('0'), 0);
    EXPECT_EQ(velmora::hexDigitValue('9'), 9);
    EXPECT_EQ(velmora::hexDigitValue('a'), 10);
    EXPECT_EQ(velmora::hexDigitValue('F'), 15);
    // These are mostly the direct neighbours of the digit ranges, such as '/' before '0' and ':'
    // after '9', where an off-by-one bound would show.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'})
        EXPECT_EQ(velmora::hexDigitValue(c), -1) << int(c);
}

} // namespace
