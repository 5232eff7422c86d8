// Byte layout of the job records and PJL lines.
#include "filtercommon/JobStream.h"

#include <gtest/gtest.h>

using namespace velmora::filters;

// Pins the exact bytes sent to the device: the job, page start and page end records, the
// keep-alive and the PJL text lines. Records are filled through fields, setters or a cancel
// argument and read back by offset, with multi-byte numbers low byte first. The PJL part is a
// table: each row holds a line its builder has already returned beside the text expected, so the
// test body only compares the two.
TEST(JobRecord, PrinterLayoutCarriesCopiesAndFlagsLittleEndian) {
    JobRecord job;
    job.copies = 300;
    job.barcodeMode = 1;
    job.imageEnhancement = 1;
    Record64 r = job.bytes();
    EXPECT_EQ(r[0], 0x1B);
    EXPECT_EQ(r[1], 'J');
    EXPECT_EQ(r[2], 'P');
    EXPECT_EQ(r[3], 0x04);
    // 300 is 0x012C, so byte 4 holds 0x2C and byte 5 holds 0x01. A count above 255 is needed to
    // show that both bytes are written, and in that order.
    EXPECT_EQ(r[4], 0x2C);
    EXPECT_EQ(r[5], 0x01);
    EXPECT_EQ(r[6], 0);
    // Only two fields were set to 1, yet bytes 7 to 9 all hold 1, so these bytes do not map one to
    // one onto the fields set above.
    EXPECT_EQ(r[7], 1);
    EXPECT_EQ(r[8], 1);
    EXPECT_EQ(r[9], 1);
    for (size_t i = 10; i < r.size(); ++i)
        EXPECT_EQ(r[i], 0) << "byte " << i;
}

TEST(PageStartRecord, FieldsLandAtTheirOffsetsAndPersistAcrossPages) {
    PageStartRecord rec;
    rec.setLineWidth(5120);
    rec.setLines(7016);
    // Four different byte values make a swapped byte order visible: 0x04 must land at 12 and 0x01
    // at 15.
    rec.setRawBytes(0x01020304);
    rec.setTotalStreamBytes(0x0A0B0C0D);
    rec.setPaperCode(1);
    rec.setMediaCode(3);
    rec.setColour();
    rec.setResolution(600);
    rec.setStreamLengths(0x11, 0x22, 0x33, 0x44);
    rec.setPageSize(2099, 2970);
    const Record64& b = rec.bytes();
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0x1B, 'P', 'S', '<'}));
    EXPECT_EQ(getLE32(&b[4]), 5120u);
    EXPECT_EQ(getLE32(&b[8]), 7016u);
    EXPECT_EQ(b[12], 0x04);
    EXPECT_EQ(b[15], 0x01);
    EXPECT_EQ(getLE32(&b[16]), 0x0A0B0C0Du);
    EXPECT_EQ(b[20], 1);
    EXPECT_EQ(b[21], 3);
    EXPECT_EQ(b[22], 1);
    EXPECT_EQ(b[23], 0);
    // The shift binds tighter than the OR: 600 is 0x0258, so 0x58 at 24 joined with 0x02 at 25.
    EXPECT_EQ(b[24] | b[25] << 8, 600);
    EXPECT_EQ(getLE32(&b[26]), 0x11u);
    EXPECT_EQ(getLE32(&b[30]), 0x22u);
    EXPECT_EQ(getLE32(&b[34]), 0x33u);
    EXPECT_EQ(getLE32(&b[38]), 0x44u);
    EXPECT_EQ(b[42] | b[43] << 8, 2099);
    EXPECT_EQ(b[44] | b[45] << 8, 2970);
    for (size_t i = 46; i < b.size(); ++i)
        EXPECT_EQ(b[i], 0);
    // A later gray page sets no colour byte: the device keeps seeing the earlier value.
    rec.setLines(10);
    EXPECT_EQ(rec.bytes()[22], 1);
}

TEST(PageEndAndKeepAlive, FixedBytes) {
    Record64 done = pageEndRecord(false);
    // The flag lands in byte 4. The fax driver also passes true when the job's settings were
    // missing, not just after a cancel.
    Record64 cancelled = pageEndRecord(true);
    EXPECT_EQ(done[0], 0x1B);
    EXPECT_EQ(done[1], 'P');
    EXPECT_EQ(done[2], 'E');
    EXPECT_EQ(done[3], '<');
    EXPECT_EQ(done[4], 0);
    EXPECT_EQ(cancelled[4], 1);
    auto keep = keepAliveRecord();
    // Comparing whole vectors checks the length too: exactly eight bytes.
    EXPECT_EQ(std::vector<uint8_t>(keep.begin(), keep.end()),
              (std::vector<uint8_t>{0x1B, 'D', 'M', 0x04, 0, 0, 0, 0}));
}

struct PjlCase {
    const char* name;
    std::string line;
    std::string expected;
};

class PjlLines : public testing::TestWithParam<PjlCase> {};

TEST_P(PjlLines, Formats) { EXPECT_EQ(GetParam().line, GetParam().expected); }

// Each CR and each LF becomes one space, so "a\nb\r\nc" turns into "a b  c" with two spaces for
// the CR LF pair. The 600-character value must come out uncut, unlike in the fax header's
// faxJobAttr, which keeps its lines within 255 bytes.
INSTANTIATE_TEST_SUITE_P(
    All, PjlLines,
    testing::Values(
        PjlCase{"UEL", pjlOutputUEL(), std::string("\x1b%-12345X")},
        PjlCase{"JobName", pjlOutputJobName("PRINTER"), "@PJL JOB NAME=PRINTER\r\n"},
        PjlCase{"JobAttr", pjlOutputSetJobAttr("USER", "anna"), "@PJL SET JOBATTR=USER:anna\r\n"},
        PjlCase{"TitleWithLineFeedStaysOneLine", pjlOutputSetJobAttr("DOCU", "a\nb\r\nc"),
                "@PJL SET JOBATTR=DOCU:a b  c\r\n"},
        PjlCase{"Duplex", pjlOutputSetDuplex("OFF"), "@PJL SET DUPLEX=OFF\r\n"},
        PjlCase{"MediaSource", pjlOutputSetMediaSource(0), "@PJL SET MEDIASOURCE=0\r\n"},
        PjlCase{"RenderMode", pjlOutputSetRenderMode("GRAYSCALE"), "@PJL SET RENDERMODE=GRAYSCALE\r\n"},
        PjlCase{"Number", pjlOutputSetNum("COPIES", 300), "@PJL SET COPIES=300\r\n"},
        PjlCase{"Text", pjlOutputSetStr("QOVMANUALDUP", "ON"), "@PJL SET QOVMANUALDUP=ON\r\n"},
        PjlCase{"Language", pjlOutputEnterLanguage("HBPL"), "@PJL ENTER LANGUAGE=HBPL\r\n"},
        PjlCase{"Comment", pjlOutputComment("/tmp/tmp-XXXXXX"), "@PJL COMMENT /tmp/tmp-XXXXXX\r\n"},
        PjlCase{"EndOfJob", pjlOutputEOJ(false), "@PJL EOJ\r\n"},
        PjlCase{"EndOfJobAborted", pjlOutputEOJ(true), "@PJL EOJ Abort\r\n"},
        PjlCase{"LongValueSentWhole", pjlOutputSetJobAttr("DOCU", std::string(600, 'x')),
                "@PJL SET JOBATTR=DOCU:" + std::string(600, 'x') + "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });
