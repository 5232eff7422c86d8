// A page through the colour library, the jbf encoder and back through the decoder: the
// libraries agree on plane layout and bit order, and the picture shows the page.
#include "jobstream/JobStream.h"
#include "jobstream/RasterWriter.h"
#include "jobstream/StreamBuilder.h"
#include "printcolor/ZQVCMS.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

namespace {

using namespace velmora::jobstream;

// Runs one synthetic RGB page through four colour library instances on four threads, encodes the
// resulting bi-level planes as a job stream, decodes that stream and compares the planes bit for
// bit. Instance s converts lines s, s + 4, s + 8 and so on. Its lock procedure hands out the
// slot's buffer, and its store procedure copies the four plane lines from there into the shared
// images. The threads write different lines, so the images need no lock, but the workers must be
// joined before the encoder reads them.
constexpr uint32_t kW = 1024;
// 203 = 4 * 50 + 3, so slots 0 to 2 convert 51 lines each and slot 3 converts 50.
constexpr uint32_t kH = 203; // not a multiple of 4
constexpr size_t kL = kW / 8;

// Converted lines land straight in their plane lines, as the print filter stores them.
struct Slot {
    std::array<unsigned char, 4 * kL> line{};
    uint32_t nextY = 0;
    uint32_t step = 4;
    std::array<BiLevelImage, 4> *planes = nullptr;
};
std::array<Slot, 4> g_slots;

// The callbacks ignore their arguments, so the template parameter is what ties each instance to
// its own slot.
template <int N> unsigned char *lockSlot(int32_t, uint32_t) { return g_slots[N].line.data(); }
template <int N> int32_t storeSlot(int32_t, uint32_t)
{
    // The buffer holds the four plane lines back to back, plane p starting at p * 128. The target
    // line comes from nextY alone, so this must run once for each converted line, in ascending
    // order.
    Slot &s = g_slots[N];
    for (int p = 0; p < 4; ++p)
        std::memcpy(&(*s.planes)[p].bits[s.nextY * kL], &s.line[p * kL], kL);
    s.nextY += s.step;
    return 0;
}
const ZQVLOCKPROC kLock[4] = {lockSlot<0>, lockSlot<1>, lockSlot<2>, lockSlot<3>};
const ZQVUNLOCKPROC kStore[4] = {storeSlot<0>, storeSlot<1>, storeSlot<2>, storeSlot<3>};

TEST(Pipeline, ColourPageSurvivesConversionEncodingAndDecoding)
{
    std::array<BiLevelImage, 4> planes;
    for (auto &p : planes) {
        p.width = kW;
        p.height = kH;
        p.bits.assign(kL * kH, 0);
    }
    const LineFiller bars = namedFiller("bars");
    std::array<int32_t, 4> inst{};
    for (int s = 0; s < 4; ++s) {
        ZQVCOLOR c;
        std::memset(&c, 0, sizeof c);
        c.LockProc = kLock[s];
        c.UnlockProc = kStore[s];
        c.ModeFlags = ZQV_MODE_COLOR;
        c.HTWidth = kW;
        c.HTScaleX = c.HTScaleY = ZQV_HTSCALE;
        c.ScreenFlags = ZQV_SCREEN_BASE;
        c.OutputKind = ZQV_OUTPUT_KIND_COLOR;
        c.OutputCode = 4;
        c.Enable1 = c.Enable2 = 1;
        inst[s] = InitZQVCMS(&c);
        ASSERT_GE(inst[s], 0);
        g_slots[s] = Slot{};
        g_slots[s].nextY = s;
        g_slots[s].planes = &planes;
        ASSERT_EQ(CreateZQVCMS(inst[s]), ZQV_OK);
        ASSERT_EQ(UpdateScreenThread(inst[s], 4, s), ZQV_OK);
    }
    std::vector<std::thread> workers;
    for (int s = 0; s < 4; ++s)
        workers.emplace_back([&, s] {
            std::vector<uint8_t> line(kW * 3);
            for (uint32_t y = s; y < kH; y += 4) {
                bars(y, line.data(), kW, RasterColor::Rgb);
                // The lower half fades towards white so the screen shows.
                if (y >= kH / 2)
                    for (auto &v : line)
                        v = static_cast<uint8_t>(v + (255 - v) * (y - kH / 2) / kH);
                ZQVCMS(inst[s], line.data(), 0, 1, int32_t(y / 4));
            }
        });
    for (auto &w : workers)
        w.join();
    for (int s = 0; s < 4; ++s)
        ASSERT_EQ(EndZQVCMS(inst[s]), ZQV_OK);

    BuildPage page;
    page.width = kW;
    page.lines = kH;
    page.colour = true;
    page.planeImages.assign(planes.begin(), planes.end());
    StreamBuilder b;
    b.begin().jobRecord().page(page).end();
    velmora::testing::TempDir dir;
    DecodeResult r;
    std::string err;
    ASSERT_TRUE(decodeToFolder(reinterpret_cast<const uint8_t *>(b.bytes().data()),
                               b.bytes().size(), dir.path().string(), true, r, err))
        << err;
    ASSERT_EQ(r.job.pages.size(), 1u);
    const auto &decoded = r.job.pages[0].planes; // Y, M, C, K
    // The decoder lists Y, M, C, K while planes holds C, M, Y, K, so decoded plane 0 is compared
    // with planes[2].
    const int cmykIndex[4] = {2, 1, 0, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(decoded[i].image.bits, planes[cmykIndex[i]].bits) << decoded[i].name;
    // Top half, bar 1 (cyan): C inked everywhere, nothing else; bar 0 (white): no ink at all.
    const uint32_t cyanX = kW / 8 + 5, whiteX = 5, y = 10;
    EXPECT_TRUE(planes[0].pixel(cyanX, y));
    EXPECT_FALSE(planes[1].pixel(cyanX, y) || planes[2].pixel(cyanX, y) || planes[3].pixel(cyanX, y));
    // The fade leaves 255 unchanged, so this column must stay free of ink in the lower half too.
    for (int p = 0; p < 4; ++p)
        for (uint32_t yy = 0; yy < kH; ++yy)
            ASSERT_FALSE(planes[p].pixel(whiteX, yy)) << "white bar inked in plane " << p;
    EXPECT_TRUE(std::filesystem::exists(dir / "page-1.png"));
    if (const char *keep = std::getenv("PIPELINE_PNG"))
        std::filesystem::copy_file(dir / "page-1.png", keep,
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace
