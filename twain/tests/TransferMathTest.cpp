// The transfer arithmetic: row sizes and padding, layout units, the native picture with its
// reduction, the edge erase and the scan start's bounds.
#include "SourceFixture.h"

#include "twain/TransferMath.h"

#include "scanner/LLDOperator.h"

#include "TwainHost.h"

#include "twaindsm/Fix32.h"
#include "twaindsm/Handles.h"
#include "twaindsm/NativePicture.h"

#include <cstring>
#include <random>

using namespace twaintest;
using namespace velmora::twain;

// Pins down the numbers a scanned page goes through on its way to the host, mostly by comparing
// results with values worked out by hand and otherwise with a second, slower or older route to the
// same bytes. Pure functions get tables of cases whose name is printed when a row fails. Native
// pictures are built from small synthetic pages, read back through the header's offsets and then
// disposed of by the test. The edge erase works on a row buffer in place and takes its state from
// two places: the page's size, resolution and depth in the dialog object, and the bands in the
// static settings record. Both must be set before a row is erased.
TEST(TransferMath, RowSizes) {
    struct {
        const char* name;
        TW_UINT32 width;
        int bits;
        bool pad;
        // For one-bit rows lineSize counts a whole byte per pixel, rounded up to a multiple of
        // four: 2481 pixels need 311 packed bytes (312 padded), yet lineSize is 2484. Padding
        // leaves 24-bit rows alone, so bytesPerRow stays 7443 while lineSize is 7444.
        TW_UINT32 unpadded, bytesPerRow, lineSize;
    } rows[] = {
        {"Gray2480", 2480, 8, false, 2480, 2480, 2480},
        {"Gray2481Padded", 2481, 8, true, 2481, 2484, 2484},
        {"Gray2481", 2481, 8, false, 2481, 2481, 2484},
        {"Bits2481", 2481, 1, false, 311, 311, 2484},
        {"Bits2481Padded", 2481, 1, true, 311, 312, 2484},
        {"Colour2481NeverPadded", 2481, 24, true, 7443, 7443, 7444},
        {"OnePixelBits", 1, 1, false, 1, 1, 4},
    };
    for (auto r : rows) {
        RowSizes s = rowSizes(r.width, r.bits, r.pad);
        EXPECT_EQ(s.unpadded, r.unpadded) << r.name;
        EXPECT_EQ(s.bytesPerRow, r.bytesPerRow) << r.name;
        EXPECT_EQ(s.lineSize, r.lineSize) << r.name;
    }
    // 131071 bytes hold 52 rows of a 300 dpi gray A4 row.
    EXPECT_EQ(131071u / rowSizes(2480, 8, false).bytesPerRow, 52u);
}

TEST(TransferMath, LayoutUnits) {
    auto frame = [](float l, float t, float r, float b) {
        return TW_FRAME{floatToFix32(l), floatToFix32(t), floatToFix32(r), floatToFix32(b)};
    };
    struct {
        const char* name;
        TW_FRAME frame;
        TW_UINT32 units;
        bool feeder;
        // Expected edges in inches. 25.4 cm by 50.8 cm is 10 by 20 inches, cut to the 8.5 by 11.69
        // glass; with the feeder, 35.56 cm stays 14 inches.
        LayoutInches want;
    } rows[] = {
        {"CentimetresClampedToGlass", frame(2.54f, 2.54f, 25.4f, 50.8f), 1, false, {1, 1, 8.5f, 11.69f}},
        {"CentimetresFeederKeeps14", frame(0, 0, 21.59f, 35.56f), 1, true, {0, 0, 8.5f, 14.0f}},
        {"PixelsAt300", frame(300, 300, 600, 900), 5, false, {1, 1, 2, 3}},
        {"NegativeBecomesZero", frame(-1, -2, 4, 5), 0, false, {0, 0, 4, 5}},
        {"OtherUnitsAreInches", frame(1, 1, 2, 2), 3, false, {1, 1, 2, 2}},
    };
    for (auto& r : rows) {
        LayoutInches f = layoutToInches(r.frame, r.units, 300, 300, r.feeder);
        // The tolerance absorbs the fixed-point rounding of the frame, whose fraction has 16 bits,
        // and the division by 2.54.
        EXPECT_NEAR(f.left, r.want.left, 1e-3) << r.name;
        EXPECT_NEAR(f.top, r.want.top, 1e-3) << r.name;
        EXPECT_NEAR(f.right, r.want.right, 1e-3) << r.name;
        EXPECT_NEAR(f.bottom, r.want.bottom, 1e-3) << r.name;
    }
}

