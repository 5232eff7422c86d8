// The ZQVCMS print colour library: 8-bit gray or RGB lines to 1-bit C, M, Y, K plane lines.
#include "printcolor/ZQVCMS.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#define ZQV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxInstances = 64;
constexpr uint32_t kMaxWidth = 1u << 17; // far above any page at 1200 dpi
enum Plane { PlaneC = 0, PlaneM = 1, PlaneY = 2, PlaneK = 3 };
// Object classes in the order of the adjustment block's groups of four.
enum ObjectClass { Background = 0, Image = 1, Graphic = 2, Text = 3 };

using Curve = std::array<uint8_t, 256>;

// An ordered-dither screen: thresholds in 1..254 so that 0 never inks and 255 always does.
struct Screen {
    int size = 8;
    std::vector<uint8_t> thresholds;
    uint8_t at(uint32_t x, uint32_t y) const
    {
        return thresholds[(y % size) * size + (x % size)];
    }
};

Screen rankedScreen(int size, const std::vector<int> &rank)
{
    Screen s;
    s.size = size;
    const int cells = size * size;
    s.thresholds.resize(cells);
    for (int i = 0; i < cells; ++i)
        s.thresholds[i] = static_cast<uint8_t>(((2 * rank[i] + 1) * 255) / (2 * cells));
    return s;
}

// Dispersed-dot (Bayer) screen of size 2^n: fine detail, used for text and line art.
Screen bayerScreen(int size)
{
    std::vector<int> rank(size * size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int v = 0;
            // The finest coordinate bit gives the most significant rank digit.
            for (int bit = 1; bit < size; bit *= 2) {
                const int xb = (x & bit) ? 1 : 0;
                const int yb = (y & bit) ? 1 : 0;
                v = v * 4 + (((xb ^ yb) << 1) | yb);
            }
            rank[y * size + x] = v;
        }
    return rankedScreen(size, rank);
}

// Clustered-dot screen: dots grow from the cell centre, which keeps smooth gradations stable
// on a laser engine.
Screen clusteredScreen(int size)
{
    const int cells = size * size;
    std::vector<int> order(cells);
    for (int i = 0; i < cells; ++i)
        order[i] = i;
    const double c = (size - 1) / 2.0;
    auto dist = [&](int i) {
        const double dx = i % size - c, dy = i / size - c;
        return dx * dx + dy * dy;
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dist(a) < dist(b); });
    std::vector<int> rank(cells);
    for (int r = 0; r < cells; ++r)
        rank[order[r]] = r;
    return rankedScreen(size, rank);
}

const Screen &screenFor(uint32_t flags)
{
    static const Screen standard = bayerScreen(8);
    static const Screen fineness = bayerScreen(16);
    static const Screen gradation = clusteredScreen(8);
    static const Screen text = [] {
        Screen s;
        s.size = 1;
        s.thresholds = {127};
        return s;
    }();
    if ((flags & 768u) == 768u)
        return gradation;
    if (flags & 512u)
        return fineness;
    if (flags == 2u) // fax text and line art: a plain threshold keeps strokes clean
        return text;
    return standard;
}

int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Density nibble -> level -3..+3 (the nibble table runs 1, 2, 3, 0, 4, 5, 6 for -3..+3).
int densityLevel(uint32_t nibble)
{
    static const int level[16] = {0, -3, -2, -1, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return level[nibble & 0xF];
}

// Tone curve of one plane: the base curve bent by the High (shadows), Mid and Low
// (highlights) density levels, toner saving applied; 0 stays 0 and the curve never falls.
Curve toneCurve(const Curve &base, uint32_t density, bool useDensity, bool tonerSave)
{
    const int high = useDensity ? densityLevel(density >> ZQV_DENSITY_HIGH_SHIFT) : 0;
    const int mid = useDensity ? densityLevel(density >> ZQV_DENSITY_MID_SHIFT) : 0;
    const int low = useDensity ? densityLevel(density >> ZQV_DENSITY_LOW_SHIFT) : 0;
    auto weight = [](int v, int centre) { return std::max(0, 96 - std::abs(v - centre)); };
    Curve out{};
    int previous = 0;
    for (int v = 0; v < 256; ++v) {
        int b = base[v];
        // Each step of a level moves its region by about 5% of full scale.
        b += (low * weight(b, 48) + mid * weight(b, 128) + high * weight(b, 208)) * 13 / 96;
        if (tonerSave)
            b = b * 60 / 100;
        b = clampByte(b);
        if (v == 0)
            b = 0;
        else if (base[v] == 255 && !tonerSave && high >= 0)
            b = 255; // full ink stays full unless asked lighter
        previous = std::max(previous, b);
        out[v] = static_cast<uint8_t>(previous);
    }
    return out;
}

Curve identityCurve()
{
    Curve c{};
    for (int v = 0; v < 256; ++v)
        c[v] = static_cast<uint8_t>(v);
    return c;
}

struct Instance {
    std::mutex mutex;
    int32_t number = -1;
    ZQVCOLOR color{};
    bool colour = false;
    uint32_t width = 0;
    ADJUSTSTR adjust{};
    int32_t threads = 1;
    int32_t index = 0;
    bool tonerSave = false;
    int blackTonerLevel = -1; // percent, -1 when unknown
    std::array<Curve, 4> baseCurves{identityCurve(), identityCurve(), identityCurve(),
                                    identityCurve()};
    bool created = false;
    // Built by rebuildLocked.
    std::array<Curve, 4> curves{};
    std::array<Curve, 4> classTone{}; // brightness and contrast per object class
    int objectClass = Image;
    const Screen *screen = nullptr;
    std::vector<uint8_t> out; // one converted line: C, M, Y, K plane lines

    void rebuildLocked()
    {
        const bool useDensity = adjust.AdjustFlags & ZQV_ADJUST_DENSITY;
        const uint32_t density[4] = {adjust.DensityC, adjust.DensityM, adjust.DensityY,
                                     adjust.DensityK};
        for (int p = 0; p < 4; ++p)
            curves[p] = toneCurve(baseCurves[p], density[p], useDensity, tonerSave);
        const bool useBrightness = adjust.AdjustFlags & ZQV_ADJUST_BRIGHTNESS;
        for (int k = 0; k < 4; ++k) {
            const int brightness = useBrightness ? std::clamp(adjust.BrightnessOf[k], -100, 100) : 0;
            const int contrast = std::clamp(adjust.ContrastOf[k], -100, 100);
            for (int v = 0; v < 256; ++v) {
                int t = v + brightness * 128 / 100;
                t = 128 + (t - 128) * (100 + contrast) / 100;
                // Paper white is never inked by an adjustment.
                classTone[k][v] = static_cast<uint8_t>(v == 255 ? 255 : clampByte(t));
            }
        }
        static const int kClassOfType[5] = {Image, Image, Graphic, Graphic, Text};
        objectClass = color.ImageType < 5 ? kClassOfType[color.ImageType] : Image;
        screen = &screenFor(color.ScreenFlags);
        out.assign(size_t(colour ? 4 : 1) * (width / 8), 0);
    }

    // Converts one line into out; absY keys the screen.
    void convertLocked(const unsigned char *line, uint32_t absY)
    {
        const size_t L = width / 8;
        std::fill(out.begin(), out.end(), 0);
        const Screen &s = *screen;
        // Each plane reads the screen at its own offset so that the dots of the four planes
        // do not sit on each other.
        const uint32_t off[4][2] = {{0, s.size / 2u}, {s.size / 2u, 0},
                                    {s.size / 2u, s.size / 2u}, {0, 0}};
        auto ink = [&](int plane, uint32_t x, int v) {
            if (v > s.at(x + off[plane][0], absY + off[plane][1]))
                out[plane * L + x / 8] |= uint8_t(0x80 >> (x % 8));
        };
        if (!colour) {
            const Curve &tone = classTone[objectClass];
            const Curve &bgTone = classTone[Background];
            for (uint32_t x = 0; x < width; ++x) {
                const int g = line[x];
                const int t = g >= 235 ? bgTone[g] : tone[g];
                const int v = curves[PlaneK][255 - t];
                if (v) {
                    // The mono line holds the K plane alone at its start.
                    if (v > s.at(x, absY))
                        out[x / 8] |= uint8_t(0x80 >> (x % 8));
                }
            }
            return;
        }
        const int chromaOf[4] = {adjust.ChromaOf[0], adjust.ChromaOf[1], adjust.ChromaOf[2],
                                 adjust.ChromaOf[3]};
        for (uint32_t x = 0; x < width; ++x) {
            int r = line[3 * x], g = line[3 * x + 1], b = line[3 * x + 2];
            if ((r & g & b) == 255)
                continue; // white paper: no ink
            const int cls = std::min({r, g, b}) >= 235 ? Background : objectClass;
            if (const int chroma = std::clamp(chromaOf[cls], -100, 100)) {
                const int lum = (r * 299 + g * 587 + b * 114) / 1000;
                r = clampByte(lum + (r - lum) * (100 + chroma) / 100);
                g = clampByte(lum + (g - lum) * (100 + chroma) / 100);
                b = clampByte(lum + (b - lum) * (100 + chroma) / 100);
            }
            const Curve &tone = classTone[cls];
            int c = 255 - tone[r], m = 255 - tone[g], y = 255 - tone[b];
            // Full under-colour removal: the grey part of a colour is printed with K alone.
            const int k = std::min({c, m, y});
            c -= k;
            m -= k;
            y -= k;
            if (c)
                ink(PlaneC, x, curves[PlaneC][c]);
            if (m)
                ink(PlaneM, x, curves[PlaneM][m]);
            if (y)
                ink(PlaneY, x, curves[PlaneY][y]);
            if (k)
                ink(PlaneK, x, curves[PlaneK][k]);
        }
    }
};

class Registry {
public:
    static Registry &get()
    {
        static Registry r;
        return r;
    }

    int32_t add(std::shared_ptr<Instance> inst)
    {
        std::scoped_lock lock(m_mutex);
        for (int i = 0; i < kMaxInstances; ++i)
            if (!m_slots[i]) {
                inst->number = i;
                m_slots[i] = std::move(inst);
                return i;
            }
        return ZQV_ERR_FULL;
    }

    std::shared_ptr<Instance> find(int32_t n)
    {
        std::scoped_lock lock(m_mutex);
        if (n < 0 || n >= kMaxInstances)
            return nullptr;
        return m_slots[n];
    }

    std::shared_ptr<Instance> remove(int32_t n)
    {
        std::scoped_lock lock(m_mutex);
        if (n < 0 || n >= kMaxInstances)
            return nullptr;
        return std::exchange(m_slots[n], nullptr);
    }

private:
    std::mutex m_mutex;
    std::array<std::shared_ptr<Instance>, kMaxInstances> m_slots;
};

// The single-instance adjustment call applies to the instance this thread made last.
thread_local int32_t t_lastInstance = -1;

} // namespace

