// Pages streamed a row at a time into TIFF, PNG, JPEG, BMP and PDF: every format, sample count and depth,
// read back through the reference libraries; the pages each format refuses; sources that run
// out; pages added to a multi-page TIFF.
#include "ImageReaders.h"

#include "imageio/ImageFiles.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/resource.h>

namespace velmora::imageio {
namespace {

using testing::decodeJpeg;
using testing::decodePng;
using testing::DecodedImage;
using testing::readBytes;
using testing::readTiffPages;

// Writes made-up pages through writePage and appendTiffPage and compares what the files hold with
// the rows that went in. A test describes a page as a PageFormat, pagePixels fills a buffer for
// it, sourceOf hands that buffer out row by row, and readBack or readTiffPages decodes the result
// for comparison with tightRows. The source only refers to the buffer, so the buffer has to
// outlive the write. Tests of failures look at the error text and at the temporary folder, which
// may hold nothing new afterwards. Two small parsers near the end walk PNG chunks and JPEG markers
// to find the metadata.
const char* typeName(ImageFileType t) {
    switch (t) {
    case ImageFileType::Tiff: return "tiff";
    case ImageFileType::Png: return "png";
    case ImageFileType::Jpeg: return "jpeg";
    case ImageFileType::Bmp: return "bmp";
    case ImageFileType::Pdf: return "pdf";
    }
    return "?";
}

// The bytes one row's samples fill, rounded up: 37 pixels of one 1-bit sample give (37 + 7) / 8 =
// 5, and 37 RGB pixels of 8 bits give 111. This is the row without padding, so it can be less than
// bytesPerRow.
size_t packed(const PageFormat& f) {
    return (size_t(f.width) * f.components * f.bitsPerComponent + 7) / 8;
}

// A page whose rows are packed, with no padding.
PageFormat pageFormat(uint32_t width, uint32_t height, uint32_t components, uint32_t bits = 8) {
    PageFormat f;
    f.width = width;
    f.height = height;
    f.components = components;
    f.bitsPerComponent = bits;
    // Computed last because packed() reads the four fields above. A test that wants padding raises
    // bytesPerRow afterwards.
    f.bytesPerRow = packed(f);
    return f;
}

// The page's rows as the source hands them out (bytesPerRow each). For lossy formats a smooth
// picture (1-bit: stripes 16 pixels wide); else every byte differs from its neighbours.
std::vector<uint8_t> pagePixels(const PageFormat& f, bool smooth) {
    // At a depth with no branch below, such as the 12-bit case, the rows simply stay 0xA5. That is
    // enough for a page that is to be refused.
    std::vector<uint8_t> rows(f.bytesPerRow * f.height, 0xA5); // padding past the row too
    for (uint32_t y = 0; y < f.height; ++y) {
        uint8_t* row = rows.data() + f.bytesPerRow * y;
        if (f.bitsPerComponent == 1) {
            for (size_t i = 0; i < packed(f); ++i)
                row[i] = smooth ? ((i / 2) % 2 ? 0xFF : 0x00) : uint8_t(i * 7 + y * 13);
            // With a width of 37, 5 bits of the last byte are used and the mask is 0xFF << 3, cut
            // to 0xF8. The condition is needed: at a multiple of 8 the shift would be 8, the mask
            // 0, and a full byte of pixels would be wiped.
            if (f.width % 8) // the unused bits stay clear
                row[packed(f) - 1] &= uint8_t(0xFF << (8 - f.width % 8));
        } else if (f.bitsPerComponent == 8) {
            // The smooth values rise by 2 a pixel, 1 a row and 20 a component. On a 37 x 23 page
            // with four components they end at 72 + 22 + 60 = 154, so there is no jump from 255 to
            // 0 there; wider pages do wrap.
            for (uint32_t x = 0; x < f.width; ++x)
                for (uint32_t c = 0; c < f.components; ++c)
                    row[x * f.components + c] =
                        smooth ? uint8_t(x * 2 + y + c * 20) : uint8_t(x * 7 + y * 13 + c * 50);
        } else if (f.bitsPerComponent == 16) {
            // 16-bit pages ignore `smooth`. One pixel to the right adds 1021, about 4 in the high
            // byte, so the high bytes alone still make a gentle picture for the lossy formats. The
            // largest value on a 37 x 23 CMYK page is 36756 + 5654 + 12297 + 1 = 54708, which does
            // not wrap.
            for (uint32_t x = 0; x < f.width; ++x)
                for (uint32_t c = 0; c < f.components; ++c) {
                    const uint16_t v = uint16_t(x * 1021 + y * 257 + c * 4099 + 1);
                    // Copied rather than assigned through a uint16_t pointer, since a row may
                    // start at an odd address: 37 gray 16-bit samples with 3 bytes of padding make
                    // rows of 77 bytes.
                    std::memcpy(row + 2 * (x * f.components + c), &v, 2); // host order
                }
        }
    }
    return rows;
}

// The rows without their padding, as a reader gives them back.
std::vector<uint8_t> tightRows(const PageFormat& f, const std::vector<uint8_t>& rows) {
    // Steps through the buffer by bytesPerRow but takes only packed(f) bytes each time, so padding
    // never reaches a comparison.
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < f.height; ++y)
        out.insert(out.end(), rows.begin() + long(f.bytesPerRow * y),
                   rows.begin() + long(f.bytesPerRow * y + packed(f)));
    return out;
}

// A source over `rows` that gives out at most `limit` rows.
RowSource sourceOf(const std::vector<uint8_t>& rows, size_t bytesPerRow,
                   uint32_t limit = UINT32_MAX) {
    // The row counter lives in the closure, hence `mutable`, and each call to sourceOf starts
    // again at row 0. `rows` is held by reference. The source answers false at the limit or when
    // no whole row is left, and does so again if asked again.
    return [&rows, bytesPerRow, limit, y = uint32_t(0)](uint8_t* row) mutable {
        if (y >= limit || (y + 1) * bytesPerRow > rows.size())
            return false;
        // Copies the padding too, so the receiving buffer must have room for bytesPerRow bytes,
        // not just the packed ones.
        std::memcpy(row, rows.data() + bytesPerRow * y++, bytesPerRow);
        return true;
    };
}

// Decodes a file that should hold a single page, picking the reader by format. Nothing comes back
// if the file cannot be read or does not have the expected form.
std::optional<DecodedImage> readBack(ImageFileType type, const std::filesystem::path& path) {
    if (type == ImageFileType::Tiff) {
        // An unreadable file gives an empty list, so the one test of the count covers both that
        // and surplus pages.
        auto pages = readTiffPages(path);
        if (pages.size() != 1)
            return std::nullopt;
        return pages[0];
    }
    if (type == ImageFileType::Pdf) {
        // The page's image as the PDF holds it: a JPEG, taken out as it is.
        bool ok = false;
        const auto prefix = path.parent_path() / "extracted";
        testing::runTool({"pdfimages", "-j", path.string(), prefix.string()}, &ok);
        // With -j, pdfimages gives the .jpg ending only to images stored as JPEG. An image stored
        // in another way therefore leaves this name missing, and the read fails.
        const auto jpeg = prefix.string() + "-000.jpg";
        if (!ok || !std::filesystem::exists(jpeg))
            return std::nullopt;
        auto d = decodeJpeg(readBytes(jpeg));
        // The extracted file lands beside the page, so it is taken away again to keep the folder
        // as it was.
        std::filesystem::remove(jpeg);
        return d;
    }
    if (type == ImageFileType::Bmp)
        return testing::decodeBmp(readBytes(path));
    return type == ImageFileType::Png ? decodePng(readBytes(path)) : decodeJpeg(readBytes(path));
}

// Counts every entry instead of stopping at the match, so that a leftover temporary file makes it
// false even when the wanted file is there.
bool onlyFile(const std::filesystem::path& folder, const std::string& name) {
    int count = 0;
    bool found = false;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        ++count;
        found = found || e.path().filename() == name;
    }
    return count == 1 && found;
}

