// The colour job's fast paths against the plain computations they stand in for: the box
// scaler against the weighted resampling, the sRGB tables against lcms2's transform, the
// curves folded into the tables against the curves applied after the conversion.
#include "ColorJob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using velmora::scancolor::ColorJob;
using velmora::scancolor::CurveTable;

std::vector<uint8_t> g_line;
std::vector<std::vector<uint8_t>>* g_into = nullptr;

uint8_t* lockBuffer() { return g_line.data(); }
void unlockBuffer(int, int, int, int) { g_into->push_back(g_line); }

struct JobSpec {
    bool colour = true;
    int inWidth = 0, outWidth = 0;
    int scale = 10000; // x 10000, both axes
    bool srgb = false;
    int sharpen = 0;
    const CurveTable* curves = nullptr;
};

// Runs `lines` input lines through one job and answers the output lines; `job` tells what the
// job chose.
std::vector<std::vector<uint8_t>> runJob(const JobSpec& spec, bool fast, const std::vector<uint8_t>& input,
                                         int lines, ColorJob* job)
{
    const int ch = spec.colour ? 3 : 1;
    ZQVCOLOR z{};
    z.LockBuffer = lockBuffer;
    z.UnlockBuffer = unlockBuffer;
    z.Mode = (spec.colour ? (spec.srgb ? ZQV_MODE_SRGB : 0) : ZQV_MODE_GRAY) |
             (spec.scale != 10000 ? ZQV_MODE_SCALE : 0);
    z.ImageKind = spec.colour ? 2 : 1;
    z.HTWidth = spec.inWidth;
    z.HTScaleX = z.HTScaleY = spec.scale;
    z.OutWidth = spec.outWidth;
    std::vector<std::vector<uint8_t>> out;
    g_line.assign(size_t(spec.outWidth) * ch, 0);
    g_into = &out;
    EXPECT_TRUE(job->init(z));
    job->setFastPaths(fast);
    job->setSharpen(spec.sharpen);
    if (spec.curves)
        job->setCurves(*spec.curves);
    if (spec.srgb)
        job->setProfiles(SCANCOLOR_PROFILE_IN, SCANCOLOR_PROFILE_OUT);
    EXPECT_TRUE(job->create());
    const size_t pitch = size_t(spec.inWidth) * ch;
    for (int y = 0; y < lines; y += 50)
        job->process(input.data() + pitch * y, std::min(50, lines - y));
    job->finish();
    g_into = nullptr;
    return out;
}

std::vector<uint8_t> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

int largestDifference(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b)
{
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t y = 0; y < std::min(a.size(), b.size()); ++y) {
        EXPECT_EQ(a[y].size(), b[y].size());
        for (size_t i = 0; i < std::min(a[y].size(), b[y].size()); ++i)
            worst = std::max(worst, std::abs(int(a[y][i]) - int(b[y][i])));
    }
    return worst;
}

