// Decoding of built job streams: fields, planes, pictures, and malformed streams by offset.
#include "jobstream/JobStream.h"
#include "jobstream/StreamBuilder.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace velmora::jobstream;

// Checks the stream decoder by round trip: StreamBuilder makes a job, decodeJobStream reads it
// back, and the result is compared with what was put in. The ink functions serve on both sides,
// first drawing the planes and then giving the expected pixels. The malformed cases compare the
// reason and byte offset reported, and a further test cuts and corrupts a good stream at many
// places. The last tests follow the same job into PNG files, summary.json and the exit codes of
// the command-line tool.
bool bars(int plane, uint32_t x, uint32_t)
{
    // Four vertical bars: C, M, Y, K from the left.
    return static_cast<int>(x / 128) == plane;
}

// Inks K alone. The period of 9 does not line up with 8-pixel bytes, so a shifted bit, byte or
// line changes the picture.
bool diagonal(int plane, uint32_t x, uint32_t y) { return plane == 3 && (x + y) % 9 == 0; }

// The width of 512 makes four bars of 128 pixels, so each plane holds 128 * 40 = 5120 inked
// pixels. Tests count on these numbers.
BuildPage colourPage()
{
    BuildPage p;
    p.width = 512;
    p.lines = 40;
    p.colour = true;
    p.ink = bars;
    p.paperCode = 4;
    p.mediaCode = 2;
    p.widthTenthMm = 2159;
    p.lengthTenthMm = 2794;
    return p;
}

// The default of 130 lines is just above encodePlane's stripe height of 128, so the page spills
// into a second stripe of two lines.
BuildPage grayPage(uint32_t lines = 130)
{
    BuildPage p;
    p.width = 1024;
    p.lines = lines;
    p.ink = diagonal;
    return p;
}

// Several tests share this job and repeat its values, so a change here must be carried into their
// expectations. It has one keep-alive before the first page and two before the second, which tells
// the count per page from the total of 3.
std::string printJob()
{
    StreamBuilder b;
    b.begin()
        .pjl("@PJL SET JOBATTR=HOST:host1")
        .pjl("@PJL SET JOBATTR=USER:alice")
        .pjl("@PJL SET JOBATTR=DOCU:report one")
        .pjl("@PJL SET DUPLEX=OFF")
        .pjl("@PJL SET RENDERMODE=COLOR")
        .pjl("@PJL SET RESOLUTION=600")
        .pjl("@PJL SET COPIES=300")
        .jobRecord(300, 1, 1, 0)
        .keepAlive()
        .page(colourPage())
        .keepAlive()
        .keepAlive()
        .page(grayPage())
        .end();
    return b.bytes();
}