// One line of the table further down: the kind of page to write and how the attempt should end.
struct PageCase {
    ImageFileType type;
    uint32_t components, bits;
    const char* refusal; // what a page the format cannot hold fails with; null when it is written
};

// Gives names such as tiff_1x8. GoogleTest wants parameter names to be unique and made of letters,
// digits and underscores, so two table entries may not share format, component count and depth.
std::string caseName(const PageCase& c) {
    return std::string(typeName(c.type)) + "_" + std::to_string(c.components) + "x" +
           std::to_string(c.bits);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in PageCase's namespace;
// without it a failure would show the case as raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << caseName(c); }

class StreamedPage : public ::testing::TestWithParam<PageCase> {};

// Runs one table entry from writing to reading back. The expected pixels start as the source rows
// and are then changed step by step into what the format can hold: padding dropped, 16 bits
// narrowed, PNG byte order, 1-bit spread to gray.
TEST_P(StreamedPage, IsReadBackWithItsSamplesAndResolutionOrRefusedLeavingNothing) {
    const PageCase c = GetParam();
    velmora::testing::TempDir dir;
    // An odd width: a 1-bit row ends part way through a byte.
    PageFormat f = pageFormat(37, 23, c.components, c.bits);
    f.bytesPerRow += 3; // bytes past the row are not stored
    f.resolution = Resolution{300, 150};
    f.orientation = 6;
    const bool lossy = c.type == ImageFileType::Jpeg || c.type == ImageFileType::Pdf;
    // These formats hold 8 bits a sample: a 16-bit page keeps the high byte of each.
    const bool narrowed = c.bits == 16 && c.type != ImageFileType::Tiff && c.type != ImageFileType::Png;
    const auto rows = pagePixels(f, lossy);
    const auto path = dir / "page";
    std::string error;
    const bool written = writePage(path, c.type, f, sourceOf(rows, f.bytesPerRow), {}, &error);
    // The refusal text is compared whole, and the folder must still be empty: a refused page may
    // leave neither the file nor a temporary one.
    if (c.refusal) {
        EXPECT_FALSE(written);
        EXPECT_EQ(error, c.refusal);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        return;
    }
    ASSERT_TRUE(written) << error;
    EXPECT_TRUE(onlyFile(dir.path(), "page")); // no temporary file is left beside it
    auto d = readBack(c.type, path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, f.width);
    EXPECT_EQ(d->height, f.height);
    EXPECT_EQ(d->samplesPerPixel, int(c.components));
    // JPEG has no 1-bit form: such a page is stored as 8-bit gray.
    EXPECT_EQ(d->bitsPerSample, lossy || narrowed ? 8 : int(c.bits));
    if (c.type == ImageFileType::Pdf) {
        // The page's size in points says the resolution: 37 pixels at 300 dpi, 23 at 150.
        const std::string info = testing::runTool({"pdfinfo", path.string()});
        // 37 / 300 * 72 = 8.88 points across and 23 / 150 * 72 = 11.04 down. The unequal
        // resolutions would show up a swap of the two axes.
        EXPECT_NE(info.find("Page size:       8.88 x 11.04 pts"), std::string::npos) << info;
        bool ok = false;
        const std::string check = testing::runTool({"qpdf", "--check", path.string()}, &ok);
        EXPECT_TRUE(ok) << check;
    } else if (c.type == ImageFileType::Jpeg) {
        // The density lives in the JFIF marker, which is for gray and YCbCr only: a CMYK file
        // (Adobe marker) states none.
        EXPECT_EQ(d->xResolution, c.components == 4 ? 0 : 300);
        EXPECT_EQ(d->yResolution, c.components == 4 ? 0 : 150);
    } else {
        // A tolerance is needed because PNG and BMP store whole pixels per metre: 300 dpi is
        // 11811.02, kept as 11811, which reads back as slightly under 300.
        EXPECT_NEAR(d->xResolution, 300, 0.1);
        EXPECT_NEAR(d->yResolution, 150, 0.1);
    }
    std::vector<uint8_t> want = tightRows(f, rows);
    if (narrowed) {
        std::vector<uint8_t> high;
        for (size_t i = 0; i + 1 < want.size(); i += 2) {
            // Loaded as a host-order number and shifted, so the high byte is right on either byte
            // order: 0x1234 gives 0x12.
            uint16_t v;
            std::memcpy(&v, want.data() + i, 2);
            high.push_back(uint8_t(v >> 8));
        }
        want = high;
    }
    // Only a little-endian host needs the swap; on a big-endian one the source rows already have
    // PNG's order. TIFF pages are compared in host order and stay as they are.
    if (c.type == ImageFileType::Png && c.bits == 16 && std::endian::native == std::endian::little)
        for (size_t i = 0; i + 1 < want.size(); i += 2) // PNG's samples are big-endian
            std::swap(want[i], want[i + 1]);
    if (!lossy) {
        EXPECT_EQ(d->pixels, want);
    } else {
        if (c.bits == 1) { // spread to 0 black, 255 white
            std::vector<uint8_t> gray;
            // Each row starts on a fresh byte, so the index is built from y and x and not from a
            // running bit count. The leftmost pixel is the top bit: pixel 9 is byte 1, mask 0x40.
            for (uint32_t y = 0; y < f.height; ++y)
                for (uint32_t x = 0; x < f.width; ++x)
                    gray.push_back(want[y * packed(f) + x / 8] & (0x80 >> (x % 8)) ? 255 : 0);
            want = gray;
        }
        // Has to stop the test on a mismatch, since the loop below indexes both buffers by
        // want.size().
        ASSERT_EQ(d->pixels.size(), want.size());
        long total = 0;
        for (size_t i = 0; i < want.size(); ++i)
            total += std::abs(int(want[i]) - int(d->pixels[i]));
        // The mean difference per sample, with the fraction cut off, so anything below 9 passes.
        // For 37 x 23 RGB that is 2553 samples and a total of up to 22976.
        EXPECT_LE(total / long(want.size()), 8);
    }
    if (c.type == ImageFileType::Tiff) {
        EXPECT_EQ(d->orientation, 6);
        // The TIFF values are 1 for gray with 0 as black, 2 for RGB and 5 for separated inks.
        EXPECT_EQ(d->photometric, c.components == 1 ? 1 : c.components == 3 ? 2 : 5);
        EXPECT_EQ(d->inkSet, c.components == 4 ? 1 : 0); // CMYK
        EXPECT_EQ(d->compression, 5);                    // LZW
        bool ok = false;
        const std::string info = testing::runTool({"tiffinfo", path.string()}, &ok);
        EXPECT_TRUE(ok) << info;
    }
}

// These must match the writer's messages letter for letter, so a change of wording there needs the
// same change here.
const char* const kNoCmykPng = "PNG holds no CMYK";
const char* const kNoCmykBmp = "BMP holds no CMYK";
const char* const kNoCmykPdf = "the PDF writer takes no CMYK";

// The last three entries are refused for their shape, whatever the format: 1-bit samples in
// colour, two samples a pixel, 12 bits a sample. The lambda at the end names each test through
// caseName.
INSTANTIATE_TEST_SUITE_P(
    FormatsSamplesAndDepths, StreamedPage,
    ::testing::Values(PageCase{ImageFileType::Tiff, 1, 1, nullptr},
                      PageCase{ImageFileType::Tiff, 1, 8, nullptr},
                      PageCase{ImageFileType::Tiff, 1, 16, nullptr},
                      PageCase{ImageFileType::Tiff, 3, 8, nullptr},
                      PageCase{ImageFileType::Tiff, 3, 16, nullptr},
                      PageCase{ImageFileType::Tiff, 4, 8, nullptr},
                      PageCase{ImageFileType::Tiff, 4, 16, nullptr},
                      PageCase{ImageFileType::Png, 1, 1, nullptr},
                      PageCase{ImageFileType::Png, 1, 8, nullptr},
                      PageCase{ImageFileType::Png, 1, 16, nullptr},
                      PageCase{ImageFileType::Png, 3, 8, nullptr},
                      PageCase{ImageFileType::Png, 3, 16, nullptr},
                      PageCase{ImageFileType::Png, 4, 8, kNoCmykPng},
                      PageCase{ImageFileType::Png, 4, 16, kNoCmykPng},
                      PageCase{ImageFileType::Jpeg, 1, 1, nullptr},
                      PageCase{ImageFileType::Jpeg, 1, 8, nullptr},
                      PageCase{ImageFileType::Jpeg, 1, 16, nullptr},
                      PageCase{ImageFileType::Jpeg, 3, 8, nullptr},
                      PageCase{ImageFileType::Jpeg, 3, 16, nullptr},
                      PageCase{ImageFileType::Jpeg, 4, 8, nullptr},
                      PageCase{ImageFileType::Jpeg, 4, 16, nullptr},
                      PageCase{ImageFileType::Bmp, 1, 1, nullptr},
                      PageCase{ImageFileType::Bmp, 1, 8, nullptr},
                      PageCase{ImageFileType::Bmp, 1, 16, nullptr},
                      PageCase{ImageFileType::Bmp, 3, 8, nullptr},
                      PageCase{ImageFileType::Bmp, 3, 16, nullptr},
                      PageCase{ImageFileType::Bmp, 4, 8, kNoCmykBmp},
                      PageCase{ImageFileType::Pdf, 1, 1, nullptr},
                      PageCase{ImageFileType::Pdf, 1, 8, nullptr},
                      PageCase{ImageFileType::Pdf, 3, 8, nullptr},
                      PageCase{ImageFileType::Pdf, 3, 16, nullptr},
                      PageCase{ImageFileType::Pdf, 4, 8, kNoCmykPdf},
                      PageCase{ImageFileType::Tiff, 3, 1, "no page: only gray pages have 1-bit samples"},
                      PageCase{ImageFileType::Tiff, 2, 8, "no page: a pixel holds 1, 3 or 4 samples"},
                      PageCase{ImageFileType::Png, 1, 12, "no page: a sample holds 1, 8 or 16 bits"}),
    [](const auto& info) { return caseName(info.param); });

TEST(StreamedPages, ShapesNoFileCanHoldAreRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* name;
        uint32_t width, height;
        size_t bytesPerRow;
    };
    // Each case breaks one rule only. 16 bytes are enough for 5 RGB pixels of 8 bits (15 bytes),
    // so there the zero side is the sole reason; 29 is one byte short of the 30 that 10 pixels
    // need.
    for (Case c : {Case{"no width", 0, 5, 16}, Case{"no height", 5, 0, 16},
                   Case{"rows shorter than the page", 10, 5, 29}}) {
        for (auto type : {ImageFileType::Tiff, ImageFileType::Png, ImageFileType::Jpeg}) {
            SCOPED_TRACE(std::string(c.name) + " " + typeName(type));
            velmora::testing::TempDir dir;
            PageFormat f;
            f.width = c.width;
            f.height = c.height;
            f.components = 3;
            f.bytesPerRow = c.bytesPerRow;
            bool pulled = false;
            std::string error;
            // The source would go on for ever and records that it was asked, so `pulled` staying
            // false shows the shape was checked before any row was fetched.
            EXPECT_FALSE(writePage(dir / "page", type, f, [&](uint8_t*) { return pulled = true; },
                                   {}, &error));
            EXPECT_TRUE(error.starts_with("no page")) << error;
            EXPECT_FALSE(pulled);
            EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        }
    }
}

