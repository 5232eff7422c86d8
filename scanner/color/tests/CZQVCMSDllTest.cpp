// The colour wrapper over the staged colour library: job records, output forms, the ring,
// scaling counts, curves, filters, sRGB and binding.
#include <scannercolor/CZQVCMSDll.h>

#include <sanefixture/SaneTestConfig.h>

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using velmora::testing::stagedPath;

// Both folders are relative to the staged tree and end in a slash, which the sRGB test relies on
// when it appends profile file names straight to the staged path.
const char* kDsResources = "Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources/";
const char* kIcaResources =
    "Image Capture/Devices/KW Corvano K305 fw (ICA).app/Contents/Resources/";

// Stands in for the host's push-scan state. The policy reads it through a callback, so a test can
// change it after the library is bound.
bool g_pushScan = false;

// Binds as the data source does, with the library and profiles taken from the staged bundle. Both
// callbacks are captureless, so the policy can be built anew for each fixture without lifetime
// concerns.
ZQVCMSBindingPolicy dataSourcePolicy()
{
    return ZQVCMSBindingPolicy::dataSource([] { return stagedPath(kDsResources); },
                                           [] { return g_pushScan; });
}

// Starts from neutral settings, so a test shows just the fields it cares about. The width is the
// output width in pixels; the input line a job expects follows from it and the scale, and is one
// pixel longer (10 output pixels at scale 1 need 11 input pixels).
ADJUSTPARAMETER record(int width, int type, int form)
{
    ADJUSTPARAMETER p;
    SetNeutralAdjustParameter(p);
    p.nWidth = width;
    p.nHeight = 1;
    p.nImageType = type;
    p.nOutputForm = form;
    p.nThreshold = 127;
    return p;
}

// Holds a freshly bound wrapper for every test, since googletest builds a new fixture object each
// time. A failed binding in SetUp is fatal, so the test body is then skipped.
class Wrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pushScan = false;
        ASSERT_EQ(m_cms.InitDllInterface(), 1);
    }
    void TearDown() override { g_pushScan = false; }

    // Feeds `count` input lines one call at a time and collects every output line (taken with
    // the caller's line size, as the readers do), the held ones after the end included.
    std::vector<std::vector<uint8_t>> run(const std::vector<uint8_t>& input, int count)
    {
        // Both sizes belong to the job in progress, so a job must have been started before run is
        // called. Input rows are InputLineBytes apart, while output rows are taken without the
        // ring's padding.
        std::vector<std::vector<uint8_t>> rows;
        const int pitch = m_cms.InputLineBytes();
        const int n = CZQVCMSDll::OutLineBytes();
        std::vector<uint8_t> row(n);
        // Reads until the ring has no full row left. Draining after each input line keeps the ring
        // from filling, because lines that do not fit are dropped without an error code.
        auto drain = [&] {
            while (m_cms.GetZQVCMSData(row.data(), n) == n)
                rows.push_back(row);
        };
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(m_cms.ImageColorAdjustProcess(input.data() + size_t(i) * pitch, 1), 0);
            drain();
        }
        // Ending the job releases lines a filter still holds, and they remain readable afterwards,
        // hence the second drain. The job is over on return, so a test must start another before
        // calling run again.
        EXPECT_EQ(m_cms.EndZQVCMS(), 0);
        drain();
        return rows;
    }

    CZQVCMSDll m_cms{dataSourcePolicy()};
};

// One job and the record it must produce. HTWidth is width / scaleX + 1: 638 / 0.25 + 1 = 2553.
// The scale words are ten-thousandths, so 0.25 gives 2500. Ring rows are output lines rounded up
// to a multiple of 4 bytes: 638 x 3 = 1914 becomes 1916.
struct RecordCase {
    const char* name;
    std::function<void(ADJUSTPARAMETER&)> edit;
    int width, type, form;
    float scaleX, scaleY;
    bool push;
    int mode, htWidth, scaleXWord, scaleYWord, imageKind, level, descreenOn;
    int outLineBytes, ringRowBytes;
};
// googletest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class WrapperRecord : public Wrapper, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(WrapperRecord, BuildsTheJobRecord)
{
    const RecordCase& c = GetParam();
    ADJUSTPARAMETER p = record(c.width, c.type, c.form);
    // sRGB is asked for in every case, so Mode shows what the job made of the request: the plain
    // colour rows expect 0x102, the push-scan colour row expects 0.
    p.bSRGB = 1;
    // A case without an edit passes nullptr, which makes an empty std::function; calling that
    // would throw.
    if (c.edit)
        c.edit(p);
    // Set after SetUp has bound the library and before the job starts, so the policy's callback
    // must be consulted later than the binding.
    g_pushScan = c.push;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, c.scaleX, c.scaleY), 0);
    const ZQVCOLOR& z = m_cms.JobRecord();
    EXPECT_EQ(z.Mode, c.mode);
    EXPECT_EQ(z.HTWidth, c.htWidth);
    EXPECT_EQ(z.HTScaleX, c.scaleXWord);
    EXPECT_EQ(z.HTScaleY, c.scaleYWord);
    EXPECT_EQ(z.ImageKind, c.imageKind);
    EXPECT_EQ(z.Level, c.level);
    EXPECT_EQ(z.DescreenOn, c.descreenOn);
    EXPECT_EQ(z.OutWidth, c.width);
    EXPECT_EQ(z.Word7, 5);
    EXPECT_EQ(z.Word9, 1);
    EXPECT_EQ(CZQVCMSDll::OutLineBytes(), c.outLineBytes);
    EXPECT_EQ(CZQVCMSDll::RingRowBytes(), c.ringRowBytes);
    EXPECT_EQ(m_cms.AdjustRecord().Kind, 5);
    EXPECT_EQ(m_cms.AdjustRecord().Gamma, 100);
    EXPECT_EQ(m_cms.EndZQVCMS(), 0);
}

// Level depends on the image type: black and white takes the low byte of the threshold (0x1C8
// becomes 0xC8), gray with descreening takes the descreen setting. In black and white a descreen
// setting of 3 leaves DescreenOn at 0 and Level at the threshold, 127. HTWidth follows the
// horizontal scale alone, as the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Jobs, WrapperRecord,
    ::testing::Values(
        RecordCase{"ColourPreviewQuarter", nullptr, 638, 2, 2, 0.25f, 0.25f, false, 0x102, 2553,
                   2500, 2500, 2, 0, 0, 1914, 1916},
        RecordCase{"GrayFormTwo", nullptr, 10, 1, 2, 1.0f, 1.0f, false, 0x08, 11, 10000, 10000,
                   1, 0, 0, 30, 32},
        RecordCase{"BlackWhiteThreshold", [](ADJUSTPARAMETER& p) { p.nThreshold = 0x1C8; }, 10,
                   0, 1, 1.0f, 1.0f, false, 0x28, 11, 10000, 10000, 1, 0xC8, 0, 10, 12},
        RecordCase{"PushScanColourLosesSrgb", nullptr, 100, 2, 2, 1.0f, 1.0f, true, 0x00, 101,
                   10000, 10000, 2, 0, 0, 300, 300},
        RecordCase{"GrayDescreen", [](ADJUSTPARAMETER& p) { p.nDescreen = 2; }, 100, 1, 1, 0.5f,
                   0.5f, false, 0x308, 201, 5000, 5000, 1, 2, 1, 100, 100},
        RecordCase{"BlackWhiteNeverDescreens", [](ADJUSTPARAMETER& p) { p.nDescreen = 3; }, 100,
                   0, 1, 1.0f, 1.0f, false, 0x28, 101, 10000, 10000, 1, 127, 0, 100, 100},
        RecordCase{"VerticalScaleOfItsOwn", nullptr, 1275, 2, 2, 0.5f, 1.0f, false, 0x102, 2551,
                   5000, 10000, 2, 0, 0, 3825, 3828}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wrapper, GrayFormTwoTriplesEachGrayByte)
{
    ADJUSTPARAMETER p = record(10, 1, 2);
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    // Eleven samples for ten output pixels: the job reads the extra input pixel of HTWidth but it
    // never reaches the output. The values 5, 25 ... 205 all differ, so a shifted pixel would
    // show.
    std::vector<uint8_t> line(11);
    for (int i = 0; i < 11; ++i)
        line[i] = static_cast<uint8_t>(20 * i + 5);
    auto rows = run(line, 1);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 30u);
    for (int i = 0; i < 10; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rows[0][3 * i + c], 20 * i + 5) << "pixel " << i;
}

TEST_F(Wrapper, BlackWhiteFormTwoExpandsBitsAboveThresholdToWhite)
{
    ADJUSTPARAMETER p = record(10, 0, 2);
    p.nThreshold = 100;
    p.nShadow[0] = p.nShadow[1] = p.nShadow[2] = 150; // curves do not apply to black and white
    p.nSharpness = 2;                                 // nor does sharpening
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    // 100 and 101 sit on either side of the threshold: a sample equal to it turns black, one above
    // it turns white. The final 0 is the extra input pixel.
    const uint8_t gray[11] = {0, 255, 100, 101, 250, 3, 200, 99, 128, 255, 0};
    std::vector<uint8_t> line(gray, gray + 11);
    auto rows = run(line, 1);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 30u);
    for (int i = 0; i < 10; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rows[0][3 * i + c], gray[i] > 100 ? 0xFF : 0x00) << "pixel " << i;
}