ZQV_EXPORT int32_t InitZQVCMS(const ZQVCOLOR *pColor)
{
    if (!pColor)
        return ZQV_ERR_ARGUMENT;
    const bool colour = pColor->OutputKind == ZQV_OUTPUT_KIND_COLOR;
    if (!colour && pColor->OutputKind != ZQV_OUTPUT_KIND_MONO)
        return ZQV_ERR_ARGUMENT;
    if (pColor->HTWidth == 0 || pColor->HTWidth % 8 || pColor->HTWidth > kMaxWidth)
        return ZQV_ERR_ARGUMENT;
    auto inst = std::make_shared<Instance>();
    inst->color = *pColor;
    inst->color.ModelPrefix = nullptr; // not ours to keep
    inst->colour = colour;
    inst->width = pColor->HTWidth;
    const int32_t n = Registry::get().add(std::move(inst));
    if (n >= 0)
        t_lastInstance = n;
    return n;
}

ZQV_EXPORT int32_t StartAdjustJob(int32_t nJobNum, const ADJUSTSTR *pAdjust)
{
    auto inst = Registry::get().find(nJobNum);
    if (!inst)
        return ZQV_ERR_NO_INSTANCE;
    if (!pAdjust)
        return ZQV_ERR_ARGUMENT;
    std::scoped_lock lock(inst->mutex);
    inst->adjust = *pAdjust;
    if (inst->created)
        inst->rebuildLocked();
    return ZQV_OK;
}

