// Paper codes, media codes and the device line geometry.
#include "filtercommon/PageGeometry.h"

#include <gtest/gtest.h>

using namespace velmora::filters;

// Checks the step from a page size in points and a resolution to the device's line width, mirror
// shift and size in tenths of a millimetre, and the two lookups that give paper and media codes.
// The geometry function can refuse its input, so its result is tested before the values are
// compared. The lookups do not fail: an unknown paper name gives 0, and a media type past the
// table gives 1.
struct GeometryCase {
    const char* name;
    uint32_t width, length, res;
    int32_t lineWidth;
    uint32_t shift;
    uint16_t w01, l01;
};

class Geometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, WorkedValues) {
    const auto& c = GetParam();
    PageGeometry g;
    // Fatal on refusal, as the comparisons below mean nothing without a computed geometry.
    ASSERT_TRUE(computePageGeometry(c.width, c.length, c.res, g));
    EXPECT_EQ(g.lineWidth, c.lineWidth);
    EXPECT_EQ(g.mirrorShift, c.shift);
    // Fractions are cut, not rounded: 420 points * 254 / 72 is 1481.67 and gives 1481.
    EXPECT_EQ(g.widthTenthMm, c.w01);
    EXPECT_EQ(g.lengthTenthMm, c.l01);
}

// A4 at 600 dpi: 595 * 600 / 72 is 4958.33, counted as 4959 pixels, and the next multiple of 512
// is 5120. The 161 pixels of padding plus a fixed 190 give the shift 351. At 1200 dpi the fixed
// part is 380 (323 + 380 = 703), and at 300 dpi there is none, leaving 80.
INSTANTIATE_TEST_SUITE_P(
    All, Geometry,
    testing::Values(GeometryCase{"A4_600", 595, 842, 600, 5120, 351, 2099, 2970},
                    GeometryCase{"A4_1200", 595, 842, 1200, 10240, 703, 2099, 2970},
                    GeometryCase{"Letter_600", 612, 792, 600, 5120, 210, 2159, 2794},
                    GeometryCase{"Letter_1200", 612, 792, 1200, 10240, 420, 2159, 2794},
                    GeometryCase{"A5_600", 420, 595, 600, 3584, 274, 1481, 2099},
                    GeometryCase{"A5_1200", 420, 595, 1200, 7168, 548, 1481, 2099},
                    GeometryCase{"Legal_600", 612, 1008, 600, 5120, 210, 2159, 3556},
                    GeometryCase{"Env10_600", 297, 684, 600, 2560, 275, 1047, 2413},
                    GeometryCase{"Env10_1200", 297, 684, 1200, 5120, 550, 1047, 2413},
                    GeometryCase{"EnvDL_600", 312, 624, 600, 3072, 662, 1100, 2201},
                    GeometryCase{"EnvDL_1200", 312, 624, 1200, 5632, 812, 1100, 2201},
                    GeometryCase{"A4_300_NoFixedShift", 595, 842, 300, 2560, 80, 2099, 2970},
                    // 256 points at 720 dpi is exactly 2560 pixels: no padding term.
                    GeometryCase{"ExactMultipleOf512", 256, 842, 720, 2560, 190, 903, 2970}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Geometry, RefusesWidthsThatGiveNoLineOrOneTooWide) {
    PageGeometry g;
    EXPECT_FALSE(computePageGeometry(0, 842, 600, g));
    EXPECT_FALSE(computePageGeometry(595, 842, 0, g));
    // 100000 * 2400 / 72 is over 3.3 million pixels, refused as too wide.
    EXPECT_FALSE(computePageGeometry(100000, 842, 2400, g));
}

TEST(PaperTable, NamesAndCodes) {
    struct Row {
        const char* name;
        // Names match exactly, case and suffix included, so "a4" and "A4.Fullbleed" give 0. A
        // rotated envelope shares the code of its upright form.
        uint8_t code;
    } rows[] = {{"A4", 1},           {"B5", 2},          {"A5", 3},           {"Letter", 4},
                {"Executive", 5},    {"FanFoldGermanLegal", 6}, {"Legal", 7}, {"Statement", 8},
                {"Env10", 9},        {"EnvMonarch", 10}, {"EnvMonarchRotated", 10}, {"EnvC5", 11},
                {"EnvDL", 12},       {"EnvDLRotated", 12}, {"Postcard1", 13}, {"Postcard2", 14},
                {"Yougata2", 15},    {"Yougata3", 16},   {"Yougata4", 17},    {"Yougata6", 18},
                {"Younaga3", 19},    {"Nagagata3", 20},  {"Nagagata4", 21},   {"Kakugata3", 22},
                {"a4", 0},           {"A4.Fullbleed", 0}, {"Custom.200x300mm", 0}, {"", 0}};
    for (const auto& r : rows)
        EXPECT_EQ(paperCodeForName(r.name), r.code) << r.name;
}

TEST(MediaTable, TypesAndCodes) {
    // Up to type 11 the code is the type plus one, but 12 gives 14 and 13 gives 17, so a plain
    // addition cannot replace the table.
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 17};
    for (uint32_t t = 0; t < 14; ++t)
        EXPECT_EQ(mediaCodeForType(t), expected[t]) << t;
    EXPECT_EQ(mediaCodeForType(14), 1);
    EXPECT_EQ(mediaCodeForType(20), 1);
    EXPECT_EQ(mediaCodeForType(0xFFFFFFFFu), 1);
}
