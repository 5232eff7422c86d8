// The fax filter run as CUPS runs it, its job stream read back through the job-stream decoder:
// geometry and resolution codes, padding, the fax header, blank pages, missing settings,
// cancellation, set-up failures and the password's absence from standard error.
#include "support/FaxHarness.h"

#include <testsupport/Process.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

using namespace velmora::faxtest;
using velmora::jobstream::Job;
using velmora::jobstream::Page;

namespace {

// Runs the fax filter as a child process on generated raster pages and checks its exit status, its
// standard error and the job stream it wrote. Most cases go through run, which feeds the pages to
// standard input and decodes the output into a Job; cases that need cut input, signals, files or
// another environment call the harness directly. inkAt puts one pixel on a page so that inkOf can
// show where it landed. The later groups point VELMORA_ROOT at a folder of their own to take
// libraries away or to record what the filter hands to the colour library. These options hold the
// one number and name without which the settings count as missing.
constexpr const char* kNormalOptions = "SenderPhoneNumber=;5550100 SenderName=;Bob";

// The page is taken by value, so the caller's page stays without ink and can be reused as a blank
// one. The coordinates are captured by value because the function object outlives this call.
FaxPage inkAt(FaxPage page, uint32_t ix, uint32_t iy) {
    page.ink = [ix, iy](uint32_t x, uint32_t y) { return x == ix && y == iy; };
    return page;
}

// Runs the filter on the pages (through standard input) and decodes what it wrote.
FaxRunResult run(const std::vector<FaxPage>& pages, const std::string& options, Job& job, bool expectStream = true) {
    std::string raster = rasterBytes(pages);
    FaxRunResult r = runFax(faxArgs(options), {}, [&](int fd, int, const WaitForOutput&) { writeAll(fd, raster); });
    // Jobs that should write nothing pass false, since an empty output is no stream to decode; job
    // then keeps its earlier contents. The checks here are EXPECTs, so a stream that fails to
    // decode still reaches the caller's own checks.
    if (expectStream) {
        auto decoded = velmora::jobstream::decodeJobStream(r.out);
        EXPECT_TRUE(decoded.ok) << decoded.error << "\n" << r.err;
        EXPECT_TRUE(decoded.job.ended) << r.err;
        EXPECT_TRUE(decoded.job.fax);
        job = std::move(decoded.job);
    }
    return r;
}

// Ink pixels of the page's K plane as (x, y) pairs, at most `limit`.
std::vector<std::pair<uint32_t, uint32_t>> inkOf(const Page& page, size_t limit = 16) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The K plane is the last one on gray and colour pages alike, so one helper serves both.
    // Scanning goes line by line, so the pairs come out ordered by y and then x, and expected
    // lists must be written in that order.
    const auto& k = page.planes.back().image;
    for (uint32_t y = 0; y < k.height && out.size() < limit; ++y)
        for (uint32_t x = 0; x < k.width && out.size() < limit; ++x)
            if (k.pixel(x, y))
                out.emplace_back(x, y);
    return out;
}

// GoogleTest finds a PrintTo overload through the argument's type and would otherwise print a case
// as raw bytes. Each case type has its own overload; this template holds the body that several of
// them share.
template <typename Case>
void printCase(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The first four numbers describe the raster page that goes in, the rest what the decoded page
// must say. shift is the x on the device line where the page's pixel 0 is expected.
struct GeometryCase {
    const char* name;
    uint32_t widthPt, lengthPt, xres, yres;
    uint32_t lineWidth;
    uint8_t paperCode;
    uint16_t resolutionCode;
    uint32_t shift;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { printCase(c, os); }

class FaxGeometry : public ::testing::TestWithParam<GeometryCase> {};

// A pixel at x = 0 of the first line shows where each line lands on the device's line.
TEST_P(FaxGeometry, LineWidthPaperResolutionAndShift) {
    const GeometryCase& c = GetParam();
    FaxPage page;
    page.pageWidthPt = c.widthPt;
    page.pageLengthPt = c.lengthPt;
    page.xres = c.xres;
    page.yres = c.yres;
    page.height = 100;
    Job job;
    FaxRunResult r = run({inkAt(page, 0, 0)}, kNormalOptions, job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    const Page& p = job.pages[0];
    EXPECT_EQ(p.width, c.lineWidth);
    EXPECT_EQ(p.lines, 100u);
    EXPECT_EQ(p.paperCode, c.paperCode);
    EXPECT_EQ(p.mediaCode, 0);
    EXPECT_EQ(p.resolution, c.resolutionCode);
    // One bit per pixel on a single plane: 1728 pixels make 216 bytes a line and 21600 for the 100
    // lines, 3456 pixels twice that.
    EXPECT_EQ(p.rawBytes, c.lineWidth / 8 * 100);
    EXPECT_EQ(p.startRaw[22], 0);
    // Gray pages pad their K stream to a multiple of 64 and say the real length in 42-45.
    EXPECT_EQ(p.lengthK % 64, 0u);
    EXPECT_EQ(p.dataBytes, p.lengthK);
    // These two checks together allow no more padding than needed. A stream of 130 bytes must be
    // padded to 192, which leaves 62; a full extra block of 64 would fail.
    EXPECT_LE(p.faxStreamLength, p.lengthK);
    EXPECT_LT(p.lengthK - p.faxStreamLength, 64u);
    EXPECT_EQ(p.lengthY + p.lengthM + p.lengthC, 0u);
    // The whole ink list is compared, so this proves both that the pixel moved by the shift and
    // that the padding around the page stayed white.
    EXPECT_EQ(inkOf(p), (std::vector<std::pair<uint32_t, uint32_t>>{{c.shift, 0}}));
    EXPECT_EQ(job.variable("RESOLUTION"), std::to_string(c.xres));
}

// The last cases pin the fallbacks of faxGeometry. A length of 700 at width 612 matches no listed
// paper and gives code 0, while widths 420 and 1224 match no branch and keep the default code 1
// with no shift. A vertical resolution of 300 is neither 196 nor 392, so the resolution code stays
// 0, as it does for 98. 392 gives code 2 at 203 across but 3 at 406.
INSTANTIATE_TEST_SUITE_P(
    Pages, FaxGeometry,
    ::testing::Values(GeometryCase{"A4Fine", 595, 842, 203, 196, 1728, 1, 1, 25},
                      GeometryCase{"A4Standard406", 595, 842, 406, 392, 3456, 1, 3, 50},
                      GeometryCase{"LetterUltraFine", 612, 792, 406, 392, 3456, 4, 3, 0},
                      GeometryCase{"FolioStandard", 612, 936, 203, 98, 1728, 6, 0, 0},
                      GeometryCase{"LegalSuperFine", 612, 1008, 203, 392, 1728, 7, 2, 0},
                      GeometryCase{"LetterWidthOtherLength", 612, 700, 203, 196, 1728, 0, 1, 0},
                      GeometryCase{"OtherWidth", 420, 595, 203, 196, 1728, 1, 1, 0},
                      GeometryCase{"WiderThanTheLine", 1224, 792, 203, 196, 1728, 1, 1, 0},
                      GeometryCase{"OddVerticalResolution", 595, 842, 203, 300, 1728, 1, 0, 25}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

TEST(FaxFilter, RotationMirrorsAndTurnsTheLines) {
    FaxPage page;
    page.height = 50;
    Job job;
    FaxRunResult r = run({inkAt(page, 1, 0)}, std::string(kNormalOptions) + " ImageRotation=True", job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 1u);
    // Output pixel j is input pixel 1728 - 25 - j; the first line becomes the last.
    EXPECT_EQ(inkOf(job.pages[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{1702, 49}}));
}

struct HeaderCase {
    const char* name;
    std::string options;
    // A list of pairs rather than a map, because RCPT and PHON repeat for each recipient and the
    // comparison must also catch a change of order.
    std::vector<std::pair<std::string, std::string>> attributes;  // HOST left out
    bool settingsMissing;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { printCase(c, os); }

class FaxHeaderThroughFilter : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FaxHeaderThroughFilter, AttributesInOrder) {
    const HeaderCase& c = GetParam();
    FaxPage page;
    page.height = 20;
    Job job;
    FaxRunResult r = run({inkAt(page, 5, 5)}, c.options, job);
    EXPECT_EQ(r.status, 0) << r.err;
    auto attributes = job.attributes;
    // The host name differs from one machine to the next, so it is taken out before the
    // comparison.
    std::erase_if(attributes, [](const auto& kv) { return kv.first == "HOST"; });
    EXPECT_EQ(attributes, c.attributes);
    ASSERT_EQ(job.pages.size(), 1u);
    // Missing settings do not fail the filter: it ends with status 0 and a complete stream, but
    // the page in it is marked cancelled.
    EXPECT_EQ(job.pages[0].cancelled, c.settingsMissing ? 1 : 0);
    EXPECT_EQ(job.variable("QTY"), "1");
    EXPECT_EQ(job.jobRecord.copies, 1);
}

using Attrs = std::vector<std::pair<std::string, std::string>>;
// Completes a list that runs from DELY to COMP with the attributes that buildFaxHeader writes
// after them, in its order. PASS and MMTY are added when given, since the header leaves them out
// for an empty password and for MMSI "OFF". The user and title must match those the harness passes
// to the filter.
Attrs attrs(Attrs head, const std::string& pass = {}, const std::string& mmsi = "OFF", const std::string& mmty = {}) {
    head.push_back({"USER", "anna"});
    if (!pass.empty())
        head.push_back({"PASS", pass});
    head.push_back({"DOCU", "Fax title"});
    head.push_back({"OWNR", "anna"});
    head.push_back({"MMSI", mmsi});
    if (!mmty.empty())
        head.push_back({"MMTY", mmty});
    return head;
}

// PASS is expected exactly as it was given, and an empty one yields no attribute. MMSI=All gives
// MMTY "0" and A4LTR gives "1". In the line feed case the trailing blank is skipped by the
// decoder, and the line feed inside the name comes out as a space. SettingsMissing has numbers, a
// delay and a password but no SenderName, so fillRecipient fails and the defaults replace all of
// them: number 123, no delay, no PASS.
INSTANTIATE_TEST_SUITE_P(
    Jobs, FaxHeaderThroughFilter,
    ::testing::Values(
        HeaderCase{"ThreeRecipients", "SenderPhoneNumber=;1;2;3 SenderName=;A;B;C",
                   attrs({{"DELY", "No"}, {"HOUR", "0"}, {"MINU", "0"}, {"RCPT", "A"}, {"PHON", "1"}, {"RCPT", "B"},
                          {"PHON", "2"}, {"RCPT", "C"}, {"PHON", "3"}, {"COMP", ""}}),
                   false},
        HeaderCase{"DelaySend", "SenderPhoneNumber=;1 SenderName=;A DelaySend=21:30",
                   attrs({{"DELY", "Yes"}, {"HOUR", "21"}, {"MINU", "30"}, {"RCPT", "A"}, {"PHON", "1"}, {"COMP", ""}}),
                   false},
        HeaderCase{"Password", "SenderPhoneNumber=;1 SenderName=;A PASS=OTg3Ng==",
                   attrs({{"DELY", "No"}, {"HOUR", "0"}, {"MINU", "0"}, {"RCPT", "A"}, {"PHON", "1"}, {"COMP", ""}},
                         "OTg3Ng=="),
                   false},
        HeaderCase{"EmptyPassword", "SenderPhoneNumber=;1 SenderName=;A PASS=",
                   attrs({{"DELY", "No"}, {"HOUR", "0"}, {"MINU", "0"}, {"RCPT", "A"}, {"PHON", "1"}, {"COMP", ""}}),
                   false},
        HeaderCase{"MmsiA4Letter", "SenderPhoneNumber=;1 SenderName=;A MMSI=A4LTR",
                   attrs({{"DELY", "No"}, {"HOUR", "0"}, {"MINU", "0"}, {"RCPT", "A"}, {"PHON", "1"}, {"COMP", ""}}, "",
                         "ON", "1"),
                   false},
        HeaderCase{"MmsiAll", "SenderPhoneNumber=;1 SenderName=;A MMSI=All",
                   attrs({{"DELY", "No"}, {"HOUR", "0"}, {"MINU", "0"}, {"RCPT", "A"}, {"PHON", "1"}, {"COMP", ""}}, "",
                         "ON", "0"),
                   false},
        // Base64 of ";Ann\nLee;Bo" with the panel's line feed after it turned into a space.
        HeaderCase{"NameWithLineFeedAsThePanelSendsIt", "SenderPhoneNumber=;1;2 SenderName='O0FubgpMZWU7Qm8= '",
                   attrs({{"DELY", "No"}, {"HOUR", "0"}, {"MINU", "0"}, {"RCPT", "Ann Lee"}, {"PHON", "1"},
                          {"RCPT", "Bo"}, {"PHON", "2"}, {"COMP", ""}}),
                   false},
        HeaderCase{"SettingsMissing", "SenderPhoneNumber=;1;2 DelaySend=10:00 PASS=OTg3Ng==",
                   attrs({{"DELY", "No"}, {"HOUR", "0"}, {"MINU", "0"}, {"RCPT", "<NONAME>"}, {"PHON", "123"},
                          {"COMP", "<NOCOM>"}}),
                   true}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(FaxFilter, StandardErrorNeverCarriesThePassword) {
    FaxPage page;
    page.height = 20;
    // The three strings take different paths. The first is complete, so the password reaches the
    // header. The second lacks SenderName and the third has no number either, so both lead to the
    // echo of the options; the third also spells the key in lower case.
    for (const char* options : {"SenderPhoneNumber=;1 SenderName=;A PASS=OTg3Ng== DelaySend=1:2",
                                "SenderPhoneNumber=;1 PASS=OTg3Ng==", "pass=OTg3Ng== Title=OTg3Ng"}) {
        Job job;
        FaxRunResult r = run({inkAt(page, 1, 1)}, options, job);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("OTg3Ng=="), std::string::npos) << options << "\n" << r.err;
        // Shows that the header trace did arrive on standard error; without it the absence of the
        // password could simply mean that nothing was traced.
        EXPECT_NE(r.err.find("pjlOutputJobAttr()=@PJL SET JOBATTR=\"USER=anna\""), std::string::npos) << r.err;
    }
}

TEST(FaxFilter, StandardErrorLinesOfANormalJob) {
    FaxPage page;
    page.height = 300;
    Job job;
    // Two recipients and a delay make each of the three fill functions write its trace lines in
    // one run.
    FaxRunResult r = run({inkAt(page, 1, 1)}, "SenderPhoneNumber=;111;222 SenderName=;A;B DelaySend=21:30", job);
    EXPECT_EQ(r.status, 0) << r.err;
    // Most texts end in a line feed, so a longer line that merely starts the same way does not
    // match. Each is searched from the beginning of the output, so their order is not checked.
    for (const char* line : {"INFO: start !!\n", "INFO: recv Recipient data!!\n", "PhoneNumber[0]=111\n",
                             "PhoneNumber[1]=222\n", "INFO: Delay= 21:30\n", "INFO: Recipient[1]=B\n",
                             "INFO: Printing page 1, 0% complete...\n", "INFO: Printing page 1, 85% complete...\n",
                             "username=anna\n", "pjlOutputEnterGDI()=@PJL ENTER LANGUAGE=HBPL\n",
                             "pjlOutputEOJ()=@PJL EOJ\n", "INFO: Ready to print.\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("PAGE:"), std::string::npos);
    EXPECT_EQ(r.err.find("Fax Setting error"), std::string::npos);
}

TEST(FaxFilter, ColourPageAfterGrayKeepsTheGrayLengthAndSendsFourUnpaddedStreams) {
    FaxPage gray;
    gray.height = 40;
    FaxPage colour = gray;
    colour.colour = true;
    Job job;
    FaxRunResult r = run({inkAt(gray, 3, 3), inkAt(colour, 3, 3)}, kNormalOptions, job);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(job.pages.size(), 2u);
    const Page& g = job.pages[0];
    const Page& c = job.pages[1];
    EXPECT_TRUE(c.colour);
    EXPECT_EQ(c.startRaw[22], 1);
    // Four planes of 216 bytes a line over 40 lines, 34560 bytes, against 8640 for the gray page.
    EXPECT_EQ(c.rawBytes, 4u * 1728 / 8 * 40);
    EXPECT_EQ(c.dataBytes, c.lengthY + c.lengthM + c.lengthC + c.lengthK);
    EXPECT_EQ(c.planes.size(), 4u);
    // The colour page repeats the value of the gray page before it, so the order of the two pages
    // matters to this test.
    EXPECT_EQ(c.faxStreamLength, g.faxStreamLength);
    EXPECT_FALSE(inkOf(c).empty());
}

TEST(FaxFilter, BlankPagesAreDroppedOnlyWhenAskedAndABlankJobWritesNothing) {
    FaxPage page;
    page.height = 30;
    Job job;
    // The one page has no ink and the option drops it, so there is no stream to decode, hence the
    // false. The job must still end normally, with its last status line and status 0.
    FaxRunResult r = run({page}, std::string(kNormalOptions) + " KWSaveBlankSheet=True", job, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("INFO: Ready to print."), std::string::npos) << r.err;

    // Of three pages just the middle one has ink, so one page is left, with blank pages dropped
    // both before and after it.
    r = run({page, inkAt(page, 9, 9), page}, std::string(kNormalOptions) + " KWSaveBlankSheet=True", job);
    EXPECT_EQ(job.pages.size(), 1u);
    // The same blank page without the option is sent, which ties the dropping to the option.
    r = run({page}, kNormalOptions, job);
    EXPECT_EQ(job.pages.size(), 1u);
}

TEST(FaxFilter, CopiesAndCollateGiveOneCopy) {
    FaxPage page;
    page.height = 20;
    page.numCopies = 5;
    page.collate = true;
    std::string raster = rasterBytes({inkAt(page, 1, 1)});
    // Five copies are asked for twice, in the raster header with collation and as the filter's
    // copies argument. buildFaxHeader takes QTY from the page's NumCopies, so the count has to be
    // one by the time it runs.
    FaxRunResult r = runFax(faxArgs(kNormalOptions, {}, "Fax title", "5"), {},
                            [&](int fd, int, const WaitForOutput&) { writeAll(fd, raster); });
    auto decoded = velmora::jobstream::decodeJobStream(r.out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.job.variable("QTY"), "1");
    EXPECT_EQ(decoded.job.jobRecord.copies, 1);
    EXPECT_EQ(decoded.job.pages.size(), 1u);
}

TEST(FaxFilter, ARasterCutShortSendsItsLinesAndLeavesTheRestWhite) {
    FaxPage page;
    page.height = 200;
    // Every pixel is inked, so a white pixel inside the page area can come only from a line that
    // did not arrive.
    page.ink = [](uint32_t, uint32_t) { return true; };
    std::string raster = rasterBytes({page});
    // Keep the header and about the first half of the lines.
    std::string cut = raster.substr(0, raster.size() / 2);
    FaxRunResult r = runFax(faxArgs(kNormalOptions), {}, [&](int fd, int, const WaitForOutput&) { writeAll(fd, cut); });
    EXPECT_EQ(r.status, 0) << r.err;
    auto decoded = velmora::jobstream::decodeJobStream(r.out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.job.pages.size(), 1u);
    const auto& k = decoded.job.pages[0].planes.back().image;
    ASSERT_EQ(k.height, 200u);
    EXPECT_TRUE(k.pixel(900, 10));
    EXPECT_FALSE(k.pixel(900, 199));
    EXPECT_FALSE(k.pixel(10, 199));
}

// pagesSent is the number of pages expected in the decoded stream, not the number fed in, which is
// two in both cases.
struct CancelCase {
    const char* name;
    bool colour;
    size_t pagesSent;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class FaxCancel : public ::testing::TestWithParam<CancelCase> {};

// SIGTERM while the second page's lines are awaited: a gray page is dropped, a colour page is
// finished and sent marked cancelled; the job ends with its end sequence and status 0.
TEST_P(FaxCancel, SigtermMidPage) {
    FaxPage first;
    first.height = 400;
    // A diagonal gives nearly every line ink of its own, so neither page is blank.
    first.ink = [](uint32_t x, uint32_t y) { return x == y; };
    FaxPage second = first;
    second.colour = GetParam().colour;
    std::string one = rasterBytes({first});
    std::string both = rasterBytes({first, second});
    // Both rasters start with the same first page, so the difference in size is what the second
    // page takes up. The input stops a quarter of the way into it: 1000 bytes for one page and
    // 2000 for both would stop at 1250.
    const size_t partway = one.size() + (both.size() - one.size()) / 4;
    FaxRunResult r = runFax(faxArgs(kNormalOptions), {}, [&](int fd, int pid, const WaitForOutput& wait) {
        writeAll(fd, both.substr(0, partway));
        // The filter has started the second page and waits for the rest of its lines.
        ASSERT_TRUE(wait("INFO: Printing page 2, 0% complete...", std::chrono::seconds(10)));
        // The signal is sent after the progress line for page 2 has been seen, so it falls within
        // that page and not between pages. The short sleep gives the filter time to handle it
        // before more lines arrive, and the rest is then written so that the page's input is
        // complete.
        kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeAll(fd, both.substr(partway));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    auto decoded = velmora::jobstream::decodeJobStream(r.out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.job.ended);
    ASSERT_EQ(decoded.job.pages.size(), GetParam().pagesSent);
    EXPECT_EQ(decoded.job.pages.front().cancelled, 0);
    // The colour page must come out marked cancelled, while the first page, finished before the
    // signal, must not be. In the gray case there is no second page to look at.
    if (GetParam().pagesSent == 2) {
        EXPECT_EQ(decoded.job.pages.back().cancelled, 1);
        EXPECT_TRUE(decoded.job.pages.back().colour);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, FaxCancel,
                         ::testing::Values(CancelCase{"GrayPageDropped", false, 1},
                                           CancelCase{"ColourPageFinished", true, 2}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// env holds variables set for this run. An empty errorText means that the case checks the status
// and the empty output but no message.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // after the program name; "RASTER" is the raster file
    std::map<std::string, std::string> env;
    int status;
    const char* errorText;          // expected on standard error, or empty
};

void PrintTo(const FailureCase& c, std::ostream* os) { printCase(c, os); }

class FaxSetUpFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FaxSetUpFailure, EndsWithStatusAndNoStream) {
    const FailureCase& c = GetParam();
    velmora::testing::TempDir dir("faxfilter-");
    FaxPage page;
    page.height = 20;
    // name is a plain character pointer, so it is made a string to compare the text and not the
    // addresses. This case alone changes the page, to a resolution that faxGeometry refuses.
    if (std::string(c.name) == "UnsupportedResolution")
        page.xres = page.yres = 300;
    auto file = dir.write("job.ras", rasterBytes({inkAt(page, 1, 1)}));
    std::vector<std::string> args = c.args;
    for (auto& a : args)
        if (a == "RASTER")
            a = file.string();
    FaxRunResult r = runFax(args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A set-up failure has to come before the header is written, because a device given half a job
    // would wait for the rest.
    EXPECT_TRUE(r.out.empty()) << r.out.size();
    if (*c.errorText) {
        EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    }
}

// A CUPS filter takes five arguments, or six with a file name, so four and seven are refused. The
// remaining cases have a valid count and fail later: at opening the raster, at loading the PPD,
// and at the resolution of the first page.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaxSetUpFailure,
    ::testing::Values(
        FailureCase{"TooFewArguments", {"7", "anna", "t", "1"}, {}, 1, ""},
        FailureCase{"TooManyArguments", {"7", "anna", "t", "1", "", "RASTER", "x"}, {}, 1, ""},
        FailureCase{"MissingRasterFile", {"7", "anna", "t", "1", "", "/nonexistent/job.ras"}, {}, 1,
                    "ERROR: Unable to open raster file - "},
        FailureCase{"NoPpd", {"7", "anna", "t", "1", "", "RASTER"}, {{"PPD", "/nonexistent.ppd"}}, 1,
                    "ERROR: Unable to load PPD"},
        FailureCase{"UnsupportedResolution", {"7", "anna", "t", "1", kNormalOptions, "RASTER"}, {}, 1,
                    "ERROR: Unsupported fax resolution 300x300"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(FaxFilter, FilePassedAsArgumentAndNoPagesReported) {
    velmora::testing::TempDir dir("faxfilter-");
    auto empty = dir.write("empty.ras", rasterBytes({}));
    // A raster without pages is reported with an ERROR line, yet the status is 0 and nothing is
    // written, so the status alone does not tell this apart from a sent job.
    FaxRunResult r = runFax(faxArgs(kNormalOptions, empty.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("ERROR: No pages found!"), std::string::npos) << r.err;
}

TEST(FaxFilter, PpdsPassCupstestppd) {
    // The filter is staged, not installed under CUPS's own folder: its absence there is a
    // warning here, everything else must pass.
    for (const char* name : {"Corvano-K305fw-Fax.ppd", "Corvano-K300fw-Fax.ppd"}) {
        std::string command = "cupstestppd -q -W filters '" + (faxPpdPath().parent_path() / name).string() + "'";
        // The command's own status is checked, so a machine without cupstestppd fails here as well
        // instead of passing unnoticed.
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
    }
}

} // namespace

namespace {

TEST(FaxFilter, AJobStreamThatCannotBeWrittenEndsWithAnError) {
    velmora::testing::TempDir dir("faxfilter-");
    FaxPage page;
    page.height = 20;
    auto file = dir.write("job.ras", rasterBytes({inkAt(page, 1, 1), inkAt(page, 2, 2)}));
    // This test starts the program without runFax, so it sets the PPD variable itself, for as long
    // as this object lives.
    velmora::testing::ScopedEnv ppd("PPD", faxPpdPath().c_str());
    velmora::testing::RunOptions options;
    options.stdoutPath = "/dev/full";  // every write fails
    // The raster is passed as a file, so the input is complete and the failing output is what
    // makes the status 1.
    int status = velmora::testing::runProgram(
        {faxFilterPath().string(), "7", "anna", "t", "1", kNormalOptions, file.string()}, options);
    EXPECT_EQ(status, 1);
}

} // namespace

namespace {

// A root of the test's own whose lib folder holds the libraries a case names: "jbig" the real
// fax encoder, "colour" the real colour library, "refusing" one that makes no instance.
struct LibraryCase {
    // libraries lists the links to make; whatever is left out is missing from the root the filter
    // sees.
    const char* name;
    std::vector<std::string> libraries;
    int status;
    const char* errorText;
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class FaxLibraries : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(FaxLibraries, MissingOrRefusingLibrariesEndTheJob) {
    const LibraryCase& c = GetParam();
    velmora::testing::TempDir root("faxroot-");
    std::filesystem::create_directories(root / "lib");
    // Read from the test's own environment, which must have VELMORA_ROOT set. The filter gets the
    // temporary root instead, so the links made below are the only libraries it finds there.
    const std::filesystem::path staged = std::filesystem::path(std::getenv("VELMORA_ROOT")) / "lib";
    for (const std::string& lib : c.libraries) {
        if (lib == "jbig")
            std::filesystem::create_symlink(staged / "kwfax1bjbf.so", root / "lib/kwfax1bjbf.so");
        else if (lib == "colour")
            std::filesystem::create_symlink(staged / "kwfax1bcl.so", root / "lib/kwfax1bcl.so");
        else
            std::filesystem::create_symlink(VELMORA_REFUSING_COLOUR, root / "lib/kwfax2bcl.so");
    }
    FaxPage page;
    page.height = 20;
    std::string raster = rasterBytes({inkAt(page, 1, 1)});
    FaxRunResult r = runFax(faxArgs(kNormalOptions), {{"VELMORA_ROOT", root.path().string()}},
                            [&](int fd, int, const WaitForOutput&) { writeAll(fd, raster); });
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    // Every case ends before the first page is sent: no header and no end sequence.
    EXPECT_TRUE(r.out.empty()) << r.out.size();
}

// The first two cases fail at opening a library, with status 1 and a message naming it. In the
// third both libraries load and the colour one refuses an instance, which gives 255; its text is
// an ordinary progress line and shows how far the job got.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaxLibraries,
    ::testing::Values(LibraryCase{"NoColourLibrary", {"jbig"}, 1, "ERROR: zqvcmsmac open fail:"},
                      LibraryCase{"NoJbigLibrary", {"colour"}, 1, "ERROR: libjbf open fail:"},
                      LibraryCase{"ColourInstanceRefused", {"jbig", "refusing"}, 255, "INFO: recv Recipient data!!"}),
    [](const ::testing::TestParamInfo<LibraryCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// colorHas lists words that must occur in the first colour record, with the others left unchecked,
// whereas adjust must match the whole recorded text.
struct FaxRecordCase {
    const char* name;
    std::string options;  // beyond the sender
    bool colour;
    uint32_t xres, yres, mediaType;
    const char* ppd;  // staged PPD name, or "other" for a product no model has
    std::vector<std::string> colorHas;
    const char* adjust;
};
void PrintTo(const FaxRecordCase& c, std::ostream* os) { *os << c.name; }

class FaxColourRecords : public ::testing::TestWithParam<FaxRecordCase> {};

// The records of the first page as the recording colour library saw them.
TEST_P(FaxColourRecords, CarryTheFaxValuesAndTheModel) {
    const FaxRecordCase& c = GetParam();
    velmora::testing::TempDir root("faxrecords-");
    std::filesystem::create_directories(root / "lib");
    const std::filesystem::path staged = std::filesystem::path(std::getenv("VELMORA_ROOT")) / "lib";
    std::filesystem::create_symlink(staged / "kwfax1bjbf.so", root / "lib/kwfax1bjbf.so");
    std::filesystem::create_symlink(VELMORA_RECORDING_COLOUR, root / "lib/kwfax1bcl.so");
    std::string ppd = (faxPpdPath().parent_path() / (c.ppd == std::string("other") ? "Corvano-K305fw-Fax.ppd" : c.ppd)).string();
    if (c.ppd == std::string("other")) {
        std::string text = velmora::testing::readFile(ppd);
        // Drops "Fax" from the product in a copy of the PPD, so that no fax model matches. If the
        // staged PPD lacked this line, replace would throw on the failed find, and the test would
        // fail instead of running with an unchanged PPD.
        const std::string product = "*Product: \"(Corvano K305 fw Fax)\"";
        text.replace(text.find(product), product.size(), "*Product: \"(Corvano K305 fw)\"");
        ppd = root.write("other.ppd", text).string();
    }
    FaxPage page;
    page.colour = c.colour;
    page.xres = c.xres;
    page.yres = c.yres;
    page.mediaType = c.mediaType;
    page.height = 16;
    std::string raster = rasterBytes({inkAt(page, 1, 1)});
    const auto log = root / "records.log";
    FaxRunResult r = runFax(faxArgs(std::string(kNormalOptions) + " " + c.options),
                            {{"VELMORA_ROOT", root.path().string()}, {"PPD", ppd}, {"FAKECMS_RECORD_LOG", log.string()}},
                            [&](int fd, int, const WaitForOutput&) { writeAll(fd, raster); });
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(velmora::testing::readFile(log));
    std::string line, color, adjust;
    // Keeps the first record of each sort and skips later ones. The blanks put around the colour
    // record let each word be searched with a blank on both sides, so "kind=1" does not match
    // "kind=12".
    while (std::getline(in, line)) {
        if (color.empty() && line.rfind("color 0 ", 0) == 0)
            color = " " + line.substr(8) + " ";
        // The fax hands the block over with StartColorAdjust, which names no instance.
        if (adjust.empty() && line.rfind("adjust -1 ", 0) == 0)
            adjust = line.substr(10);
    }
    for (std::string word : c.colorHas) {
        // ROOT stands for the lib folder of this run's temporary root, whose path is not known
        // when the table is written. Skipping four characters keeps the slash, so
        // "prefix=ROOT/kwfax2b" becomes the folder followed by "/kwfax2b".
        if (auto at = word.find("ROOT/"); at != std::string::npos)
            word = word.substr(0, at) + (root / "lib").string() + word.substr(at + 4);
        EXPECT_NE(color.find(" " + word + " "), std::string::npos) << word << " not in:" << color;
    }
    EXPECT_EQ(adjust, c.adjust);
}

// The record expected when every density level read is 0: faxAdjustment then returns its zeroed
// block without setting the density flag.
constexpr const char* kFaxNeutral =
    "flags=0 reserved=0,0,0,0 brightness=0,0,0,0 contrast=0,0,0,0 chroma=0,0,0,0 density=0,0,0,0";

// The densities follow DensityCode in the order K, C, M, Y. Black high +2 has code 5 in the high
// place, 0x500; cyan low -1 has code 3, 0x3; yellow mid +3 has code 6, 0x60. In the gray case the
// cyan option has no effect, because a gray page reads the black keys alone, and Brightness leaves
// its fields at 0. An unknown product gives a null prefix, yet the job still ends with status 0.
INSTANTIATE_TEST_SUITE_P(
    All, FaxColourRecords,
    ::testing::Values(
        FaxRecordCase{"GrayDefaults", "", false, 203, 196, 0, "Corvano-K305fw-Fax.ppd",
                      {"mode=72", "width=1728", "scale=10000x10000", "type=0", "screen=1", "resolution=12", "kind=1",
                       "code=9", "enable=1,1", "param=2,0", "reserved=0,0", "lock=1", "unlock=1",
                       "prefix=ROOT/kwfax2b"},
                      kFaxNeutral},
        // 72 on colour pages too, and the one resolution code at every resolution.
        FaxRecordCase{"ColourPageAt406", "", true, 406, 392, 0, "Corvano-K305fw-Fax.ppd",
                      {"mode=72", "width=3456", "resolution=12", "kind=2", "code=4", "param=2222,2"}, kFaxNeutral},
        FaxRecordCase{"MediaType4", "", false, 203, 196, 4, "Corvano-K305fw-Fax.ppd", {"screen=4"}, kFaxNeutral},
        FaxRecordCase{"MediaType11", "", false, 203, 196, 11, "Corvano-K305fw-Fax.ppd", {"screen=2"}, kFaxNeutral},
        FaxRecordCase{"MediaType14", "", false, 203, 196, 14, "Corvano-K305fw-Fax.ppd", {"screen=1"}, kFaxNeutral},
        FaxRecordCase{"GrayBlackHigh", "KWColorDensityBlackHigh=+2 KWColorDensityCyanLow=-3", false, 203, 196, 0,
                      "Corvano-K305fw-Fax.ppd", {},
                      "flags=8 reserved=0,0,0,0 brightness=0,0,0,0 contrast=0,0,0,0 chroma=0,0,0,0 density=0x500,0,0,0"},
        FaxRecordCase{"ColourDensities", "KWColorDensityCyanLow=-1 KWColorDensityYellowMid=+3 Brightness=50", true, 203,
                      196, 0, "Corvano-K305fw-Fax.ppd", {},
                      "flags=8 reserved=0,0,0,0 brightness=0,0,0,0 contrast=0,0,0,0 chroma=0,0,0,0 density=0,0x3,0,0x60"},
        FaxRecordCase{"K300Model", "", false, 203, 196, 0, "Corvano-K300fw-Fax.ppd", {"prefix=ROOT/kwfax1b"},
                      kFaxNeutral},
        FaxRecordCase{"PrintProductIsNoFaxModel", "", false, 203, 196, 0, "other", {"prefix=(null)"}, kFaxNeutral}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
