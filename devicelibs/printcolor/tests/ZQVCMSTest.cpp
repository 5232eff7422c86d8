// Conversion tests of the ZQVCMS colour library on synthetic lines.
#include "printcolor/ZQVCMS.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWidth = 512;
constexpr size_t kL = kWidth / 8;

// Where the callbacks of instance n put its converted lines (each instance has one thread).
struct Sink {
    // One buffer serves every line of the instance. It must have its full size before the first
    // conversion, since the callbacks never grow it.
    std::vector<unsigned char> buffer;
    std::vector<std::vector<unsigned char>> lines;
    std::vector<uint32_t> lineIndexes;
    uint32_t lockedBytes = 0;
};
// Indexed by instance number without a range check, so a number must be below 64 and have a sink
// attached before its first line is converted. The pointers don't own their sinks; whoever
// registers one clears the slot again.
std::array<Sink *, 64> g_sinks{};

unsigned char *lockBuffer(int32_t n, uint32_t bytes)
{
    // The requested size is kept because unlockBuffer isn't told it and must know how much of the
    // buffer belongs to the line. It must not exceed the size the buffer was given.
    g_sinks[n]->lockedBytes = bytes;
    return g_sinks[n]->buffer.data();
}

int32_t unlockBuffer(int32_t n, uint32_t line)
{
    Sink *s = g_sinks[n];
    // The line is copied out here because the next lockBuffer call hands out the same memory
    // again.
    s->lines.emplace_back(s->buffer.begin(), s->buffer.begin() + s->lockedBytes);
    s->lineIndexes.push_back(line);
    return 0;
}

// A sink attached to instance n for one scope.
struct AttachedSink {
    // Needs the number InitZQVCMS returned, so it is built after that call and before the first
    // line. The address of the member goes into g_sinks, so the object must stay where it is until
    // it is destroyed. It does not end the instance; the test does that itself.
    AttachedSink(int32_t instance, size_t bytes) : n(instance)
    {
        sink.buffer.assign(bytes, 0);
        g_sinks[n] = &sink;
    }
    ~AttachedSink() { g_sinks[n] = nullptr; }
    int32_t n;
    Sink sink;
};

ZQVCOLOR colourRecord(bool colour, uint32_t width = kWidth, uint32_t screen = 0)
{
    ZQVCOLOR c;
    // Zeroing first gives each field not set below a defined value, so two records built with the
    // same arguments are identical.
    std::memset(&c, 0, sizeof c);
    c.LockProc = lockBuffer;
    c.UnlockProc = unlockBuffer;
    c.ModeFlags = colour ? ZQV_MODE_COLOR : ZQV_MODE_MONO;
    c.HTWidth = width;
    c.HTScaleX = c.HTScaleY = ZQV_HTSCALE;
    // Callers pass just the screen code, such as 512 or 768, and the base bits are added here. A
    // test that needs the whole word under its control overwrites the field afterwards.
    c.ScreenFlags = ZQV_SCREEN_BASE | screen;
    c.ResolutionCode = ZQV_RESOLUTION_600;
    c.OutputKind = colour ? ZQV_OUTPUT_KIND_COLOR : ZQV_OUTPUT_KIND_MONO;
    c.OutputCode = colour ? 4 : 9;
    c.Enable1 = c.Enable2 = 1;
    c.OutputParam1 = colour ? 2222 : 2;
    c.OutputParam2 = colour ? 2 : 0;
    return c;
}

ADJUSTSTR noAdjust()
{
    ADJUSTSTR a;
    std::memset(&a, 0, sizeof a);
    return a;
}

// One instance with its sink, ended when dropped.
class Converter {
public:
    // Runs the whole set-up in the order the tests rely on: make the instance, attach the sink,
    // hand over the adjustment, create, then set the thread slot and toner mode. Without a valid
    // number it stops early, and the destructor then has nothing to undo.
    explicit Converter(bool colour, const ADJUSTSTR &adjust = noAdjust(), uint32_t screen = 0,
                       int threads = 1, int index = 0, int tonerMode = 0)
        : m_colour(colour)
    {
        const ZQVCOLOR rec = colourRecord(colour, kWidth, screen);
        m_n = InitZQVCMS(&rec);
        // An EXPECT, because the ASSERT macros return from the function and can't be used in a
        // constructor. The explicit return below does that job, so a negative number never indexes
        // g_sinks.
        EXPECT_GE(m_n, 0);
        if (m_n < 0)
            return;
        // The filler is neither blank nor solid: 0xEE has six of its eight bits set. Bytes the
        // library left unwritten in the first line would therefore count as ink on white and as
        // gaps on black, and the exact comparisons would fail.
        m_sink.buffer.assign((colour ? 4 : 1) * kL, 0xEE);
        // The registered address is that of a member, so a Converter must not move while in use.
        // That is why the interleaving test keeps its converters behind unique_ptr in a vector.
        g_sinks[m_n] = &m_sink;
        EXPECT_EQ(StartAdjustJob(m_n, &adjust), ZQV_OK);
        EXPECT_EQ(CreateZQVCMS(m_n), ZQV_OK);
        EXPECT_EQ(UpdateScreenThread(m_n, threads, index), ZQV_OK);
        EXPECT_EQ(UpdateScreenTonerTRC(m_n, tonerMode, nullptr), ZQV_OK);
    }
    ~Converter()
    {
        if (m_n >= 0) {
            // Ended before the slot is cleared, so that a callback made during the call would
            // still find its sink.
            EndZQVCMS(m_n);
            g_sinks[m_n] = nullptr;
        }
    }
    int32_t number() const { return m_n; }
    Sink &sink() { return m_sink; }
    // A failed ASSERT here leaves this helper and not the calling test, which goes on with the
    // failure recorded. The size check comes first so that the library isn't given a line shorter
    // than it will read.
    void line(const std::vector<unsigned char> &px, int32_t index)
    {
        ASSERT_EQ(px.size(), kWidth * (m_colour ? 3u : 1u));
        ASSERT_EQ(ZQVCMS(m_n, px.data(), 0, 1, index), ZQV_OK);
    }

private:
    bool m_colour;
    int32_t m_n = -1;
    Sink m_sink;
};