TEST_F(Wrapper, AskingMoreThanTheRingHoldsTakesNothing)
{
    ADJUSTPARAMETER p = record(10, 1, 2);
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    std::vector<uint8_t> line(11, 42);
    ASSERT_EQ(m_cms.ImageColorAdjustProcess(line.data(), 1), 0);
    // The 0xEE fill makes a refused read visible: the call must return 0 and leave the buffer as
    // it was.
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_EQ(m_cms.GetZQVCMSData(out.data(), 33), 0); // one row of 32 is there, not two
    EXPECT_EQ(out[0], 0xEE);
    // The caller may also take the full ring row, padding included: 30 bytes of pixels rounded up
    // to 32. The row is then used up, so the next request gets nothing.
    EXPECT_EQ(m_cms.GetZQVCMSData(out.data(), 32), 32);
    EXPECT_EQ(out[0], 42);
    EXPECT_EQ(out[30], 0); // the row's padding
    EXPECT_EQ(m_cms.GetZQVCMSData(out.data(), 32), 0);
    m_cms.EndZQVCMS();
}

// A colour line of 8.5 inches at 600 dpi: 28 rows fit; the rest is dropped whole, and every
// row read back is one intact line (no row split by the wrap, no line half-written).
TEST_F(Wrapper, FullRingDropsWholeLinesAndKeepsRowsIntact)
{
    // 5100 x 3 = 15300 is already a multiple of 4, so ring rows have no padding and the capacity
    // can be worked out from the line size alone.
    ADJUSTPARAMETER p = record(5100, 2, 2);
    p.bSRGB = 0;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    const int pitch = m_cms.InputLineBytes();
    std::vector<uint8_t> line(pitch);
    // Forty lines go in with nothing read between them, so 12 must be lost. The calls still return
    // 0: a full ring is not reported as an error. Values start at 1 so that a row of zeros cannot
    // pass for a line.
    for (int i = 0; i < 40; ++i) {
        std::fill(line.begin(), line.end(), static_cast<uint8_t>(i + 1));
        ASSERT_EQ(m_cms.ImageColorAdjustProcess(line.data(), 1), 0);
    }
    std::vector<uint8_t> row(15300);
    int got = 0;
    while (m_cms.GetZQVCMSData(row.data(), 15300) == 15300) {
        // Counting the whole row checks two things at once: the bytes all come from one line, and
        // the rows kept are the first ones, in order.
        ASSERT_EQ(std::count(row.begin(), row.end(), uint8_t(got + 1)), 15300) << "row " << got;
        ++got;
    }
    EXPECT_EQ(got, CZQVCMSDll::kRingBytes / 15300); // 28
    // Space again: new lines go in whole after the wrap.
    for (int i = 0; i < 30; ++i) {
        // One line goes in and one comes out, 30 times. That is more than the 28 rows the ring can
        // hold, so the write position must pass the end of the ring at least once.
        std::fill(line.begin(), line.end(), static_cast<uint8_t>(100 + i));
        ASSERT_EQ(m_cms.ImageColorAdjustProcess(line.data(), 1), 0);
        ASSERT_EQ(m_cms.GetZQVCMSData(row.data(), 15300), 15300);
        ASSERT_EQ(std::count(row.begin(), row.end(), uint8_t(100 + i)), 15300) << "after wrap " << i;
    }
    m_cms.EndZQVCMS();
}

// A scaling job reduced to how many lines go in and how many must come out.
struct CountCase {
    const char* name;
    int type;
    float scaleX, scaleY;
    int inLines, outLines;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class WrapperCounts : public Wrapper, public ::testing::WithParamInterface<CountCase> {};

// Each device line yields scaleY output lines, whatever the horizontal scale: the reader
// paces device lines by the vertical scale, so the job must follow it.
TEST_P(WrapperCounts, MakesLinesByTheVerticalScale)
{
    const CountCase& c = GetParam();
    ADJUSTPARAMETER p = record(200, c.type, c.type == 2 ? 2 : 1);
    p.bSRGB = 0;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, c.scaleX, c.scaleY), 0);
    // A constant image stays constant under averaging or enlarging, so every output byte must
    // still be 77 and only the number of lines varies between cases.
    std::vector<uint8_t> input(size_t(m_cms.InputLineBytes()) * c.inLines, 77);
    auto rows = run(input, c.inLines);
    EXPECT_EQ(int(rows.size()), c.outLines);
    for (const auto& r : rows)
        EXPECT_EQ(int(std::count(r.begin(), r.end(), uint8_t(77))), CZQVCMSDll::OutLineBytes());
}