TEST(JobStreamDecode, PrintJobFieldsAndPlanes)
{
    const auto r = decodeJobStream(printJob());
    ASSERT_TRUE(r.ok) << r.error;
    const Job &job = r.job;
    EXPECT_FALSE(job.fax);
    EXPECT_EQ(job.jobName, "PRINTER");
    EXPECT_EQ(job.attribute("USER"), "alice");
    EXPECT_EQ(job.attribute("DOCU"), "report one");
    EXPECT_EQ(job.variable("COPIES"), "300");
    EXPECT_EQ(job.variable("RENDERMODE"), "COLOR");
    ASSERT_TRUE(job.hasJobRecord);
    EXPECT_EQ(job.jobRecord.kind, 0x04);
    // 300 is 0x012C and does not fit in one byte, so both bytes of the field are checked.
    EXPECT_EQ(job.jobRecord.copies, 300);
    EXPECT_EQ(job.jobRecord.byte7, 1);
    EXPECT_EQ(job.jobRecord.barcodeMode, 1);
    EXPECT_EQ(job.keepAlives, 3u);
    EXPECT_TRUE(job.ended);
    EXPECT_FALSE(job.aborted);
    ASSERT_EQ(job.pages.size(), 2u);

    const Page &c = job.pages[0];
    EXPECT_TRUE(c.colour);
    EXPECT_EQ(c.keepAlivesBefore, 1u);
    EXPECT_EQ(c.width, 512u);
    EXPECT_EQ(c.lines, 40u);
    // 64 bytes a line, 40 lines and four planes make 10240 bytes before compression.
    EXPECT_EQ(c.rawBytes, 512u / 8 * 40 * 4);
    EXPECT_EQ(c.paperCode, 4);
    EXPECT_EQ(c.mediaCode, 2);
    EXPECT_EQ(c.widthTenthMm, 2159);
    EXPECT_EQ(c.lengthTenthMm, 2794);
    EXPECT_EQ(c.dataBytes, c.lengthY + c.lengthM + c.lengthC + c.lengthK);
    ASSERT_EQ(c.planes.size(), 4u);
    const char names[] = {'Y', 'M', 'C', 'K'};
    // Leads from the position in the stream back to the plane number that bars expects: Y comes
    // first but is plane 2.
    const int inkIndex[] = {2, 1, 0, 3};
    for (int i = 0; i < 4; ++i) {
        const PlaneStream &s = c.planes[i];
        EXPECT_EQ(s.name, names[i]);
        EXPECT_EQ(s.inkPixels, 128u * 40) << names[i];
        // The steps still reach the last row, 39 = 3 * 13, and the last column, 511 = 73 * 7. As 7
        // and 8 share no factor, all eight bit positions in a byte get sampled.
        for (uint32_t y = 0; y < c.lines; y += 13)
            for (uint32_t x = 0; x < c.width; x += 7)
                ASSERT_EQ(s.image.pixel(x, y), bars(inkIndex[i], x, y)) << names[i] << x << "," << y;
    }

    const Page &g = job.pages[1];
    EXPECT_FALSE(g.colour);
    EXPECT_EQ(g.keepAlivesBefore, 2u);
    EXPECT_EQ(g.lengthY + g.lengthM + g.lengthC, 0u);
    EXPECT_EQ(g.dataBytes, g.lengthK);
    ASSERT_EQ(g.planes.size(), 1u);
    EXPECT_EQ(g.planes[0].header.stripe, 128u);
    // Compares all pixels, so the lines on both sides of the stripe border at 128 are covered.
    for (uint32_t y = 0; y < g.lines; ++y)
        for (uint32_t x = 0; x < g.width; ++x)
            ASSERT_EQ(g.planes[0].image.pixel(x, y), diagonal(3, x, y));
}

TEST(JobStreamDecode, FaxGrayPageTakesItsStreamLengthAndZeroPadding)
{
    StreamBuilder b(true);
    // In these lines the whole NAME=value pair is quoted, unlike the NAME:value form in printJob;
    // the attributes must come back without the quotes.
    b.begin().pjl("@PJL SET JOBATTR=\"RCPT=Bob\"").pjl("@PJL SET JOBATTR=\"PHON=123\"")
        .pjl("@PJL SET QTY=1").jobRecord(1).page(grayPage(50)).page(colourPage()).end();
    const auto r = decodeJobStream(b.bytes());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.job.fax);
    EXPECT_TRUE(r.job.ended);
    ASSERT_EQ(r.job.pages.size(), 2u);
    // A colour fax page carries its four streams unpadded.
    EXPECT_TRUE(r.job.pages[1].colour);
    EXPECT_EQ(r.job.pages[1].planes.size(), 4u);
    EXPECT_EQ(r.job.pages[1].planes[3].inkPixels, 128u * 40);
    EXPECT_EQ(r.job.jobRecord.kind, '<');
    EXPECT_EQ(r.job.attribute("RCPT"), "Bob");
    EXPECT_EQ(r.job.attribute("PHON"), "123");
    const Page &p = r.job.pages[0];
    // lengthK is the padded length. The true length may equal it when the stream already ends on a
    // multiple of 64, hence the comparison that allows equality.
    EXPECT_EQ(p.lengthK % 64, 0u);
    EXPECT_LE(p.faxStreamLength, p.lengthK);
    EXPECT_EQ(p.planes[0].header.stripe, 50u);
    EXPECT_GT(p.planes[0].inkPixels, 0u);
}