// At 600 dpi the 60 x 40 page is halved to 30 x 20 pixels, but the frame still comes from the
// unreduced page: 60 * 72 / 600 = 7.2 gives 7 and 40 * 72 / 600 = 4.8 gives 5.
TEST(NativePicture, ColourAbove300DpiIsReducedInAFrameOfThePageSize) {
    const int W = 60, H = 40;
    std::vector<uint8_t> page(3 * W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Each pixel carries its own column and row, so a byte read from the picture tells
            // which source pixel was sampled.
            page[3 * (y * W + x)] = static_cast<uint8_t>(x);
            page[3 * (y * W + x) + 1] = static_cast<uint8_t>(y);
            page[3 * (y * W + x) + 2] = 7;
        }
    Handle h = makeNativePicture(page, W, H, 24, 600, 600, false);
    ASSERT_NE(h, nullptr);
    const auto* hdr = HandleBlock<TW_PICTUREHEADER>(h);
    EXPECT_EQ(hdr->Magic, TW_PICTURE_MAGIC);
    EXPECT_EQ(hdr->Depth, 32);
    EXPECT_EQ(hdr->Width, 30);
    EXPECT_EQ(hdr->Height, 20);
    EXPECT_EQ(hdr->FrameRight, static_cast<TW_INT16>(W * 72 / 600.0 + 0.5));
    EXPECT_EQ(hdr->FrameBottom, static_cast<TW_INT16>(H * 72 / 600.0 + 0.5));
    EXPECT_EQ(hdr->HRes.Whole, 300);
    EXPECT_EQ(hdr->ColorCount, 0u);
    const uint8_t* px = reinterpret_cast<const uint8_t*>(hdr) + hdr->PixelOffset;
    // Rows are stepped by RowBytes and pixels by four bytes, the first of which is the zero filler
    // before red, green and blue.
    const uint8_t* p = px + hdr->RowBytes * 5 + 4 * 7; // row 5, column 7 <- source row 10, column 14
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 14);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3], 7);
    // The last row must end inside the block; otherwise the header would describe pixels beyond
    // the handle's memory.
    EXPECT_GE(static_cast<size_t>(GetHandleSize(h)), hdr->PixelOffset + static_cast<size_t>(hdr->RowBytes) * hdr->Height);
    DisposeHandle(h);
}

// The word-at-a-time widening in the source and packing in the host against byte loops, for
// runs from one pixel (only the plain tail) up, on random pixels.
TEST(NativePicture, FastWideningAndPackingMatchThePlainLoops) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t pixels : {1u, 2u, 3u, 5u, 8u, 17u, 1000u}) {
        std::vector<uint8_t> rgb(3 * pixels);
        for (auto& b : rgb)
            b = static_cast<uint8_t>(random());
        // The 0xAA fill makes a byte that expandToXrgb leaves unwritten show up, above all the
        // filler, which must be 0.
        std::vector<uint8_t> want(4 * pixels), wide(4 * pixels, 0xAA);
        for (size_t i = 0; i < pixels; ++i) {
            want[4 * i] = 0;
            std::memcpy(&want[4 * i + 1], &rgb[3 * i], 3);
        }
        expandToXrgb(rgb.data(), wide.data(), pixels);
        EXPECT_EQ(wide, want) << pixels;
        // One byte more than the row needs. It is dropped before the comparison, so packXrgbRow
        // may write one byte past the last pixel; a caller must provide that room.
        std::vector<uint8_t> packed(3 * pixels + 1, 0xAA);
        velmora::twainhost::packXrgbRow(wide.data(), packed.data(), pixels);
        packed.pop_back();
        EXPECT_EQ(packed, rgb) << pixels;
    }
}

// A page above the limit is sampled straight into room of the reduced size; the picture holds
// what the in-place reduction of a copy of the page gives.
TEST(NativePicture, ReductionIntoItsOwnRoomMatchesTheInPlaceReduction) {
    std::mt19937 random(11);
    struct {
        int width, height, bits;
        // The two axes are reduced independently: 1200 by 400 dpi against the colour limit of 300
        // is 4 to 1 across but 4 to 3 down.
        float xres, yres;
    } cases[] = {{61, 37, 24, 600, 600}, {45, 29, 24, 1200, 400}, {53, 31, 8, 1200, 1200}, {9, 7, 8, 700, 1000}};
    for (const auto& c : cases) {
        const int bpp = c.bits / 8;
        std::vector<uint8_t> page(static_cast<size_t>(c.width) * c.height * bpp);
        for (auto& b : page)
            b = static_cast<uint8_t>(random());
        std::vector<uint8_t> copy = page;
        int w = c.width, h = c.height;
        // Changes copy, w and h in place, so the loops below run over the reduced size. The limit
        // passed here, 300 dpi for colour and 600 for gray, must agree with the one
        // makeNativePicture applies itself.
        reducePage(copy, w, h, bpp, c.xres, c.yres, c.bits == 24 ? 300.0f : 600.0f);
        Handle picture = makeNativePicture(page, c.width, c.height, c.bits, c.xres, c.yres, false);
        ASSERT_NE(picture, nullptr);
        const auto* hdr = HandleBlock<TW_PICTUREHEADER>(picture);
        ASSERT_EQ(hdr->Width, w);
        ASSERT_EQ(hdr->Height, h);
        const uint8_t* px = reinterpret_cast<const uint8_t*>(hdr) + hdr->PixelOffset;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < bpp; ++k) {
                    // The picture's rows are RowBytes apart and its colour pixels have a leading
                    // filler byte to skip, while the reduced copy is packed without gaps.
                    const uint8_t got = bpp == 3 ? px[hdr->RowBytes * y + 4 * x + 1 + k] : px[hdr->RowBytes * y + x];
                    ASSERT_EQ(got, copy[(static_cast<size_t>(y) * w + x) * bpp + k]) << c.width << " " << x << "," << y;
                }
        DisposeHandle(picture);
    }
}

TEST(NativePicture, GrayKeeps600AndBitsAreInvertedForImageCapture) {
    std::vector<uint8_t> gray(10 * 4, 0x40);
    Handle g = makeNativePicture(gray, 10, 4, 8, 600, 600, false);
    ASSERT_NE(g, nullptr);
    const auto* gh = HandleBlock<TW_PICTUREHEADER>(g);
    EXPECT_EQ(gh->Width, 10);
    EXPECT_EQ(gh->ColorCount, 256u);
    // The colour table starts directly after the header. Its 16-bit entries are the gray level
    // times 257, so 1 becomes 257 and 255 becomes the full 65535.
    const auto* table = reinterpret_cast<const TW_PICTURECOLOR*>(gh + 1);
    EXPECT_EQ(table[255].Red, 65535);
    EXPECT_EQ(table[1].Green, 257);
    DisposeHandle(g);

    std::vector<uint8_t> bits = {0xF0, 0x0F};
    Handle plain = makeNativePicture(bits, 8, 2, 1, 300, 300, false);
    Handle inverted = makeNativePicture(bits, 8, 2, 1, 300, 300, true);
    ASSERT_TRUE(plain && inverted);
    // Reads the first byte of a row, which at 8 one-bit pixels is the whole row.
    auto pixel = [](Handle h, int row) {
        const auto* hdr = HandleBlock<TW_PICTUREHEADER>(h);
        return reinterpret_cast<const uint8_t*>(hdr)[hdr->PixelOffset + hdr->RowBytes * row];
    };
    EXPECT_EQ(pixel(plain, 0), 0xF0);
    EXPECT_EQ(pixel(inverted, 0), 0x0F);
    EXPECT_EQ(pixel(inverted, 1), 0xF0);
    // Entry 0 is black and entry 1 white, so a set bit in the plain picture is a white pixel.
    const auto* th = reinterpret_cast<const TW_PICTURECOLOR*>(HandleBlock<TW_PICTUREHEADER>(plain) + 1);
    EXPECT_EQ(th[0].Red, 0);
    EXPECT_EQ(th[1].Red, 65535);
    DisposeHandle(plain);
    DisposeHandle(inverted);
    // 100 one-bit pixels need 13 bytes a row, 1300 for the page; with only two bytes given, no
    // handle is made.
    EXPECT_EQ(makeNativePicture(bits, 100, 100, 1, 300, 300, false), nullptr); // rows missing
}