// The source stops at 399 of 400 rows, so the failure comes when nearly the whole page has been
// handed over. The earlier file must survive it unchanged, with nothing beside it.
TEST(StreamedPages, ASourceThatRunsOutFailsAndLeavesTheFileThatWasThere) {
    for (auto type : {ImageFileType::Tiff, ImageFileType::Png, ImageFileType::Jpeg}) {
        SCOPED_TRACE(typeName(type));
        velmora::testing::TempDir dir;
        const auto path = dir.write("page", "earlier");
        PageFormat f = pageFormat(300, 400, 3);
        const auto rows = pagePixels(f, true);
        std::string error;
        EXPECT_FALSE(writePage(path, type, f, sourceOf(rows, f.bytesPerRow, 399), {}, &error));
        EXPECT_EQ(error, "the page ended early");
        EXPECT_EQ(velmora::testing::readFile(path), "earlier");
        EXPECT_TRUE(onlyFile(dir.path(), "page"));
    }
}

// Files may grow to `limit` bytes while it lives (writes past it fail with EFBIG).
class FileSizeLimit {
public:
    // The limit holds for the whole process, so keep its scope to the write under test.
    explicit FileSizeLimit(rlim_t limit) {
        // Comes before the limit is lowered: by default SIGXFSZ ends the process, and only when it
        // is ignored does the write return an error.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit l = m_old;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        l.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    // Undoes the constructor in reverse, so the signal stays ignored until the old limit is back.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_old{};
    void (*m_signal)(int);
};

// Writes each page once to learn its size, then again with one byte too little room. This relies
// on the same rows and options giving a file of the same size both times.
TEST(StreamedPages, AFileTheFileSystemCutsShortFailsEvenInItsLastBytes) {
    for (auto type : {ImageFileType::Tiff, ImageFileType::Png, ImageFileType::Jpeg}) {
        SCOPED_TRACE(typeName(type));
        velmora::testing::TempDir dir;
        PageFormat f = pageFormat(300, 200, 3);
        f.resolution = Resolution{300, 300};
        const auto rows = pagePixels(f, false);
        ASSERT_TRUE(writePage(dir / "whole", type, f, sourceOf(rows, f.bytesPerRow)));
        const auto size = std::filesystem::file_size(dir / "whole");
        // Removed so that the check for an empty folder at the end speaks only of the failed
        // write.
        std::filesystem::remove(dir / "whole");
        // Room for all but the last byte: what fails is the end of the file (the TIFF
        // directory, the encoder's last buffer), which the file's close or flush writes.
        std::string error;
        bool written;
        {
            // The inner block ends the limit before the checks run, which is why `written` and
            // `error` are declared outside it.
            FileSizeLimit limit(size - 1);
            written = writePage(dir / "page", type, f, sourceOf(rows, f.bytesPerRow), {}, &error);
        }
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(StreamedPages, WithoutAResolutionNoneIsStated) {
    for (auto type : {ImageFileType::Tiff, ImageFileType::Png, ImageFileType::Jpeg}) {
        SCOPED_TRACE(typeName(type));
        velmora::testing::TempDir dir;
        PageFormat f = pageFormat(16, 4, 1);
        f.orientation = 9; // none such: stored as top-left
        const auto rows = pagePixels(f, true);
        // 16 gray pixels of 8 bits make a row of 16 bytes, the same as f.bytesPerRow here.
        ASSERT_TRUE(writePage(dir / "page", type, f, sourceOf(rows, 16)));
        auto d = readBack(type, dir / "page");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->xResolution, 0);
        EXPECT_EQ(d->yResolution, 0);
        if (type == ImageFileType::Tiff) {
            EXPECT_EQ(d->orientation, 1);
        }
    }
}

TEST(StreamedPages, OptionsChooseCompressionPredictorQualityAndLevel) {
    velmora::testing::TempDir dir;
    PageFormat f = pageFormat(200, 100, 3);
    f.resolution = Resolution{300, 300};
    const auto rows = pagePixels(f, true);
    // Each call overwrites the same file and returns its size. A test of the contents must
    // therefore read the file before the next call.
    auto sizeOf = [&](ImageFileType type, const PageOptions& o) {
        const auto path = dir / "page";
        std::string error;
        EXPECT_TRUE(writePage(path, type, f, sourceOf(rows, f.bytesPerRow), o, &error)) << error;
        return std::filesystem::file_size(path);
    };
    // The predictor applies to LZW on 8- and 16-bit samples, and makes a smooth page smaller.
    PageOptions predicted;
    predicted.tiffPredictor = true;
    const auto withPredictor = sizeOf(ImageFileType::Tiff, predicted);
    auto pages = readTiffPages(dir / "page");
    ASSERT_EQ(pages.size(), 1u);
    // Predictor 2 stores the difference from the pixel to the left. The smooth rows rise by 2 a
    // pixel in each component, so they turn into long runs of 2, which LZW packs well.
    EXPECT_EQ(pages[0].predictor, 2);
    EXPECT_EQ(pages[0].pixels, tightRows(f, rows));
    EXPECT_LT(withPredictor, sizeOf(ImageFileType::Tiff, {}));
    PageOptions packBits;
    packBits.tiffCompression = TiffCompression::PackBits;
    packBits.tiffPredictor = true; // not LZW: no predictor
    // Called for the file it leaves behind; the size is not used.
    sizeOf(ImageFileType::Tiff, packBits);
    pages = readTiffPages(dir / "page");
    ASSERT_EQ(pages.size(), 1u);
    // 32773 is the TIFF tag value for PackBits.
    EXPECT_EQ(pages[0].compression, 32773);
    EXPECT_EQ(pages[0].pixels, tightRows(f, rows));

    PageOptions low, high;
    low.jpegQuality = 0.3f;
    high.jpegQuality = 0.95f;
    EXPECT_LT(sizeOf(ImageFileType::Jpeg, low), sizeOf(ImageFileType::Jpeg, high));
    PageOptions stored, deflated;
    // Level 0 stores the data without compressing it, so level 9 must come out smaller on this
    // smooth page.
    stored.pngCompressionLevel = 0;
    deflated.pngCompressionLevel = 9;
    EXPECT_LT(sizeOf(ImageFileType::Png, deflated), sizeOf(ImageFileType::Png, stored));
}

// Builds one file from four pages that differ in samples, depth, width or resolution, so that a
// page read back with another's settings would show. The first append starts with no file there.
TEST(StreamedPages, PagesOfEveryKindAppendToAMultiPageTiff) {
    velmora::testing::TempDir dir;
    const auto path = dir / "merged.tiff";
    struct Page {
        uint32_t components, bits;
    };
    std::vector<PageFormat> formats;
    std::vector<std::vector<uint8_t>> pixels;
    for (Page p : {Page{3, 8}, Page{4, 16}, Page{1, 1}, Page{1, 16}}) {
        PageFormat f = pageFormat(21 + p.components, 9, p.components, p.bits);
        f.resolution = Resolution{double(100 * p.components), 200};
        formats.push_back(f);
        pixels.push_back(pagePixels(f, false));
        PageOptions o;
        o.tiffPredictor = true;
        std::string error;
        // The source refers to the vector at the back of `pixels`. It is used up before the next
        // push_back, which may move the elements and leave such a reference dangling.
        ASSERT_TRUE(appendTiffPage(path, f, sourceOf(pixels.back(), f.bytesPerRow), o, &error))
            << error;
    }
    const auto pages = readTiffPages(path);
    ASSERT_EQ(pages.size(), formats.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages[i].samplesPerPixel, int(formats[i].components));
        EXPECT_EQ(pages[i].bitsPerSample, int(formats[i].bitsPerComponent));
        EXPECT_DOUBLE_EQ(pages[i].xResolution, formats[i].resolution->x);
        EXPECT_EQ(pages[i].pixels, tightRows(formats[i], pixels[i]));
    }
    // A page that fails on the way leaves the file as it was.
    const auto before = readBytes(path);
    std::string error;
    // The source gives 3 of the 9 rows, so the append breaks off part way through the page.
    EXPECT_FALSE(appendTiffPage(path, formats[0], sourceOf(pixels[0], formats[0].bytesPerRow, 3),
                                {}, &error));
    EXPECT_EQ(error, "the page ended early");
    EXPECT_EQ(readBytes(path), before);
    EXPECT_TRUE(onlyFile(dir.path(), "merged.tiff"));
}

} // namespace
} // namespace velmora::imageio