std::vector<unsigned char> rgbLine(uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<unsigned char> v(kWidth * 3);
    for (uint32_t x = 0; x < kWidth; ++x) {
        v[3 * x] = r;
        v[3 * x + 1] = g;
        v[3 * x + 2] = b;
    }
    return v;
}

// Ink per plane (C, M, Y, K) as a fraction of the pixels of lines.
std::array<double, 4> coverage(const std::vector<std::vector<unsigned char>> &lines, bool colour)
{
    // Counts set bits plane by plane, plane p starting at byte p * 64. The one mono plane is
    // counted into slot 3, so K is read from the same place in both modes. For 32 solid lines that
    // is 64 * 8 * 32 = 16384 bits over 512 * 32 pixels, exactly 1.0.
    std::array<double, 4> ink{};
    for (const auto &l : lines)
        for (int p = 0; p < (colour ? 4 : 1); ++p)
            for (size_t i = 0; i < kL; ++i)
                ink[colour ? p : 3] += __builtin_popcount(l[p * kL + i]);
    // Divides by the number of pixels on the page, so the line count drops out of the result. An
    // empty list would give 0 / 0, which is NaN, so callers also check how many lines arrived.
    for (auto &v : ink)
        v /= double(kWidth) * lines.size();
    return ink;
}

std::array<double, 4> convertFlat(uint8_t r, uint8_t g, uint8_t b, const ADJUSTSTR &adj = noAdjust(),
                                  uint32_t screen = 0, int tonerMode = 0)
{
    Converter conv(true, adj, screen, 1, 0, tonerMode);
    // A screened tone is a pattern over several rows, so one line alone would not show its
    // average. The fraction is taken over 32 rows with consecutive indexes.
    for (int y = 0; y < 32; ++y)
        conv.line(rgbLine(r, g, b), y);
    EXPECT_EQ(conv.sink().lines.size(), 32u);
    return coverage(conv.sink().lines, true);
}

double convertGray(uint8_t g, const ADJUSTSTR &adj = noAdjust(), uint32_t screen = 0)
{
    Converter conv(false, adj, screen);
    for (int y = 0; y < 32; ++y)
        conv.line(std::vector<unsigned char>(kWidth, g), y);
    EXPECT_EQ(conv.sink().lines.size(), 32u);
    return coverage(conv.sink().lines, false)[3];
}

struct ColourCase {
    const char *name;
    uint8_t r, g, b;
    std::array<double, 4> expected; // C, M, Y, K coverage
    // Zero demands exact equality, which solid and blank planes can meet. The half tones get 0.03,
    // because a screen yields a count of dots and not the exact fraction.
    double tolerance;
};

const ColourCase kColours[] = {
    {"WhiteGivesNoInk", 255, 255, 255, {0, 0, 0, 0}, 0},
    {"BlackGivesKOnly", 0, 0, 0, {0, 0, 0, 1}, 0},
    {"CyanGivesCOnly", 0, 255, 255, {1, 0, 0, 0}, 0},
    {"MagentaGivesMOnly", 255, 0, 255, {0, 1, 0, 0}, 0},
    {"YellowGivesYOnly", 255, 255, 0, {0, 0, 1, 0}, 0},
    {"RedGivesMAndY", 255, 0, 0, {0, 1, 1, 0}, 0},
    {"BlueGivesCAndM", 0, 0, 255, {1, 1, 0, 0}, 0},
    {"MidGrayIsHalfKOnly", 128, 128, 128, {0, 0, 0, 0.5}, 0.03},
    {"DarkRedAddsKForItsGreyPart", 128, 0, 0, {0, 0.5, 0.5, 0.5}, 0.03},
};

class ColourConversion : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourConversion, PlaneCoverageMatchesTheColour)
{
    const auto &c = GetParam();
    // The screen decides where dots fall, not how many there should be, so one set of expected
    // values has to hold for all three codes.
    for (uint32_t screen : {0u, 512u, 768u}) {
        const auto ink = convertFlat(c.r, c.g, c.b, noAdjust(), screen);
        for (int p = 0; p < 4; ++p)
            EXPECT_NEAR(ink[p], c.expected[p], c.tolerance)
                << "plane " << "CMYK"[p] << ", screen " << screen;
    }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Colours, ColourConversion, ::testing::ValuesIn(kColours),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZQVCMSMono, GrayLevelsGiveProportionalK)
{
    EXPECT_EQ(convertGray(255), 0.0);
    EXPECT_EQ(convertGray(0), 1.0);
    // (255 - 64) / 255 = 0.749, so the expected value is linear in the input.
    EXPECT_NEAR(convertGray(64), 0.75, 0.03);
    // Darker input never gives less ink, on every screen.
    for (uint32_t screen : {0u, 512u, 768u}) {
        // Starts below any possible coverage, so the first level, white with no ink, passes.
        double previous = -1;
        // 255 is 17 * 15, so the steps land exactly on 0 and both ends of the range are covered.
        // Equal neighbours are allowed; a drop is not.
        for (int g = 255; g >= 0; g -= 15) {
            const double ink = convertGray(static_cast<uint8_t>(g), noAdjust(), screen);
            EXPECT_GE(ink, previous) << "gray " << g << ", screen " << screen;
            previous = ink;
        }
    }
}

TEST(ZQVCMSMono, LineIsTheKPlaneAloneAndCallbacksFollowTheLines)
{
    Converter conv(false);
    std::vector<unsigned char> three(3 * kWidth, 255);
    std::memset(three.data() + kWidth, 0, kWidth); // the middle line black
    // Three lines in one call, with a first index other than 0. The callbacks must then report 7,
    // 8 and 9, which shows that the index advances per line and not per call.
    ASSERT_EQ(ZQVCMS(conv.number(), three.data(), 0, 3, 7), ZQV_OK);
    const Sink &s = conv.sink();
    ASSERT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.lockedBytes, kL);
    EXPECT_EQ(s.lineIndexes, (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(s.lines[0], std::vector<unsigned char>(kL, 0));
    EXPECT_EQ(s.lines[1], std::vector<unsigned char>(kL, 0xFF));
    EXPECT_EQ(s.lines[2], std::vector<unsigned char>(kL, 0));
}

TEST(ZQVCMSColour, ConvertedLineHoldsCMYKInThatOrder)
{
    Converter conv(true);
    // Left quarter cyan, then magenta, yellow, black.
    std::vector<unsigned char> px(kWidth * 3, 255);
    const uint8_t colours[4][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}};
    // A quarter is 128 pixels, or 16 bytes of a plane. Each colour should ink exactly one plane,
    // so a swapped plane order or a shifted offset shows up at once.
    for (uint32_t x = 0; x < kWidth; ++x)
        std::memcpy(&px[3 * x], colours[x / (kWidth / 4)], 3);
    conv.line(px, 0);
    ASSERT_EQ(conv.sink().lines.size(), 1u);
    EXPECT_EQ(conv.sink().lockedBytes, 4 * kL);
    const auto &l = conv.sink().lines[0];
    for (int plane = 0; plane < 4; ++plane)
        for (int quarter = 0; quarter < 4; ++quarter) {
            const unsigned char want = plane == quarter ? 0xFF : 0x00;
            // For example, plane 2 (yellow) in quarter 2 covers bytes 2 * 64 + 32 to 2 * 64 + 47,
            // and these must all be 0xFF.
            for (size_t i = quarter * kL / 4; i < (quarter + 1) * kL / 4; ++i)
                ASSERT_EQ(l[plane * kL + i], want) << "plane " << plane << " quarter " << quarter;
        }
}

// A gradient page that shows any seam in the screen.
std::vector<std::vector<unsigned char>> gradientPage(int lines)
{
    std::vector<std::vector<unsigned char>> page;
    for (int y = 0; y < lines; ++y) {
        std::vector<unsigned char> px(kWidth * 3);
        for (uint32_t x = 0; x < kWidth; ++x) {
            // The three ramps stay within a byte for the pages used here. Red reaches 511 / 2 =
            // 255, green falls to 255 - 60 * 3 = 75 on the last of 61 lines, and blue peaks at
            // (511 + 60) / 3 = 190. Beyond 86 lines green would wrap around and put a jump into
            // the page.
            px[3 * x] = static_cast<uint8_t>(x / 2);
            px[3 * x + 1] = static_cast<uint8_t>(255 - y * 3);
            px[3 * x + 2] = static_cast<uint8_t>((x + y) / 3);
        }
        page.push_back(std::move(px));
    }
    return page;
}

