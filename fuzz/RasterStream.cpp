// CUPS raster streams made from fuzz input.
#include "RasterStream.h"

#include <cups/raster.h>

#include <cstring>

namespace velmora::fuzz {

namespace {

// Mostly the first (consistent) value, often another the filters meet, now and then any word:
// the page loops need whole pages, the checks must hold for every value.
uint32_t pick(FuzzedDataProvider& in, std::initializer_list<uint32_t> usual) {
    const uint8_t which = in.ConsumeIntegral<uint8_t>();
    if (which < 160)
        return *usual.begin();
    if (which < 240) {
        auto it = usual.begin();
        std::advance(it, which % usual.size());
        return *it;
    }
    return in.ConsumeIntegral<uint32_t>();
}

template <typename Field>
void setWord(Field& field, uint32_t value) {
    static_assert(sizeof(Field) == sizeof value);
    std::memcpy(&field, &value, sizeof value);
}

} // namespace

std::string rasterStream(FuzzedDataProvider& in) {
    // The sync word in host order, as cupsRasterOpen writes it (bytes the other way round
    // would ask for the byte-swapped stream).
    const uint32_t sync = CUPS_RASTER_SYNC;
    std::string out(reinterpret_cast<const char*>(&sync), sizeof sync);
    const int pages = in.ConsumeIntegralInRange<int>(1, 3);
    for (int p = 0; p < pages && in.remaining_bytes() > 0; ++p) {
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        const bool colour = in.ConsumeBool();
        // Small pages: the page loops are the same for every size, and a small page keeps the
        // runs fast enough for millions of them.
        h.cupsWidth = in.ConsumeIntegralInRange<uint32_t>(0, 640);
        h.cupsHeight = in.ConsumeIntegralInRange<uint32_t>(0, 12);
        h.cupsBitsPerColor = pick(in, {8, 8, 8, 1, 16});
        h.cupsBitsPerPixel = pick(in, {colour ? 24u : 8u, colour ? 24u : 8u, 8, 24, 32});
        h.cupsBytesPerLine = pick(in, {h.cupsWidth * (h.cupsBitsPerPixel / 8), h.cupsWidth * 3, h.cupsWidth});
        setWord(h.cupsColorSpace, pick(in, {colour ? CUPS_CSPACE_RGB : CUPS_CSPACE_W, CUPS_CSPACE_SRGB,
                                            CUPS_CSPACE_SW, CUPS_CSPACE_CMYK}));
        setWord(h.cupsColorOrder, pick(in, {CUPS_ORDER_CHUNKED, CUPS_ORDER_CHUNKED, CUPS_ORDER_BANDED}));
        const uint32_t x = pick(in, {300, 600, 300, 203, 406, 1200, 0});
        h.HWResolution[0] = x;
        h.HWResolution[1] = pick(in, {x, 196, 392, 98, 600});
        const uint32_t width = pick(in, {72, 123, 72, 123, 595, 612, 420, 842});
        h.PageSize[0] = width;
        h.PageSize[1] = pick(in, {842, 792, 72, 1008, 595});
        h.NumCopies = in.ConsumeIntegralInRange<uint32_t>(0, 3);
        setWord(h.Collate, pick(in, {0, 1}));
        setWord(h.Duplex, pick(in, {0, 1}));
        setWord(h.Tumble, pick(in, {0, 1}));
        h.cupsMediaType = pick(in, {0, 4, 10, 11, 12, 13, 14});
        out.append(reinterpret_cast<const char*>(&h), sizeof h);
        // The pixels repeat a pattern from the input, so short inputs make whole pages; now and
        // then the page is cut short instead.
        const bool cut = in.ConsumeIntegral<uint8_t>() < 16;
        std::string pattern = in.ConsumeBytesAsString(std::min<size_t>(in.remaining_bytes(), 96));
        if (pattern.empty())
            pattern = "\xff";
        const uint64_t want = std::min<uint64_t>(uint64_t(h.cupsBytesPerLine) * h.cupsHeight, 1u << 22);
        const uint64_t bytes = cut ? want / 2 : want;
        const size_t start = out.size(), total = static_cast<size_t>(bytes);
        out.resize(start + total);
        char* page = out.data() + start;
        size_t done = std::min(pattern.size(), total);
        std::memcpy(page, pattern.data(), done);
        for (; done < total; done *= 2)
            std::memcpy(page + done, page, std::min(done, total - done));
    }
    return out;
}

std::string pickOptions(FuzzedDataProvider& in, std::initializer_list<const char*> choices) {
    std::string options;
    uint32_t mask = in.ConsumeIntegral<uint32_t>();
    for (const char* choice : choices) {
        if (mask & 1u) {
            if (!options.empty())
                options += ' ';
            options += choice;
        }
        mask >>= 1;
    }
    return options;
}

} // namespace velmora::fuzz