TEST(JobStreamDecode, JobWithoutPagesAndCancelledJob)
{
    // The shortest job accepted here: the exit sequence and the end line, with no job name and no
    // job record.
    const auto empty = decodeJobStream(std::string("\x1b%-12345X@PJL EOJ\r\n"));
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_TRUE(empty.job.ended);
    EXPECT_FALSE(empty.job.hasJobRecord);
    EXPECT_TRUE(empty.job.pages.empty());

    BuildPage p = grayPage(8);
    p.cancelled = 1;
    StreamBuilder b;
    // Two separate marks are set: end(true) writes the Abort line for the job, and cancelled goes
    // into the page end record. Neither one makes decoding fail.
    b.begin().jobRecord().page(p).end(true);
    const auto r = decodeJobStream(b.bytes());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.job.aborted);
    ASSERT_EQ(r.job.pages.size(), 1u);
    EXPECT_EQ(r.job.pages[0].cancelled, 1);
}

// A malformed stream is made from a good one and must fail with its reason and offset.
struct BadCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    // Runs inside the test and not while the table is being initialised.
    std::function<std::string()> make;
    const char *message;
    // Gets the malformed stream itself, because edits can move the place where the error is
    // expected.
    std::function<size_t(const std::string &)> offset;
};

// Finds the first page start record. It also serves directly as the offset function of rows whose
// error points at that record.
size_t pageOffset(const std::string &s) { return s.find("\x1bPS<"); }

// The base for most malformed rows. Some of them rely on its 1024 pixels by 20 lines, so keep them
// in step.
std::string oneGrayPage()
{
    StreamBuilder b;
    b.begin().jobRecord().page(grayPage(20)).end();
    return b.bytes();
}