namespace velmora::imageio {
namespace {

// The chunks of a PNG file, type and data, in order.
std::vector<std::pair<std::string, std::string>> pngChunks(const std::vector<uint8_t>& png) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // Starts after the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and a
    // 4-byte checksum, so 12 bytes besides the data: a tIME chunk with 7 data bytes moves `at` on
    // by 19. The checksums are not verified.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
                                png[at + 3];
        // A chunk that claims more than the file holds ends the walk; those found so far are still
        // returned.
        if (at + 12 + length > png.size())
            break;
        chunks.emplace_back(std::string(png.begin() + long(at + 4), png.begin() + long(at + 8)),
                            std::string(png.begin() + long(at + 8), png.begin() + long(at + 8 + length)));
        at += 12 + length;
    }
    return chunks;
}

// The markers of a JPEG file before its image data, code and payload.
std::vector<std::pair<int, std::string>> jpegMarkers(const std::vector<uint8_t>& jpeg) {
    std::vector<std::pair<int, std::string>> markers;
    // Starts after the two-byte start marker and stops at 0xDA, where the scan begins, or at the
    // first byte that is not a marker.
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
        // The length counts its own two bytes but not the marker's. A comment holding "minutes"
        // has length 9, a payload of 7, and moves `at` on by 11.
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // A length under 2 would put the end of the payload before its start.
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        markers.emplace_back(jpeg[at + 1], std::string(jpeg.begin() + long(at + 4), jpeg.begin() + long(at + 2 + length)));
        at += 2 + length;
    }
    return markers;
}