struct BoxCase {
    const char* name;
    bool colour;
    int scale, inWidth, outWidth, lines;
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class BoxScaler : public ::testing::TestWithParam<BoxCase> {};

// Each output pixel is the rounded mean of its k x k block, within one code value of the
// weighted resampling (which rounds each line before the lines are averaged); lines short of
// a whole block at the end make no output line in either.
TEST_P(BoxScaler, MatchesTheBlockMeanAndTheWeightedResampling)
{
    const BoxCase& c = GetParam();
    const int ch = c.colour ? 3 : 1;
    const int k = 10000 / c.scale;
    JobSpec spec;
    spec.colour = c.colour;
    spec.inWidth = c.inWidth;
    spec.outWidth = c.outWidth;
    spec.scale = c.scale;
    const auto input = noise(size_t(c.inWidth) * ch * c.lines, unsigned(c.scale + c.inWidth));
    ColorJob fastJob, plainJob;
    const auto fast = runJob(spec, true, input, c.lines, &fastJob);
    const auto plain = runJob(spec, false, input, c.lines, &plainJob);
    EXPECT_EQ(fastJob.boxRatio(), k);
    EXPECT_EQ(plainJob.boxRatio(), 0);
    ASSERT_EQ(fast.size(), size_t(c.lines / k));
    EXPECT_LE(largestDifference(fast, plain), 1);
    for (size_t y = 0; y < fast.size(); ++y)
        for (int x = 0; x < c.outWidth; ++x)
            for (int s = 0; s < ch; ++s) {
                int total = 0;
                for (int dy = 0; dy < k; ++dy)
                    for (int dx = 0; dx < k; ++dx)
                        total += input[(size_t(y) * k + dy) * c.inWidth * ch + (size_t(x) * k + dx) * ch + s];
                ASSERT_EQ(fast[y][size_t(x) * ch + s], (total + k * k / 2) / (k * k))
                    << "line " << y << " pixel " << x << " sample " << s;
            }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, BoxScaler,
    ::testing::Values(BoxCase{"PreviewColourQuarter", true, 2500, 2553, 638, 43},
                      BoxCase{"ColourHalf", true, 5000, 101, 50, 20},
                      BoxCase{"ColourFifth", true, 2000, 100, 20, 25},
                      BoxCase{"ColourTenth", true, 1000, 200, 20, 40},
                      BoxCase{"GrayQuarter", false, 2500, 400, 100, 16},
                      BoxCase{"GrayTwentiethAtTheSmallestScale", false, 500, 200, 10, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the ratio is no whole number, or the input line is short of k x the output, the job
// keeps the weighted resampling.
TEST(BoxScalerChoice, OnlyWholeRatiosOverAFullInputLine)
{
    const auto input = noise(size_t(300) * 3 * 12, 7);
    for (auto [scale, inWidth, outWidth] : {std::tuple{3333, 300, 99}, std::tuple{2500, 300, 76},
                                            std::tuple{20000, 50, 100}, std::tuple{10000, 300, 300}}) {
        JobSpec spec;
        spec.inWidth = inWidth;
        spec.outWidth = outWidth;
        spec.scale = scale;
        ColorJob job;
        runJob(spec, true, input, 12, &job);
        EXPECT_EQ(job.boxRatio(), 0) << scale << " " << inWidth << " -> " << outWidth;
    }
}

// Every colour of the 8-bit cube: the tables answer lcms2's transform within one code value.
TEST(SrgbTables, EveryColourWithinOneCodeOfTheTransform)
{
    constexpr int kWidth = 4096;
    std::vector<uint8_t> input(size_t(kWidth) * 3 * 4096);
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        input[size_t(i) * 3] = uint8_t(i >> 16);
        input[size_t(i) * 3 + 1] = uint8_t(i >> 8);
        input[size_t(i) * 3 + 2] = uint8_t(i);
    }
    JobSpec spec;
    spec.inWidth = spec.outWidth = kWidth;
    spec.srgb = true;
    ColorJob fastJob, plainJob;
    const auto fast = runJob(spec, true, input, 4096, &fastJob);
    const auto plain = runJob(spec, false, input, 4096, &plainJob);
    EXPECT_TRUE(fastJob.srgbByTables());
    EXPECT_FALSE(plainJob.srgbByTables());
    ASSERT_EQ(fast.size(), 4096u);
    EXPECT_LE(largestDifference(fast, plain), 1);
    // Black and white stay where they are; the mid-tones are lifted (gamma 1.8 to sRGB).
    EXPECT_EQ(fast[0][0], 0);
    EXPECT_EQ(fast[4095][kWidth * 3 - 1], 255);
    const size_t grey = (size_t(0x808080) % kWidth) * 3;
    EXPECT_GT(fast[0x808080 / kWidth][grey], 0x80);
}

// Curves folded into the output tables give exactly the curves applied after the conversion.
TEST(SrgbTables, FoldedCurvesEqualTheCurvesAfterTheConversion)
{
    CurveTable table{};
    table.magic = velmora::scancolor::kCurveMagic;
    table.kinds = 1;
    ASSERT_TRUE(velmora::scancolor::buildLevels(180, 10, 240, 5, 250, table.lut[0]));
    ASSERT_TRUE(velmora::scancolor::buildLevels(60, 0, 255, 0, 255, table.lut[1]));
    ASSERT_TRUE(velmora::scancolor::buildLevels(100, 30, 200, 20, 230, table.lut[2]));
    const auto input = noise(size_t(500) * 3 * 20, 11);
    JobSpec spec;
    spec.inWidth = spec.outWidth = 500;
    spec.srgb = true;
    ColorJob plainColours, curved;
    const auto converted = runJob(spec, true, input, 20, &plainColours);
    spec.curves = &table;
    const auto withCurves = runJob(spec, true, input, 20, &curved);
    ASSERT_TRUE(curved.srgbByTables());
    ASSERT_EQ(converted.size(), withCurves.size());
    for (size_t y = 0; y < converted.size(); ++y)
        for (size_t i = 0; i < converted[y].size(); ++i)
            ASSERT_EQ(withCurves[y][i], table.lut[i % 3][converted[y][i]]) << "line " << y << " sample " << i;
}

} // namespace
