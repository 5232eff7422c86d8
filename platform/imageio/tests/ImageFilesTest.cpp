// TIFF, multi-page TIFF, JPEG, BMP and PNG files: written, read back and checked by the
// reference tools.
#include "ImageReaders.h"

#include "imageio/Bitmap.h"
#include "imageio/ImageFiles.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace velmora::imageio {
namespace {

using testing::decodeJpeg;
using testing::decodePng;
using testing::readBytes;
using testing::readTiffPages;

// A picture whose every row differs, with an odd width so that the last byte of a 1-bit row
// is only partly used.
std::unique_ptr<Bitmap> pattern(PixelLayout layout, uint32_t width = 37, uint32_t height = 23) {
    // Byte i of row y is i * 7 + y * 13 modulo 256: row 0 starts 0, 7, 14 and row 1 starts 13, 20,
    // 27. A shifted or swapped row therefore shows up in a comparison.
    auto b = Bitmap::create(width, height, layout);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < b->rowBytes(); ++i)
            b->row(y)[i] = uint8_t(i * 7 + y * 13);
    // Width 37 uses 37 % 8 = 5 bits of the last byte, and 0xFF << 3 cut to a byte is 0xF8, which
    // keeps the top five. Tests compare whole bytes, so the padding bits need a known value.
    if (layout == PixelLayout::BlackAndWhite && width % 8) // the unused bits stay clear
        for (uint32_t y = 0; y < height; ++y)
            b->row(y)[b->rowBytes() - 1] &= uint8_t(0xFF << (8 - width % 8));
    return b;
}

// A smooth picture, for lossy formats.
std::unique_ptr<Bitmap> gradient(PixelLayout layout, uint32_t width = 64, uint32_t height = 48) {
    // With the default size the largest sample is 63 * 2 + 47 + 2 * 20 = 213, so nothing wraps
    // round to 0 and makes a hard edge. Each sample is written as one byte, so the layout must
    // have 8-bit samples.
    auto b = Bitmap::create(width, height, layout);
    const int spp = b->samplesPerPixel();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < spp; ++c)
                b->row(y)[x * spp + c] = uint8_t(x * 2 + y + c * 20);
    return b;
}

// Joins the used bytes of the rows and drops the alignment padding between them, which gives the
// same packing as the pixels of a decoded image.
std::vector<uint8_t> tight(const Bitmap& b) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < b.height(); ++y)
        out.insert(out.end(), b.row(y), b.row(y) + b.rowBytes());
    return out;
}

// Takes a leading dot in the name as the sign of a leftover temporary file. Subfolders are not
// searched.
bool noTemporaryFiles(const std::filesystem::path& folder) {
    for (auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with("."))
            return false;
    return true;
}

// Any layout other than the first two is reported as "rgb", the 16-bit ones included.
const char* layoutName(PixelLayout l) {
    return l == PixelLayout::BlackAndWhite ? "bw" : l == PixelLayout::Gray ? "gray" : "rgb";
}

struct TiffCase {
    PixelLayout layout;
    TiffCompression compression;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of TiffCase. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const TiffCase& c, std::ostream* os) {
    *os << layoutName(c.layout) << "/" << int(c.compression);
}

