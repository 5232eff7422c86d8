// T.82 plane encoder: QM coder with whole-run coding of quiet white spans, word-wise template
// statistics and per-template line loops.
#include "PlaneEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace jbf {
namespace {

constexpr unsigned kTpb2Cx = 0x195; // typical-prediction pseudo pixel, two-line template
constexpr unsigned kTpb3Cx = 0x0e5; // the same for the three-line template
constexpr uint8_t kEsc = 0xff, kStuff = 0x00, kSdnorm = 0x02, kAtmove = 0x06;

// Probability estimation: LPS interval size, next state after an MPS and after an LPS, and
// whether an LPS swaps the sense of the MPS.
struct Estimate {
    uint16_t lsz;
    uint8_t nmps;
    uint8_t nlps; // bit 7: swap the MPS
};

constexpr Estimate kEstimates[113] = {
    {0x5a1d, 1, 0x81},   {0x2586, 2, 14},     {0x1114, 3, 16},     {0x080b, 4, 18},
    {0x03d8, 5, 20},     {0x01da, 6, 23},     {0x00e5, 7, 25},     {0x006f, 8, 28},
    {0x0036, 9, 30},     {0x001a, 10, 33},    {0x000d, 11, 35},    {0x0006, 12, 9},
    {0x0003, 13, 10},    {0x0001, 13, 12},    {0x5a7f, 15, 0x8f},  {0x3f25, 16, 36},
    {0x2cf2, 17, 38},    {0x207c, 18, 39},    {0x17b9, 19, 40},    {0x1182, 20, 42},
    {0x0cef, 21, 43},    {0x09a1, 22, 45},    {0x072f, 23, 46},    {0x055c, 24, 48},
    {0x0406, 25, 49},    {0x0303, 26, 51},    {0x0240, 27, 52},    {0x01b1, 28, 54},
    {0x0144, 29, 56},    {0x00f5, 30, 57},    {0x00b7, 31, 59},    {0x008a, 32, 60},
    {0x0068, 33, 62},    {0x004e, 34, 63},    {0x003b, 35, 32},    {0x002c, 9, 33},
    {0x5ae1, 37, 0xa5},  {0x484c, 38, 64},    {0x3a0d, 39, 65},    {0x2ef1, 40, 67},
    {0x261f, 41, 68},    {0x1f33, 42, 69},    {0x19a8, 43, 70},    {0x1518, 44, 72},
    {0x1177, 45, 73},    {0x0e74, 46, 74},    {0x0bfb, 47, 75},    {0x09f8, 48, 77},
    {0x0861, 49, 78},    {0x0706, 50, 79},    {0x05cd, 51, 48},    {0x04de, 52, 50},
    {0x040f, 53, 50},    {0x0363, 54, 51},    {0x02d4, 55, 52},    {0x025c, 56, 53},
    {0x01f8, 57, 54},    {0x01a4, 58, 55},    {0x0160, 59, 56},    {0x0125, 60, 57},
    {0x00f6, 61, 58},    {0x00cb, 62, 59},    {0x00ab, 63, 61},    {0x008f, 32, 61},
    {0x5b12, 65, 0xc1},  {0x4d04, 66, 80},    {0x412c, 67, 81},    {0x37d8, 68, 82},
    {0x2fe8, 69, 83},    {0x293c, 70, 84},    {0x2379, 71, 86},    {0x1edf, 72, 87},
    {0x1aa9, 73, 87},    {0x174e, 74, 72},    {0x1424, 75, 72},    {0x119c, 76, 74},
    {0x0f6b, 77, 74},    {0x0d51, 78, 75},    {0x0bb6, 79, 77},    {0x0a40, 48, 77},
    {0x5832, 81, 0xd0},  {0x4d1c, 82, 88},    {0x438e, 83, 89},    {0x3bdd, 84, 90},
    {0x34ee, 85, 91},    {0x2eae, 86, 92},    {0x299a, 87, 93},    {0x2516, 71, 86},
    {0x5570, 89, 0xd8},  {0x4ca9, 90, 95},    {0x44d9, 91, 96},    {0x3e22, 92, 97},
    {0x3824, 93, 99},    {0x32b4, 94, 99},    {0x2e17, 86, 93},    {0x56a8, 96, 0xdf},
    {0x4f46, 97, 101},   {0x47e5, 98, 102},   {0x41cf, 99, 103},   {0x3c3d, 100, 104},
    {0x375e, 93, 99},    {0x5231, 102, 105},  {0x4c0f, 103, 106},  {0x4639, 104, 107},
    {0x415e, 99, 103},   {0x5627, 106, 0xe9}, {0x50e7, 107, 108},  {0x4b85, 103, 109},
    {0x5597, 109, 110},  {0x504f, 107, 111},  {0x5a10, 111, 0xee}, {0x5522, 109, 112},
    {0x59eb, 111, 0xf0},
};

// Packed context words of each probability state (MPS bit clear): after an MPS, and after
// an LPS with the MPS swap folded into bit 7.
struct NextStates {
    uint32_t afterMps[113];
    uint32_t afterLps[113];
    uint32_t initial;
};

constexpr NextStates makeNextStates()
{
    NextStates n{};
    for (unsigned ss = 0; ss < 113; ++ss) {
        const unsigned m = kEstimates[ss].nmps;
        const unsigned l = kEstimates[ss].nlps & 0x7f;
        n.afterMps[ss] = (uint32_t(kEstimates[m].lsz) << 16) | m;
        n.afterLps[ss] = (uint32_t(kEstimates[l].lsz) << 16) | (kEstimates[ss].nlps & 0x80) | l;
    }
    n.initial = uint32_t(kEstimates[0].lsz) << 16;
    return n;
}

constexpr NextStates kNext = makeNextStates();

// The coder works on a copy of the registers held in locals for the length of a line.
struct Coder {
    CoderRegisters r;
    uint32_t *st;
    JBFOUTPUTPROC out;
    void *user;

    void put(int byte) { out(user, static_cast<unsigned char>(byte)); }
    // A coded 0xFF is followed by a stuffing 0x00 so it never reads as a marker.
    void putStuffed(int byte)
    {
        put(byte);
        if (byte == kEsc)
            put(kStuff);
    }
    // The held byte goes out; the held 0xFF bytes follow it, stuffed.
    void releaseHeld()
    {
        if (r.buffer >= 0)
            put(r.buffer);
        for (; r.sc; --r.sc) {
            put(0xff);
            put(kStuff);
        }
    }

    void emitByte()
    {
        const uint64_t temp = r.c >> 19;
        if (temp > 0xff) {
            // A carry runs into the held byte; the held 0xFF bytes become 0x00.
            if (r.buffer >= 0)
                putStuffed(++r.buffer);
            for (; r.sc; --r.sc)
                put(0x00);
            r.buffer = static_cast<int32_t>(temp & 0xff);
        } else if (temp == 0xff) {
            ++r.sc;
        } else {
            releaseHeld();
            r.buffer = static_cast<int32_t>(temp);
        }
        r.c &= 0x7ffff;
        r.ct = 8;
    }

    void renormalise()
    {
        // As many doublings at once as A needs, cut at each byte boundary.
        int shifts = std::countl_zero(static_cast<uint32_t>(r.a)) - 16;
        while (shifts >= r.ct) {
            r.a <<= r.ct;
            r.c <<= r.ct;
            shifts -= r.ct;
            r.ct = 0;
            emitByte();
        }
        r.a <<= shifts;
        r.c <<= shifts;
        r.ct -= shifts;
    }

    __attribute__((noinline)) void encodeOutOfLine(unsigned cx, unsigned pix) { encode(cx, pix); }

    void encode(unsigned cx, unsigned pix)
    {
        uint32_t &s = st[cx];
        const uint32_t word = s;
        const uint64_t lsz = word >> 16;
        r.a -= lsz;
        if (((pix << 7) ^ word) & 0x80) {
            if (r.a >= lsz) {
                r.c += r.a;
                r.a = lsz;
            }
            s = kNext.afterLps[word & 0x7f] ^ (word & 0x80);
        } else {
            if (r.a >= 0x8000) [[likely]]
                return;
            if (r.a < lsz) {
                r.c += r.a;
                r.a = lsz;
            }
            s = kNext.afterMps[word & 0x7f] | (word & 0x80);
        }
        renormalise();
    }

    // n symbols equal to the MPS of context cx: the ones that leave A at or above 0x8000
    // cost one subtraction together; only the ones that renormalise are coded singly.
    void encodeMpsRun(unsigned cx, uint64_t n)
    {
        uint32_t &s = st[cx];
        while (n) {
            const uint64_t lsz = s >> 16;
            const uint64_t quiet = (r.a - 0x8000) / lsz;
            if (quiet >= n) {
                r.a -= n * lsz;
                return;
            }
            r.a -= (quiet + 1) * lsz;
            n -= quiet + 1;
            if (r.a < lsz) {
                r.c += r.a;
                r.a = lsz;
            }
            s = kNext.afterMps[s & 0x7f] | (s & 0x80);
            renormalise();
        }
    }