// At 301 dpi the exact product would be 301 lines, but 300 are expected. That fits a scale held in
// whole ten-thousandths: 301 / 600 becomes 0.5016, and 600 x 0.5016 = 300.96 gives 300 complete
// lines. The last two cases use different scales on the two axes, so a job that took its line
// count from the horizontal scale would fail.
INSTANTIATE_TEST_SUITE_P(
    Scales, WrapperCounts,
    ::testing::Values(CountCase{"At150Dpi", 1, 0.5f, 0.5f, 100, 50},
                      CountCase{"At300Dpi", 2, 1.0f, 1.0f, 100, 100},
                      CountCase{"At1200Dpi", 2, 2.0f, 2.0f, 50, 100},
                      CountCase{"At301Dpi", 1, 301.0f / 600, 301.0f / 600, 600, 300},
                      CountCase{"X1200ByY150", 1, 2.0f, 0.5f, 100, 50},
                      CountCase{"X150ByY600", 2, 0.5f, 1.0f, 100, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wrapper, HorizontalScalingAveragesAndEnlarges)
{
    ADJUSTPARAMETER p = record(4, 1, 1);
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 0.5f), 0);
    ASSERT_EQ(m_cms.JobRecord().HTWidth, 9);
    // Nine samples for four output pixels at half scale. Pairs are averaged: (0 + 100) / 2 = 50,
    // then 200, 20 and 255. The ninth sample, 7, is the extra input pixel and must not show.
    std::vector<uint8_t> line = {0, 100, 200, 200, 10, 30, 255, 255, 7};
    auto rows = run(std::vector<uint8_t>(line.begin(), line.end()), 1);
    // Scale 0.5 vertically too: one input line makes no whole output line.
    EXPECT_TRUE(rows.empty());

    // An explicit vertical scale of 1 lets a single input line produce an output line; when the
    // argument is left out, the vertical scale equals the horizontal one.
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 0.5f, 1.0f), 0);
    rows = run(line, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<uint8_t>{50, 200, 20, 255}));

    // Enlarging by two needs 6 / 2 + 1 = 4 input pixels. Each of the first three is repeated, with
    // no blending between neighbours, and the fourth is unused.
    ADJUSTPARAMETER wide = record(6, 1, 1);
    ASSERT_GE(m_cms.ImageColorAdjustStart(&wide, 2.0f, 1.0f), 0);
    ASSERT_EQ(m_cms.JobRecord().HTWidth, 4);
    rows = run({10, 20, 30, 40}, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<uint8_t>{10, 10, 20, 20, 30, 30}));
}

TEST_F(Wrapper, CurvesMapLevelsAllChannelsThenPerChannel)
{
    // The all-channel curve runs first and stretches 50..200 to 0..255, clamping outside it: 125
    // becomes 127.5, rounded to 128, and 30 becomes 0. The per-channel curve then works on that
    // result: red 128 x 128 / 255 = 64, and blue, squeezed into 254..255, gives 254 + 0.5, rounded
    // to 255. Swapping the two stages would change these numbers.
    ADJUSTPARAMETER p = record(4, 2, 2);
    p.bSRGB = 0;
    for (int c = 0; c < 3; ++c) {
        p.nShadow[c] = 50;
        p.nHighlight[c] = 200;
    }
    p.nMaxRGB[0] = 128; // red tops out at half
    p.nMinRGB[2] = 255 - 1;
    p.nMaxRGB[2] = 255;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    std::vector<uint8_t> line;
    // Five gray pixels for a width of four; the last, 250, is the extra input pixel.
    for (int v : {50, 125, 200, 30, 250})
        line.insert(line.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
    auto rows = run(line, 1);
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<uint8_t> expected = {0, 0, 254, 64, 128, 255, 128, 255, 255, 0, 0, 254};
    EXPECT_EQ(rows[0], expected);
}

TEST_F(Wrapper, GammaBrightensMidTones)
{
    // Gamma is held in hundredths, so 200 means 2.0 and the exponent is 1 / 2. The line has two
    // samples because even a width of 1 needs the extra input pixel.
    ADJUSTPARAMETER p = record(1, 1, 1);
    for (int c = 0; c < 3; ++c)
        p.nGamma[c] = 200;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    auto rows = run({64, 64}, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], 128); // (64/255)^(1/2) x 255
}

TEST_F(Wrapper, SharpeningRaisesEdgeContrastAndMoreSharpenMore)
{
    // Makes three identical lines with a step from 100 to 150 between pixels 3 and 4 and returns
    // the middle one, which has real neighbours above and below.
    auto edgeRow = [&](int sharpness) {
        ADJUSTPARAMETER p = record(8, 1, 1);
        p.nSharpness = sharpness;
        EXPECT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
        std::vector<uint8_t> input;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 9; ++x)
                input.push_back(x < 4 ? 100 : 150);
        auto rows = run(input, 3);
        EXPECT_EQ(rows.size(), 3u); // the filter's held line comes out at the end
        // The check above does not stop the lambda, so a wrong row count returns eight zeros and
        // the indexing below stays within bounds.
        return rows.size() == 3 ? rows[1] : std::vector<uint8_t>(8, 0);
    };
    auto plain = edgeRow(0), sharp = edgeRow(1), sharper = edgeRow(2);
    EXPECT_EQ(plain[3], 100);
    EXPECT_EQ(plain[4], 150);
    EXPECT_LT(sharp[3], 100);
    EXPECT_GT(sharp[4], 150);
    EXPECT_LT(sharper[3], sharp[3]);
    EXPECT_GT(sharper[4], sharp[4]);
    EXPECT_EQ(sharp[0], 100); // flat areas stay
}

TEST_F(Wrapper, DescreenSmoothsAScreenPattern)
{
    ADJUSTPARAMETER p = record(8, 1, 1);
    p.nDescreen = 3;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    // A one-pixel checkerboard of 200 and 40 with a mean of 120. A plain 3 x 3 average, for
    // example, would leave 128.9 or 111.1, well inside the tolerance of 30, while untouched pixels
    // are 80 away.
    std::vector<uint8_t> input;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x)
            input.push_back((x + y) % 2 ? 200 : 40);
    auto rows = run(input, 3);
    ASSERT_EQ(rows.size(), 3u);
    // Border pixels are left out because they lack a full set of neighbours.
    for (int x = 1; x < 7; ++x)
        EXPECT_NEAR(rows[1][x], 120, 30) << x;
}

// sRGB conversion is the staged scanner profile to the staged sRGB profile: the job's colour
// equals lcms2's own transform between the two files.
TEST_F(Wrapper, SrgbConversionUsesTheBundleProfiles)
{
    // Black, mid-gray, a saturated colour and white. The fifth pixel added below is the extra one
    // the job reads but does not output.
    const std::vector<uint8_t> pixels = {0, 0, 0, 128, 128, 128, 200, 30, 60, 255, 255, 255};
    ADJUSTPARAMETER p = record(4, 2, 2);
    p.bSRGB = 1;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    std::vector<uint8_t> line = pixels;
    line.insert(line.end(), {0, 0, 0});
    auto rows = run(line, 1);
    ASSERT_EQ(rows.size(), 1u);

    std::string res = stagedPath(kDsResources);
    cmsHPROFILE in = cmsOpenProfileFromFile((res + "kwscn2bN.icm").c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFile((res + "sRGB Color Space Profile.icm").c_str(), "r");
    ASSERT_TRUE(in && out);
    // Rendering intent, flags and 8-bit format must match the job's own transform, since the rows
    // are compared byte for byte.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(t);
    std::vector<uint8_t> expected(12);
    cmsDoTransform(t, pixels.data(), expected.data(), 4);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    EXPECT_EQ(rows[0], expected);
    // If the transform left colours alone, the comparison above would pass even for a job that
    // skipped the conversion. Byte 3 is the red of the mid-gray pixel, so it has to move.
    EXPECT_NE(rows[0][3], 128) << "the conversion did nothing to mid-gray";

    // The same line without sRGB must come back unchanged, which ties the difference above to the
    // conversion and not to another stage.
    p.bSRGB = 0;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    rows = run(line, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], pixels);
}

TEST_F(Wrapper, ProcessSplitsIntoPiecesOf200AndKeepsTheInputPitch)
{
    ADJUSTPARAMETER p = record(3, 2, 2);
    p.bSRGB = 0;
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    const int pitch = m_cms.InputLineBytes(); // 4 pixels of 3 bytes
    ASSERT_EQ(pitch, 12);
    std::vector<uint8_t> input(size_t(pitch) * 450);
    for (int i = 0; i < 450; ++i)
        std::fill_n(input.begin() + size_t(i) * pitch, pitch, static_cast<uint8_t>(i % 251));
    ASSERT_EQ(m_cms.ImageColorAdjustProcess(input.data(), 450), 0);
    std::vector<uint8_t> row(9);
    for (int i = 0; i < 450; ++i) {
        // Each read asks for the 9 pixel bytes, yet must move on by the whole padded row;
        // otherwise the first byte would drift from the second line on.
        ASSERT_EQ(m_cms.GetZQVCMSData(row.data(), 9), 9) << i;
        ASSERT_EQ(row[0], i % 251) << i;
    }
    m_cms.EndZQVCMS();
}