// Works on a copy and returns it, so calls can be nested to change two fields. The bytes go low
// first, as put32 writes them.
std::string setLe32(std::string s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Reads from the highest byte down, so 2C 01 00 00 gives 300. The cast to uint8_t keeps bytes
// above 0x7F from being sign-extended.
uint32_t getLe32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Offset 9 in the PJL rows is the length of the exit sequence, where the first PJL line starts. In
// the page rows the number added to pageOffset is the field's place in the start record: 4 width,
// 12 raw size, 16 data size, 22 colour flag. Adding 64 gives the first byte of plane data. Moving
// a field in StreamBuilder::page means changing these rows too.
const BadCase kBad[] = {
    {"NoUniversalExit", [] { return oneGrayPage().substr(1); }, "universal exit",
     [](const std::string &) { return size_t(0); }},
    {"PjlLineWithoutCrLf", [] { return std::string("\x1b%-12345X@PJL JOB NAME=PRINTER"); },
     "without CR LF", [](const std::string &) { return size_t(9); }},
    {"UnknownPjlLine", [] { return std::string("\x1b%-12345X@PJL FOO\r\n"); }, "unknown PJL line",
     [](const std::string &) { return size_t(9); }},
    {"PageRecordCutShort",
     [] { const auto s = oneGrayPage(); return s.substr(0, pageOffset(s) + 30); },
     "page start record needs 64 bytes", pageOffset},
    {"StreamRunsPastTheEnd",
     [] { const auto s = oneGrayPage(); return s.substr(0, pageOffset(s) + 64 + 10); },
     "bytes of planes", [](const std::string &s) { return pageOffset(s) + 64; }},
    {"DataSizeIsNotTheStreamSum",
     [] { const auto s = oneGrayPage(); return setLe32(s, pageOffset(s) + 16, getLe32(s, pageOffset(s) + 16) + 1); },
     "not the sum", [](const std::string &s) { return pageOffset(s) + 16; }},
    {"RawSizeWrong",
     [] { const auto s = oneGrayPage(); return setLe32(s, pageOffset(s) + 12, 5); },
     "raw size", [](const std::string &s) { return pageOffset(s) + 12; }},
    {"WidthNotAMultipleOfEight",
     [] { const auto s = oneGrayPage(); return setLe32(s, pageOffset(s) + 4, 1001); },
     "multiple of 8", [](const std::string &s) { return pageOffset(s) + 4; }},
    {"PlaneOfAnotherSize",
     [] {
         const auto s = oneGrayPage();
         // Both edits are needed to keep the record consistent in itself, with 128 * 40 = 5120 raw
         // bytes. The disagreement is then between the record and the plane's own header, so the
         // error points at the plane data.
         const size_t at = pageOffset(s);
         // Say 40 lines (raw size to match) where the plane has 20.
         return setLe32(setLe32(s, at + 8, 40), at + 12, 1024 / 8 * 40);
     },
     "the page 1024x40", [](const std::string &s) { return pageOffset(s) + 64; }},
    {"HugePageRefusedBeforeDecoding",
     [] {
         const auto s = oneGrayPage();
         // The raw size, 128 * 4000000 = 512000000, still fits in 32 bits and matches the line
         // count, so the page is refused for its size and not for a wrong sum.
         const size_t at = pageOffset(s);
         return setLe32(setLe32(s, at + 8, 4000000), at + 12, 1024 / 8 * 4000000);
     },
     "too large", pageOffset},
    {"KeepAliveInsideAPage",
     [] {
         auto s = oneGrayPage();
         // Puts the keep-alive between the plane data and the page end record. oneGrayPage adds no
         // keep-alive of its own, so the expected offset can be found by searching for its first
         // bytes.
         const size_t end = s.find("\x1bPE<");
         return s.insert(end, std::string("\x1b" "DM\x04\0\0\0\0", 8));
     },
     "not followed by a page end record", [](const std::string &s) { return s.find("\x1b" "DM"); }},
    {"UnknownRecord",
     [] { auto s = oneGrayPage(); const size_t at = s.rfind("\x1b%-12345X"); return s.insert(at, "\x1bXX"); },
     "unknown record", [](const std::string &s) { return s.find("\x1bXX"); }},
    {"JobRecordReservedByteSet",
     [] { auto s = oneGrayPage(); s[s.find("\x1bJP") + 40] = 7; return s; }, "job record byte 40",
     [](const std::string &s) { return s.find("\x1bJP") + 40; }},
    {"ColourPageWithoutColourFlag",
     [] {
         StreamBuilder b;
         BuildPage p;
         p.colour = true;
         p.lines = 8;
         b.begin().jobRecord().page(p).end();
         auto s = b.bytes();
         // Clears the flag alone; the record still carries the lengths of four colour streams.
         s[pageOffset(s) + 22] = 0;
         return s;
     },
     "colour flag", [](const std::string &s) { return pageOffset(s) + 22; }},
    {"NoEndOfJob",
     [] { const auto s = oneGrayPage(); return s.substr(0, s.rfind("\x1b%-12345X")); },
     "without the end-of-job", [](const std::string &s) { return s.size(); }},
    {"BytesAfterTheEnd", [] { return oneGrayPage() + "x"; }, "after the end of the job",
     [](const std::string &s) { return s.size() - 1; }},
    {"CorruptJbigData",
     [] {
         auto s = oneGrayPage();
         // The overwriting starts 20 bytes further on, the size of a JBIG header, so the header
         // stays readable and the error comes from the data behind it.
         const size_t planeAt = pageOffset(s) + 64;
         const uint32_t len = getLe32(s, pageOffset(s) + 38);
         // Turn the stream's data into marker escapes (0xFF) that are not valid markers.
         for (size_t i = planeAt + 20; i < planeAt + len; ++i)
             s[i] = '\xff';
         return s;
     },
     "K stream", [](const std::string &s) { return pageOffset(s) + 64; }},
    {"FaxPaddingNotZero",
     [] {
         StreamBuilder b(true);
         b.begin().jobRecord().page(grayPage(20)).end();
         auto s = b.bytes();
         const size_t at = pageOffset(s);
         // On a gray fax page, 38 holds the padded length and 42 the true one; the bytes between
         // them are the padding.
         const uint32_t padded = getLe32(s, at + 38), real = getLe32(s, at + 42);
         if (padded == real)
             return std::string(); // cannot happen with this page; the row then fails
         // Sets the last padding byte, so a check that stops early would miss it.
         s[at + 64 + padded - 1] = 1;
         return s;
     },
     "non-zero padding",
     [](const std::string &s) { return pageOffset(s) + 64 + getLe32(s, pageOffset(s) + 38) - 1; }},
};

class MalformedStream : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedStream, FailsWithItsReasonAndOffset)
{
    const auto &c = GetParam();
    const std::string s = c.make();
    // An empty string means the row could not make its stream, and it must not pass as a malformed
    // one.
    ASSERT_FALSE(s.empty());
    const auto r = decodeJobStream(s);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    EXPECT_EQ(r.errorOffset, c.offset(s)) << r.error;
    // The offset has to appear in the text as well as in errorOffset, and the two must agree.
    EXPECT_NE(r.error.find("at byte " + std::to_string(r.errorOffset)), std::string::npos);
}

