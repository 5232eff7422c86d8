// The staged colour library through its C calls: curve tables, record checks, the output
// buffer bound, callbacks that end the job, and unloading.
#include <scancolor/ZQVCMS.h>

#include <foundation/DynamicLibrary.h>
#include <sanefixture/SaneTestConfig.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string libraryPath()
{
    return velmora::testing::stagedPath(
        "Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources/kwscn2bcl.so");
}

// The pointers lead into the loaded library's code, so they may be called only while lib is held;
// keep both together in one object.
struct Api {
    std::unique_ptr<velmora::DynamicLibrary> lib;
    PFN_InitZQVCMS init = nullptr;
    PFN_StartFilterJob filter = nullptr;
    PFN_CreateRGBCurve curve = nullptr;
    PFN_StartAdjustCurveJob attach = nullptr;
    PFN_CreateZQVCMS create = nullptr;
    PFN_ZQVCMS feed = nullptr;
    PFN_EndZQVCMS end = nullptr;

    // Looks the calls up by their plain names, which works because the library declares them
    // extern "C". A missing library or a single missing symbol makes the load fail, so a test that
    // got past it can call through each pointer unchecked.
    bool load()
    {
        lib = velmora::DynamicLibrary::open(libraryPath());
        if (!lib)
            return false;
        init = lib->function<int(const ZQVCOLOR*)>("InitZQVCMS");
        filter = lib->function<int(int, int, int, int, int, int, int)>("StartFilterJob");
        curve = lib->function<int(int, const int*, const int*, const int*, const int*, const int*,
                                  void*)>("CreateRGBCurve");
        attach = lib->function<int(int, const void*, const ADJUSTSTR*)>("StartAdjustCurveJob");
        create = lib->function<int(int)>("CreateZQVCMS");
        feed = lib->function<int(int, const uint8_t*, int, int, int)>("ZQVCMS");
        end = lib->function<int(int)>("EndZQVCMS");
        return init && filter && curve && attach && create && feed && end;
    }
};

// Callback side: a buffer with a guard zone behind the room the record announces.
std::vector<uint8_t> g_buffer;
// Copies of the delivered lines, in order. They have to be copies, because each line is delivered
// through the same g_buffer and the next one overwrites it.
std::vector<std::vector<uint8_t>> g_lines;
int g_room = 0;
// Optional hook that runs inside the library's unlock callback, while ZQVCMS or EndZQVCMS is still
// on the stack.
std::function<void()> g_onLine;

uint8_t* lockBuffer() { return g_buffer.data(); }
// Copies just the g_room announced bytes, leaving out the guard zone. The line is recorded before
// the hook runs, so a hook that ends the job does not lose it.
void unlockBuffer(int, int, int, int)
{
    g_lines.emplace_back(g_buffer.begin(), g_buffer.begin() + g_room);
    if (g_onLine)
        g_onLine();
}

class ScanColor : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so no test runs with null pointers.
    // The globals outlive a test and have to be cleared for the next one.
    void SetUp() override
    {
        ASSERT_TRUE(m_api.load()) << libraryPath();
        g_lines.clear();
        g_onLine = nullptr;
    }
    // The hook may capture locals of the test body, which are gone by now, so it must not survive
    // into later calls.
    void TearDown() override { g_onLine = nullptr; }

    // Builds a valid unscaled record and also resizes the shared callback buffer to match it. Call
    // it right before the job that uses the record, since a second call replaces the buffer and
    // g_room for any job still open.
    ZQVCOLOR colour(int mode, int kind, int inWidth, int outWidth, int room)
    {
        ZQVCOLOR z{};
        z.LockBuffer = lockBuffer;
        z.UnlockBuffer = unlockBuffer;
        z.Mode = mode;
        z.ImageKind = static_cast<uint8_t>(kind);
        z.HTWidth = inWidth;
        z.HTScaleX = z.HTScaleY = 10000;
        z.Word7 = 5;
        z.Word9 = 1;
        z.OutWidth = outWidth;
        z.OutBufferBytes = room;
        g_room = room;
        // The 64 bytes past the announced room keep the 0xCD pattern unless something writes
        // beyond it.
        g_buffer.assign(size_t(room) + 64, 0xCD);
        return z;
    }

    Api m_api;
};