TEST_F(Wrapper, ANewJobStartsWithAnEmptyRingEvenWhileTheOldOneHeldLines)
{
    ADJUSTPARAMETER p = record(8, 1, 1);
    p.nSharpness = 1; // holds one line back
    ASSERT_GE(m_cms.ImageColorAdjustStart(&p, 1.0f), 0);
    std::vector<uint8_t> input(9 * 5, 90);
    // Five lines are processed and none is read, so rows wait in the ring as well as in the
    // filter. The next start comes without EndZQVCMS and must discard both.
    ASSERT_EQ(m_cms.ImageColorAdjustProcess(input.data(), 5), 0);
    ADJUSTPARAMETER q = record(8, 1, 1);
    ASSERT_GE(m_cms.ImageColorAdjustStart(&q, 1.0f), 0);
    std::vector<uint8_t> row(8);
    EXPECT_EQ(m_cms.GetZQVCMSData(row.data(), 8), 0);
}

TEST_F(Wrapper, WholeImageIsAdjustedInPlace)
{
    // A whole image has no extra input pixel: each row is 5 pixels in and 5 out, at a stride
    // rounded up to 4 bytes. A top level of 127 scales each sample by 127 / 255, rounded, so 255
    // becomes 127.
    ADJUSTPARAMETER p = record(5, 2, 2);
    p.nHeight = 7;
    p.bSRGB = 0;
    for (int c = 0; c < 3; ++c)
        p.nMax[c] = 127;
    const size_t s = 16; // 15 bytes rounded up
    std::vector<uint8_t> image(s * 7);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = (i % s) < 15 ? static_cast<uint8_t>(i * 7) : 0xAB;
    std::vector<uint8_t> before = image;
    EXPECT_EQ(m_cms.ImageColorAdjust(image.data(), &p), 0);
    for (size_t y = 0; y < 7; ++y)
        for (size_t x = 0; x < 15; ++x) {
            int v = before[y * s + x];
            ASSERT_EQ(image[y * s + x], int(std::lround(v * 127.0 / 255))) << y << "," << x;
        }
    // The whole-image call must not leave a job open behind it.
    EXPECT_EQ(m_cms.JobNumber(), -1);
}

TEST_F(Wrapper, PreviewTakesFourStoreLinesPerOutputLine)
{
    ADJUSTPARAMETER p = record(4, 2, 2);
    p.nHeight = 3;
    p.bSRGB = 0;
    const size_t s = 12;
    // The store keeps each device line in a slot of four output rows, here 48 bytes. Three output
    // rows at a quarter scale need 12 slots.
    std::vector<uint8_t> store(4 * 3 * 4 * s, 0);
    for (int y = 0; y < 12; ++y) // device line y: a slot of value 10 * (y / 4)
        std::fill_n(store.begin() + size_t(y) * 4 * s, 4 * s, static_cast<uint8_t>(10 * (y / 4)));
    std::vector<uint8_t> out(3 * s, 0xEE);
    EXPECT_EQ(m_cms.ImageColorAdjustForPreview(out.data(), store.data(), &p, 0.25f), 0);
    for (int y = 0; y < 3; ++y)
        for (size_t x = 0; x < 12; ++x)
            EXPECT_EQ(out[y * s + x], 10 * y) << y << "," << x;
}

