// The raster writer's pages as libcups reads them back.
#include "jobstream/RasterWriter.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cups/raster.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

using namespace velmora::jobstream;

// Writes pages with the raster writer, once directly and once through the command-line tool, and
// checks what libcups reads back. Both tests go through readBack, which turns the file into one
// ReadPage for each header libcups accepts. This deleter ends the libcups stream but leaves the
// file descriptor open, so readBack closes that itself afterwards.
struct RasterCloser {
    void operator()(cups_raster_t *r) const { cupsRasterClose(r); }
};

// lines can hold fewer entries than header.cupsHeight when the pixel data ends early, so the tests
// check its size before they index it.
struct ReadPage {
    cups_page_header2_t header;
    std::vector<std::vector<uint8_t>> lines;
};

std::vector<ReadPage> readBack(const std::string &path)
{
    std::vector<ReadPage> pages;
    const int fd = ::open(path.c_str(), O_RDONLY);
    // An ASSERT here would not compile, because googletest's fatal assertions need a function that
    // returns void.
    EXPECT_GE(fd, 0);
    {
        // The inner block destroys the stream before the descriptor under it is closed.
        std::unique_ptr<cups_raster_t, RasterCloser> ras(cupsRasterOpen(fd, CUPS_RASTER_READ));
        ReadPage p;
        while (cupsRasterReadHeader2(ras.get(), &p.header)) {
            // p is reused for the next page, so without this the lines of the previous page would
            // be carried along.
            p.lines.clear();
            std::vector<uint8_t> line(p.header.cupsBytesPerLine);
            for (unsigned y = 0; y < p.header.cupsHeight; ++y) {
                if (cupsRasterReadPixels(ras.get(), line.data(), line.size()) != line.size())
                    break;
                p.lines.push_back(line);
            }
            pages.push_back(p);
        }
    }
    ::close(fd);
    return pages;
}

TEST(RasterWriter, PagesReadBackWithTheirHeadersAndPixels)
{
    velmora::testing::TempDir dir;
    RasterPage rgb;
    rgb.pageWidthPt = 612;
    rgb.pageLengthPt = 792;
    rgb.resolution = 72; // 612 x 792 pixels keeps the file small
    rgb.numCopies = 3;
    rgb.collate = true;
    rgb.pageSizeName = "Letter";
    rgb.fill = namedFiller("bars");
    // Each page starts as a copy of the one before, so gray keeps the 72 dpi, the three copies and
    // the collation, and empty keeps everything of gray except its height.
    RasterPage gray = rgb;
    gray.color = RasterColor::Gray;
    gray.width = 100;
    gray.height = 9;
    gray.duplex = true;
    gray.mediaType = 12;
    gray.fill = namedFiller("ramp");
    RasterPage empty = gray;
    empty.height = RasterPage::kEmpty;
    std::string err;
    const auto path = (dir / "job.ras").string();
    ASSERT_TRUE(writeRaster(path, {rgb, gray, empty}, err)) << err;

    const auto pages = readBack(path);
    // libcups's reader refuses a header of 0 lines, so reading ends at the third page.
    ASSERT_EQ(pages.size(), 2u);
    const auto &a = pages[0];
    EXPECT_EQ(a.header.cupsWidth, 612u);
    EXPECT_EQ(a.header.cupsHeight, 792u);
    EXPECT_EQ(a.header.cupsBitsPerPixel, 24u);
    EXPECT_EQ(a.header.cupsColorSpace, CUPS_CSPACE_RGB);
    EXPECT_EQ(a.header.PageSize[0], 612u);
    EXPECT_EQ(a.header.HWResolution[0], 72u);
    EXPECT_EQ(a.header.NumCopies, 3u);
    EXPECT_EQ(a.header.Collate, CUPS_TRUE);
    EXPECT_STREQ(a.header.cupsPageSizeName, "Letter");
    ASSERT_EQ(a.lines.size(), 792u);
    // Bar 1 of 8 is cyan, bar 7 black.
    EXPECT_EQ(a.lines[5][3 * 100], 0);
    // An eighth of 612 is 76.5 pixels, so pixel 100 lies in bar 1 and pixel 600 in bar 7. A pixel
    // takes three bytes, red first.
    EXPECT_EQ(a.lines[5][3 * 100 + 1], 255);
    EXPECT_EQ(a.lines[5][3 * 600 + 2], 0);
    const auto &b = pages[1];
    EXPECT_EQ(b.header.cupsBitsPerPixel, 8u);
    EXPECT_EQ(b.header.cupsColorSpace, CUPS_CSPACE_W);
    EXPECT_EQ(b.header.Duplex, CUPS_TRUE);
    EXPECT_EQ(b.header.cupsMediaType, 12u);
    ASSERT_EQ(b.lines.size(), 9u);
    // The ramp falls from white at the left edge to black at the last of the 100 pixels.
    EXPECT_EQ(b.lines[0][0], 255);
    EXPECT_EQ(b.lines[0][99], 0);
}

TEST(RasterWriter, ToolWritesTheAskedPages)
{
    velmora::testing::TempDir dir;
    const std::string out = (dir / "t.ras").string();
    std::vector<std::string> args = {JOBSTREAM_RASTER, "--out", out, "--pages", "2", "--gray",
                                     "--res", "100", "--pattern", "checker", "--lines", "5"};
    ASSERT_EQ(velmora::testing::runProgram(args), 0);
    const auto pages = readBack(out);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].header.cupsWidth, 826u); // 595 pt at 100 dpi
    EXPECT_EQ(pages[1].lines.size(), 5u);
    // A default page gives 595 * 600 / 72 = 4958.33, kept without its fraction.
    EXPECT_EQ(RasterPage{}.pixelWidth(), 4958u);
    // An unknown name gives an empty filler, which the tool relies on to report a bad pattern.
    EXPECT_EQ(namedFiller("nonsense"), nullptr);
}

} // namespace
