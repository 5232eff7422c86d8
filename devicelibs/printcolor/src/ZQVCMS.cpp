// The ZQVCMS print colour library: 8-bit gray or RGB lines to 1-bit C, M, Y, K plane lines.
#include "printcolor/ZQVCMS.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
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

// Bit order of a byte reversed: the SIMD compares give pixel 0 in bit 0, the planes want it
// in bit 7.
constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (v & (1 << bit))
                r |= 0x80 >> bit;
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}();

// pshufb masks gathering one channel of 16 RGB pixels from the three 16-byte parts that hold
// them (-1 leaves a zero).
struct ChannelMasks {
    int8_t part[3][3][16]; // [channel][part][lane]
};

constexpr ChannelMasks makeChannelMasks()
{
    ChannelMasks m{};
    for (int ch = 0; ch < 3; ++ch)
        for (int part = 0; part < 3; ++part)
            for (int lane = 0; lane < 16; ++lane) {
                const int at = 3 * lane + ch - 16 * part;
                m.part[ch][part][lane] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -1);
            }
    return m;
}

constexpr ChannelMasks kChannelMasks = makeChannelMasks();

#if defined(__x86_64__)
bool haveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// Ink bits of 16 levels against 16 thresholds, pixel 0 in bit 0.
inline unsigned inkMask(__m128i level, __m128i threshold)
{
    const __m128i none = _mm_cmpeq_epi8(_mm_subs_epu8(level, threshold), _mm_setzero_si128());
    return ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xffff;
}

// The plain mono conversion (K level 255 - gray) 16 pixels at a time; answers the pixels
// done (a multiple of 16).
size_t convertMonoPlainSse2(const unsigned char *line, size_t pixels, const uint8_t (&thr)[64],
                            unsigned char *dst)
{
    const __m128i full = _mm_set1_epi8(-1);
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(thr + (x & 63)));
        const unsigned ink = inkMask(_mm_sub_epi8(full, g), t);
        dst[x / 8] = kReversed[ink & 0xff];
        dst[x / 8 + 1] = kReversed[ink >> 8];
    }
    return x;
}

// The plain colour conversion (no tone, chroma or class changes) 16 pixels at a time: with
// inverse tone 255 - v and full under-colour removal, K = 255 - max(r, g, b) and each colour
// level is max - channel. Answers the pixels done (a multiple of 16).
__attribute__((target("ssse3"))) size_t convertPlainSsse3(const unsigned char *line, size_t pixels,
                                                          const uint8_t (&thr)[4][64],
                                                          unsigned char *dst, size_t L)
{
    __m128i masks[3][3];
    for (int ch = 0; ch < 3; ++ch)
        for (int part = 0; part < 3; ++part)
            masks[ch][part] = _mm_loadu_si128(
                reinterpret_cast<const __m128i *>(kChannelMasks.part[ch][part]));
    const __m128i full = _mm_set1_epi8(-1);
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const unsigned char *px = line + 3 * x;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 32));
        __m128i ch[3];
        for (int c = 0; c < 3; ++c)
            ch[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, masks[c][0]),
                                              _mm_shuffle_epi8(v1, masks[c][1])),
                                 _mm_shuffle_epi8(v2, masks[c][2]));
        const __m128i mx = _mm_max_epu8(_mm_max_epu8(ch[0], ch[1]), ch[2]);
        const __m128i level[4] = {_mm_sub_epi8(mx, ch[0]), _mm_sub_epi8(mx, ch[1]),
                                  _mm_sub_epi8(mx, ch[2]), _mm_sub_epi8(full, mx)};
        const size_t col = x & 63, b = x / 8;
        for (int p = 0; p < 4; ++p) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(thr[p] + col));
            const unsigned ink = inkMask(level[p], t);
            dst[p * L + b] = kReversed[ink & 0xff];
            dst[p * L + b + 1] = kReversed[ink >> 8];
        }
    }
    return x;
}