// Names the tests after their rows, so a failure shows RawSizeWrong and not an index.
INSTANTIATE_TEST_SUITE_P(Streams, MalformedStream, ::testing::ValuesIn(kBad),
                         [](const auto &info) { return std::string(info.param.name); });

// Every cut and many single-byte corruptions of a good stream decode to a result or a clear
// error, never past the data (the sanitizer builds check the reads).
TEST(JobStreamDecode, CutAndCorruptedStreamsNeverReadPastTheData)
{
    const std::string good = printJob();
    // The fixed seed repeats the same corruptions on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // The PJL lines, job record, first keep-alive and first page start record take up 380 bytes,
    // so stepping by 1 up to 400 cuts them at every byte. After that comes mostly plane data,
    // where steps of 97 keep the test short. The full length is left out, so each cut lacks at
    // least the last byte and must fail.
    for (size_t cut = 0; cut < good.size(); cut += (cut < 400 ? 1 : 97)) {
        const std::string s = good.substr(0, cut);
        const auto r = decodeJobStream(s);
        ASSERT_FALSE(r.ok) << "cut at " << cut;
        ASSERT_LE(r.errorOffset, s.size()) << r.error;
    }
    for (int i = 0; i < 300; ++i) {
        std::string s = good;
        const size_t at = rng() % s.size();
        // The XOR value lies between 1 and 255, so the byte really changes.
        s[at] = static_cast<char>(s[at] ^ (1 + rng() % 255));
        const auto r = decodeJobStream(s);
        // A changed byte can still give a valid job, for example inside a host name, so success is
        // accepted and errors alone are examined.
        if (!r.ok) {
            ASSERT_LE(r.errorOffset, s.size()) << r.error;
            ASSERT_NE(r.error.find("at byte"), std::string::npos) << r.error;
        }
    }
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Reads a PNG as 8-bit RGB.
bool readPng(const std::string &path, uint32_t &w, uint32_t &h, std::vector<uint8_t> &rgb)
{
    png_image img;
    // libpng's simplified reader needs a zeroed structure with the version set before the first
    // call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Must come after the header is read and before the size is taken, because PNG_IMAGE_SIZE
    // depends on the format. A page of 512 by 40 then needs 61440 bytes.
    img.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(img));
    w = img.width;
    h = img.height;
    // A row stride of 0 means rows without gaps, which the pixel lookup in the folder test relies
    // on.
    const bool ok = png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr);
    png_image_free(&img);
    return ok;
}