namespace {

class EdgeErase : public SourceTest {
protected:
    void setPage(int pixels, int lines, int dpi, int depth) {
        dlg.m_ScanParameter.PixelNum = static_cast<uint16_t>(pixels);
        dlg.m_ScanParameter.LineNum = static_cast<uint16_t>(lines);
        dlg.m_ScanParameter.XResolution = static_cast<uint16_t>(dpi);
        dlg.m_ScanParameter.YResolution = static_cast<uint16_t>(dpi);
        dlg.m_nBitDepth = depth;
    }
    // The record is static and outlives the dialog object, so a test that erases first assigns the
    // whole structure instead of relying on what was there.
    IMAGEOPTIONS& options() { return MainScanSettingDlg::m_MainSettings.imageOptions; }
    MainScanSettingDlg dlg;
};

} // namespace

TEST_F(EdgeErase, TopBottomAndBindingRowsAreWhite) {
    setPage(100, 600, 300, 8);
    // The band is the width in millimetres at the page's resolution, rounded to the nearest pixel:
    // 2 / 25.4 * 300 = 23.6, hence 24.
    options() = IMAGEOPTIONS{0, 0, 0, 1, 0, 1, 2, 2, 2}; // b = 24 pixels at 300 dpi
    // Row numbers count from 1. The buffer starts black and its middle pixel is read, which no
    // left or right band touches here.
    auto erased = [&](int rowNumber) {
        std::vector<uint8_t> row(100, 0);
        dlg.EdgesErase(row.data(), 100, rowNumber);
        return row[50] == 255;
    };
    EXPECT_TRUE(erased(1));
    EXPECT_TRUE(erased(24));
    EXPECT_FALSE(erased(25));
    // The bottom band is the last 24 of 600 rows, so it starts after row 576.
    EXPECT_FALSE(erased(576));
    EXPECT_TRUE(erased(577));
    EXPECT_TRUE(erased(600));
    // Binding: 24 rows from 300 - 12.
    EXPECT_FALSE(erased(288));
    EXPECT_TRUE(erased(289));
    EXPECT_TRUE(erased(312));
    EXPECT_FALSE(erased(313));
}

TEST_F(EdgeErase, LeftRightBitsIncludeTheSpareBits) {
    setPage(100, 50, 300, 1);
    options() = IMAGEOPTIONS{0, 0, 0, 0, 1, 0, 0, 1, 0}; // 1 mm: b = 12
    std::vector<uint8_t> row(13, 0);
    dlg.EdgesErase(row.data(), 13, 10);
    // Bits run from the high end of each byte and white is 1, so the 12 left pixels fill byte 0
    // and the upper half of byte 1.
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[1], 0xF0); // pixels 8..11
    EXPECT_EQ(row[2], 0x00);
    EXPECT_EQ(row[10], 0x00);
    EXPECT_EQ(row[11], 0xFF); // pixels 88..95
    EXPECT_EQ(row[12], 0xFF); // 96..99 and the four spare bits
}

TEST_F(EdgeErase, BandWiderThanThePageWhitensEveryRowAndColourPixelsWhole) {
    setPage(10, 118, 300, 24); // 10 mm long at 300 dpi
    // 20 mm is 236 rows at 300 dpi, twice the page's 118, so the band has to be held within the
    // page.
    options() = IMAGEOPTIONS{0, 0, 0, 1, 1, 0, 20, 1, 0};
    for (int r : {1, 59, 118}) {
        std::vector<uint8_t> row(30, 0);
        dlg.EdgesErase(row.data(), 30, r);
        EXPECT_EQ(row[15], 255) << r;
    }
    options().bEraseTopBottom = 0;
    std::vector<uint8_t> row(30, 0);
    dlg.EdgesErase(row.data(), 30, 5); // 1 mm = 12 pixels: more than the row
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[29], 255);
}