// Four interleaved instances (line y on slot y mod 4, each told its slot) give exactly the
// page one instance gives, so no banding at slot boundaries.
TEST(ZQVCMSThreads, FourInterleavedInstancesMatchOneInstance)
{
    // 61 is not a multiple of 4, so the slots get unequal shares: slot 0 converts 16 lines and the
    // others 15.
    const auto page = gradientPage(61);
    Converter single(true);
    for (size_t y = 0; y < page.size(); ++y)
        single.line(page[y], static_cast<int32_t>(y));

    // With tellSlot false every instance is set up as if it had the page to itself. That run is
    // the control: it must differ from the single instance, or the page would be unable to reveal
    // a seam and the equality check would prove nothing.
    auto interleaved = [&](bool tellSlot) {
        std::vector<std::unique_ptr<Converter>> slots;
        for (int s = 0; s < 4; ++s)
            slots.push_back(std::make_unique<Converter>(true, noAdjust(), 0, tellSlot ? 4 : 1,
                                                        tellSlot ? s : 0));
        std::vector<std::thread> workers;
        // s is captured by value because the loop changes it while the threads run. Each thread
        // touches just its own converter and sink, so no lock is needed.
        for (int s = 0; s < 4; ++s)
            workers.emplace_back([&, s] {
                for (size_t y = s; y < page.size(); y += 4)
                    slots[s]->line(page[y], static_cast<int32_t>(y / 4));
            });
        // The sinks are read below without a lock, so every thread has to be finished first.
        for (auto &w : workers)
            w.join();
        std::vector<std::vector<unsigned char>> out(page.size());
        for (int s = 0; s < 4; ++s)
            for (size_t i = 0; i < slots[s]->sink().lines.size(); ++i)
                out[s + 4 * i] = slots[s]->sink().lines[i];
        return out;
    };
    const auto four = interleaved(true);
    for (size_t y = 0; y < page.size(); ++y)
        ASSERT_EQ(four[y], single.sink().lines[y]) << "line " << y;
    // Without the slot the four instances restart the screen every fourth line.
    EXPECT_NE(interleaved(false), single.sink().lines);
}

TEST(ZQVCMSColour, SameInputGivesTheSameBits)
{
    const auto page = gradientPage(20);
    // Both instances are alive at once and take turns line by line, so state shared between them
    // would show as a difference.
    Converter a(true), b(true);
    for (size_t y = 0; y < page.size(); ++y) {
        a.line(page[y], static_cast<int32_t>(y));
        b.line(page[y], static_cast<int32_t>(y));
    }
    EXPECT_EQ(a.sink().lines, b.sink().lines);
}

// Packs three levels of -3 to 3 into nibbles, high tones in bits 8 to 11 and low tones in bits 0
// to 3. The codes aren't in numeric order: 0 stays 0, -3 to -1 become 1 to 3, and 1 to 3 become 4
// to 6. So (3, 3, 3) gives 0x666 and (-3, -3, -3) gives 0x111. A level outside the range would
// read past the table.
uint32_t densityWord(int high, int mid, int low)
{
    auto nibble = [](int level) {
        static const uint32_t code[7] = {1, 2, 3, 0, 4, 5, 6};
        return code[level + 3];
    };
    return nibble(high) << 8 | nibble(mid) << 4 | nibble(low);
}

struct AdjustCase {
    const char *name;
    ADJUSTSTR adjust;
    int tonerMode;
    int direction; // -1 lighter than neutral, 0 the same, +1 darker
};

ADJUSTSTR makeAdjust(uint32_t flags, int brightness, int contrast, uint32_t densityK)
{
    ADJUSTSTR a = noAdjust();
    a.AdjustFlags = flags;
    for (int i = 0; i < 4; ++i) {
        a.BrightnessOf[i] = brightness;
        a.ContrastOf[i] = contrast;
    }
    // Despite the parameter's name, the word goes to all four planes.
    a.DensityK = a.DensityC = a.DensityM = a.DensityY = densityK;
    return a;
}

// Density and brightness each also appear with their flag cleared, where the same values must
// change nothing at all.
const AdjustCase kAdjusts[] = {
    {"DensityPlusThreeDarkens", makeAdjust(8, 0, 0, densityWord(3, 3, 3)), 0, 1},
    {"DensityMinusThreeLightens", makeAdjust(8, 0, 0, densityWord(-3, -3, -3)), 0, -1},
    {"DensityIgnoredWithoutItsFlag", makeAdjust(0, 0, 0, densityWord(3, 3, 3)), 0, 0},
    {"BrightnessPlusLightens", makeAdjust(4, 50, 0, 0), 0, -1},
    {"BrightnessMinusDarkens", makeAdjust(4, -50, 0, 0), 0, 1},
    {"BrightnessIgnoredWithoutItsFlag", makeAdjust(0, 50, 0, 0), 0, 0},
    {"TonerSavingLightens", noAdjust(), 1, -1},
};