    void start()
    {
        r.c = 0;
        r.a = 0x10000;
        r.sc = 0;
        r.ct = 11;
        r.buffer = -1;
    }

    // Ends the coded data with the value in the interval that has the most trailing zero
    // bits and leaves out trailing zero bytes.
    void flush()
    {
        const uint64_t temp = (r.a - 1 + r.c) & 0xffff0000u;
        r.c = temp < r.c ? temp + 0x8000 : temp;
        r.c <<= r.ct;
        if (r.c & 0xf8000000u) {
            if (r.buffer >= 0)
                putStuffed(r.buffer + 1);
            if (r.c & 0x7fff800u)
                for (; r.sc; --r.sc)
                    put(0x00);
        } else {
            releaseHeld();
        }
        if (r.c & 0x7fff800u) {
            putStuffed(static_cast<int>((r.c >> 19) & 0xff));
            if (r.c & 0x7f800u)
                putStuffed(static_cast<int>((r.c >> 11) & 0xff));
        }
    }
};

Coder coderOf(PlaneEncoder &e) { return Coder{e.r, e.st, e.out, e.user}; }

// 64 pixels from pos on (pos may lie before the line start, down to -8 * kLeadPad), the
// first in the top bit.
inline uint64_t bitsAt(const uint8_t *line, int64_t pos)
{
    const int64_t byte = pos >> 3;
    const unsigned shift = static_cast<unsigned>(pos & 7);
    uint64_t w;
    std::memcpy(&w, line + byte, 8);
    w = __builtin_bswap64(w);
    if (shift)
        w = (w << shift) | (line[byte + 8] >> (8 - shift));
    return w;
}

inline unsigned window24(const uint8_t *line, size_t b)
{
    return (unsigned(line[int64_t(b) - 1]) << 16) | (unsigned(line[b]) << 8) | line[b + 1];
}

// Window bits covering pixel offsets lo..hi around the first pixel of a byte (offset d sits
// at bit 15 - d of window24).
constexpr unsigned spanMask(int lo, int hi)
{
    unsigned m = 0;
    for (int d = lo; d <= hi; ++d)
        m |= 1u << (15 - d);
    return m;
}

// How far back in the line the template reaches: tx 0, a tx the shift register holds, or a
// tx read from the line bytes.
enum AtReach { AtNone, AtRegister, AtBytes };

template <bool kTwoLine, AtReach kAt>
void codeLine(PlaneEncoder &e, const uint8_t *cur, const uint8_t *prev, const uint8_t *pp)
{
    Coder q = coderOf(e);
    const uint32_t width = e.width;
    const size_t bytes = (size_t(width) + 7) / 8;
    const unsigned tx = static_cast<unsigned>(e.tx);
    // A byte is flat when its pixels and every template pixel they see are all white (then
    // all of them are coded in context 0) or all black (context 0x3ff).
    constexpr unsigned curMask = kTwoLine ? spanMask(-4, 7) : spanMask(-2, 7);
    constexpr unsigned prevMask = kTwoLine ? spanMask(-3, 9) : spanMask(-2, 9);
    constexpr unsigned ppMask = kTwoLine ? 0u : spanMask(-1, 8);
    constexpr unsigned kBlackCx = 0x3ff;
    auto flat = [&](size_t b, bool black) {
        const unsigned want = black ? ~0u : 0u;
        if (((window24(cur, b) ^ want) & curMask) | ((window24(prev, b) ^ want) & prevMask))
            return false;
        if (!kTwoLine && ((window24(pp, b) ^ want) & ppMask))
            return false;
        if (kAt != AtNone && ((bitsAt(cur, int64_t(8 * b) - tx) >> 56) ^ (want & 0xff)))
            return false;
        return true;
    };

    // A stays in a register for the pixels that only narrow the interval; everything else
    // (LPS, renormalisation) goes through the coder with A written back.
    uint64_t a = q.r.a;
    uint32_t *const st = q.st;
    auto code = [&](unsigned cx, unsigned pix) {
        const uint32_t word = st[cx];
        const uint64_t lsz = word >> 16;
        if (!(((pix << 7) ^ word) & 0x80) && a - lsz >= 0x8000) [[likely]] {
            a -= lsz;
            return;
        }
        q.r.a = a;
        q.encodeOutOfLine(cx, pix);
        a = q.r.a;
    };

    uint64_t h1 = 0, h2 = uint64_t(prev[0]) << 8, h3 = kTwoLine ? 0 : uint64_t(pp[0]) << 8;
    for (size_t b = 0; b < bytes; ++b) {
        const uint8_t here = cur[b];
        // A run is taken only where its pixels are the more probable symbol of their context.
        const bool white = here == 0x00 && (q.st[0] & 0x80) == 0;
        const bool black = here == 0xff && (q.st[kBlackCx] & 0x80) != 0;
        if ((white || black) && flat(b, black)) {
            size_t end = b + 1;
            while (end < bytes && flat(end, black))
                ++end;
            const uint64_t last = std::min<uint64_t>(8 * uint64_t(end), width);
            q.r.a = a;
            q.encodeMpsRun(black ? kBlackCx : 0, last - 8 * uint64_t(b));
            a = q.r.a;
            // The shift registers as the pixel loop would have left them after byte end-1.
            h1 = h2 = h3 = 0;
            for (int i = 0; i < 7; ++i) {
                const int64_t at = int64_t(end) - 1 - i;
                h1 |= uint64_t(cur[at]) << (8 + 8 * i);
                h2 |= uint64_t(prev[at + 1]) << (8 + 8 * i);
                if (!kTwoLine)
                    h3 |= uint64_t(pp[at + 1]) << (8 + 8 * i);
            }
            b = end - 1;
            continue;
        }
        h1 |= cur[b];
        h2 |= prev[b + 1];
        if (!kTwoLine)
            h3 |= pp[b + 1];
        const unsigned count = std::min<uint32_t>(8, width - 8 * uint32_t(b));
        for (unsigned k = 0; k < count; ++k) {
            h1 <<= 1;
            h2 <<= 1;
            if (!kTwoLine)
                h3 <<= 1;
            unsigned a = 0;
            if constexpr (kAt == AtRegister) {
                a = static_cast<unsigned>(h1 >> (8 + tx)) & 1;
            } else if constexpr (kAt == AtBytes) {
                const int64_t at = int64_t(8 * b + k) - tx;
                a = (cur[at >> 3] >> (7 - (at & 7))) & 1;
            }
            unsigned cx;
            if constexpr (kTwoLine) {
                cx = kAt == AtNone ? ((h2 >> 10) & 0x3f0) | ((h1 >> 9) & 0x00f)
                                   : ((h2 >> 10) & 0x3e0) | (a << 4) | ((h1 >> 9) & 0x00f);
            } else {
                cx = kAt == AtNone
                         ? ((h3 >> 8) & 0x380) | ((h2 >> 12) & 0x07c) | ((h1 >> 9) & 0x003)
                         : ((h3 >> 8) & 0x380) | ((h2 >> 12) & 0x078) | (a << 2) |
                               ((h1 >> 9) & 0x003);
            }
            code(cx, static_cast<unsigned>(h1 >> 8) & 1);
        }
    }
    q.r.a = a;
    e.r = q.r;
}

// Agreement counts of each candidate template pixel with the coded pixel, over the columns
// the offset choice looks at; inlined twice, with the popcount instruction and without.
[[gnu::always_inline]] inline void countAgreements(PlaneEncoder &e, const uint8_t *cur, const uint8_t *prev)
{
    const uint64_t lo = e.maxTx;
    const uint64_t hi = e.width >= 2 ? e.width - 2 : 0;
    if (hi <= lo)
        return;
    const unsigned first = (e.options & JBF_OPTION_LRLTWO) ? 5 : 3;
    for (uint64_t j = lo; j < hi; j += 64) {
        const uint64_t n = std::min<uint64_t>(64, hi - j);
        const uint64_t mask = n == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> n);
        const uint64_t w = bitsAt(cur, int64_t(j));
        e.c[0] += std::popcount(~(w ^ bitsAt(prev, int64_t(j) + 2)) & mask);
        for (unsigned t = first; t <= e.maxTx; ++t)
            e.c[t] += std::popcount(~(w ^ bitsAt(cur, int64_t(j) - t)) & mask);
    }
    e.cAll += hi - lo;
}