ZQV_EXPORT int32_t StartColorAdjust(const ADJUSTSTR *pAdjust)
{
    return StartAdjustJob(t_lastInstance, pAdjust);
}

ZQV_EXPORT int32_t CreateZQVCMS(int32_t nJobNum)
{
    auto inst = Registry::get().find(nJobNum);
    if (!inst)
        return ZQV_ERR_NO_INSTANCE;
    std::scoped_lock lock(inst->mutex);
    inst->rebuildLocked();
    inst->created = true;
    return ZQV_OK;
}

ZQV_EXPORT int32_t UpdateScreenThread(int32_t nJobNum, int32_t nThreads, int32_t nIndex)
{
    auto inst = Registry::get().find(nJobNum);
    if (!inst)
        return ZQV_ERR_NO_INSTANCE;
    if (nThreads < 1 || nThreads > 64 || nIndex < 0 || nIndex >= nThreads)
        return ZQV_ERR_ARGUMENT;
    std::scoped_lock lock(inst->mutex);
    inst->threads = nThreads;
    inst->index = nIndex;
    return ZQV_OK;
}

ZQV_EXPORT int32_t UpdateScreenTRC(int32_t nJobNum, int32_t nPlane, const uint8_t *pCurve256)
{
    auto inst = Registry::get().find(nJobNum);
    if (!inst)
        return ZQV_ERR_NO_INSTANCE;
    if (nPlane < 0 || nPlane > 3)
        return ZQV_ERR_ARGUMENT;
    std::scoped_lock lock(inst->mutex);
    if (pCurve256)
        std::memcpy(inst->baseCurves[nPlane].data(), pCurve256, 256);
    else
        inst->baseCurves[nPlane] = identityCurve();
    if (inst->created)
        inst->rebuildLocked();
    return ZQV_OK;
}

ZQV_EXPORT int32_t UpdateScreenTonerTRC(int32_t nJobNum, int32_t nTonerMode, const uint8_t *pStatus)
{
    auto inst = Registry::get().find(nJobNum);
    if (!inst)
        return ZQV_ERR_NO_INSTANCE;
    std::scoped_lock lock(inst->mutex);
    inst->tonerSave = nTonerMode == 1;
    inst->blackTonerLevel = pStatus ? (pStatus[0] & 0x7F) : -1;
    if (inst->created)
        inst->rebuildLocked();
    return ZQV_OK;
}

ZQV_EXPORT int32_t ZQVCMS(int32_t nJobNum, const unsigned char *pLine, int32_t nReserved,
                          int32_t nLines, int32_t nLineIndex)
{
    (void)nReserved;
    auto inst = Registry::get().find(nJobNum);
    if (!inst)
        return ZQV_ERR_NO_INSTANCE;
    if (!pLine || nLines < 0 || nLineIndex < 0)
        return ZQV_ERR_ARGUMENT;
    std::scoped_lock lock(inst->mutex);
    if (!inst->created)
        return ZQV_ERR_STATE;
    const size_t inBytes = size_t(inst->width) * (inst->colour ? 3 : 1);
    for (int32_t i = 0; i < nLines; ++i) {
        const int64_t own = int64_t(nLineIndex) + i;
        const auto absY = static_cast<uint32_t>(own * inst->threads + inst->index);
        inst->convertLocked(pLine + size_t(i) * inBytes, absY);
        // Hand the line back through the loader's callbacks.
        if (!inst->color.LockProc)
            continue;
        unsigned char *dst = inst->color.LockProc(nJobNum, static_cast<uint32_t>(inst->out.size()));
        if (!dst)
            continue;
        std::memcpy(dst, inst->out.data(), inst->out.size());
        if (inst->color.UnlockProc)
            inst->color.UnlockProc(nJobNum, static_cast<uint32_t>(own));
    }
    return ZQV_OK;
}

ZQV_EXPORT int32_t EndZQVCMS(int32_t nJobNum)
{
    // Lines are handed back as they are converted, so nothing is held here.
    auto inst = Registry::get().remove(nJobNum);
    if (!inst)
        return ZQV_ERR_NO_INSTANCE;
    std::scoped_lock lock(inst->mutex); // a call still running on it ends first
    if (t_lastInstance == nJobNum)
        t_lastInstance = -1;
    return ZQV_OK;
}
