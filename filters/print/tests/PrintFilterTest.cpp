// The print filter run as CUPS runs it: arguments, pages, planes, copies, duplex, cancel.
#include "support/FilterHarness.h"

#include <devsim/StatusAgent.h>
#include <filtercommon/HelpWindowTable.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cups/raster.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <cstring>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

using namespace velmora::printtest;
using velmora::testing::TempDir;

namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// Called without a function this gives the blank page the blank-sheet tests use. The colour flag
// has to be cleared here because colour is the default of RasterPage.
RasterPage grayPage(std::function<Rgb(uint32_t, uint32_t)> pixel = {}) {
    RasterPage p;
    p.colour = false;
    p.pixel = std::move(pixel);
    return p;
}

// Leaves the colour flag at its default, which the four-plane checks in ColourPlanes rely on.
RasterPage colourPage(std::function<Rgb(uint32_t, uint32_t)> pixel = {}) {
    RasterPage p;
    p.pixel = std::move(pixel);
    return p;
}

// A page marked with a black bar whose height tells the page apart: page n has n ink lines.
RasterPage numberedPage(int n) {
    return grayPage([n](uint32_t x, uint32_t y) { return (x < 64 && y < uint32_t(n) * 8) ? kBlack : kWhite; });
}

// Feeds the pages to the filter's standard input and sends it SIGTERM once line `line` of page
// `page` (from 0) has been written.
std::function<void(int, int)> feedCancellingAt(const std::vector<RasterPage>& pages, size_t page, uint32_t line) {
    // The pages are captured by reference, so the vector must outlive the returned function; page
    // and line are copied. The harness passes in the write end of the filter's input and its
    // process id.
    return [&pages, page, line](int fd, int pid) {
        writeRaster(fd, pages, [&](size_t p, uint32_t y) {
            if (p == page && y == line) {
                kill(pid, SIGTERM);
                // Let the handler run before more lines come.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    };
}

// gtest builds a new fixture object for every test, so tests share no files through m_dir and may
// reuse names such as job.ras.
class PrintFilter : public testing::Test {
protected:
    // Runs the filter on `pages` with `options`; parses the stream (failing the test if malformed).
    RunResult run(const std::vector<RasterPage>& pages, const std::string& options, velmora::jobstream::Job& job,
                  const std::string& user = "anna") {
        // The path is the same on every call, so a test that calls run() twice works with the
        // raster of the latest call only.
        auto file = writeRasterFile(m_dir / "job.ras", pages);
        RunResult r = runFilter(jobArgs(options, file.string(), user));
        std::string error;
        // An ASSERT cannot be used in a function that returns a value, so a malformed stream marks
        // the test failed and the caller still goes on. That is why callers check the number of
        // pages with ASSERT before they index into them.
        EXPECT_TRUE(decodeJob(r.out, job, error)) << error << "\nstderr:\n" << r.err;
        return r;
    }
    // The bar height (in lines of ink in column 0..63) of a numbered gray page.
    int pageNumber(const velmora::jobstream::Page& page) {
        // A numbered page is gray and so has the K plane alone, which planes.at(0) relies on.
        EXPECT_EQ(page.planes.size(), 1u);
        const auto& k = page.planes.at(0).image;
        uint32_t lines = 0;
        // Column 10 lies inside the 64-pixel bar of an upright page. On a mirrored page the bar is
        // elsewhere and this count would be 0, so the helper suits only jobs whose pages are not
        // turned.
        for (uint32_t y = 0; y < k.height; ++y)
            lines += k.pixel(10, y) ? 1 : 0;
        // Undoes the eight lines per number of numberedPage(): 40 ink lines give 5. A page without
        // ink gives 0, which is how ManualDuplex recognises the padding page.
        return static_cast<int>(lines / 8);
    }
    TempDir m_dir{"printfilter-"};
};

} // namespace

// One black pixel checks position and count together: it must stand at (100, 50) in the plane, and
// no other pixel may be set, including the columns the device line adds to the right of the
// raster.
TEST_F(PrintFilter, GrayPageCarriesKPlaneAloneWithTheSinglePixel) {
    velmora::jobstream::Job job;
    RunResult r = run({grayPage([](uint32_t x, uint32_t y) { return x == 100 && y == 50 ? kBlack : kWhite; })}, "", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    const velmora::jobstream::Page& page = job.pages[0];
    EXPECT_EQ(job.variable("RENDERMODE"), "GRAYSCALE");
    EXPECT_EQ(page.planes.size(), 1u);
    EXPECT_EQ(page.width, 1024u);
    EXPECT_EQ(page.lines, 600u);
    // One bit per pixel: 1024 / 8 = 128 bytes a line, times 600 lines, is 76,800 bytes before
    // compression.
    EXPECT_EQ(page.rawBytes, 1024u / 8 * 600);
    // With K as the only plane, its length has to account for all the page data.
    EXPECT_EQ(page.dataBytes, page.lengthK);
    // Bytes 26 to 37 of the page start record must stay zero on a page without colour planes. The
    // byte index is printed on failure.
    for (size_t b = 26; b < 38; ++b)
        EXPECT_EQ(page.startRaw[b], 0) << b;
    const auto& k = page.planes.at(0);
    EXPECT_EQ(k.name, 'K');
    EXPECT_EQ(k.image.width, 1024u);
    EXPECT_EQ(k.image.height, 600u);
    // The upright page keeps its input coordinates; the mirrored counterpart is in
    // RotatedPageIsMirroredAndStoredBottomUp.
    EXPECT_TRUE(k.image.pixel(100, 50));
    EXPECT_EQ(k.inkPixels, 1u);
    EXPECT_NE(r.err.find("PAGE: 1 1\n"), std::string::npos);
    EXPECT_NE(r.err.find("INFO: Ready to print.\n"), std::string::npos);
    EXPECT_FALSE(job.aborted);
}

struct PrimaryCase {
    const char* name;
    Rgb colour;
    // Kept in the order in which the planes are sent, so the test can pair these flags with the
    // letters of "YMCK" by index.
    bool y, m, c, k;  // which planes get ink
};
// gtest finds PrintTo by the type of its argument, so it must stay in the namespace of the struct.
// Without it, failure messages would show the raw bytes of the case.
void PrintTo(const PrimaryCase& c, std::ostream* os) { *os << c.name; }

class ColourPlanes : public PrintFilter, public testing::WithParamInterface<PrimaryCase> {};

// Saturated colours are used because their result is all or nothing: a plane covers the square
// completely or not at all, so no halftone pattern has to be predicted.
TEST_P(ColourPlanes, SaturatedColourInksThePredictedPlanes) {
    const PrimaryCase& pc = GetParam();
    velmora::jobstream::Job job;
    // A 64 x 64 square of the colour at (128, 128).
    RunResult r = run({colourPage([&](uint32_t x, uint32_t y) {
                          return (x >= 128 && x < 192 && y >= 128 && y < 192) ? pc.colour : kWhite;
                      })},
                      "", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    const velmora::jobstream::Page& page = job.pages[0];
    // Four planes are expected even for the white case, where none of them carries ink.
    ASSERT_EQ(page.planes.size(), 4u);
    EXPECT_EQ(page.startRaw[22], 1);
    // The four lengths must add up to the data size, so no plane is left out of the total or
    // counted twice.
    EXPECT_EQ(page.dataBytes, page.lengthY + page.lengthM + page.lengthC + page.lengthK);
    const bool expected[4] = {pc.y, pc.m, pc.c, pc.k};
    const char names[] = "YMCK";
    for (size_t i = 0; i < 4; ++i) {
        const auto& plane = page.planes.at(i);
        EXPECT_EQ(plane.name, names[i]);
        size_t inside = 0;
        for (uint32_t y = 128; y < 192; ++y)
            for (uint32_t x = 128; x < 192; ++x)
                inside += plane.image.pixel(x, y);
        if (expected[i]) {
            // 64 * 64 = 4096 pixels: one hole in the solid area is enough to fail.
            EXPECT_EQ(inside, 64u * 64u) << names[i];
        } else {
            EXPECT_EQ(inside, 0u) << names[i];
        }
        // The total over the whole plane equals the count within the square only if there is no
        // ink elsewhere.
        EXPECT_EQ(plane.inkPixels, inside) << names[i] << " has ink outside the square";
    }
}

// Subtractive mixing gives the table: red is yellow plus magenta, green yellow plus cyan, blue
// magenta plus cyan. Black must use the K plane alone and not a mix of the other three. The names
// become parts of test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(All, ColourPlanes,
                         testing::Values(PrimaryCase{"Red", {255, 0, 0}, true, true, false, false},
                                         PrimaryCase{"Green", {0, 255, 0}, true, false, true, false},
                                         PrimaryCase{"Blue", {0, 0, 255}, false, true, true, false},
                                         PrimaryCase{"Black", {0, 0, 0}, false, false, false, true},
                                         PrimaryCase{"White", {255, 255, 255}, false, false, false, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// For collated copies the filter sends the whole set again itself, so the device must be told to
// print one copy. If both made copies, three would become nine.
TEST_F(PrintFilter, CollatedCopiesAreRepeatedByteForByte) {
    velmora::jobstream::Job job;
    std::vector<RasterPage> pages = {numberedPage(1), numberedPage(2)};
    for (auto& p : pages) {
        p.numCopies = 3;
        p.collate = true;
    }
    RunResult r = run(pages, "Collate=True", job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(job.variable("QTY"), "1");
    EXPECT_EQ(job.variable("COPIES"), "");
    // Bytes 4 and 5 of the job record hold the copy count, low byte first; 1 and 0 mean one copy.
    EXPECT_EQ(job.jobRecord.raw[4], 1);
    EXPECT_EQ(job.jobRecord.raw[5], 0);
    // Two pages times three copies.
    ASSERT_EQ(job.pages.size(), 6u);
    for (size_t copy = 1; copy < 3; ++copy) {
        for (size_t p = 0; p < 2; ++p) {
            const velmora::jobstream::Page& first = job.pages[p];
            // Sets follow one another, two pages each: copy index 2, page index 1 is entry 2 * 2 +
            // 1 = 5.
            const velmora::jobstream::Page& again = job.pages[copy * 2 + p];
            EXPECT_EQ(pageBytes(r.out, first), pageBytes(r.out, again)) << "copy " << copy + 1 << " page " << p + 1;
            EXPECT_EQ(again.cancelled, 0);
        }
    }
    // The comparisons above only show that the sets equal one another. This one ties the order to
    // the content: the job ends with page 2, as collated output must.
    EXPECT_EQ(pageNumber(job.pages[5]), 2);
}

TEST_F(PrintFilter, CollateChoiceOfThePpdDecidesStreamAndRepetitionTogether) {
    // Header and PPD disagree. One decision drives the job header, the job record and the
    // repetition, so the device and the filter never both make (or both skip) the copies.
    struct Row {
        bool headerCollate;
        const char* options;
        const char* qty;
        const char* copies;
        uint8_t recordCopies;
        // Pages in the stream for a one-page job with three copies: 3 when the filter repeats the
        // page, 1 when the device makes the copies.
        size_t pagesSent;
    } rows[] = {{false, "Collate=True", "1", "", 1, 3}, {true, "Collate=False", "", "3", 3, 1},
                {true, "", "", "3", 3, 1}};
    // The last row gives no Collate option while the header asks for collation. The device still
    // makes the copies, so the PPD's default counts and not the header.
    for (const Row& row : rows) {
        velmora::jobstream::Job job;
        RasterPage page = numberedPage(1);
        page.numCopies = 3;
        page.collate = row.headerCollate;
        RunResult r = run({page}, row.options, job);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(job.variable("QTY"), row.qty) << row.options;
        EXPECT_EQ(job.variable("COPIES"), row.copies) << row.options;
        EXPECT_EQ(job.jobRecord.raw[4], row.recordCopies) << row.options;
        EXPECT_EQ(job.pages.size(), row.pagesSent) << row.options;
    }
}

TEST_F(PrintFilter, UncollatedCopiesAreLeftToTheDevice) {
    velmora::jobstream::Job job;
    RasterPage page = numberedPage(1);
    // 300 does not fit in one byte, so both copy bytes of the job record are put to use.
    page.numCopies = 300;
    RunResult r = run({page}, "", job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(job.variable("COPIES"), "300");
    // 300 is 0x012C: the low byte 0x2C goes into byte 4 and the high byte 0x01 into byte 5.
    EXPECT_EQ(job.jobRecord.raw[4], 0x2C);
    EXPECT_EQ(job.jobRecord.raw[5], 0x01);
    EXPECT_EQ(job.pages.size(), 1u);
    // The page is sent once, but the line CUPS counts pages by must still report all 300 copies.
    EXPECT_NE(r.err.find("PAGE: 1 300\n"), std::string::npos);
}

struct DuplexCase {
    const char* name;
    int pages;
    uint32_t copies;
    bool collate;
    std::vector<int> order;  // page numbers as sent (0: the padding page)
    // Position in the stream, from 1, of the first page of the second pass. In the order 0, 4, 2,
    // 1, 3, 5 the odd pages start at the fourth page, hence "4"; with two collated copies six
    // pages come before them, hence "7".
    const char* side2Start;
    // Pages of one set after padding to an even number: five pages give "6", and still "6" with
    // two copies.
    const char* pageCount;
};
void PrintTo(const DuplexCase& c, std::ostream* os) { *os << c.name; }

class ManualDuplex : public PrintFilter, public testing::WithParamInterface<DuplexCase> {};

// The stack printed first is put back by hand for the second pass, so the even pages go out in
// descending order and the odd ones in ascending order. An odd page count needs a padding page in
// front, or the last sheet would have no partner in the first pass.
TEST_P(ManualDuplex, SendsEvenPagesDescendingThenOddAscending) {
    const DuplexCase& dc = GetParam();
    std::vector<RasterPage> pages;
    for (int n = 1; n <= dc.pages; ++n) {
        pages.push_back(numberedPage(n));
        pages.back().numCopies = dc.copies;
        pages.back().collate = dc.collate;
    }
    // The request table is shared memory and can hold entries of other tests and processes.
    // Process id and case name make the user name unique, so the search below finds this job's
    // request only.
    const std::string user = "duplex-" + std::to_string(getpid()) + "-" + dc.name;
    velmora::jobstream::Job job;
    // The tumble choice without rotation leaves every page upright, as DuplexTurn shows, so
    // pageNumber() can read the bars.
    RunResult r = run(pages, std::string("DrvDuplex=DrvDuplexTumble") + (dc.collate ? " Collate=True" : ""), job, user);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> order;
    for (const auto& page : job.pages)
        order.push_back(pageNumber(page));
    // One comparison covers order, padding and repetition, since the padding page reads as 0.
    EXPECT_EQ(order, dc.order);
    EXPECT_EQ(job.variable("DUPLEX"), "ON");
    EXPECT_EQ(job.variable("QOVSIDE2START"), std::string(dc.side2Start));
    EXPECT_EQ(job.variable("QOVMANUALDUP"), "ON");
    EXPECT_EQ(job.variable("PAGES"), std::string(dc.pageCount));
    EXPECT_EQ(job.keepAlives, 0u);
    // Nothing reaches the stream before the header: the PAGE lines all come before the first
    // side message.
    EXPECT_LT(r.err.rfind("PAGE: "), r.err.find("INFO: Printing side-1"));

    // The help pop-up's request for this user stands in the model's table; free it as the
    // pop-up would.
    auto table = velmora::filters::HelpWindowTable::attach(privateHelpTableKey());
    // Stops here when there is no table, because the loop below goes through the pointer.
    ASSERT_NE(table, nullptr);
    bool found = false;
    for (int i = 0; i < velmora::filters::kHelpSlots; ++i) {
        // Another process writes these slots, so they are read through a volatile pointer. The
        // cast below is needed because std::string cannot be compared with volatile characters.
        volatile auto* w = table->slot(i);
        if (w->inUse == 1 && user == const_cast<const char*>(w->userName)) {
            found = true;
            EXPECT_EQ(w->Show, 1);
            // The loop goes on after a match, so any further request under this user name is
            // withdrawn as well and no slot stays occupied.
            table->withdraw(i);
        }
    }
    EXPECT_TRUE(found);
}

// Five pages are padded to six, so the blank stands in for page 6 and leads: 0, 4, 2, then 1, 3,
// 5. With collated copies the even pages of both sets go out before any odd page, so that the
// paper is turned once for the whole job. Uncollated copies are left to the device, and the order
// shows each page once.
INSTANTIATE_TEST_SUITE_P(
    All, ManualDuplex,
    testing::Values(DuplexCase{"FivePages", 5, 1, false, {0, 4, 2, 1, 3, 5}, "4", "6"},
                    DuplexCase{"FivePagesCollatedTwice", 5, 2, true, {0, 4, 2, 0, 4, 2, 1, 3, 5, 1, 3, 5}, "7", "6"},
                    DuplexCase{"OnePagePadded", 1, 1, false, {0, 1}, "2", "2"},
                    DuplexCase{"FourPagesUncollatedCopiesByDevice", 4, 2, false, {4, 2, 1, 3}, "3", "4"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PrintFilter, BlankFirstPageIsDroppedAndTheHeaderComesFromIt) {
    velmora::jobstream::Job job;
    // A blank gray first page, then a colour page: the header is built from the first page
    // header read, though that page is never sent.
    RunResult r = run({grayPage(), colourPage([](uint32_t x, uint32_t) { return x < 8 ? kBlack : kWhite; })},
                      "KWSaveBlankSheet=True", job);
    EXPECT_EQ(r.status, 0) << r.err;
    // The dropped page is still reported: both input pages get a PAGE line although one page is
    // sent.
    EXPECT_NE(r.err.find("PAGE: 1 1\n"), std::string::npos);
    EXPECT_NE(r.err.find("PAGE: 2 1\n"), std::string::npos);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_TRUE(job.pages[0].colour);
    // The colour page goes out under a grayscale header, because the header follows the first page
    // read and not the first page sent.
    EXPECT_EQ(job.variable("RENDERMODE"), "GRAYSCALE");
}

// Counterpart to the blank-sheet tests: without the option an empty page is printed like any
// other.
TEST_F(PrintFilter, BlankPagesAreSentWithoutTheBlankSheetChoice) {
    velmora::jobstream::Job job;
    RunResult r = run({grayPage()}, "", job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(job.pages.size(), 1u);
}

TEST_F(PrintFilter, OnlyBlankPagesGiveTheEndOfJobAlone) {
    velmora::jobstream::Job job;
    RunResult r = run({grayPage(), colourPage()}, "KWSaveBlankSheet=True", job);
    EXPECT_EQ(r.status, 0) << r.err;
    // The comparison is exact, so a job header or job record without pages would fail. Gray and
    // colour blanks are mixed, since both kinds have to be recognised.
    EXPECT_EQ(r.out, "\x1b%-12345X@PJL EOJ\r\n");
    EXPECT_NE(r.err.find("INFO: Ready to print.\n"), std::string::npos);
}

TEST_F(PrintFilter, MediaOptionChoosesThePageSize) {
    velmora::jobstream::Job job;
    // The size is read back from byte 20 of the page start record, which tells the three runs
    // apart: 4 for Letter, 1 for the default and 7 for Legal.
    RunResult r = run({numberedPage(1)}, "media=Letter", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].startRaw[20], 4) << "Letter's paper code";
    RunResult plain = run({numberedPage(1)}, "", job);
    EXPECT_EQ(job.pages[0].startRaw[20], 1) << "the PPD's default A4";
    // Both options are present and disagree, so the code shows which one was used.
    RunResult both = run({numberedPage(1)}, "media=Letter PageSize=Legal", job);
    EXPECT_EQ(job.pages[0].startRaw[20], 7) << "an explicit PageSize wins";
}

TEST_F(PrintFilter, RotatedPageIsMirroredAndStoredBottomUp) {
    velmora::jobstream::Job job;
    // 600 pixels on a 1024-pixel device line: mirror shift 1024 - 600 + 190 = 614, so input
    // pixel x lands at 1024 - 614 - x = 410 - x.
    RunResult r = run({grayPage([](uint32_t x, uint32_t y) { return x == 10 && y == 3 ? kBlack : kWhite; })},
                      "ImageRotation=True", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& k = job.pages[0].planes.at(0);
    // Input (10, 3) lands at x = 410 - 10 = 400 and, counted from the bottom, at y = 599 - 3 =
    // 596.
    EXPECT_TRUE(k.image.pixel(400, 600 - 1 - 3));
    EXPECT_EQ(k.inkPixels, 1u);
}

TEST_F(PrintFilter, CancelOnPageTwoOfFourEndsThatPageAndAborts) {
    std::vector<RasterPage> pages = {numberedPage(1), numberedPage(2), numberedPage(3), numberedPage(4)};
    RunResult r = runFilter(jobArgs("", ""), {}, feedCancellingAt(pages, 1, 300));
    // A cancelled job is no failure, so the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    velmora::jobstream::Job job;
    std::string error;
    ASSERT_TRUE(decodeJob(r.out, job, error)) << error;
    // The page in progress is finished as a record so that the stream stays readable; pages three
    // and four are not sent at all.
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].cancelled, 0);
    EXPECT_EQ(job.pages[1].cancelled, 1);
    EXPECT_EQ(pageNumber(job.pages[1]), 2);
    EXPECT_TRUE(job.aborted);
    // The closing line is 25 bytes long: 9 for the escape sequence, 14 for the command and 2 for
    // the line end. Comparing the tail shows that nothing follows it.
    EXPECT_EQ(r.out.substr(r.out.size() - 25), "\x1b%-12345X@PJL EOJ Abort\r\n");
    EXPECT_NE(r.err.find("INFO: Ready to print - Job canceled.\n"), std::string::npos);
    EXPECT_EQ(r.err.find("INFO: Ready to print.\n"), std::string::npos);
    EXPECT_EQ(r.err.find("PAGE: 3"), std::string::npos);
}

// An empty raster stream ends like a job of blank pages only: status 0 and the end of job line
// with no header before it.
TEST_F(PrintFilter, NoPageGivesTheEndOfJobAlone) {
    velmora::jobstream::Job job;
    RunResult r = run({}, "", job);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\x1b%-12345X@PJL EOJ\r\n");
    EXPECT_NE(r.err.find("INFO: Ready to print.\n"), std::string::npos);
}

TEST_F(PrintFilter, TruncatedRasterEndsTheJobCleanly) {
    auto file = writeRasterFile(m_dir / "whole.ras", {numberedPage(3), numberedPage(4)});
    // The cut below counts on gray lines of 600 bytes, one per pixel: 300 * 600 = 180,000 bytes
    // off the end leave page two with 300 of its 600 lines.
    std::string data = velmora::testing::readFile(file);
    // Cut the second page half way through its lines.
    auto cut = m_dir.write("cut.ras", data.substr(0, data.size() - 300 * 600));
    RunResult r = runFilter(jobArgs("", cut.string()));
    EXPECT_EQ(r.status, 1);
    velmora::jobstream::Job job;
    std::string error;
    ASSERT_TRUE(decodeJob(r.out, job, error)) << error;
    // The shortened page is still closed with a record of its own, so the stream decodes and shows
    // both pages.
    EXPECT_EQ(job.pages.size(), 2u);
    // Running out of data is reported through status 1 and an ERROR line, not through the abort
    // mark that a cancel leaves.
    EXPECT_FALSE(job.aborted);
    EXPECT_NE(r.err.find("ERROR: The raster data of page 2 ended early\n"), std::string::npos) << r.err;
}

struct KeyCase {
    const char* name;
    const char* argument;
    const char* printed;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// The query needs no raster and no directory, so this does not build on PrintFilter.
class KeyQuery : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyQuery, PrintsTheTableKeyAlone) {
    // The model's own key, without this test process's private table.
    RunResult r = runFilter({GetParam().argument}, {{velmora::filters::kHelpTableKeyVariable, ""}});
    EXPECT_EQ(r.status, 0);
    // The caller reads the output as the key itself, so the comparison is exact, down to the
    // absence of a line end.
    EXPECT_EQ(r.out, GetParam().printed);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(All, KeyQuery,
                         testing::Values(KeyCase{"K305", "fileid_K305fw", "0x12062b39"},
                                         KeyCase{"K300", "fileid_K300fw", "0x12062b37"}),
                         [](const auto& i) { return std::string(i.param.name); });

// The filter and the pop-up are separate processes that meet only through the table's key, so an
// override has to show up in the query too.
TEST(KeyQueryOverride, PrintsTheOverridingKeySoThePopUpFindsTheSameTable) {
    RunResult r = runFilter({"fileid_K305fw"}, {{velmora::filters::kHelpTableKeyVariable, "0x7e001234"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0x7e001234");
    // A value that is no key leaves the model's.
    r = runFilter({"fileid_K300fw"}, {{velmora::filters::kHelpTableKeyVariable, "12abc"}});
    // "12abc" begins with valid digits, so the whole text has to be checked; stopping at the first
    // bad character would give key 12.
    EXPECT_EQ(r.out, "0x12062b37");
}

TEST(Arguments, WrongCountsEndWithStatusOneAndNoOutput) {
    // No arguments, a single one that is no known key query, one fewer than the five a CUPS filter
    // needs, and one more than the six it accepts with a file name.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"fileid_other"}, {"1", "anna", "t", "1"}, {"1", "anna", "t", "1", "", "f", "extra"}};
    for (const auto& args : cases) {
        RunResult r = runFilter(args);
        EXPECT_EQ(r.status, 1) << args.size() << " arguments";
        // Standard output goes to the printer, so a call that is refused must leave it empty.
        EXPECT_EQ(r.out, "") << args.size() << " arguments";
    }
}

TEST_F(PrintFilter, SetUpFailuresReportAndEndWithStatusOne) {
    // A valid raster for the PPD and library cases, so that the setting under test is the only
    // thing that can fail.
    auto file = writeRasterFile(m_dir / "ok.ras", {numberedPage(1)});
    RunResult missing = runFilter(jobArgs("", (m_dir / "absent.ras").string()));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("ERROR: Unable to open raster file - No such file or directory\n"), std::string::npos);
    RunResult noPpd = runFilter(jobArgs("", file.string()), {{"PPD", (m_dir / "none.ppd").string()}});
    EXPECT_EQ(noPpd.status, 1);
    EXPECT_NE(noPpd.err.find("ERROR: Unable to load PPD\n"), std::string::npos);
    // The test directory exists but has no lib folder, so the path is good and loading the library
    // is what fails.
    RunResult noLibs = runFilter(jobArgs("", file.string()), {{"VELMORA_ROOT", m_dir.path().string()}});
    EXPECT_EQ(noLibs.status, 1);
    EXPECT_NE(noLibs.err.find("ERROR: zqvcmsmac open fail:"), std::string::npos);
    EXPECT_EQ(noLibs.out, "");
}

struct BadHeaderCase {
    const char* name;
    // Changes the finished header just before it is written, so values can be set that the page
    // description itself has no field for.
    std::function<void(cups_page_header2_t&)> tamper;
};
void PrintTo(const BadHeaderCase& c, std::ostream* os) { *os << c.name; }

class BadRasterHeader : public PrintFilter, public testing::WithParamInterface<BadHeaderCase> {};

TEST_P(BadRasterHeader, GivesErrorAndStatusOne) {
    RasterPage page = numberedPage(1);
    // The harness hands the header over as void*, so its own interface does not depend on the CUPS
    // header type; the cast restores the type.
    page.tamper = [&](void* h) { GetParam().tamper(*static_cast<cups_page_header2_t*>(h)); };
    auto file = writeRasterFile(m_dir / "bad.ras", {page});
    RunResult r = runFilter(jobArgs("", file.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
    // A refused header must not end with the message of a completed job.
    EXPECT_EQ(r.err.find("INFO: Ready to print.\n"), std::string::npos);
}

// The base page is gray and 600 pixels wide, so the short line is 592 bytes and the long one 2400.
// The sixteen-bit case adjusts all related fields, leaving the depth as the only fault. A page
// width of 2^28 points at 600 dpi exceeds 32 bits when multiplied. The collate field is an
// enumeration, so the value 7 is copied in as bytes.
INSTANTIATE_TEST_SUITE_P(
    All, BadRasterHeader,
    testing::Values(
        BadHeaderCase{"SixteenBitsPerColour", [](auto& h) { h.cupsBitsPerColor = 16; h.cupsBitsPerPixel = 16; h.cupsBytesPerLine = h.cupsWidth * 2; }},
        BadHeaderCase{"CmykColourSpace", [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_CMYK; }},
        BadHeaderCase{"BytesPerLineShort", [](auto& h) { h.cupsBytesPerLine = h.cupsWidth - 8; }},
        BadHeaderCase{"BytesPerLineLong", [](auto& h) { h.cupsBytesPerLine = h.cupsWidth * 4; }},
        BadHeaderCase{"HugeWidth", [](auto& h) { h.cupsWidth = 1u << 24; }},
        BadHeaderCase{"ZeroWidth", [](auto& h) { h.cupsWidth = 0; h.cupsBytesPerLine = 0; }},
        BadHeaderCase{"ZeroHeight", [](auto& h) { h.cupsHeight = 0; }},
        BadHeaderCase{"ColourBitsOnAGrayPage", [](auto& h) { h.cupsBitsPerPixel = 24; }},
        BadHeaderCase{"ZeroResolution", [](auto& h) { h.HWResolution[0] = 0; }},
        BadHeaderCase{"HugePageWidth", [](auto& h) { h.PageSize[0] = 1u << 28; }},
        BadHeaderCase{"CollateNotABoolean", [](auto& h) { const uint32_t v = 7; std::memcpy(&h.Collate, &v, 4); }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Ppds, PassCupsTestPpd) {
    for (const char* name : {"Corvano-K305fw.ppd", "Corvano-K300fw.ppd"}) {
        // The filter is staged, not installed under CUPS's own folder: its absence there is a
        // warning here, everything else must pass.
        std::string command = "cupstestppd -q -W filters '" + ppdPath(name).string() + "'";
        // std::system gives 0 only if the command could be run and ended with status 0, so a
        // machine without cupstestppd fails here too.
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
    }
}

namespace {
// Asking also clears: each matching request is withdrawn, so a second call for the same user
// returns false. Some tests call it only for that clean-up and ignore the result. No table at all
// counts as no request.
bool userHasHelpRequest(const std::string& user) {
    auto table = velmora::filters::HelpWindowTable::attach(privateHelpTableKey());
    if (!table)
        return false;
    bool found = false;
    for (int i = 0; i < velmora::filters::kHelpSlots; ++i) {
        volatile auto* w = table->slot(i);
        if (w->inUse == 1 && user == const_cast<const char*>(w->userName)) {
            found = true;
            table->withdraw(i);
        }
    }
    return found;
}
} // namespace

struct SpoolCase {
    const char* name;
    std::string options;
    int pages;
    // Left empty for the cases that should succeed. When set, the job needs at least two pages,
    // since it is applied to pages[1].
    std::function<void(cups_page_header2_t&)> tamperSecond;  // a bad second page ends the job
    int status;
};
void PrintTo(const SpoolCase& c, std::ostream* os) { *os << c.name; }

class SpoolFiles : public PrintFilter, public testing::WithParamInterface<SpoolCase> {};

// Collated copies and manual duplex both send pages out of input order or more than once, so pages
// have to be kept in files. The cases end such jobs normally and with an error on page two, after
// page one has been read.
TEST_P(SpoolFiles, AreGoneOnEveryWayOut) {
    const SpoolCase& sc = GetParam();
    std::vector<RasterPage> pages;
    for (int n = 1; n <= sc.pages; ++n) {
        pages.push_back(numberedPage(n));
        // With a single copy the collated cases would have nothing to repeat.
        pages.back().numCopies = 2;
    }
    if (sc.tamperSecond)
        pages[1].tamper = [&](void* h) { sc.tamperSecond(*static_cast<cups_page_header2_t*>(h)); };
    auto file = writeRasterFile(m_dir / "job.ras", pages);
    // TMPDIR points to a folder of its own, so anything found there afterwards was left by the
    // filter and not by the test's raster file.
    std::filesystem::create_directory(m_dir / "spool");
    const std::string user = "spool-" + std::to_string(getpid()) + "-" + sc.name;
    RunResult r = runFilter(jobArgs(sc.options, file.string(), user), {{"TMPDIR", (m_dir / "spool").string()}});
    EXPECT_EQ(r.status, sc.status) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "spool")) << r.err;
    // The finished duplex cases leave a help request in the shared table; this frees its slot.
    userHasHelpRequest(user);
}

// Three pages make sure that the bad second page is neither the first nor the last. Each error
// case breaks a different header field, so the refusal can come from different checks.
INSTANTIATE_TEST_SUITE_P(
    All, SpoolFiles,
    testing::Values(SpoolCase{"CollatedDone", "Collate=True", 3, {}, 0},
                    SpoolCase{"CollatedBadSecondPage", "Collate=True", 3, [](auto& h) { h.cupsBitsPerColor = 2; }, 1},
                    SpoolCase{"CollatedRefusedSecondHeader", "Collate=True", 3, [](auto& h) { h.cupsHeight = 0; }, 1},
                    SpoolCase{"DuplexDone", "DrvDuplex=DrvDuplexNoTumble", 3, {}, 0},
                    SpoolCase{"DuplexBadSecondPage", "DrvDuplex=DrvDuplexNoTumble", 3,
                              [](auto& h) { h.cupsBytesPerLine = 1; }, 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PrintFilter, CancelDuringTheDuplexSpoolPassSendsNoPageAndRaisesNoRequest) {
    std::vector<RasterPage> pages = {numberedPage(1), numberedPage(2), numberedPage(3)};
    const std::string user = "cancel-duplex-" + std::to_string(getpid());
    std::filesystem::create_directory(m_dir / "spool");
    // The last page has to be known before the first can be sent, as the even pages go out in
    // descending order. A cancel on page index 1 therefore arrives while pages are still being
    // collected.
    RunResult r = runFilter(jobArgs("DrvDuplex=DrvDuplexTumble", "", user), {{"TMPDIR", (m_dir / "spool").string()}},
                            feedCancellingAt(pages, 1, 300));
    EXPECT_EQ(r.status, 0) << r.err;
    velmora::jobstream::Job job;
    std::string error;
    ASSERT_TRUE(decodeJob(r.out, job, error)) << error;
    // The job record is already in the stream when the cancel comes, so the job is closed with the
    // abort mark instead of being left empty.
    EXPECT_TRUE(job.hasJobRecord);
    EXPECT_EQ(job.pages.size(), 0u);
    EXPECT_TRUE(job.aborted);
    // The request asks the user to turn the paper, which would make no sense when no side was
    // printed.
    EXPECT_FALSE(userHasHelpRequest(user));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "spool"));
}

TEST_F(PrintFilter, UnknownProductMakesNoHelpRequest) {
    std::string ppd = velmora::testing::readFile(ppdPath());
    auto at = ppd.find("*Product: \"(Corvano K305 fw)\"");
    // Guards the replacement below: std::string::replace throws for a position past the end, and
    // an unchanged PPD would test nothing.
    ASSERT_NE(at, std::string::npos);
    ppd.replace(at, std::strlen("*Product: \"(Corvano K305 fw)\""), "*Product: \"(Another Printer)\"");
    auto other = m_dir.write("other.ppd", ppd);
    auto file = writeRasterFile(m_dir / "job.ras", {numberedPage(1), numberedPage(2)});
    const std::string user = "unknown-product-" + std::to_string(getpid());
    RunResult r = runFilter(jobArgs("DrvDuplex=DrvDuplexTumble", file.string(), user), {{"PPD", other.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    velmora::jobstream::Job job;
    std::string error;
    ASSERT_TRUE(decodeJob(r.out, job, error)) << error;
    // Printing does not depend on knowing the product: both sides are sent, and only the help
    // request is left out.
    EXPECT_EQ(job.pages.size(), 2u);
    EXPECT_FALSE(userHasHelpRequest(user));
}

namespace {

// A root whose colour library is the refusing fake, beside the real JBIG encoder.
std::filesystem::path fakeColourRoot(const TempDir& dir) {
    // Copies both libraries into a new lib folder. std::filesystem::copy_file throws if the target
    // exists, so this can be called only once per directory.
    const char* real = std::getenv("VELMORA_ROOT");
    // The function returns a value, so this cannot be an ASSERT; the null check further down keeps
    // a path from being built from a null pointer.
    EXPECT_NE(real, nullptr);
    const auto lib = dir / "fakeroot" / "lib";
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(FAKE_COLOR_LIBRARY, lib / "kwprn1bcl.so");
    std::filesystem::copy_file(std::filesystem::path(real ? real : "") / "lib" / "kwprn1bjbf.so", lib / "kwprn1bjbf.so");
    return dir / "fakeroot";
}

} // namespace

struct RefusalCase {
    const char* name;
    // Settings for the fake library: from which instance number on it refuses, or which thread
    // index.
    std::map<std::string, std::string> env;
    bool colour;
    int pagesSent;  // before the refused page
    const char* log;  // instances made and ended, in order
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ColourInstanceRefused : public PrintFilter, public testing::WithParamInterface<RefusalCase> {};

// A refusal ends the process on the spot with status 255, unlike the reported errors with status
// 1. The clean-up still has to take place, which the log and the spool folder show.
TEST_P(ColourInstanceRefused, EndsAtOnceWithStatus255) {
    const RefusalCase& rc = GetParam();
    std::vector<RasterPage> pages;
    for (int n = 1; n <= 2; ++n) {
        pages.push_back(rc.colour ? colourPage() : numberedPage(n));
        // Two collated copies make the filter keep the first page for repetition, so the gray job
        // has a spool file to remove when page two is refused.
        pages.back().numCopies = 2;
        pages.back().collate = true;
    }
    auto file = writeRasterFile(m_dir / "job.ras", pages);
    std::filesystem::create_directory(m_dir / "spool");
    // A copy, because the parameter is constant and the paths differ for each test.
    auto env = rc.env;
    env["VELMORA_ROOT"] = fakeColourRoot(m_dir).string();
    env["FAKECMS_LOG"] = (m_dir / "cms.log").string();
    env["TMPDIR"] = (m_dir / "spool").string();
    RunResult r = runFilter(jobArgs("Collate=True", file.string()), env);
    EXPECT_EQ(r.status, 255) << r.err;
    // No message of its own, no page end record and no end of job after the refusal.
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("INFO: Ready to print."), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("@PJL EOJ"), std::string::npos);
    velmora::jobstream::Job job;
    std::string error;
    // The stream is empty or breaks off before the end of job, and the decoder must not accept
    // either.
    EXPECT_FALSE(decodeJob(r.out, job, error));
    if (rc.pagesSent == 0)
        EXPECT_EQ(r.out, "");
    else
        EXPECT_NE(r.out.find("@PJL ENTER LANGUAGE"), std::string::npos);
    // Every instance that was made is ended; the spool of the sent page is gone.
    EXPECT_EQ(velmora::testing::readFile(m_dir / "cms.log"), rc.log);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "spool"));
}

// Each page uses four instances. Refusing from number 3 leaves three to be ended; refusing from
// number 4 lets page one through and stops at the first instance of page two. In the worker case
// all four are made and the refusal comes afterwards, yet all four must still be ended.
INSTANTIATE_TEST_SUITE_P(
    All, ColourInstanceRefused,
    testing::Values(
        RefusalCase{"FirstInstance", {{"FAKECMS_REFUSE_FROM", "0"}}, true, 0, ""},
        RefusalCase{"FourthInstance", {{"FAKECMS_REFUSE_FROM", "3"}}, true, 0,
                    "init 0\ninit 1\ninit 2\nend 0\nend 1\nend 2\n"},
        RefusalCase{"SecondPageOfAGrayJob", {{"FAKECMS_REFUSE_FROM", "4"}}, false, 1,
                    "init 0\ninit 1\ninit 2\ninit 3\nend 0\nend 1\nend 2\nend 3\n"},
        RefusalCase{"WorkerIndex", {{"FAKECMS_REFUSE_THREAD", "1"}}, true, 0,
                    "init 0\ninit 1\ninit 2\ninit 3\nend 0\nend 1\nend 2\nend 3\n"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PrintFilter, LineBreaksInUserAndTitleBecomeSpaces) {
    // Values from the job end up in PJL lines and status lines: a line break in them must not
    // start a command of its own.
    auto file = writeRasterFile(m_dir / "job.ras", {numberedPage(1)});
    // The user name holds a complete command after its line break, and the title has a lone line
    // feed and a lone carriage return, so either character is tested by itself and as a pair.
    RunResult r = runFilter(jobArgs("", file.string(), "eve\r\n@PJL SET COPIES=99", "a\nb\rc"));
    EXPECT_EQ(r.status, 0) << r.err;
    velmora::jobstream::Job job;
    std::string error;
    ASSERT_TRUE(decodeJob(r.out, job, error)) << error;
    // The carriage return and the line feed are replaced one by one, hence two spaces.
    EXPECT_EQ(job.attribute("USER"), "eve  @PJL SET COPIES=99");
    EXPECT_EQ(job.attribute("OWNR"), "eve  @PJL SET COPIES=99");
    EXPECT_EQ(job.attribute("DOCU"), "a b c");
    // The count is still the job's own, so the text in the user name was not read as a setting.
    EXPECT_EQ(job.variable("COPIES"), "1");
    // Every status line is whole.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(PrintFilter, MirrorReadsPastTheDeviceLineAsWhite) {
    // 123 points at 300 dpi: a 512-pixel device line with no mirror shift, so output pixel 0
    // would come from input pixel 512, one past the line. The raster is wider and has ink
    // there; it must not be printed.
    RasterPage page = grayPage([](uint32_t x, uint32_t y) { return (x == 512 || x == 1) && y == 5 ? kBlack : kWhite; });
    // 123 / 72 * 300 = 512.5, cut to 512 pixels. That is the full device line, so nothing is left
    // over for a shift.
    page.resolution = 300;
    page.pageWidth = 123;
    velmora::jobstream::Job job;
    RunResult r = run({page}, "ImageRotation=True", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& k = job.pages[0].planes.at(0);
    // The positions checked below hold only for this width, so a different one ends the test here.
    ASSERT_EQ(k.image.width, 512u);
    EXPECT_TRUE(k.image.pixel(511, 600 - 1 - 5));
    // This is where input pixel 512 would land if the raster's extra column were read.
    EXPECT_FALSE(k.image.pixel(0, 600 - 1 - 5));
    EXPECT_EQ(k.inkPixels, 1u);
}

TEST_F(PrintFilter, PagesOfFewerLinesThanWorkers) {
    // One, two and three lines keep some of the four line workers idle; none may be waited for
    // in vain or leave a line out.
    std::vector<RasterPage> pages;
    for (uint32_t lines : {1u, 2u, 3u, 5u}) {
        // The ink is in the last line, the one that would go missing if the work were divided
        // wrongly. The count is captured by value because the function runs after the loop
        // variable is gone.
        pages.push_back(grayPage([lines](uint32_t x, uint32_t y) { return x == 7 && y == lines - 1 ? kBlack : kWhite; }));
        pages.back().height = lines;
    }
    // Three lines with four planes, so the short page is tried in colour as well.
    pages.push_back(colourPage([](uint32_t x, uint32_t y) { return x == 9 && y == 2 ? kBlack : kWhite; }));
    pages.back().height = 3;
    velmora::jobstream::Job job;
    RunResult r = run(pages, "", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), pages.size());
    for (size_t i = 0; i < 4; ++i) {
        const auto& page = job.pages[i];
        EXPECT_EQ(page.lines, pages[i].height);
        EXPECT_TRUE(page.planes.at(0).image.pixel(7, pages[i].height - 1)) << "page " << i + 1;
        EXPECT_EQ(page.planes.at(0).inkPixels, 1u) << "page " << i + 1;
    }
    // The loop covers the four gray pages only. This is the colour page, where black is plane 3 in
    // the order Y, M, C, K.
    EXPECT_EQ(job.pages[4].lines, 3u);
    EXPECT_TRUE(job.pages[4].planes.at(3).image.pixel(9, 2));
}

TEST_F(PrintFilter, CollatedJobOfMorePagesThanAFixedSpoolTableHeld) {
    // The spool table grows with the job: 2,100 one-line pages, two collated copies.
    constexpr uint32_t kPages = 2100;
    std::vector<RasterPage> pages(kPages, grayPage([](uint32_t x, uint32_t) { return x == 3 ? kBlack : kWhite; }));
    for (auto& p : pages) {
        // One line per page keeps thousands of pages small; the number of pages matters here, not
        // their content.
        p.height = 1;
        p.numCopies = 2;
        p.collate = true;
    }
    std::filesystem::create_directory(m_dir / "spool");
    auto file = writeRasterFile(m_dir / "job.ras", pages);
    RunResult r = runFilter(jobArgs("Collate=True", file.string()), {{"TMPDIR", (m_dir / "spool").string()}});
    // The message is shortened because the filter writes a PAGE line for each page.
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    velmora::jobstream::Job job;
    std::string error;
    ASSERT_TRUE(decodeJob(r.out, job, error)) << error;
    ASSERT_EQ(job.pages.size(), 2 * kPages);
    // Compares the last page of the first set (index 2099) with that of the second (index 4199),
    // the entries a table that is too small would lose first.
    EXPECT_EQ(pageBytes(r.out, job.pages[kPages - 1]), pageBytes(r.out, job.pages[2 * kPages - 1]));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "spool"));
}

TEST_F(PrintFilter, ColourPagesAskTheDeviceForItsStatusAndGiveItToTheColourLibrary) {
    if (geteuid() != 0)
        GTEST_SKIP() << "answering on UDP port 161 needs root";
    // The simulator's status agent for a socket queue; the fake colour library notes what it
    // is told. Gray pages read no status.
    velmora::devsim::StatusAgentOptions agentOptions;
    agentOptions.address = "127.0.10.40";
    agentOptions.tonerLevel = 37;
    velmora::devsim::StatusAgent agent;
    std::string error;
    ASSERT_TRUE(agent.start(agentOptions, error)) << error;
    auto file = writeRasterFile(m_dir / "job.ras", {colourPage(), numberedPage(1)});
    // Built once and used for both runs, since fakeColourRoot() cannot fill the same directory
    // twice. The device URI names the address the agent answers on.
    std::map<std::string, std::string> env = {{"VELMORA_ROOT", fakeColourRoot(m_dir).string()},
                                              {"FAKECMS_TONER_LOG", (m_dir / "toner.log").string()},
                                              {"DEVICE_URI", "socket://127.0.10.40:9100/?snmp=false"}};
    RunResult r = runFilter(jobArgs("", file.string()), env);
    EXPECT_EQ(r.status, 0) << r.err;
    // One request serves all four instances of the colour page, and the gray page adds none.
    EXPECT_EQ(agent.answered(), 1u);
    // Four lines per page, one for each instance: the colour page passes on the level 37 set in
    // the agent, the gray page passes none.
    EXPECT_EQ(velmora::testing::readFile(m_dir / "toner.log"),
              "toner 37\ntoner 37\ntoner 37\ntoner 37\ntoner none\ntoner none\ntoner none\ntoner none\n");
    // A device that does not answer: the colour page is converted without the status.
    agent.stop();
    // Removed so that the comparison below sees the lines of the second run only.
    std::filesystem::remove(m_dir / "toner.log");
    r = runFilter(jobArgs("", file.string()), env);
    // A silent device must not fail the job; it only leaves the library without toner levels.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(velmora::testing::readFile(m_dir / "toner.log"),
              "toner none\ntoner none\ntoner none\ntoner none\ntoner none\ntoner none\ntoner none\ntoner none\n");
}

struct TurnCase {
    const char* name;
    const char* options;
    // Indexed by page number minus one, not by the order in which the pages are sent.
    std::vector<bool> turned;  // pages 1..4
};
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class DuplexTurn : public PrintFilter, public testing::WithParamInterface<TurnCase> {};

TEST_P(DuplexTurn, SideRuleAndRotationDecideWhichPagesAreTurned) {
    const TurnCase& tc = GetParam();
    // Page n has one ink pixel at (10 + n, 3). Upright it stays there; turned it lands at
    // (410 - 10 - n, 599 - 3): mirror shift 614 on the 1024-pixel line, bottom up.
    std::vector<RasterPage> pages;
    // The column tells the page, 11 to 14 when upright and 399 down to 396 when turned. The two
    // ranges do not overlap, so one pixel gives both page number and orientation.
    for (uint32_t n = 1; n <= 4; ++n)
        pages.push_back(grayPage([n](uint32_t x, uint32_t y) { return x == 10 + n && y == 3 ? kBlack : kWhite; }));
    const std::string user = "turn-" + std::to_string(getpid()) + "-" + tc.name;
    velmora::jobstream::Job job;
    RunResult r = run(pages, tc.options, job, user);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 4u);
    std::vector<bool> turned(4);
    std::vector<int> seen;
    for (const auto& page : job.pages) {
        const auto& k = page.planes.at(0).image;
        // Stops at a page with a missing or extra pixel, which could not be identified clearly.
        ASSERT_EQ(page.planes.at(0).inkPixels, 1u);
        for (uint32_t n = 1; n <= 4; ++n) {
            if (k.pixel(10 + n, 3)) {
                seen.push_back(int(n));
                turned[n - 1] = false;
            } else if (k.pixel(400 - n, 596)) {
                seen.push_back(int(n));
                turned[n - 1] = true;
            }
        }
    }
    // A page whose pixel is at neither place adds no entry, so the list would come out short and
    // fail here instead of passing with the default of false.
    EXPECT_EQ(seen, (std::vector<int>{4, 2, 1, 3}));
    EXPECT_EQ(turned, tc.turned);
    // Only the withdrawal matters here; whether there was a request is tested in ManualDuplex.
    userHasHelpRequest(user);
}

// Without tumble the odd pages are turned, and the rotation option reverses the decision for every
// page. Page 1 with both is turned twice and so ends upright, while page 2 is turned by the
// rotation alone. With tumble only the rotation counts.
INSTANTIATE_TEST_SUITE_P(
    All, DuplexTurn,
    testing::Values(TurnCase{"NoTumble", "DrvDuplex=DrvDuplexNoTumble", {true, false, true, false}},
                    TurnCase{"NoTumbleRotated", "DrvDuplex=DrvDuplexNoTumble ImageRotation=True", {false, true, false, true}},
                    TurnCase{"Tumble", "DrvDuplex=DrvDuplexTumble", {false, false, false, false}},
                    TurnCase{"TumbleRotated", "DrvDuplex=DrvDuplexTumble ImageRotation=True", {true, true, true, true}}),
    [](const auto& i) { return std::string(i.param.name); });

struct BlankCase {
    const char* name;
    bool colour;
    Rgb mark;  // at the last pixel of the last line
    size_t pagesSent;
};
void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.name; }

class BlankTest : public PrintFilter, public testing::WithParamInterface<BlankCase> {};

// The mark is the very last pixel, so a check that stops early or samples the page would take it
// for blank.
TEST_P(BlankTest, OneNotQuiteWhitePixelKeepsThePage) {
    const BlankCase& bc = GetParam();
    RasterPage page = bc.colour ? colourPage() : grayPage();
    const Rgb mark = bc.mark;
    // 254 is one step below white, so there is no tolerance. The colour cases change the first or
    // the last channel, which shows that more than one channel is looked at.
    page.pixel = [mark](uint32_t x, uint32_t y) { return x == 599 && y == 599 ? mark : kWhite; };
    velmora::jobstream::Job job;
    RunResult r = run({page}, "KWSaveBlankSheet=True", job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(job.pages.size(), bc.pagesSent);
}

INSTANTIATE_TEST_SUITE_P(All, BlankTest,
                         testing::Values(BlankCase{"GrayWhite", false, {255, 255, 255}, 0},
                                         BlankCase{"Gray254", false, {254, 255, 255}, 1},
                                         BlankCase{"ColourWhite", true, {255, 255, 255}, 0},
                                         BlankCase{"ColourRed254", true, {254, 255, 255}, 1},
                                         BlankCase{"ColourBlue254", true, {255, 255, 254}, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

namespace {

// The first page's records as the recording colour library saw them: the colour parameter
// record and the adjustment block of instance 0 (the other three must match it).
struct SeenRecords {
    std::string color, adjust;
};

// Reads lines such as "color 0 mode=68 ...": the first two words form the key, the rest is the
// record. The test fails if the four instances of the page were given different records.
SeenRecords firstPageRecords(const std::filesystem::path& log) {
    SeenRecords seen;
    std::map<std::string, std::string> byInstance;
    std::istringstream in(velmora::testing::readFile(log));
    std::string line;
    while (std::getline(in, line)) {
        const size_t tag = line.find(' '), rest = line.find(' ', tag + 1);
        const std::string key = line.substr(0, rest);
        // Only the first line for a key is kept, so later pages cannot replace the records of the
        // first.
        if (!byInstance.count(key))
            byInstance[key] = line.substr(rest + 1);
    }
    // A key that is missing from the log gives an empty string, which then fails the comparisons
    // in the calling test.
    seen.color = byInstance["color 0"];
    seen.adjust = byInstance["adjust 0"];
    for (const char* i : {"1", "2", "3"}) {
        EXPECT_EQ(byInstance[std::string("color ") + i], seen.color) << "instance " << i;
        EXPECT_EQ(byInstance[std::string("adjust ") + i], seen.adjust) << "instance " << i;
    }
    return seen;
}

} // namespace

struct RecordCase {
    const char* name;
    const char* options;
    bool colour;
    // The record holds 7200 divided by this value: 12 at 600 dpi and 24 at 300 dpi.
    uint32_t resolution;
    const char* ppd;          // staged PPD name, or "other" for a product no model has
    // Only the words listed are looked for; other fields of the record may have any value.
    std::vector<std::string> colorHas;  // "field=value" words of the colour parameter record
    // A density word has one hex digit each for high, mid and low. Levels -3 to -1 are written as
    // 1 to 3, +1 to +3 as 4 to 6, and an unset level as 0. Black high +3 with low -1 is therefore
    // 0x603, and cyan mid +1 is 0x40.
    const char* adjust;       // the whole adjustment block
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class ColourRecords : public PrintFilter, public testing::WithParamInterface<RecordCase> {};

TEST_P(ColourRecords, CarryTheJobOptionsAndTheModel) {
    const RecordCase& rc = GetParam();
    RasterPage page = rc.colour ? colourPage() : grayPage();
    page.resolution = rc.resolution;
    auto file = writeRasterFile(m_dir / "job.ras", {page});
    std::string ppd = ppdPath(rc.ppd == std::string("other") ? "Corvano-K305fw.ppd" : rc.ppd).string();
    if (rc.ppd == std::string("other")) {
        std::string text = velmora::testing::readFile(ppd);
        const std::string product = "*Product: \"(Corvano K305 fw)\"";
        // The new name still contains the name of a known model, so the "other" case also shows
        // that a partial match is not enough.
        text.replace(text.find(product), product.size(), "*Product: \"(Corvano K305 fw Plus)\"");
        ppd = m_dir.write("other.ppd", text).string();
    }
    const auto root = fakeColourRoot(m_dir);
    RunResult r = runFilter(jobArgs(rc.options, file.string()),
                            {{"VELMORA_ROOT", root.string()}, {"PPD", ppd},
                             {"FAKECMS_RECORD_LOG", (m_dir / "records.log").string()}});
    // Without a successful run there may be no log to read, so the test stops here.
    ASSERT_EQ(r.status, 0) << r.err;
    SeenRecords seen = firstPageRecords(m_dir / "records.log");
    // Spaces at both ends let every word be searched with a space on each side. Otherwise "type=1"
    // would also be found at the start of a longer value.
    const std::string color = " " + seen.color + " ";
    const std::string root305 = (root / "lib" / "kwprn2b").string(), root300 = (root / "lib" / "kwprn1b").string();
    // Taken by value, because the ROOT placeholder in the word is replaced below.
    for (std::string word : rc.colorHas) {
        // The root is known only at run time, so the table writes ROOT/ for it:
        // "prefix=ROOT/kwprn2b" keeps "prefix=" and gets the full path in the test directory.
        if (auto at = word.find("ROOT/"); at != std::string::npos)
            word = word.substr(0, at) + (word.find("kwprn1b") != std::string::npos ? root300 : root305);
        EXPECT_NE(color.find(" " + word + " "), std::string::npos) << word << " not in: " << seen.color;
    }
    EXPECT_EQ(seen.adjust, rc.adjust);
}

namespace {
// The adjustment block of a job without adjustments. The four densities stand in the order black,
// cyan, magenta, yellow; the contrast and chroma slots are background, image, graphic, text.
constexpr const char* kNeutral =
    "flags=0 reserved=0,0,0,0 brightness=0,0,0,0 contrast=0,0,0,0 chroma=0,0,0,0 density=0,0,0,0";
const std::vector<std::string> kColourFields = {"mode=68",  "scale=10000x10000", "kind=2",     "code=4",
                                                "enable=1,1", "param=2222,2",    "reserved=0,0", "lock=1",
                                                "unlock=1"};
// The base is taken by value, so the shared field list stays unchanged and each case gets its own
// extended copy.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::string> more) {
    base.insert(base.end(), more);
    return base;
}
} // namespace

// Brightness sets flag 4 and fills all four slots with one value; a density sets flag 8, and both
// together give 12. The screen value keeps 1 in its low byte and changes the high one: 1 for
// Standard, 513 for Fineness, 769 for Gradation. On a gray page a colour density leaves the block
// neutral, flag included.
INSTANTIATE_TEST_SUITE_P(
    All, ColourRecords,
    testing::Values(
        RecordCase{"ColourDefaults", "", true, 600, "Corvano-K305fw.ppd",
                   with(kColourFields, {"width=1024", "type=0", "screen=1", "resolution=12", "prefix=ROOT/kwprn2b"}),
                   kNeutral},
        // The PPD's default image type (TextPhoto) is a recognised one: 76 on a gray page.
        RecordCase{"GrayDefaults", "", false, 600, "Corvano-K305fw.ppd",
                   {"mode=76", "width=1024", "type=0", "screen=1", "resolution=12", "kind=1", "code=9", "param=2,0"},
                   kNeutral},
        RecordCase{"GrayPhoto", "ImageType=Photo", false, 600, "Corvano-K305fw.ppd", {"mode=76", "type=1"}, kNeutral},
        RecordCase{"ColourPosterGradation", "ImageType=POP Screen=Gradation", true, 600, "Corvano-K305fw.ppd",
                   {"mode=68", "type=4", "screen=769"}, kNeutral},
        RecordCase{"Fineness", "Screen=Fineness ImageType=Web", true, 600, "Corvano-K305fw.ppd",
                   {"type=2", "screen=513"}, kNeutral},
        RecordCase{"StandardScreen", "Screen=Standard ImageType=Graphics", false, 600, "Corvano-K305fw.ppd",
                   {"type=3", "screen=1"}, kNeutral},
        RecordCase{"At300Dpi", "", true, 300, "Corvano-K305fw.ppd", {"resolution=24"}, kNeutral},
        RecordCase{"BrightnessNumber", "Brightness=40", true, 600, "Corvano-K305fw.ppd", {},
                   "flags=4 reserved=0,0,0,0 brightness=40,40,40,40 contrast=0,0,0,0 chroma=0,0,0,0 density=0,0,0,0"},
        RecordCase{"BrightnessText", "Brightness='darker (-50)'", false, 600, "Corvano-K305fw.ppd", {},
                   "flags=4 reserved=0,0,0,0 brightness=-50,-50,-50,-50 contrast=0,0,0,0 chroma=0,0,0,0 density=0,0,0,0"},
        // Contrast and chroma alone raise no flag.
        RecordCase{"ContrastAndChromaByObjectClass",
                   "Contrastbackground=-25 Contrasttext=100 Chromaimage=50 Chromagraphic=-100", true, 600,
                   "Corvano-K305fw.ppd", {},
                   "flags=0 reserved=0,0,0,0 brightness=0,0,0,0 contrast=-25,0,0,100 chroma=0,50,-100,0 density=0,0,0,0"},
        RecordCase{"DensitiesOfAColourPage",
                   "KWColorDensityBlackHigh=+3 KWColorDensityBlackLow=-1 KWColorDensityCyanMid=+1 "
                   "KWColorDensityYellowLow=-3",
                   true, 600, "Corvano-K305fw.ppd", {},
                   "flags=8 reserved=0,0,0,0 brightness=0,0,0,0 contrast=0,0,0,0 chroma=0,0,0,0 "
                   "density=0x603,0x40,0,0x1"},
        RecordCase{"DensityAndBrightness", "Brightness=25 KWColorDensityMagentaHigh=-2", true, 600,
                   "Corvano-K305fw.ppd", {},
                   "flags=12 reserved=0,0,0,0 brightness=25,25,25,25 contrast=0,0,0,0 chroma=0,0,0,0 "
                   "density=0,0,0x200,0"},
        // A gray page reads the black levels only.
        RecordCase{"GrayPageReadsBlackDensitiesOnly", "KWColorDensityCyanHigh=+2 KWColorDensityBlackMid=+2", false,
                   600, "Corvano-K305fw.ppd", {},
                   "flags=8 reserved=0,0,0,0 brightness=0,0,0,0 contrast=0,0,0,0 chroma=0,0,0,0 density=0x50,0,0,0"},
        RecordCase{"GrayPageWithColourDensitiesOnly", "KWColorDensityCyanHigh=+2", false, 600, "Corvano-K305fw.ppd",
                   {}, kNeutral},
        RecordCase{"K300Model", "", true, 600, "Corvano-K300fw.ppd", {"prefix=ROOT/kwprn1b"}, kNeutral},
        RecordCase{"OtherProduct", "", true, 600, "other", {"prefix=(null)"}, kNeutral}),
    [](const auto& i) { return std::string(i.param.name); });