// A live preview job whose record only scales makes, line by line, exactly the base image that
// the preview pass makes from the stored device lines; one that converts does not.
TEST_F(Wrapper, LiveJobThatOnlyScalesMakesThePreviewBaseImage)
{
    const int width = 21, height = 6; // a device line of 85 pixels fits a slot of 4 rows of 64 bytes
    const size_t s = (size_t(width) * 3 + 3) & ~size_t(3);
    ADJUSTPARAMETER live = record(width, 2, 2);
    live.bSRGB = 0;
    ASSERT_TRUE(AdjustsOnlyScale(live));
    ASSERT_GE(m_cms.ImageColorAdjustStart(&live, 0.25f), 0);
    const int deviceBytes = m_cms.InputLineBytes();
    // A device line of 255 bytes fits its 256-byte slot. If it were longer, the copies below would
    // run into the next slot, and the last one past the end of the store.
    ASSERT_LE(size_t(deviceBytes), 4 * s);
    std::vector<uint8_t> store(16 * s * height, 0xFF), device(size_t(deviceBytes) * 4 * height);
    // An uneven byte pattern makes any difference in averaging or line grouping visible, which
    // flat lines would hide.
    for (size_t i = 0; i < device.size(); ++i)
        device[i] = uint8_t((i * 131 + i / 7 * 17) & 0xFF);
    for (int y = 0; y < 4 * height; ++y)
        std::memcpy(store.data() + size_t(y) * 4 * s, device.data() + size_t(y) * deviceBytes, deviceBytes);
    const auto rows = run(device, 4 * height);
    ASSERT_EQ(rows.size(), size_t(height));

    // A zeroed record, not a neutral one, so the two paths are compared with both forms of "no
    // adjustment".
    ADJUSTPARAMETER base{};
    base.nWidth = width;
    base.nHeight = height;
    base.nOutputForm = 2;
    base.nImageType = 2;
    ASSERT_TRUE(AdjustsOnlyScale(base));
    // Source and target are the same buffer. Output row y starts at y x 64 and its device lines at
    // y x 1024, so writing never reaches lines that later rows still need.
    ASSERT_EQ(m_cms.ImageColorAdjustForPreview(store.data(), store.data(), &base, 0.25f), 0);
    for (int y = 0; y < height; ++y)
        ASSERT_EQ(0, std::memcmp(rows[y].data(), store.data() + size_t(y) * s, size_t(width) * 3)) << "row " << y;
}

TEST(WrapperScaleOnly, TellsRecordsThatChangeThePixels)
{
    struct Case {
        const char* name;
        std::function<void(ADJUSTPARAMETER&)> edit;
        bool onlyScale;
    };
    // Each edit changes a neutral colour record. The curve cases show that a field counts only
    // when its curve kind uses it: nMaxRGB has no effect under kind 3, while gamma under a first
    // kind of 5 and a channel highlight under a second kind of 4 still change pixels.
    const Case cases[] = {
        {"neutral colour", [](ADJUSTPARAMETER&) {}, true},
        {"zeroed record of colour", [](ADJUSTPARAMETER& p) { p = ADJUSTPARAMETER{}; p.nImageType = 2; p.nOutputForm = 2; }, true},
        {"sRGB", [](ADJUSTPARAMETER& p) { p.bSRGB = 1; }, false},
        {"gray", [](ADJUSTPARAMETER& p) { p.nImageType = 1; }, false},
        {"one sample a pixel", [](ADJUSTPARAMETER& p) { p.nOutputForm = 1; }, false},
        {"sharpen", [](ADJUSTPARAMETER& p) { p.nSharpness = 1; }, false},
        {"descreen", [](ADJUSTPARAMETER& p) { p.nDescreen = 2; }, false},
        {"all-channel gamma", [](ADJUSTPARAMETER& p) { p.nGamma[1] = 180; }, false},
        {"red highlight", [](ADJUSTPARAMETER& p) { p.nHighlightRGB[0] = 240; }, false},
        {"per-channel curve of another kind", [](ADJUSTPARAMETER& p) { p.nCurveTypeRGB = 3; p.nMaxRGB[2] = 10; }, true},
        {"per-channel kind first, with its gamma", [](ADJUSTPARAMETER& p) { p.nCurveType = 5; p.nGamma[0] = 180; }, false},
        {"all-channel kind second, with its highlight", [](ADJUSTPARAMETER& p) { p.nCurveTypeRGB = 4; p.nHighlightRGB[1] = 200; }, false},
    };
    for (const Case& c : cases) {
        ADJUSTPARAMETER p = record(10, 2, 2);
        // sRGB is cleared before the edit, so the case that wants it can switch it on again.
        p.bSRGB = 0;
        c.edit(p);
        EXPECT_EQ(AdjustsOnlyScale(p), c.onlyScale) << c.name;
    }
}

TEST(WrapperBinding, WithoutABundleOrLibraryNothingBinds)
{
    // With no policy, binding reports 0 and the later calls return -1 instead of calling into a
    // library that was never loaded.
    CZQVCMSDll none;
    EXPECT_EQ(none.InitDllInterface(), 0);
    ADJUSTPARAMETER p = record(10, 1, 1);
    EXPECT_EQ(none.ImageColorAdjustStart(&p, 1.0f), -1);
    EXPECT_EQ(none.EndZQVCMS(), -1);
    EXPECT_EQ(none.StartFilterJob(1), -1);
    EXPECT_EQ(none.StartFilter(), -1);

    // Declared before the wrapper because the logging callback holds a reference to it.
    std::vector<std::string> logged;
    CZQVCMSDll missing(ZQVCMSBindingPolicy::imageCaptureModule(
        [] { return std::string("/nonexistent/Resources"); },
        [&](const std::string& text) { logged.push_back(text); }));
    EXPECT_EQ(missing.InitDllInterface(), 0);
    ASSERT_EQ(logged.size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the message is the loader's own text,
    // which differs between systems. The folder is given without a trailing slash, so the path
    // must be joined with one.
    EXPECT_EQ(logged[0].rfind("Load library:/nonexistent/Resources/kwscn2bcl.so Fail, dlerror=", 0), 0u)
        << logged[0];
}

// Binding again unloads and reloads the library (data source) or keeps it (module); either
// way a job afterwards gives the same lines.
TEST(WrapperBinding, RebindingReloadsOrKeepsTheLibraryAndJobsStillWork)
{
    // Runs a one-line job and reads the row after the job has ended. Any failure returns an empty
    // vector, which cannot equal a good row.
    auto oneLine = [](CZQVCMSDll& cms) {
        ADJUSTPARAMETER p = record(4, 2, 2);
        for (int c = 0; c < 3; ++c)
            p.nGamma[c] = 150;
        if (cms.ImageColorAdjustStart(&p, 1.0f) < 0)
            return std::vector<uint8_t>();
        std::vector<uint8_t> line(15, 90);
        cms.ImageColorAdjustProcess(line.data(), 1);
        cms.EndZQVCMS();
        std::vector<uint8_t> row(12);
        return cms.GetZQVCMSData(row.data(), 12) == 12 ? row : std::vector<uint8_t>();
    };
    std::vector<uint8_t> first;
    {
        // The inner scope destroys the data-source wrapper before the module's is created; its
        // first row is kept outside as the reference for both.
        CZQVCMSDll ds(dataSourcePolicy());
        ASSERT_EQ(ds.InitDllInterface(), 1);
        first = oneLine(ds);
        ASSERT_EQ(first.size(), 12u);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(ds.InitDllInterface(), 1);
            EXPECT_EQ(oneLine(ds), first) << "after reload " << i;
        }
    }
    // Counts how often the module's policy is asked for its folder. A second binding that loaded
    // the library again would have to ask twice.
    int calls = 0;
    CZQVCMSDll ica(ZQVCMSBindingPolicy::imageCaptureModule(
        [&] {
            ++calls;
            return stagedPath(kIcaResources);
        },
        nullptr));
    ASSERT_EQ(ica.InitDllInterface(), 1);
    ASSERT_EQ(ica.InitDllInterface(), 1);
    EXPECT_EQ(calls, 1) << "the module's binding keeps a loaded library";
    EXPECT_EQ(oneLine(ica), first);
}

TEST(WrapperCdip, ConvertsColourAndPacksGray)
{
    // Two colour pixels a row (6 bytes, rows of 8), two rows.
    std::vector<uint8_t> colour = {255, 0, 0, 10, 200, 30, 0xAA, 0xAA,
                                   0, 0, 255, 255, 255, 255, 0xAA, 0xAA};
    std::vector<uint8_t> gray = colour;
    CDIP::DoClrToGray(gray.data(), 2, 2);
    EXPECT_EQ(gray[0], 76); // 0.299 x 255
    EXPECT_EQ(gray[1], 76);
    EXPECT_EQ(gray[3], 123); // 2.99 + 117.4 + 3.42, truncated
    EXPECT_EQ(gray[6], 0xAA); // padding untouched
    std::vector<uint8_t> bw = colour;
    // Pure red is 76.245 before truncation, yet at a threshold of 76 it must turn black, so the
    // comparison uses the truncated gray and is strict. Pure blue, 29, is black too.
    CDIP::DoClrToBW(bw.data(), 2, 2, 76);
    EXPECT_EQ(bw[0], 0);
    EXPECT_EQ(bw[3], 255);
    EXPECT_EQ(bw[8], 0);
    EXPECT_EQ(bw[11], 255);

    // Ten gray pixels a row (rows of 12) become rows of 4 bytes, the partial byte included.
    std::vector<uint8_t> rows(24, 0);
    for (int x = 0; x < 10; ++x) {
        rows[x] = x % 3 == 0 ? 200 : 50;
        rows[12 + x] = 200;
    }
    // The bits are packed in place, first pixel in the highest bit: pixels 0, 3 and 6 give
    // 10010010, or 0x92. Ten pixels need two bytes, padded to four, so the second row is read at
    // byte 12 but written at byte 4.
    CDIP::DoGrayToBW(rows.data(), 10, 2, 128);
    EXPECT_EQ(rows[0], 0x92); // pixels 0, 3, 6
    EXPECT_EQ(rows[1], 0x40); // pixel 9
    EXPECT_EQ(rows[4], 0xFF);
    EXPECT_EQ(rows[5], 0xC0);
}

} // namespace