#endif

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
    size_t outBytes = 0; // one converted line: C, M, Y, K plane lines, or K alone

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
        outBytes = size_t(colour ? 4 : 1) * (width / 8);
        buildTablesLocked();
    }

    // Per-instance lookup tables, built with the curves: the conversion itself does no
    // arithmetic beyond table reads, a minimum and compares.
    std::array<uint8_t, 256> monoLevel{};     // gray -> K level before its curve
    std::array<std::array<uint8_t, 256>, 2> inverseTone{}; // [background?0:1][v] -> 255 - tone
    std::array<bool, 2> chromaOn{};
    bool oneClass = false; // both classes convert alike: no class test per pixel
    bool plain = false;    // and that alike is the plain inverse 255 - v
    bool monoPlain = false; // the mono K level is 255 - gray throughout
    // [plane][t]: the largest level whose curve value is <= t. Curves never fall, so
    // curve[v] > t exactly when v > levelBelow[t], and the screen compares levels directly.
    std::array<std::array<uint8_t, 256>, 4> levelBelow{};
    std::array<std::array<int16_t, 511>, 2> chromaScale{}; // [cls][d + 255] -> d * (100 + chroma) / 100

    void buildTablesLocked()
    {
        const Curve &tone = classTone[objectClass];
        const Curve &bgTone = classTone[Background];
        for (int g = 0; g < 256; ++g)
            monoLevel[g] = static_cast<uint8_t>(255 - (g >= 235 ? bgTone[g] : tone[g]));
        const int classes[2] = {Background, objectClass};
        for (int i = 0; i < 2; ++i) {
            for (int v = 0; v < 256; ++v)
                inverseTone[i][v] = static_cast<uint8_t>(255 - classTone[classes[i]][v]);
            const int chroma = std::clamp(adjust.ChromaOf[classes[i]], -100, 100);
            chromaOn[i] = chroma != 0;
            for (int d = -255; d <= 255; ++d)
                chromaScale[i][d + 255] = static_cast<int16_t>(d * (100 + chroma) / 100);
        }
        oneClass = !chromaOn[0] && !chromaOn[1] && inverseTone[0] == inverseTone[1];
        plain = oneClass;
        monoPlain = true;
        for (int g = 0; g < 256; ++g)
            monoPlain = monoPlain && monoLevel[g] == 255 - g;
        for (int v = 0; v < 256; ++v)
            plain = plain && inverseTone[0][v] == 255 - v;
        for (int p = 0; p < 4; ++p) {
            int v = 0;
            for (int t = 0; t < 256; ++t) {
                while (v < 255 && curves[p][v + 1] <= t)
                    ++v;
                levelBelow[p][t] = static_cast<uint8_t>(v);
            }
        }
    }

    // The screen thresholds of one line for each plane, over 64 columns (every screen size
    // divides 64); each plane reads the screen at its own offset so that the dots of the four
    // planes do not sit on each other.
    void thresholdRows(uint32_t absY, uint8_t (&rows)[4][64]) const
    {
        const Screen &s = *screen;
        const uint32_t half = s.size / 2u;
        const uint32_t off[4][2] = {{0, half}, {half, 0}, {half, half}, {0, 0}};
        for (int p = 0; p < 4; ++p)
            for (uint32_t x = 0; x < 64; ++x)
                rows[p][x] = levelBelow[p][s.at(x + off[p][0], absY + off[p][1])];
    }

    // Converts one line into dst (the plane lines C, M, Y, K, or K alone); absY keys the
    // screen.
    void convertLocked(const unsigned char *line, uint32_t absY, unsigned char *dst) const
    {
        const size_t L = width / 8;
        uint8_t thr[4][64];
        thresholdRows(absY, thr);
        if (!colour) {
            size_t first = 0;
#if defined(__x86_64__)
            if (monoPlain)
                first = convertMonoPlainSse2(line, width, thr[PlaneK], dst) / 8;
#endif
            for (size_t b = first; b < L; ++b) {
                const unsigned char *px = line + 8 * b;
                const uint8_t *t = thr[PlaneK] + ((8 * b) & 63);
                unsigned bits = 0;
                for (int i = 0; i < 8; ++i)
                    bits = (bits << 1) | unsigned(monoLevel[px[i]] > t[i]);
                dst[b] = static_cast<uint8_t>(bits);
            }
            return;
        }
        size_t done = 0;
#if defined(__x86_64__)
        if (plain && haveSsse3())
            done = convertPlainSsse3(line, width, thr, dst, width / 8);
#endif
        if (oneClass)
            convertColourLine<false, false>(line, thr, dst, done / 8);
        else if (chromaOn[0] || chromaOn[1])
            convertColourLine<true, true>(line, thr, dst, 0);
        else
            convertColourLine<true, false>(line, thr, dst, 0);
    }

    template <bool kClasses, bool kChroma>
    void convertColourLine(const unsigned char *line, const uint8_t (&thr)[4][64],
                           unsigned char *dst, size_t firstByte) const
    {
        const size_t L = width / 8;
        for (size_t b = firstByte; b < L; ++b) {
            const unsigned char *px = line + 24 * b;
            uint64_t w[3];
            std::memcpy(w, px, sizeof w);
            if ((w[0] & w[1] & w[2]) == ~uint64_t(0)) {
                // Eight pixels of white paper: no ink.
                dst[b] = dst[L + b] = dst[2 * L + b] = dst[3 * L + b] = 0;
                continue;
            }
            const size_t col = (8 * b) & 63;
            unsigned bc = 0, bm = 0, by = 0, bk = 0;
            for (int i = 0; i < 8; ++i) {
                // White paper needs no test of its own: its inverse tone is 0 in every
                // class, so it inks no plane.
                int r = px[3 * i], g = px[3 * i + 1], bl = px[3 * i + 2];
                const int cls = kClasses && std::min({r, g, bl}) >= 235 ? 0 : 1;
                if constexpr (kChroma) {
                    if (chromaOn[cls]) {
                        const int lum = (r * 299 + g * 587 + bl * 114) / 1000;
                        const int16_t *scale = chromaScale[cls].data() + 255;
                        r = clampByte(lum + scale[r - lum]);
                        g = clampByte(lum + scale[g - lum]);
                        bl = clampByte(lum + scale[bl - lum]);
                    }
                }
                const uint8_t *inv = inverseTone[cls].data();
                int c = inv[r], m = inv[g], y = inv[bl];
                // Full under-colour removal: the grey part of a colour is printed with K alone.
                const int k = std::min({c, m, y});
                c -= k;
                m -= k;
                y -= k;
                bc = (bc << 1) | unsigned(c > thr[PlaneC][col + i]);
                bm = (bm << 1) | unsigned(m > thr[PlaneM][col + i]);
                by = (by << 1) | unsigned(y > thr[PlaneY][col + i]);
                bk = (bk << 1) | unsigned(k > thr[PlaneK][col + i]);
            }
            dst[b] = static_cast<uint8_t>(bc);
            dst[L + b] = static_cast<uint8_t>(bm);
            dst[2 * L + b] = static_cast<uint8_t>(by);
            dst[3 * L + b] = static_cast<uint8_t>(bk);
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
        // The line is converted straight into the loader's buffer; with no buffer it is
        // dropped.
        if (!inst->color.LockProc)
            continue;
        const auto bytes = static_cast<uint32_t>(inst->outBytes);
        unsigned char *dst = inst->color.LockProc(nJobNum, bytes);
        if (!dst)
            continue;
        inst->convertLocked(pLine + size_t(i) * inBytes, absY, dst);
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