class Adjustment : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(Adjustment, MovesInkTheWayAskedAndKeepsPaperWhite)
{
    const auto &c = GetParam();
    // A light-dark gray (165) is darkened by contrast and used for every other adjustment.
    const double neutral = convertFlat(165, 165, 165)[3];
    const double adjusted = convertFlat(165, 165, 165, c.adjust, 0, c.tonerMode)[3];
    // The 0.02 margin keeps a stray dot or two from passing as an effect. The neutral case needs
    // no margin, since equal settings must give identical bits.
    if (c.direction > 0)
        EXPECT_GT(adjusted, neutral + 0.02);
    else if (c.direction < 0)
        EXPECT_LT(adjusted, neutral - 0.02);
    else
        EXPECT_EQ(adjusted, neutral);
    // Paper white must stay free of ink under the darkening settings as well, so this comparison
    // is exact in all four planes.
    const auto white = convertFlat(255, 255, 255, c.adjust, 0, c.tonerMode);
    EXPECT_EQ(white, (std::array<double, 4>{0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Adjusts, Adjustment, ::testing::ValuesIn(kAdjusts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZQVCMSColour, ContrastSpreadsAndChromaFadesColour)
{
    ADJUSTSTR strong = noAdjust();
    ADJUSTSTR grey = noAdjust();
    for (int i = 0; i < 4; ++i) {
        strong.ContrastOf[i] = 100;
        grey.ChromaOf[i] = -100;
    }
    // More contrast: dark gets darker, light gets lighter.
    EXPECT_GT(convertFlat(90, 90, 90, strong)[3], convertFlat(90, 90, 90)[3] + 0.05);
    EXPECT_LT(convertFlat(170, 170, 170, strong)[3], convertFlat(170, 170, 170)[3] - 0.05);
    // No chroma: a red prints as grey, K only.
    const auto red = convertFlat(200, 40, 40, grey);
    // Coverage can't be negative, so a sum of zero proves that each of the three colour planes is
    // empty.
    EXPECT_EQ(red[0] + red[1] + red[2], 0.0);
    EXPECT_GT(red[3], 0.3);
}

TEST(ZQVCMSCalls, RefusesBadRecordsAndUnknownInstances)
{
    EXPECT_LT(InitZQVCMS(nullptr), 0);
    ZQVCOLOR bad = colourRecord(true);
    bad.OutputKind = 3;
    EXPECT_LT(InitZQVCMS(&bad), 0);
    bad = colourRecord(true, 0);
    EXPECT_LT(InitZQVCMS(&bad), 0);
    // 513 / 8 leaves a remainder of 1, so such a line would not fill whole bytes.
    bad = colourRecord(true, 513);
    EXPECT_LT(InitZQVCMS(&bad), 0);

    const ZQVCOLOR rec = colourRecord(false);
    // No sink is attached to this instance. That works because every conversion attempted on it is
    // refused before a callback is needed.
    const int32_t n = InitZQVCMS(&rec);
    ASSERT_GE(n, 0);
    std::vector<unsigned char> line(kWidth, 0);
    EXPECT_EQ(ZQVCMS(n, line.data(), 0, 1, 0), ZQV_ERR_STATE) << "before CreateZQVCMS";
    // Slots count from 0, so with four threads the valid indexes are 0 to 3.
    EXPECT_EQ(UpdateScreenThread(n, 4, 4), ZQV_ERR_ARGUMENT);
    EXPECT_EQ(UpdateScreenThread(n, 0, 0), ZQV_ERR_ARGUMENT);
    EXPECT_EQ(UpdateScreenTRC(n, 4, nullptr), ZQV_ERR_ARGUMENT);
    EXPECT_EQ(StartAdjustJob(n, nullptr), ZQV_ERR_ARGUMENT);
    EXPECT_EQ(CreateZQVCMS(n), ZQV_OK);
    // Tried after CreateZQVCMS, so that the null pointer is the reason for the refusal and not the
    // state checked above.
    EXPECT_EQ(ZQVCMS(n, nullptr, 0, 1, 0), ZQV_ERR_ARGUMENT);
    EXPECT_EQ(EndZQVCMS(n), ZQV_OK);
    EXPECT_EQ(EndZQVCMS(n), ZQV_ERR_NO_INSTANCE);
    EXPECT_EQ(ZQVCMS(n, line.data(), 0, 1, 0), ZQV_ERR_NO_INSTANCE);
    EXPECT_EQ(CreateZQVCMS(-1), ZQV_ERR_NO_INSTANCE);
    // Both arguments are bad here. The expected answer shows that the instance number is judged
    // before the pointer.
    EXPECT_EQ(StartAdjustJob(100000, nullptr), ZQV_ERR_NO_INSTANCE);
}

TEST(ZQVCMSCalls, InstanceTableFillsAndEndingFreesNumbers)
{
    const ZQVCOLOR rec = colourRecord(true);
    std::vector<int32_t> made;
    for (;;) {
        const int32_t n = InitZQVCMS(&rec);
        if (n < 0) {
            EXPECT_EQ(n, ZQV_ERR_FULL);
            break;
        }
        made.push_back(n);
        // Bounds the loop, which would otherwise run on if InitZQVCMS kept handing out numbers.
        ASSERT_LT(made.size(), 1000u) << "the table never fills";
    }
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(EndZQVCMS(made.back()), ZQV_OK);
    // With the table full and one number released, that number is the only one free, so it must
    // come back. It is then live again and made lists each live instance exactly once.
    EXPECT_EQ(InitZQVCMS(&rec), made.back());
    // The table is shared by the whole process, so instances left behind would make InitZQVCMS
    // fail in later tests.
    for (int32_t n : made)
        EXPECT_EQ(EndZQVCMS(n), ZQV_OK);
}

TEST(ZQVCMSCalls, SingleInstanceAdjustmentGoesToTheLastInstanceMade)
{
    auto darkness = [](bool adjust) {
        const ZQVCOLOR rec = colourRecord(false);
        const int32_t n = InitZQVCMS(&rec);
        EXPECT_GE(n, 0);
        AttachedSink attached(n, kL);
        ADJUSTSTR a = makeAdjust(8, 0, 0, densityWord(3, 3, 3));
        if (adjust) {
            // This call takes no instance number, so it has to come after InitZQVCMS has made the
            // instance it is meant for, and here it also precedes CreateZQVCMS.
            EXPECT_EQ(StartColorAdjust(&a), ZQV_OK);
        }
        EXPECT_EQ(CreateZQVCMS(n), ZQV_OK);
        std::vector<unsigned char> g(kWidth, 165);
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(ZQVCMS(n, g.data(), 0, 1, y), ZQV_OK);
        EndZQVCMS(n);
        return coverage(attached.sink.lines, false)[3];
    };
    EXPECT_GT(darkness(true), darkness(false) + 0.02);
}

TEST(ZQVCMSCalls, ToneCurveReplacesTheBuiltInOne)
{
    // All 256 entries are zero, so whatever tone is looked up, the answer is no ink.
    std::array<uint8_t, 256> none{};
    const ZQVCOLOR rec = colourRecord(true);
    const int32_t n = InitZQVCMS(&rec);
    ASSERT_GE(n, 0);
    AttachedSink attached(n, 4 * kL);
    const Sink &sink = attached.sink;
    EXPECT_EQ(UpdateScreenTRC(n, 3, none.data()), ZQV_OK); // K never inks
    EXPECT_EQ(CreateZQVCMS(n), ZQV_OK);
    const auto black = rgbLine(0, 0, 0);
    EXPECT_EQ(ZQVCMS(n, black.data(), 0, 1, 0), ZQV_OK);
    // Changed after CreateZQVCMS and between two lines. The second line must already follow the
    // new curve, without the instance being created again.
    EXPECT_EQ(UpdateScreenTRC(n, 3, nullptr), ZQV_OK); // back to the built-in curve
    EXPECT_EQ(ZQVCMS(n, black.data(), 0, 1, 1), ZQV_OK);
    EndZQVCMS(n);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(coverage({sink.lines[0]}, true)[3], 0.0);
    EXPECT_EQ(coverage({sink.lines[1]}, true)[3], 1.0);
}

// Whole converted pages of random pixels, hashed: the output of every configuration below is
// pinned bit for bit, so a faster conversion cannot drift from the one it replaced.
struct PinnedCase {
    const char *name;
    bool colour;
    uint32_t screen;     // ScreenFlags as given whole (1 | code, or a fax value)
    uint32_t imageType;
    int threads, index, tonerMode;
    ADJUSTSTR adjust;
    int curvePlane;      // plane given a custom tone curve, -1 none
    uint64_t expected;   // FNV-1a of every handed-back line and its index
};

ADJUSTSTR adjusted(uint32_t flags, int brightness, std::array<int, 4> contrast, std::array<int, 4> chroma,
                   uint32_t densityAll)
{
    ADJUSTSTR a = noAdjust();
    a.AdjustFlags = flags;
    for (int k = 0; k < 4; ++k) {
        a.BrightnessOf[k] = brightness;
        a.ContrastOf[k] = contrast[k];
        a.ChromaOf[k] = chroma[k];
    }
    a.DensityK = densityAll;
    // The XORs give every plane its own word, so mixing up two planes changes the hash. 0x615
    // becomes 0x714 for C, 0x605 for M and 0x417 for Y. A word of 0 still leaves C, M and Y
    // non-zero, so the rows that pass 0 also leave the density flag clear.
    a.DensityC = densityAll ^ 0x101;
    a.DensityM = densityAll ^ 0x010;
    a.DensityY = densityAll ^ 0x202;
    return a;
}

// Gives planes of 125 bytes, an odd length, where the other tests use 64. Code that works in
// larger units has to handle the remainder of a line correctly.
constexpr uint32_t kPinnedWidth = 1000;
constexpr uint32_t kDensity = ZQV_ADJUST_DENSITY, kBrightness = ZQV_ADJUST_BRIGHTNESS;

// The hashes hold for exactly these settings and for the page the test generates. Changing the
// generator, the line count or the first index invalidates all of them.
const PinnedCase kPinned[] = {
    {"MonoStandard", false, 1, 0, 1, 0, 0, noAdjust(), -1, 0xbd32e95b0b188ce7ull},
    {"MonoFaxText", false, 2, 0, 1, 0, 0, noAdjust(), -1, 0x8a6c2fa9ec41220bull},
    {"MonoFineness", false, 513, 4, 1, 0, 0, noAdjust(), -1, 0x79a5b8c549ffdc72ull},
    {"MonoGradationAdjusted", false, 769, 2, 4, 3, 0,
     adjusted(kDensity | kBrightness, 30, {10, -20, 40, 0}, {0, 0, 0, 0}, 0x615), -1, 0xfe61514a36aeba77ull},
    {"MonoTonerSave", false, 1, 1, 1, 0, 1, noAdjust(), -1, 0x7bcaecce8050800full},
    {"ColourStandard", true, 1, 0, 1, 0, 0, noAdjust(), -1, 0xc7da9726cf145607ull},
    {"ColourStandardThreadTwoOfFour", true, 1, 0, 4, 2, 0, noAdjust(), -1, 0x2c6908e44fb2c97full},
    {"ColourFineness", true, 513, 3, 1, 0, 0, noAdjust(), -1, 0xa359626a8e59dd35ull},
    {"ColourGradation", true, 769, 1, 1, 0, 0, noAdjust(), -1, 0x99cf51dcae2bd272ull},
    {"ColourChromaUp", true, 1, 1, 1, 0, 0, adjusted(0, 0, {0, 0, 0, 0}, {40, 60, 0, 0}, 0), -1, 0x26f08d0b945a58aull},
    {"ColourChromaDownText", true, 1, 4, 1, 0, 0, adjusted(0, 0, {0, 0, 0, 0}, {0, 0, 0, -70}, 0), -1, 0x552c785a8435405dull},
    {"ColourEverything", true, 513, 2, 4, 1, 0,
     adjusted(kDensity | kBrightness, -25, {-30, 20, 50, 10}, {-20, 30, 100, 5}, 0x346), 1, 0xd0f49d15b92dfb29ull},
    {"ColourTonerSaveDensity", true, 769, 0, 1, 0, 1, adjusted(kDensity, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0x153),
     3, 0xece8ca3c11470c52ull},
    {"ColourOutOfRangeValuesAreClamped", true, 1, 1, 1, 0, 0,
     adjusted(kBrightness, 500, {-300, 300, 0, 0}, {-500, 500, 0, 0}, 0), -1, 0x3f89da4eb5ad1afcull},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of PinnedCase.
// Without it a failure would print the raw bytes of the record.
void PrintTo(const PinnedCase &c, std::ostream *os) { *os << c.name; }

class PinnedOutput : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedOutput, RandomPageConvertsToTheSameBits)
{
    const PinnedCase &c = GetParam();
    ZQVCOLOR rec = colourRecord(c.colour, kPinnedWidth);
    // Replaces the value colourRecord composed, because the table gives the whole word and the fax
    // value must not have the base bits mixed in.
    rec.ScreenFlags = c.screen;
    rec.ImageType = c.imageType;
    const int32_t n = InitZQVCMS(&rec);
    ASSERT_GE(n, 0);
    const size_t L = kPinnedWidth / 8;
    AttachedSink attached(n, (c.colour ? 4 : 1) * L);
    ASSERT_EQ(StartAdjustJob(n, &c.adjust), ZQV_OK);
    if (c.curvePlane >= 0) {
        std::array<uint8_t, 256> curve{};
        // A curve with a jump and a reduced top: tones below 20 give 0, 20 gives 40 + 15 = 55, and
        // 255 gives 40 + 191 = 231. Full tone therefore no longer maps to 255.
        for (int v = 0; v < 256; ++v)
            curve[v] = static_cast<uint8_t>(v < 20 ? 0 : std::min(255, 40 + v * 3 / 4));
        ASSERT_EQ(UpdateScreenTRC(n, c.curvePlane, curve.data()), ZQV_OK);
    }
    ASSERT_EQ(CreateZQVCMS(n), ZQV_OK);
    ASSERT_EQ(UpdateScreenThread(n, c.threads, c.index), ZQV_OK);
    ASSERT_EQ(UpdateScreenTonerTRC(n, c.tonerMode, nullptr), ZQV_OK);
    // Paper white, near-white background, greys, saturated and random colours in runs.
    uint32_t seed = 0x1234567u + static_cast<uint32_t>(c.colour);
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator of this kind repeat after short periods, so they are
        // dropped. The multiplication wraps modulo 2^32, which is defined for unsigned values and
        // the same everywhere.
        return seed >> 8;
    };
    const uint32_t bpp = c.colour ? 3 : 1;
    constexpr int kLines = 48, kPerCall = 3;
    std::vector<unsigned char> page(size_t(kLines) * kPinnedWidth * bpp);
    for (size_t i = 0; i < page.size();) {
        // The number and order of the next() calls are part of the pinned input; one call more or
        // less changes every byte after it. Runs are counted in bytes, so in colour they may start
        // or end inside a pixel and cross from one line to the next.
        const uint32_t kind = next() % 6, run = 1 + next() % 40;
        const uint8_t grey = static_cast<uint8_t>(next());
        for (uint32_t k = 0; k < run && i < page.size(); ++k, ++i) {
            switch (kind) {
            case 0: page[i] = 255; break;
            case 1: page[i] = static_cast<uint8_t>(235 + next() % 21); break;
            case 2: page[i] = grey; break;
            case 3: page[i] = next() % 2 ? 255 : 0; break;
            // Kinds 4 and 5 both end up here, so two runs in six are fully random.
            default: page[i] = static_cast<uint8_t>(next()); break;
            }
        }
    }
    // 16 calls of three lines each, with indexes running from 7 to 54. The page is thus converted
    // in batches and does not start at the top of the screen.
    for (int y = 0; y < kLines; y += kPerCall)
        ASSERT_EQ(ZQVCMS(n, page.data() + size_t(y) * kPinnedWidth * bpp, 0, kPerCall, 7 + y), ZQV_OK);
    EndZQVCMS(n);
    const Sink &sink = attached.sink;
    ASSERT_EQ(sink.lines.size(), size_t(kLines));
    // The index is mixed in after the bytes of its line, so a right line reported under a wrong
    // number also changes the hash. The cast to one byte loses nothing, as the highest index is
    // 54.
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
    for (size_t i = 0; i < sink.lines.size(); ++i) {
        for (uint8_t b : sink.lines[i])
            mix(b);
        mix(static_cast<uint8_t>(sink.lineIndexes[i]));
    }
    // The message prints the computed hash in the form the table uses.
    EXPECT_EQ(h, c.expected) << std::hex << "0x" << h;
}

INSTANTIATE_TEST_SUITE_P(Configurations, PinnedOutput, ::testing::ValuesIn(kPinned),
                         [](const auto &info) { return std::string(info.param.name); });

struct DlCloser {
    // unique_ptr skips the deleter for a null handle, so a failed dlopen is not followed by
    // dlclose.
    void operator()(void *h) const { dlclose(h); }
};

class ColourLibrary : public ::testing::TestWithParam<const char *> {};

TEST_P(ColourLibrary, ExportsTheNineOperations)
{
    const char *root = std::getenv("VELMORA_ROOT");
    // Must stop the test here, because building a std::string from a null pointer is undefined.
    ASSERT_NE(root, nullptr);
    const std::string path = std::string(root) + "/lib/" + GetParam() + ".so";
    // RTLD_NOW makes an unresolved function fail at this point and not at its first call.
    // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded later, which
    // matters as all four names export the same functions.
    std::unique_ptr<void, DlCloser> h(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(h) << dlerror();
    for (const char *name : {"ZQVCMS", "InitZQVCMS", "CreateZQVCMS", "EndZQVCMS",
                             "StartColorAdjust", "StartAdjustJob", "UpdateScreenThread",
                             "UpdateScreenTRC", "UpdateScreenTonerTRC"})
        EXPECT_NE(dlsym(h.get(), name), nullptr) << name;
    // The loaded copy has its own instance table and converts like this one.
    auto init = reinterpret_cast<PFN_InitZQVCMS>(dlsym(h.get(), "InitZQVCMS"));
    auto create = reinterpret_cast<PFN_CreateZQVCMS>(dlsym(h.get(), "CreateZQVCMS"));
    auto convert = reinterpret_cast<PFN_ZQVCMS>(dlsym(h.get(), "ZQVCMS"));
    auto end = reinterpret_cast<PFN_EndZQVCMS>(dlsym(h.get(), "EndZQVCMS"));
    const ZQVCOLOR rec = colourRecord(true);
    const int32_t n = init(&rec);
    ASSERT_GE(n, 0);
    // The number comes from the loaded library's own table but uses the same g_sinks. The two
    // tables may hand out equal numbers, so no instance of the linked copy may be attached to that
    // slot meanwhile.
    AttachedSink attached(n, 4 * kL);
    const Sink &sink = attached.sink;
    EXPECT_EQ(create(n), ZQV_OK);
    const auto red = rgbLine(255, 0, 0);
    EXPECT_EQ(convert(n, red.data(), 0, 1, 0), ZQV_OK);
    EXPECT_EQ(end(n), ZQV_OK);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(coverage(sink.lines, true), (std::array<double, 4>{0, 1, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(InstalledNames, ColourLibrary,
                         ::testing::Values("kwprn1bcl", "kwprn2bcl", "kwfax1bcl", "kwfax2bcl"));

} // namespace