#if defined(__x86_64__)
__attribute__((target("popcnt"))) void countAgreementsPopcnt(PlaneEncoder &e, const uint8_t *cur,
                                                             const uint8_t *prev)
{
    countAgreements(e, cur, prev);
}
#endif

void gatherStatistics(PlaneEncoder &e, const uint8_t *cur, const uint8_t *prev)
{
#if defined(__x86_64__)
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    if (popcnt)
        return countAgreementsPopcnt(e, cur, prev);
#endif
    countAgreements(e, cur, prev);
}

void chooseTx(PlaneEncoder &e)
{
    uint64_t cmin = 0xffffffffu, cmax = 0;
    unsigned tmax = 0;
    for (unsigned t = (e.options & JBF_OPTION_LRLTWO) ? 5 : 3; t <= e.maxTx; ++t) {
        cmax = std::max(cmax, e.c[t]);
        cmin = std::min(cmin, e.c[t]);
        if (e.c[t] > e.c[tmax])
            tmax = t;
    }
    const uint64_t clmin = std::min(e.c[0], cmin);
    const uint64_t clmax = std::max(e.c[0], cmax);
    const uint64_t all = e.cAll, atTx = e.c[e.tx];
    // Unsigned throughout: the differences wrap exactly as the reference coder's do.
    const bool move = all - cmax < (all >> 3) && cmax - atTx > all - cmax &&
                      cmax - atTx > (all >> 4) && cmax - (all - atTx) > all - cmax &&
                      cmax - (all - atTx) > (all >> 4) && cmax - cmin > (all >> 2) &&
                      (e.tx || clmax - clmin > (all >> 3));
    e.newTx = move ? static_cast<int32_t>(tmax) : e.tx;
}