struct CurveCase {
    const char* name;
    int kind, gamma, shadow, highlight, minimum, maximum;
    bool accepted;
};
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class ScanColorCurve : public ScanColor, public ::testing::WithParamInterface<CurveCase> {};

TEST_P(ScanColorCurve, ChecksLevelRanges)
{
    const CurveCase& c = GetParam();
    // All three channels get the same values, so a case is accepted or refused by its numbers and
    // not by which channel holds them.
    std::array<int, 3> g{c.gamma, c.gamma, c.gamma}, s{c.shadow, c.shadow, c.shadow},
        h{c.highlight, c.highlight, c.highlight}, lo{c.minimum, c.minimum, c.minimum},
        hi{c.maximum, c.maximum, c.maximum};
    // CreateRGBCurve reads the table before it writes it, so the bytes must be initialised. With
    // kinds at 0 there is no all-channel curve to follow, and the per-channel case stands alone.
    std::vector<uint8_t> table(ZQV_CURVE_TABLE_BYTES, 0);
    EXPECT_EQ(m_api.curve(c.kind, g.data(), s.data(), h.data(), lo.data(), hi.data(), table.data()),
              c.accepted ? 0 : -1);
}

// Kind 4 is the all-channel curve and kind 5 the per-channel one. Kind 3 is refused before any
// levels are built; the other refusals come from buildLevels.
INSTANTIATE_TEST_SUITE_P(
    Levels, ScanColorCurve,
    ::testing::Values(CurveCase{"Neutral", 4, 100, 0, 255, 0, 255, true},
                      CurveCase{"PerChannel", 5, 180, 10, 240, 5, 250, true},
                      CurveCase{"UnknownKind", 3, 100, 0, 255, 0, 255, false},
                      CurveCase{"ZeroGamma", 4, 0, 0, 255, 0, 255, false},
                      CurveCase{"ShadowAtHighlight", 4, 100, 128, 128, 0, 255, false},
                      CurveCase{"ShadowTooHigh", 4, 100, 255, 255, 0, 255, false},
                      CurveCase{"NegativeMinimum", 4, 100, 0, 255, -1, 255, false},
                      CurveCase{"MaximumTooHigh", 4, 100, 0, 255, 0, 256, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanColor, PerChannelCurveFollowsTheAllChannelCurveAndANewAllChannelCurveRestarts)
{
    std::vector<uint8_t> table(ZQV_CURVE_TABLE_BYTES, 0);
    const int g[3] = {100, 100, 100}, zero[3] = {0, 0, 0}, full[3] = {255, 255, 255};
    // Only red is halved, so green and blue show that the channels stay separate.
    const int half[3] = {127, 255, 255};
    const int invertMin[3] = {0, 0, 0};
    ASSERT_EQ(m_api.curve(4, g, zero, full, invertMin, half, table.data()), 0); // red x 0.5
    ASSERT_EQ(m_api.curve(5, g, zero, full, zero, half, table.data()), 0);      // red x 0.5 again
    ZQVCOLOR z = colour(0, 2, 2, 2, 6);
    int job = m_api.init(&z);
    ASSERT_GE(job, 0);
    ASSERT_EQ(m_api.attach(job, table.data(), nullptr), 0);
    ASSERT_EQ(m_api.create(job), 0);
    const uint8_t line[6] = {255, 255, 255, 200, 100, 0};
    ASSERT_EQ(m_api.feed(job, line, 0, 1, 0), 0);
    ASSERT_EQ(m_api.end(job), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    // Red goes through both curves with rounding: 255 becomes 127 and then 63, and 200 becomes 100
    // and then 50. Had the second curve replaced the first, red would read 127 and 100.
    EXPECT_EQ(g_lines[0], (std::vector<uint8_t>{63, 255, 255, 50, 100, 0}));

    // The all-channel curve starts the table afresh.
    ASSERT_EQ(m_api.curve(4, g, zero, full, zero, full, table.data()), 0);
    z = colour(0, 2, 2, 2, 6);
    job = m_api.init(&z);
    ASSERT_GE(job, 0);
    ASSERT_EQ(m_api.attach(job, table.data(), nullptr), 0);
    ASSERT_EQ(m_api.create(job), 0);
    g_lines.clear();
    ASSERT_EQ(m_api.feed(job, line, 0, 1, 0), 0);
    ASSERT_EQ(m_api.end(job), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], (std::vector<uint8_t>(line, line + 6)));
}

// A colour line asked for in a buffer with room for one sample a pixel is cut to that room,
// never written past it.
TEST_F(ScanColor, NeverWritesPastTheAnnouncedBuffer)
{
    // Eight colour pixels need 24 bytes but the record announces 12, so the line must stop after
    // four pixels.
    ZQVCOLOR z = colour(0, 2, 8, 8, 8 + 4);
    int job = m_api.init(&z);
    ASSERT_GE(job, 0);
    ASSERT_EQ(m_api.create(job), 0);
    std::vector<uint8_t> line(24, 7);
    ASSERT_EQ(m_api.feed(job, line.data(), 0, 1, 0), 0);
    ASSERT_EQ(m_api.end(job), 0);
    for (size_t i = 12; i < g_buffer.size(); ++i)
        ASSERT_EQ(g_buffer[i], 0xCD) << "written at " << i;
    // The last announced byte is filled, so the line is cut exactly at the room and not earlier.
    EXPECT_EQ(g_buffer[11], 7);
}

TEST_F(ScanColor, BlackAndWhitePacksFromTheFirstPixelWithSetBitsWhite)
{
    ZQVCOLOR z = colour(ZQV_MODE_BW, 1, 10, 10, 2);
    z.Level = 128;
    int job = m_api.init(&z);
    ASSERT_GE(job, 0);
    ASSERT_EQ(m_api.create(job), 0);
    const uint8_t line[10] = {255, 0, 129, 128, 0, 0, 0, 200, 255, 255};
    ASSERT_EQ(m_api.feed(job, line, 0, 1, 0), 0);
    ASSERT_EQ(m_api.end(job), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    // At level 128 the sample 129 turns white while 128 stays black. The first eight samples give
    // 10100001, or 0xA1; the last two give 11, padded with zero bits to 0xC0.
    EXPECT_EQ(g_lines[0], (std::vector<uint8_t>{0xA1, 0xC0}));
}

TEST_F(ScanColor, RefusesBadRecordsAndCalls)
{
    ZQVCOLOR z = colour(0, 2, 8, 8, 24);
    z.LockBuffer = nullptr;
    EXPECT_LT(m_api.init(&z), 0);
    EXPECT_LT(m_api.init(nullptr), 0);
    z = colour(ZQV_MODE_SCALE, 2, 8, 8, 24);
    z.HTScaleY = 0;
    EXPECT_LT(m_api.init(&z), 0);
    z = colour(0, 2, 0, 8, 24);
    EXPECT_LT(m_api.init(&z), 0);

    z = colour(0, 2, 8, 8, 24);
    int job = m_api.init(&z);
    ASSERT_GE(job, 0);
    // One line more than the 200 a single call accepts, so both sides of the limit can be tried on
    // real memory.
    std::vector<uint8_t> lines(24 * 201, 1);
    EXPECT_EQ(m_api.feed(job, lines.data(), 0, 1, 0), -1); // not created yet
    ASSERT_EQ(m_api.create(job), 0);
    EXPECT_EQ(m_api.filter(job, 0, 0, 20, 0, 0, 0), -1);   // too late for a filter
    EXPECT_EQ(m_api.feed(job, lines.data(), 0, 0, 0), -1);
    EXPECT_EQ(m_api.feed(job, lines.data(), 0, 201, 0), -1);
    EXPECT_EQ(m_api.feed(job, nullptr, 0, 1, 0), -1);
    EXPECT_EQ(m_api.feed(job, lines.data(), 0, 200, 0), 0);
    EXPECT_EQ(m_api.feed(job + 1000, lines.data(), 0, 1, 0), -1);
    EXPECT_EQ(m_api.end(job), 0);
    EXPECT_EQ(m_api.end(job), -1);
    // Only the accepted call delivered lines; the refused ones left no trace.
    EXPECT_EQ(g_lines.size(), 200u);
}

TEST_F(ScanColor, SrgbJobWithoutItsProfilesFailsToComplete)
{
    ZQVCOLOR z = colour(ZQV_MODE_SRGB, 2, 8, 8, 24);
    z.ProfileFolder = "/nonexistent/kwscn2b";
    int job = m_api.init(&z);
    ASSERT_GE(job, 0);
    // Init accepts the record, and the absent folder shows up only at create. The failed job stays
    // in the table and still has to be ended.
    EXPECT_EQ(m_api.create(job), -1);
    EXPECT_EQ(m_api.end(job), 0);
}

// A callback that ends the job while the job delivers does not run it again from inside.
TEST_F(ScanColor, EndingTheJobFromItsOwnCallbackIsSafe)
{
    ZQVCOLOR z = colour(0, 1, 8, 8, 8);
    int job = m_api.init(&z);
    ASSERT_GE(job, 0);
    ASSERT_EQ(m_api.filter(job, 0, 0, 50, 0, 0, 0), 0);
    ASSERT_EQ(m_api.create(job), 0);
    int ends = 0;
    // End re-enters the library on the same thread, which its recursive mutex permits. The first
    // call removes the job and counts 1; on later lines the number is unknown, so end returns -1
    // and adds nothing.
    g_onLine = [&] { ends += m_api.end(job) == 0; };
    std::vector<uint8_t> lines(8 * 10, 60);
    // The feeding call holds its own reference to the job, so it can complete and return 0
    // although the job has left the table.
    EXPECT_EQ(m_api.feed(job, lines.data(), 0, 10, 0), 0);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(m_api.feed(job, lines.data(), 0, 1, 0), -1);
}

// Loading, running a job, leaving one open and unloading, many times over: nothing is left
// behind (the sanitizer build checks the leaks) and every load works alike.
TEST(ScanColorLoading, UnloadsAndLoadsAgain)
{
    // Api is local to the round, so its library handle is released before the next round loads
    // again.
    for (int round = 0; round < 5; ++round) {
        Api api;
        ASSERT_TRUE(api.load());
        ZQVCOLOR z{};
        z.LockBuffer = lockBuffer;
        z.UnlockBuffer = unlockBuffer;
        z.Mode = ZQV_MODE_SRGB;
        z.ImageKind = 2;
        z.HTWidth = z.OutWidth = 4;
        z.HTScaleX = z.HTScaleY = 10000;
        // The record keeps a bare pointer into this string, so the string must outlive the calls
        // that use the record.
        std::string folder = velmora::testing::stagedPath(
            "Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources/kwscn2b");
        z.ProfileFolder = folder.c_str();
        g_room = 12;
        g_buffer.assign(16, 0);
        g_lines.clear();
        int job = api.init(&z);
        ASSERT_GE(job, 0);
        ASSERT_EQ(api.create(job), 0);
        std::vector<uint8_t> line(12, 128);
        ASSERT_EQ(api.feed(job, line.data(), 0, 1, 0), 0);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_NE(g_lines[0][0], 128) << "no conversion in round " << round;
        int open = api.init(&z); // left open on purpose
        EXPECT_GE(open, 0);
        ASSERT_EQ(api.end(job), 0);
    }
}

} // namespace