TEST_F(EdgeErase, BandsFollowTheResolutionThePageWasScannedAt) {
    // Scanned at 600 dpi while the record's index says 300: the band is 2 mm at 600 dpi.
    setPage(1000, 1000, 600, 8);
    options() = IMAGEOPTIONS{0, 0, 0, 1, 0, 0, 2, 0, 0};
    std::vector<uint8_t> row(1000, 0);
    dlg.EdgesErase(row.data(), 1000, 47);
    // At 300 dpi the band would end at row 24; row 47 is white only because the scan's 600 dpi is
    // used.
    EXPECT_EQ(row[0], 255); // 47 <= b(2 mm, 600) = 47
    std::fill(row.begin(), row.end(), 0);
    dlg.EdgesErase(row.data(), 1000, 48);
    EXPECT_EQ(row[0], 0);
}

TEST_F(EdgeErase, TurnedRowsSwapTheBands) {
    setPage(100, 200, 300, 8); // turned rows hold L = 200 pixels
    options() = IMAGEOPTIONS{0, 0, 0, 1, 1, 0, 1, 1, 0}; // b = 12
    std::vector<uint8_t> row(200, 0);
    // The last argument says the page is turned: the row number now runs across the page's width,
    // so the left and right bands whiten whole rows.
    dlg.EdgesErase(row.data(), 200, 5, false, false, true); // rows 1..12 are the left edge
    EXPECT_EQ(row[100], 255);
    std::fill(row.begin(), row.end(), 0);
    dlg.EdgesErase(row.data(), 200, 50, false, false, true);
    // In a middle row the top and bottom bands lie at the row's ends: pixels 0..11 and 188..199 of
    // 200.
    EXPECT_EQ(row[11], 255);
    EXPECT_EQ(row[12], 0);
    EXPECT_EQ(row[187], 0);
    EXPECT_EQ(row[188], 255);
}

TEST_F(EdgeErase, AdjustmentRecordOfTheDefaults) {
    ADJUSTPARAMETER p;
    // The fill matches none of the values expected below, so a field SetAdjustParameter does not
    // write fails its check.
    std::memset(&p, 0x55, sizeof p);
    dlg.SetAdjustParameter(p);
    EXPECT_EQ(p.nImageType, 2);
    EXPECT_EQ(p.nThreshold, 127);
    EXPECT_EQ(p.nGamma[0], 100);
    EXPECT_EQ(p.nGammaRGB[2], 100);
    EXPECT_EQ(p.nShadow[1], 0);
    EXPECT_EQ(p.nMin[0], 0);
    EXPECT_EQ(p.nHighlight[2], 255);
    EXPECT_EQ(p.nMaxRGB[0], 255);
    EXPECT_FLOAT_EQ(p.fGamma, 1.0f);
    EXPECT_EQ(p.nCurveType, 4);
    EXPECT_EQ(p.nCurveTypeRGB, 5);
    EXPECT_EQ(p.bSRGB, 1);
}

TEST(TransferMath, TurningInPlaceMatchesTheOperatorsTurn) {
    velmora::scanner::CLLDOperator op;
    for (int bpp : {1, 3}) {
        for (int rotation : {1, 2, 3}) {
            for (auto [w, h] : {std::pair{5, 3}, std::pair{1, 4}, std::pair{6, 6}, std::pair{7, 1}}) {
                std::vector<uint8_t> page(static_cast<size_t>(w) * h * bpp);
                for (size_t i = 0; i < page.size(); ++i)
                    page[i] = static_cast<uint8_t>(i * 7 + 1);
                auto theirs = op.ImageRotation(page, w, h, bpp == 1 ? 1 : 2, rotation);
                ASSERT_TRUE(theirs);
                // rotateInPlace updates the sizes it is given, so copies keep w and h for the
                // checks. Rotations 1 and 2 swap them; 3 leaves them as they are.
                int tw = w, th = h;
                ASSERT_TRUE(rotateInPlace(page, tw, th, bpp, rotation));
                EXPECT_EQ(page, *theirs) << "bpp " << bpp << " rotation " << rotation << " " << w << "x" << h;
                EXPECT_EQ(tw, rotation == 3 ? w : h);
                EXPECT_EQ(th, rotation == 3 ? h : w);
            }
        }
    }
    std::vector<uint8_t> shortPage(5);
    int w = 3, h = 3;
    // A 3 x 3 page needs nine bytes; with five the turn is refused.
    EXPECT_FALSE(rotateInPlace(shortPage, w, h, 1, 1));
}
