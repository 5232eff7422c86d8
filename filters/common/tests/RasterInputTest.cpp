// Raster page header checks.
#include "filtercommon/RasterInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace velmora::filters;

namespace {
// Stores a raw word into an enumeration field, as a hostile stream would.
template <typename Field>
void setWord(Field& field, uint32_t value) {
    // The copy below writes a full word, so a field of another size would be overrun or only
    // partly set.
    static_assert(sizeof(Field) == sizeof value);
    // Copying the bytes avoids converting the number to the enumeration type, which C++ leaves
    // undefined for values outside its range.
    std::memcpy(&field, &value, sizeof value);
}

cups_page_header2_t goodRgb() {
    cups_page_header2_t h;
    // Fields not set below stay 0, so Collate and Duplex hold a valid false.
    std::memset(&h, 0, sizeof h);
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    // A4 at 600 dpi with fractions cut: 595 * 600 / 72 gives 4958 and 842 * 600 / 72 gives 7016.
    h.cupsWidth = 4958;
    h.cupsHeight = 7016;
    h.cupsBytesPerLine = 4958 * 3;
    h.HWResolution[0] = h.HWResolution[1] = 600;
    h.PageSize[0] = 595;
    h.PageSize[1] = 842;
    return h;
}
} // namespace

struct HeaderCase {
    const char* name;
    // Applied to a fresh good header, so whatever is refused comes from this change alone.
    std::function<void(cups_page_header2_t&)> change;
    const char* reasonHas;
};

class BadHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(BadHeader, IsRefusedWithAReason) {
    cups_page_header2_t h = goodRgb();
    GetParam().change(h);
    std::string reason;
    EXPECT_FALSE(validateRasterHeader(h, &reason));
    // Looking for a fragment leaves the wording free, yet shows that the intended rule is named
    // and not just some rule.
    EXPECT_NE(reason.find(GetParam().reasonHas), std::string::npos) << reason;
}

// Some rows break more than one rule: Cmyk keeps the bytes per line of 24-bit pixels, yet the
// reason must name the colour space. HugeWidth sets matching bytes per line (3 * 2^30 still fits
// in 32 bits), so the width limit itself has to catch it.
INSTANTIATE_TEST_SUITE_P(
    All, BadHeader,
    testing::Values(
        HeaderCase{"SixteenBitsPerColour", [](auto& h) { h.cupsBitsPerColor = 16; h.cupsBitsPerPixel = 48; }, "bits per colour"},
        HeaderCase{"OneBitPerColour", [](auto& h) { h.cupsBitsPerColor = 1; }, "bits per colour"},
        HeaderCase{"Cmyk", [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_CMYK; h.cupsBitsPerPixel = 32; }, "colour space"},
        HeaderCase{"Banded", [](auto& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }, "order"},
        HeaderCase{"RgbWithGrayPixels", [](auto& h) { h.cupsBitsPerPixel = 8; }, "bits per pixel"},
        HeaderCase{"ZeroWidth", [](auto& h) { h.cupsWidth = 0; h.cupsBytesPerLine = 0; }, "width"},
        HeaderCase{"HugeWidth", [](auto& h) { h.cupsWidth = 1u << 30; h.cupsBytesPerLine = 3u << 30; }, "width"},
        HeaderCase{"HugeHeight", [](auto& h) { h.cupsHeight = 0x7fffffff; }, "height"},
        HeaderCase{"ZeroResolution", [](auto& h) { h.HWResolution[0] = 0; }, "resolution"},
        HeaderCase{"NoPageSize", [](auto& h) { h.PageSize[0] = 0; }, "page size"},
        HeaderCase{"BytesPerLineShort", [](auto& h) { h.cupsBytesPerLine -= 3; }, "bytes per line"},
        HeaderCase{"BytesPerLineLong", [](auto& h) { h.cupsBytesPerLine = 0xFFFFFFFFu; }, "bytes per line"},
        // Enumerations holding values outside their range are read as words and refused.
        HeaderCase{"ColourOrderOutOfRange", [](auto& h) { setWord(h.cupsColorOrder, 0x80000001u); }, "order"},
        HeaderCase{"ColourSpaceOutOfRange", [](auto& h) { setWord(h.cupsColorSpace, 0xFFFFu); }, "colour space"},
        HeaderCase{"CollateNotABoolean", [](auto& h) { setWord(h.Collate, 2); }, "Collate"},
        HeaderCase{"DuplexNotABoolean", [](auto& h) { setWord(h.Duplex, 0xFFFFFFFFu); }, "Duplex"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(GoodHeader, RgbAndGrayPass) {
    cups_page_header2_t h = goodRgb();
    // The reason pointer is optional; null is passed when only the verdict matters.
    EXPECT_TRUE(validateRasterHeader(h, nullptr));
    h.cupsColorSpace = CUPS_CSPACE_SW;
    h.cupsBitsPerPixel = 8;
    // Gray has one byte per pixel, so the line shrinks from 14874 to 4958 bytes; the old value
    // would no longer match the pixel size.
    h.cupsBytesPerLine = h.cupsWidth;
    EXPECT_TRUE(validateRasterHeader(h, nullptr));
    // Zero height passes although zero width is refused. The fax driver leaves such a page before
    // counting it as sent, so it does not trigger the job header.
    h.cupsHeight = 0;
    EXPECT_TRUE(validateRasterHeader(h, nullptr)) << "a page of no lines is printable (and dropped)";
}
