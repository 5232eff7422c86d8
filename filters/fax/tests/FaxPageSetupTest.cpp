// Per-page fax values: stream padding, the density adjustment from the job options and the
// geometry the fax refuses.
#include <faxfilter/FaxPageSetup.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::faxfilter;

namespace {

TEST(FaxPageSetup, GrayStreamsArePaddedToWholeSixtyFourByteBlocks) {
    // 1000 is 40 past a multiple of 64, so it needs 24 more. Lengths 0 and 64 are already whole
    // and must get 0, not an extra block of 64.
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {{1000, 24}, {1024, 0}, {1, 63}, {63, 1}, {64, 0}, {0, 0}};
    for (const auto& [length, padding] : cases) {
        EXPECT_EQ(faxStreamPadding(length), padding) << length;
        EXPECT_EQ((length + faxStreamPadding(length)) % 64, 0u) << length;
    }
}

// Each density word packs three levels: High shifted by 8, Mid by 4, Low unshifted. Levels -3 to
// -1 are stored as 1 to 3, and +1 to +3 as 4 to 6. So High -3, Mid -1 and Low +1 give 1 << 8 | 3
// << 4 | 4, which is 0x134.
struct DensityCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    bool colour;
    uint32_t flags, k, c, m, y;
};

void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

class FaxDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(FaxDensity, AdjustmentWords) {
    const DensityCase& c = GetParam();
    // cupsAddOption may move the array and returns the new count, so both the pointer and n must
    // be carried from call to call.
    cups_option_t* options = nullptr;
    int n = 0;
    for (const auto& [k, v] : c.options)
        n = cupsAddOption(k.c_str(), v.c_str(), n, &options);
    ADJUSTSTR a = faxAdjustment(n, options, c.colour);
    cupsFreeOptions(n, options);
    EXPECT_EQ(a.AdjustFlags, c.flags);
    EXPECT_EQ(a.DensityK, c.k);
    EXPECT_EQ(a.DensityC, c.c);
    EXPECT_EQ(a.DensityM, c.m);
    EXPECT_EQ(a.DensityY, c.y);
    // The fax reads no brightness, contrast or chroma.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.BrightnessOf[i], 0);
        EXPECT_EQ(a.ContrastOf[i], 0);
        EXPECT_EQ(a.ChromaOf[i], 0);
    }
}

// The flag word is 8 as soon as a level counts and 0 otherwise. A colour option on a gray page or
// an unknown level such as +4 leaves it at 0, while "3" without a sign works like +3.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaxDensity,
    ::testing::Values(
        DensityCase{"NoOptions", {}, true, 0, 0, 0, 0, 0},
        DensityCase{"BlackHighOnGray", {{"KWColorDensityBlackHigh", "+2"}}, false, 8, 5 << 8, 0, 0, 0},
        DensityCase{"ColourLevelsIgnoredOnGray", {{"KWColorDensityCyanHigh", "+3"}}, false, 0, 0, 0, 0, 0},
        DensityCase{"AllThreeBlackLevels",
                    {{"KWColorDensityBlackHigh", "-3"}, {"KWColorDensityBlackMid", "-1"}, {"KWColorDensityBlackLow", "+1"}},
                    false, 8, 1 << 8 | 3 << 4 | 4, 0, 0, 0},
        DensityCase{"ColourPage",
                    {{"KWColorDensityCyanMid", "+3"}, {"KWColorDensityMagentaLow", "-2"}, {"KWColorDensityYellowHigh", "3"}},
                    true, 8, 0, 6 << 4, 2, 6 << 8},
        DensityCase{"UnknownLevelCountsAsZero", {{"KWColorDensityBlackHigh", "+4"}}, false, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<DensityCase>& info) { return std::string(info.param.name); });

TEST(FaxPageSetup, OnlyTheFaxResolutionsAcrossAreTaken) {
    FaxGeometry g;
    // The match is exact: even 204, one away from the accepted 203, is refused. The same page size
    // passes at 406 below, so the size isn't the cause.
    for (uint32_t xres : {0u, 100u, 200u, 204u, 300u, 600u, 812u})
        EXPECT_FALSE(faxGeometry(595, 842, xres, 196, g)) << xres;
    EXPECT_TRUE(faxGeometry(595, 842, 406, 98, g));
    EXPECT_EQ(g.lineWidth, 3456u);
    EXPECT_EQ(g.resolutionCode, 0);
    // A page after a Letter page starts from the fixed values, not from what Letter left.
    ASSERT_TRUE(faxGeometry(612, 792, 203, 196, g));
    // Reuses g on purpose, so values left by the Letter call would show up in the checks below.
    ASSERT_TRUE(faxGeometry(500, 700, 203, 196, g));
    EXPECT_EQ(g.paperCode, 1);
    EXPECT_EQ(g.lineShift, 0u);
}

} // namespace