// Holds no state; it only gives the tests access to the layout and compression of the current
// case.
class TiffRoundTrip : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffRoundTrip, PixelsTagsAndResolutionSurvive) {
    velmora::testing::TempDir dir;
    auto image = pattern(GetParam().layout);
    const auto path = dir / "page.tiff";
    std::string error;
    // The two resolutions differ so that swapped axes would be noticed.
    ASSERT_TRUE(writeTiff(*image, path, GetParam().compression, {300, 150}, &error)) << error;
    auto pages = readTiffPages(path);
    ASSERT_EQ(pages.size(), 1u);
    const auto& p = pages[0];
    EXPECT_EQ(p.width, image->width());
    EXPECT_EQ(p.height, image->height());
    EXPECT_EQ(p.bitsPerSample, image->bitsPerSample());
    EXPECT_EQ(p.samplesPerPixel, image->samplesPerPixel());
    // The enum values must equal the numbers of the TIFF compression tag, because the writer casts
    // them straight into it.
    EXPECT_EQ(p.compression, int(GetParam().compression));
    EXPECT_EQ(p.photometric, GetParam().layout == PixelLayout::Rgb ? 2 : 1); // RGB / MinIsBlack
    EXPECT_DOUBLE_EQ(p.xResolution, 300);
    EXPECT_DOUBLE_EQ(p.yResolution, 150);
    EXPECT_EQ(p.pixels, tight(*image));
    bool ok = false;
    // A second opinion from outside the test's own reader: the tool must accept the file too.
    testing::runTool({"tiffinfo", path.string()}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(noTemporaryFiles(dir.path()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions, which must be exactly read
    // and write for the owner and read for the others.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffRoundTrip,
    ::testing::Values(TiffCase{PixelLayout::BlackAndWhite, TiffCompression::Lzw},
                      TiffCase{PixelLayout::BlackAndWhite, TiffCompression::PackBits},
                      TiffCase{PixelLayout::BlackAndWhite, TiffCompression::None},
                      TiffCase{PixelLayout::Gray, TiffCompression::Lzw},
                      TiffCase{PixelLayout::Gray, TiffCompression::PackBits},
                      TiffCase{PixelLayout::Rgb, TiffCompression::Lzw},
                      TiffCase{PixelLayout::Rgb, TiffCompression::PackBits},
                      TiffCase{PixelLayout::Rgb, TiffCompression::None}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here and needs unique names, so
        // the slash of PrintTo cannot be used. Gray with PackBits becomes "gray_32773".
        return std::string(layoutName(info.param.layout)) + "_" +
               std::to_string(int(info.param.compression));
    });

TEST(MultiPageTiff, PagesAppendInOrderAndEarlierPagesAreCarriedOverUnchanged) {
    velmora::testing::TempDir dir;
    const auto path = dir / "merged.tiff";
    // The three pages differ in layout, size, compression and resolution, so a value carried over
    // from one page to the next would be caught. The last is 9 pixels wide, which takes two bytes
    // a row with one bit used in the second.
    auto first = pattern(PixelLayout::Rgb);
    auto second = pattern(PixelLayout::Gray, 50, 10);
    auto third = pattern(PixelLayout::BlackAndWhite, 9, 4);
    // The file does not exist yet, so this append takes the path that creates a new one.
    ASSERT_TRUE(appendTiffPage(path, *first, TiffCompression::Lzw, {300, 300}));
    // Taken while the file has a single page, to be compared with the same page after two more
    // appends.
    const auto firstStrips = testing::rawTiffStrips(path, 0);
    ASSERT_TRUE(appendTiffPage(path, *second, TiffCompression::PackBits, {200, 200}));
    std::string error;
    ASSERT_TRUE(appendTiffPage(path, *third, TiffCompression::None, {600, 600}, &error)) << error;

    auto pages = readTiffPages(path);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].pixels, tight(*first));
    EXPECT_EQ(pages[1].pixels, tight(*second));
    EXPECT_EQ(pages[2].pixels, tight(*third));
    // 32773 is the TIFF tag value for PackBits.
    EXPECT_EQ(pages[1].compression, 32773);
    EXPECT_DOUBLE_EQ(pages[2].xResolution, 600);
    // Equal pixels would not reveal a page that was decoded and compressed again; equal strip
    // bytes show that the stored data was copied.
    EXPECT_EQ(testing::rawTiffStrips(path, 0), firstStrips);
    bool ok = false;
    const std::string info = testing::runTool({"tiffinfo", path.string()}, &ok);
    EXPECT_TRUE(ok) << info;
    EXPECT_TRUE(noTemporaryFiles(dir.path()));
}

TEST(MultiPageTiff, AFileThatIsNoTiffIsLeftAsItWas) {
    velmora::testing::TempDir dir;
    // The append copies this text into its output file, where libtiff finds no TIFF header and
    // refuses to open it. The commit is then not reached, so the original stays in place.
    const auto path = dir.write("merged.tiff", "not a picture");
    std::string error;
    EXPECT_FALSE(appendTiffPage(path, *pattern(PixelLayout::Gray), TiffCompression::Lzw, {300, 300},
                                &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(velmora::testing::readFile(path), "not a picture");
    EXPECT_TRUE(noTemporaryFiles(dir.path()));
}

TEST(ImageFiles, AFolderThatCannotBeWrittenFailsWithAReasonAndLeavesNothing) {
    velmora::testing::TempDir dir;
    auto image = pattern(PixelLayout::Rgb);
    // The parent folder is absent, so each writer has to fail on opening its output.
    const auto missing = dir / "no-such-folder" / "x";
    std::string error;
    EXPECT_FALSE(writeTiff(*image, missing, TiffCompression::Lzw, {}, &error));
    // The message must name the path, not just say that something failed.
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
    // Cleared between the writers so that the text from one failure cannot satisfy the check of
    // the next.
    error.clear();
    EXPECT_FALSE(writeJpeg(*image, missing, 0.5f, {}, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(writeBmp(*image, missing, {}, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(writePng(*image, missing, {}, &error));
    EXPECT_FALSE(error.empty());
    // Checks more than the absence of temporary files: the missing folder must not have been
    // created either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Jpeg, DensityQualityAndDecodedPixels) {
    velmora::testing::TempDir dir;
    auto image = gradient(PixelLayout::Rgb);
    std::vector<uint8_t> low, high;
    ASSERT_TRUE(encodeJpeg(*image, 0.4f, {300, 200}, low));
    ASSERT_TRUE(encodeJpeg(*image, 0.95f, {300, 200}, high));
    // Shows that the quality argument reaches the encoder: the same picture must take fewer bytes
    // at 0.4 than at 0.95.
    EXPECT_LT(low.size(), high.size());
    auto d = decodeJpeg(high);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, image->width());
    EXPECT_EQ(d->height, image->height());
    EXPECT_EQ(d->samplesPerPixel, 3);
    EXPECT_EQ(d->xResolution, 300);
    EXPECT_EQ(d->yResolution, 200);
    // JPEG is lossy, so the test bounds the largest error of any single sample instead of asking
    // for equal bytes. This relies on the smooth gradient and the high quality setting.
    const auto want = tight(*image);
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(int(want[i]) - int(d->pixels[i])));
    EXPECT_LE(worst, 24);

    const auto path = dir / "page.jpeg";
    ASSERT_TRUE(writeJpeg(*image, path, 0.5f, {300, 300}));
    bool ok = false;
    // djpeg has to decode the whole file to write its output, so success covers more than the
    // header.
    testing::runTool({"djpeg", "-outfile", (dir / "page.ppm").string(), path.string()}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(testing::runTool({"file", "-b", path.string()}).find("JPEG image data"), std::string::npos);
}

TEST(Jpeg, BlackAndWhiteBecomesGrayAndQualityOutsideItsRangeIsClamped) {
    // 64 pixels are 8 bytes a row, so the first four bytes cover x = 0 to 31. The edge at x = 32
    // falls between two 8 by 8 JPEG blocks, so each block has one flat colour and survives even
    // the lowest quality.
    auto image = pattern(PixelLayout::BlackAndWhite, 64, 8);
    for (uint32_t y = 0; y < 8; ++y)
        for (size_t i = 0; i < image->rowBytes(); ++i)
            image->row(y)[i] = i < 4 ? 0x00 : 0xFF; // left half black, right half white
    // NaN is listed because its comparisons are all false, which lets it slip through a clamp
    // built only from less-than and greater-than tests.
    for (float q : {-1.0f, 0.0f, 2.0f, std::nanf("")}) {
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(encodeJpeg(*image, q, {300, 300}, jpeg)) << q;
        auto d = decodeJpeg(jpeg);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->samplesPerPixel, 1);
        // Index 2 lies in the black half of the first row and index 60 in the white half. The
        // limits leave a quarter of the range for loss.
        EXPECT_LT(d->pixels[8 * 0 + 2], 64) << q;
        EXPECT_GT(d->pixels[60], 192) << q;
    }
}

TEST(Bmp, HeaderRowsBottomUpAndBgrOrder) {
    // The bits are per pixel, and the colours are the palette entries expected in the file; 24-bit
    // pixels need no palette.
    struct Case {
        PixelLayout layout;
        uint16_t bits;
        uint32_t colours;
    };
    for (Case c : {Case{PixelLayout::BlackAndWhite, 1, 2}, Case{PixelLayout::Gray, 8, 256},
                   Case{PixelLayout::Rgb, 24, 0}}) {
        SCOPED_TRACE(layoutName(c.layout));
        auto image = pattern(c.layout, 5, 3);
        std::vector<uint8_t> bmp;
        ASSERT_TRUE(encodeBmp(*image, {300, 600}, bmp));
        // Header fields are little-endian and not all aligned, so they are put together byte by
        // byte.
        auto u32 = [&](size_t at) {
            return uint32_t(bmp[at]) | uint32_t(bmp[at + 1]) << 8 | uint32_t(bmp[at + 2]) << 16 |
                   uint32_t(bmp[at + 3]) << 24;
        };
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(u32(2), bmp.size());
        EXPECT_EQ(u32(18), 5u);
        // A positive height marks rows stored from the bottom up.
        EXPECT_EQ(u32(22), 3u);
        EXPECT_EQ(bmp[28], c.bits);
        EXPECT_EQ(u32(38), 11811u); // 300 dpi in pixels per metre
        EXPECT_EQ(u32(42), 23622u);
        EXPECT_EQ(u32(46), c.colours);
        const uint32_t offset = u32(10);
        // The headers take 14 + 40 = 54 bytes and each palette entry 4, so the pixels start at 62,
        // 1078 and 54 for the three cases.
        EXPECT_EQ(offset, 54 + 4 * c.colours);
        // Rows are padded to four bytes. Five pixels give strides of 4, 8 and 16 for 1, 8 and 24
        // bits.
        const size_t stride = (5 * c.bits + 31) / 32 * 4;
        EXPECT_EQ(bmp.size(), offset + stride * 3);
        // The file's first row is the image's last.
        const uint8_t* last = image->row(2);
        const uint8_t* stored = bmp.data() + offset;
        // Colour pixels are stored blue first, so the outer two samples trade places.
        if (c.layout == PixelLayout::Rgb) {
            EXPECT_EQ(stored[0], last[2]);
            EXPECT_EQ(stored[2], last[0]);
        } else {
            EXPECT_EQ(stored[0], last[0]);
        }
    }
    velmora::testing::TempDir dir;
    const auto path = dir / "page.bmp";
    ASSERT_TRUE(writeBmp(*pattern(PixelLayout::Rgb), path, {300, 300}));
    EXPECT_NE(testing::runTool({"file", "-b", path.string()}).find("PC bitmap"), std::string::npos);
}

TEST(Png, LosslessRoundTripWithPhysicalSize) {
    for (auto layout : {PixelLayout::BlackAndWhite, PixelLayout::Gray, PixelLayout::Rgb}) {
        SCOPED_TRACE(layoutName(layout));
        auto image = pattern(layout);
        std::vector<uint8_t> png;
        ASSERT_TRUE(encodePng(*image, {300, 300}, png));
        auto d = decodePng(png);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->bitsPerSample, image->bitsPerSample());
        EXPECT_EQ(d->pixels, tight(*image));
        // PNG keeps whole pixels per metre: 300 dpi is stored as 11811, which reads back as
        // 299.9994.
        EXPECT_NEAR(d->xResolution, 300, 0.1);
    }
}

TEST(Bitmap, SizesAndLayoutsFromOutsideAreChecked) {
    struct Case {
        const char* name;
        // Wide enough to hand over sizes that do not fit 32 bits; 2^33 narrowed to 32 bits would
        // turn into 0.
        int64_t w, h;
        int bps, spp;
    };
    for (Case c : {Case{"zero width", 0, 10, 8, 3}, Case{"negative height", 10, -1, 8, 1},
                   Case{"12-bit samples", 10, 10, 12, 3}, Case{"two samples", 10, 10, 8, 2},
                   Case{"beyond 32 bits", int64_t(1) << 33, 10, 8, 1},
                   Case{"beyond memory", 0x7FFFFFFF, 0x7FFFFFFF, 8, 3}}) {
        std::string error;
        // Each refusal must give both a null result and a reason. The "beyond memory" case asks
        // for about 1.4e19 bytes, more than a signed 64-bit count can hold.
        EXPECT_EQ(Bitmap::create(c.w, c.h, c.bps, c.spp, &error), nullptr) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    auto b = Bitmap::create(int64_t(37), 2, 1, 1);
    ASSERT_TRUE(b);
    // 37 one-bit pixels need five bytes, while the distance between rows is rounded up to a
    // multiple of 16.
    EXPECT_EQ(b->rowBytes(), 5u);
    EXPECT_EQ(b->bytesPerRow() % 16, 0u);
    EXPECT_EQ(b->layout(), PixelLayout::BlackAndWhite);
    // 16-bit samples: two bytes each.
    auto wide = Bitmap::create(int64_t(5), 2, 16, 3);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->layout(), PixelLayout::Rgb16);
    // Five pixels of three samples at two bytes each make 30.
    EXPECT_EQ(wide->rowBytes(), 30u);
    EXPECT_EQ(wide->bitsPerSample(), 16);
    EXPECT_EQ(Bitmap::create(int64_t(5), 2, 16, 1)->layout(), PixelLayout::Gray16);
}

} // namespace
} // namespace velmora::imageio