TEST(StreamedPages, MetadataGoesWhereEachFormatHasAPlaceForIt) {
    velmora::testing::TempDir dir;
    PageFormat f = pageFormat(16, 4, 3);
    f.resolution = Resolution{300, 300};
    f.orientation = 6;
    f.dateTime = "2026:03:05 09:07:02";
    f.software = "scanner";
    f.description = "minutes";
    // A real profile: libpng checks what it embeds.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size; the second fills the buffer that was
    // resized to it.
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
    f.iccProfile.resize(size);
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, f.iccProfile.data(), &size));
    cmsCloseProfile(srgb);
    const auto rows = pagePixels(f, true);

    ASSERT_TRUE(writePage(dir / "page.png", ImageFileType::Png, f, sourceOf(rows, f.bytesPerRow)));
    // Text chunks are keyed by type and keyword, as "tEXt Software", because they share one type
    // and would overwrite each other. For other repeated types the last one stays.
    std::map<std::string, std::string> chunks;
    for (auto& [type, data] : pngChunks(readBytes(dir / "page.png")))
        chunks[type == "tEXt" ? "tEXt " + data.substr(0, data.find('\0')) : type] = data;
    EXPECT_TRUE(chunks.count("iCCP"));
    ASSERT_TRUE(chunks.count("tIME"));
    // The year takes two bytes, high byte first: 0x07EA is 2026.
    EXPECT_EQ(chunks["tIME"], std::string("\x07\xEA\x03\x05\x09\x07\x02", 7)); // 2026-03-05 09:07:02
    // The length is given because the text holds a zero byte, where a plain literal would end: 8 +
    // 1 + 7 = 16, and 11 + 1 + 7 = 19 for the description.
    EXPECT_EQ(chunks["tEXt Software"], std::string("Software\0scanner", 16));
    EXPECT_EQ(chunks["tEXt Description"], std::string("Description\0minutes", 19));
    ASSERT_TRUE(decodePng(readBytes(dir / "page.png")));

    ASSERT_TRUE(writePage(dir / "page.jpeg", ImageFileType::Jpeg, f, sourceOf(rows, f.bytesPerRow)));
    std::map<int, std::string> markers;
    for (auto& [code, data] : jpegMarkers(readBytes(dir / "page.jpeg")))
        markers[code] = data;
    ASSERT_TRUE(markers.count(0xE1));
    const std::string& exif = markers[0xE1];
    EXPECT_EQ(exif.substr(0, 6), std::string("Exif\0\0", 6));
    EXPECT_NE(exif.find("2026:03:05 09:07:02"), std::string::npos);
    EXPECT_NE(exif.find("scanner"), std::string::npos);
    ASSERT_TRUE(markers.count(0xE2));
    EXPECT_EQ(markers[0xE2].substr(0, 12), std::string("ICC_PROFILE\0", 12));
    // If the comment marker were missing, operator[] would give an empty string and the check
    // would fail without a crash.
    EXPECT_EQ(markers[0xFE], "minutes");
    ASSERT_TRUE(decodeJpeg(readBytes(dir / "page.jpeg")));
    bool ok = false;
    const std::string check = testing::runTool({"djpeg", "-outfile", (dir / "page.ppm").string(),
                                                (dir / "page.jpeg").string()}, &ok);
    EXPECT_TRUE(ok) << check;
}

} // namespace
} // namespace velmora::imageio