void putBytes(PlaneEncoder &e, const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        e.out(e.user, bytes[i]);
}

void putWord(uint8_t *at, uint32_t v)
{
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}

} // namespace

void planeEncoderInit(PlaneEncoder &e, uint32_t width, uint32_t lines, uint32_t stripe,
                      int32_t options, JBFOUTPUTPROC out, void *user)
{
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    e.width = width;
    e.lines = lines;
    e.stripe = stripe;
    e.options = options;
    e.maxTx = 127;
    e.newTx = -1;
    for (auto &word : e.st)
        word = kNext.initial;
    e.out = out;
    e.user = user;
}

void planeEncoderLine(PlaneEncoder &e, const uint8_t *cur, const uint8_t *prev,
                      const uint8_t *prevprev)
{
    if (e.y >= e.lines)
        return;
    if (e.y == 0) {
        uint8_t header[20] = {0, 0, 1, 0};
        putWord(header + 4, e.width);
        putWord(header + 8, e.lines);
        putWord(header + 12, e.stripe);
        header[16] = static_cast<uint8_t>(e.maxTx);
        header[19] = static_cast<uint8_t>(e.options & (JBF_OPTION_LRLTWO | JBF_OPTION_TPBON));
        putBytes(e, header, sizeof header);
    }
    if (e.inStripe == 0) {
        if (e.newTx != -1 && e.newTx != e.tx) {
            e.tx = e.newTx;
            const uint8_t move[8] = {kEsc, kAtmove, 0, 0, 0, 0, uint8_t(e.tx), 0};
            putBytes(e, move, sizeof move);
        }
        if (e.maxTx == 0) {
            e.newTx = 0;
        } else {
            e.cAll = 0;
            std::memset(e.c, 0, sizeof e.c);
            e.newTx = -1;
        }
        Coder q = coderOf(e);
        q.start();
        e.r = q.r;
    }

    const bool twoLine = e.options & JBF_OPTION_LRLTWO;
    const size_t bytes = (size_t(e.width) + 7) / 8;
    bool typical = false;
    if (e.options & JBF_OPTION_TPBON) {
        typical = std::memcmp(cur, prev, bytes) == 0;
        Coder q = coderOf(e);
        q.encode(twoLine ? kTpb2Cx : kTpb3Cx, typical == bool(e.ltpOld));
        e.r = q.r;
        e.ltpOld = typical;
    }
    if (!typical) {
        const AtReach reach = e.tx == 0 ? AtNone : (e.tx <= 55 ? AtRegister : AtBytes);
        if (twoLine) {
            if (reach == AtNone)
                codeLine<true, AtNone>(e, cur, prev, prevprev);
            else if (reach == AtRegister)
                codeLine<true, AtRegister>(e, cur, prev, prevprev);
            else
                codeLine<true, AtBytes>(e, cur, prev, prevprev);
        } else {
            if (reach == AtNone)
                codeLine<false, AtNone>(e, cur, prev, prevprev);
            else if (reach == AtRegister)
                codeLine<false, AtRegister>(e, cur, prev, prevprev);
            else
                codeLine<false, AtBytes>(e, cur, prev, prevprev);
        }
        if (e.newTx == -1)
            gatherStatistics(e, cur, prev);
    }

    ++e.inStripe;
    ++e.y;
    if (e.inStripe == e.stripe || e.y == e.lines) {
        Coder q = coderOf(e);
        q.flush();
        e.r = q.r;
        const uint8_t end[2] = {kEsc, kSdnorm};
        putBytes(e, end, sizeof end);
        e.inStripe = 0;
    }
    if (e.newTx == -1 && e.cAll > 2048)
        chooseTx(e);
}

} // namespace jbf
