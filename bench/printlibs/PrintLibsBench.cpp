// Benchmarks: an A4 600 dpi colour page through the colour library (one and four instances)
// and the JBIG encoding of its planes; rates are in lines per second.
#include "jbf/jbf.h"
#include "printcolor/ZQVCMS.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Synthetic RGB lines go through ZQVCMS, which leaves its planes in a global buffer reached
// through lock callbacks. The first benchmark times single lines, the second a page split over
// four threads, and the third encodes a K plane prepared before its timing starts. makeInstance
// ties an instance to one slot's buffer, so instances that run at the same time need different
// slots.
constexpr uint32_t kWidth = 5120; // A4 at 600 dpi, padded to 512
constexpr uint32_t kLines = 7016;
// Bytes in one plane line at one bit a pixel: 5120 / 8 = 640.
constexpr size_t kL = kWidth / 8;

// One buffer per slot, with four plane lines end to end: 4 x 640 = 2560 bytes, K starting at byte
// 1920.
std::array<std::vector<unsigned char>, 4> g_lineBuffers;

// The callback receives no pointer of the caller's, so the slot is fixed as a template argument
// and each slot gets a function of its own.
template <int N> unsigned char *lockSlot(int32_t, uint32_t) { return g_lineBuffers[N].data(); }
int32_t unlockAny(int32_t, uint32_t) { return 0; }

const ZQVLOCKPROC kLocks[4] = {lockSlot<0>, lockSlot<1>, lockSlot<2>, lockSlot<3>};

// A photo-like colour line set: smooth gradients with some text-like strokes.
std::vector<std::vector<unsigned char>> linesOfPage(int count)
{
    std::vector<std::vector<unsigned char>> lines;
    for (int y = 0; y < count; ++y) {
        std::vector<unsigned char> px(kWidth * 3);
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Black bars 9 pixels wide repeat every 36 pixels, on the first 12 of every 40 lines:
            // x 0 to 8, then 36 to 44.
            const bool stroke = (y % 40 < 12) && ((x / 9) % 4 == 0);
            px[3 * x] = stroke ? 0 : static_cast<uint8_t>(x * 255 / kWidth);
            px[3 * x + 1] = stroke ? 0 : static_cast<uint8_t>(255 - (y * 7) % 256);
            px[3 * x + 2] = stroke ? 0 : static_cast<uint8_t>((x + y) % 256);
        }
        lines.push_back(std::move(px));
    }
    return lines;
}

int32_t makeInstance(int slot, int threads)
{
    // The buffer is sized before the instance exists, since the lock callback hands out its
    // address.
    g_lineBuffers[slot].assign(4 * kL, 0);
    ZQVCOLOR c;
    std::memset(&c, 0, sizeof c);
    c.LockProc = kLocks[slot];
    c.UnlockProc = unlockAny;
    c.ModeFlags = ZQV_MODE_COLOR;
    c.HTWidth = kWidth;
    c.HTScaleX = c.HTScaleY = ZQV_HTSCALE;
    c.ScreenFlags = ZQV_SCREEN_BASE;
    c.ResolutionCode = ZQV_RESOLUTION_600;
    c.OutputKind = ZQV_OUTPUT_KIND_COLOR;
    c.OutputCode = 4;
    c.Enable1 = c.Enable2 = 1;
    c.OutputParam1 = 2222;
    c.OutputParam2 = 2;
    const int32_t n = InitZQVCMS(&c);
    ADJUSTSTR a;
    std::memset(&a, 0, sizeof a);
    StartAdjustJob(n, &a);
    CreateZQVCMS(n);
    UpdateScreenThread(n, threads, slot);
    UpdateScreenTonerTRC(n, 0, nullptr);
    return n;
}

void BM_ColourLinesOneInstance(benchmark::State &state)
{
    const auto lines = linesOfPage(256);
    const int32_t n = makeInstance(0, 1);
    int32_t y = 0;
    for (auto _ : state) {
        ZQVCMS(n, lines[y % lines.size()].data(), 0, 1, y);
        ++y;
    }
    EndZQVCMS(n);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = lines of 5120 px");
}
BENCHMARK(BM_ColourLinesOneInstance);

// A whole A4 page on four instances, line y on slot y mod 4, as the print filter runs it.
void BM_ColourPageFourInstances(benchmark::State &state)
{
    const auto lines = linesOfPage(256);
    for (auto _ : state) {
        // Set-up and release of the instances and threads lie inside the timed loop, so they count
        // in the page time.
        std::array<int32_t, 4> inst{};
        for (int s = 0; s < 4; ++s)
            inst[s] = makeInstance(s, 4);
        std::vector<std::thread> workers;
        for (int s = 0; s < 4; ++s)
            workers.emplace_back([&, s] {
                for (uint32_t y = s; y < kLines; y += 4)
                    ZQVCMS(inst[s], lines[y % lines.size()].data(), 0, 1, int32_t(y / 4));
            });
        // The workers use the instances and the shared lines, so all must finish before any
        // instance is ended.
        for (auto &w : workers)
            w.join();
        for (int s = 0; s < 4; ++s)
            EndZQVCMS(inst[s]);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetLabel("items = lines of an A4 page");
}
// The work happens in other threads, so the rate has to come from wall time and not the main
// thread's CPU time.
BENCHMARK(BM_ColourPageFourInstances)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the encoder's output bytes without storing them.
void countByte(void *user, unsigned char) { ++*static_cast<size_t *>(user); }

// One plane of a converted page (dithered gradients), encoded as the filter does; argument
// jbigkit=1 runs the jbigkit-based reference encoder on the same plane for comparison.
void BM_JbigEncodePlane(benchmark::State &state)
{
    if (state.range(0))
        setenv("VELMORA_JBF_ENCODER", "jbigkit", 1);
    else
        unsetenv("VELMORA_JBF_ENCODER");
    const auto lines = linesOfPage(256);
    std::vector<unsigned char> plane(kL * kLines);
    {
        const int32_t n = makeInstance(0, 1);
        for (uint32_t y = 0; y < kLines; ++y) {
            ZQVCMS(n, lines[y % lines.size()].data(), 0, 1, int32_t(y));
            // Copied at once, because the next line is written to the same buffer.
            std::memcpy(&plane[y * kL], &g_lineBuffers[0][3 * kL], kL); // the K line
        }
        EndZQVCMS(n);
    }
    size_t bytes = 0;
    std::vector<unsigned char> ctx(JBF_CONTEXT_SIZE);
    for (auto _ : state) {
        // Reset each round, so the counter reports one plane's stream and not a running total.
        bytes = 0;
        void *c = ctx.data();
        jbfEncodeInitWithVersion(c, 0, 1, 5, JBF_CONTEXT_SIZE);
        jbfSetImageSize(c, kWidth, kLines);
        jbfSetPlanes(c, 1);
        jbfSetStripeHeight(c, 128);
        jbfSetOrder(c, 0);
        jbfSetOptions(c, 64);
        jbfEncodeSetOutputHandler(c, countByte, &bytes);
        jbfEncodeWriteHeader(c);
        jbfEncodeStart(c);
        for (uint32_t y = 0; y < kLines; ++y)
            jbfEncodeLine(c, &plane[y * kL]);
        jbfEncodeEnd(c);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["stream_bytes"] = static_cast<double>(bytes);
    unsetenv("VELMORA_JBF_ENCODER");
    state.SetLabel("items = lines of an A4 K plane");
}
BENCHMARK(BM_JbigEncodePlane)->ArgName("jbigkit")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