TEST(JobStreamOutput, FolderGetsPagePicturesAndSummary)
{
    velmora::testing::TempDir dir;
    const std::string s = printJob();
    DecodeResult r;
    std::string err;
    ASSERT_TRUE(decodeToFolder(reinterpret_cast<const uint8_t *>(s.data()), s.size(),
                               dir.path().string(), true, r, err))
        << err;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(readPng((dir / "page-1.png").string(), w, h, rgb));
    ASSERT_EQ(w, 512u);
    ASSERT_EQ(h, 40u);
    // Captures w and rgb by reference, so after the second readPng the same lookup reads page 2
    // with its new width.
    auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t *p = &rgb[(y * w + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Dividing x by 128 gives the bar: 10 is in bar 0, 200 in 1, 300 in 2 and 500 in 3.
    EXPECT_EQ(at(10, 5), (std::array<int, 3>{0, 255, 255}));   // cyan
    EXPECT_EQ(at(200, 5), (std::array<int, 3>{255, 0, 255}));  // magenta
    EXPECT_EQ(at(300, 5), (std::array<int, 3>{255, 255, 0}));  // yellow
    EXPECT_EQ(at(500, 5), (std::array<int, 3>{0, 0, 0}));      // black
    ASSERT_TRUE(readPng((dir / "page-2.png").string(), w, h, rgb));
    EXPECT_EQ(w, 1024u);
    // Page 2 carries the diagonal: 0 + 0 is divisible by 9 and black, 1 + 0 is not and stays
    // white.
    EXPECT_EQ(at(0, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(at(1, 0), (std::array<int, 3>{255, 255, 255}));
    // The summary is searched as plain text, so spacing and the order within lists matter here.
    const std::string json = velmora::testing::readFile(dir / "summary.json");
    EXPECT_NE(json.find("\"ok\": true"), std::string::npos);
    EXPECT_NE(json.find("\"png\": \"page-2.png\""), std::string::npos);
    EXPECT_NE(json.find("[\"DOCU\", \"report one\"]"), std::string::npos);
    EXPECT_NE(json.find("\"copies\": 300"), std::string::npos);
    EXPECT_NE(json.find("\"header\": [\"@PJL JOB NAME=PRINTER\", \"@PJL SET JOBATTR=HOST:host1\""),
              std::string::npos);
}

// args starts with the program's path. Standard output is discarded, so tests judge by the exit
// code and the files written.
int run(std::vector<std::string> args, const std::string &stdinFile = {})
{
    velmora::testing::RunOptions options;
    options.stdinPath = stdinFile;
    options.stdoutPath = "/dev/null";
    return velmora::testing::runProgram(args, options);
}

// The exit codes expected are 0 for a decoded stream, 1 for a refused stream and 2 for a wrong
// option.
TEST(JobStreamTool, DecodesGoodStreamsAndRefusesBadOnes)
{
    velmora::testing::TempDir dir;
    const auto good = dir.write("good.bin", printJob());
    // 200 bytes end inside the COPIES line, before any binary record.
    const auto bad = dir.write("bad.bin", printJob().substr(0, 200));
    // The test does not create the out folder, so the tool has to.
    EXPECT_EQ(run({JOBSTREAM_DECODE, "--out", (dir / "out").string(), good.string()}), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "page-2.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "summary.json"));
    EXPECT_EQ(run({JOBSTREAM_DECODE, "--out", (dir / "bad").string(), bad.string()}), 1);
    // A refused stream must still leave a summary that records the failure.
    EXPECT_NE(velmora::testing::readFile(dir / "bad" / "summary.json").find("\"ok\": false"),
              std::string::npos);
    // With no file argument the stream is read from standard input.
    EXPECT_EQ(run({JOBSTREAM_DECODE}, good.string()), 0);
    EXPECT_EQ(run({JOBSTREAM_DECODE, "--bogus"}), 2);
}

} // namespace
