// Scan parameters in device terms, page start and stop, the paced line reads and rotation.
#include "ScannerTestSupport.h"

#include "scanner/LLDOperator.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;
using namespace std::chrono_literals;

namespace {

using velmora::scanner::testing::PrintTo;

// Checks the operator against a controllable library whose byte j of device line y is y * 7 + j,
// so each output byte shows which device line and byte it came from. Every case starts with the
// device open; most then set parameters, start a page and read. The library's control block
// injects faults and reports what it was sent and how many lines were read, while the recording
// colour job and message sink show what the operator passed on. The scaled, nearest, raw and
// preview reads pace the device lines in different ways and treat the end of the page differently,
// so each has cases of its own.
class ScanTest : public OperatorFixture {
protected:
    void SetUp() override {
        // The base fixture comes first, since it provides the operator opened below.
        OperatorFixture::SetUp();
        std::string address;
        ASSERT_EQ(m_op->DevMon_Open(false, address, 0), 0);
    }
    // Mode is 0 for bits, 2 for gray and 4 for colour; from is 0 for the glass and 1 for the
    // feeder.
    static _ScanParameter request(int res, int left, int top, int width, int length, uint8_t mode = 2,
                                  uint8_t from = 0) {
        _ScanParameter p{};
        p.ColorMode = 2;
        p.XResolution = p.YResolution = uint16_t(res);
        p.Left = uint16_t(left);
        p.Top = uint16_t(top);
        p.Width = uint16_t(width);
        p.Length = uint16_t(length);
        p.ColorMode = mode;
        p.BitsPerPixel = mode == 4 ? 24 : 8;
        p.ScanFrom = from;
        return p;
    }
};

// --- parameters -------------------------------------------------------------------------------

struct ParameterCase {
    // Requests up to 300 dpi go to the device at 300, those above at 600, and scale is requested
    // over device resolution. Positions and sizes are divided by it and cut to whole dots, and the
    // width gets one dot more. JustAbove300 has scale 301/600: left 301 becomes 600, width 100
    // becomes 199 + 1 = 200, and length 100 becomes 199.
    const char* name;
    int res, left, top, width, length;
    int deviceRes;
    float scale;
    int devLeft, devTop, devWidth, devLength;
};

class ParameterTest : public ScanTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterTest, SendsDeviceDotsAndHandsBackTheRequest) {
    const ParameterCase& c = GetParam();
    _ScanParameter p = request(c.res, c.left, c.top, c.width, c.length);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);

    // What the library received. The caller's structure is converted for the call and must hold
    // the request again afterwards, which the second half of the case checks.
    const _ScanParameter& sent = m_lib.control().lastSet;
    EXPECT_EQ(sent.XResolution, c.deviceRes);
    EXPECT_EQ(sent.YResolution, c.deviceRes);
    EXPECT_EQ(sent.Left, c.devLeft);
    EXPECT_EQ(sent.Top, c.devTop);
    EXPECT_EQ(sent.Width, c.devWidth);
    EXPECT_EQ(sent.Length, c.devLength);
    EXPECT_NEAR(m_op->m_fScaleX, c.scale, 1e-4);
    EXPECT_NEAR(m_op->m_fScaleY, c.scale, 1e-4);
    EXPECT_EQ(m_op->m_nLineNum, c.devLength);
    EXPECT_EQ(m_op->m_nPixelNum, c.devWidth) << "the library's reported pixels per line";

    EXPECT_EQ(p.XResolution, c.res);
    EXPECT_EQ(p.Left, c.left);
    EXPECT_EQ(p.Top, c.top);
    EXPECT_EQ(p.Width, c.width);
    EXPECT_EQ(p.Length, c.length);
    EXPECT_EQ(p.PixelNum, c.width) << "the caller gets its own width back";
    EXPECT_EQ(p.LineNum, c.length);
    EXPECT_TRUE(m_op->m_bSetParametered);
}

const ParameterCase kParameterCases[] = {
    {"Letter150", 150, 0, 0, 1275, 1754, 300, 0.5f, 0, 0, 2551, 3508},
    {"Native300", 300, 30, 60, 2550, 3508, 300, 1.0f, 30, 60, 2551, 3508},
    {"JustAbove300", 301, 301, 602, 100, 100, 600, 301.0f / 600, 600, 1200, 200, 199},
    {"SmallArea1200", 1200, 120, 240, 240, 120, 600, 2.0f, 60, 120, 121, 60},
    {"Low75", 75, 10, 10, 100, 100, 300, 0.25f, 40, 40, 401, 400},
};
INSTANTIATE_TEST_SUITE_P(Resolutions, ParameterTest, ::testing::ValuesIn(kParameterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, ParametersThatCannotBeSentAreRefusedUnchanged) {
    // A resolution of zero gives no usable scale.
    _ScanParameter zero = request(0, 0, 0, 10, 10);
    EXPECT_EQ(m_op->DevMon_SetScanParameter(&zero), -1);
    _ScanParameter huge = request(1, 0, 0, 60000, 10); // 60000 x 300 dots does not fit 16 bits
    EXPECT_EQ(m_op->DevMon_SetScanParameter(&huge), -1);
    EXPECT_EQ(huge.Width, 60000);
    // Both requests were turned down before the library was called.
    EXPECT_EQ(m_lib.count("SetScanParameter"), 0);

    // From here the library itself refuses. Unlike the refusals above, that is shown to the user
    // and closes the device.
    m_lib.control().setParameter = false;
    m_lib.control().status = 5;
    _ScanParameter p = request(300, 0, 0, 10, 10);
    EXPECT_EQ(m_op->DevMon_SetScanParameter(&p), -1);
    // One message in total, so the two requests refused earlier showed nothing.
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].message, "OPEN_DEVICE_FAIL");
    EXPECT_FALSE(m_op->m_bOpened);
}

// --- reading a page ---------------------------------------------------------------------------

struct PageCase {
    const char* name;
    int res, width, length;
    uint8_t mode;
    // The requested length over the scale, cut to whole lines: for Colour301, 20 / (301/600) =
    // 39.87 gives 39.
    int deviceLines;     // device lines the page has
    // Width over scale plus one pixel, in the mode's bytes: 81 for 40 gray pixels at half scale, 3
    // * 80 for colour at 301, and 41 bits packed into 6 bytes.
    int bytesPerDevLine; // what each ReadScan is asked for
    // Can be less than the requested length: 39 device lines at 301/600 make 19.6 output lines, so
    // the twentieth read gives none.
    int outputLines;     // lines the reads deliver before the job is ended
    // Device lines read after output line k (0-based), and the device line it came from.
    int (*linesReadAfter)(int k);
    int (*sourceLine)(int k);
};

class PageTest : public ScanTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageTest, ReadsPacedByTheVerticalScaleAndStops) {
    const PageCase& c = GetParam();
    _ScanParameter p = request(c.res, 0, 0, c.width, c.length, c.mode);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    // The recording job scales by this factor, so it has to match the operator's before the page
    // starts.
    m_colour.scale = m_op->m_fScaleY;
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    EXPECT_EQ(m_lib.count("SetScanParameter"), 1) << "parameters just sent are not sent again";
    EXPECT_EQ(m_lib.count("StartScan"), 1);

    const int size = c.mode == 4 ? 3 * c.width : c.width;
    std::vector<uint8_t> out(static_cast<size_t>(size));
    int delivered = 0;
    for (int k = 0; k < c.length; ++k) {
        // Line numbers stay below 20 here, so the first byte of a delivered line cannot be
        // mistaken for the 0xAB fill.
        std::fill(out.begin(), out.end(), 0xAB);
        uint32_t count = 0;
        ASSERT_EQ(m_op->DevMon_ReadDataScale(out.data(), size, &count), 0) << "line " << k;
        const bool given = !(out[0] == 0xAB && out[1] == 0xAB);
        // The count tells the caller whether the line is new, so that it can repeat its last.
        EXPECT_EQ(count, given ? uint32_t(size) : 0u) << "line " << k;
        if (!given)
            break; // nothing more until the job is ended
        // The recording job writes the number of its output line into byte 0 and the first byte of
        // the source device line into byte 1.
        ASSERT_EQ(out[0], uint8_t(k));
        EXPECT_EQ(m_lib.control().linesRead, c.linesReadAfter(k)) << "line " << k;
        EXPECT_EQ(out[1], uint8_t(c.sourceLine(k) * 7)) << "line " << k;
        ++delivered;
    }
    EXPECT_EQ(delivered, c.outputLines);
    EXPECT_EQ(m_lib.control().linesRead, c.deviceLines) << "every device line read, none beyond";
    EXPECT_EQ(m_lib.control().lastReadSize, uint32_t(c.bytesPerDevLine));

    EXPECT_EQ(m_op->DevMon_StopScan(false), 1);
    EXPECT_EQ(m_lib.count("StopScan"), 1);
    EXPECT_FALSE(m_op->m_bScanning);
    EXPECT_EQ(m_op->DevMon_StopScan(false), 0) << "no scan runs";
}

const PageCase kPageCases[] = {
    {"Gray150TakesTwoDeviceLinesPerLine", 150, 40, 20, 2, 40, 81, 20, [](int k) { return 2 * (k + 1); },
     [](int k) { return 2 * k + 1; }},
    {"Gray300OneToOne", 300, 40, 20, 2, 20, 41, 20, [](int k) { return k + 1; }, [](int k) { return k; }},
    {"Colour301", 301, 40, 20, 4, 39, 3 * 80, 19,
     [](int k) { return int(std::ceil((k + 1) / (301.0 / 600) - 1e-6)); },
     [](int k) { return int(std::ceil((k + 1) / (301.0 / 600) - 1e-6)) - 1; }},
    {"Gray1200OneDeviceLineGivesTwo", 1200, 40, 20, 2, 10, 21, 20, [](int k) { return k / 2 + 1; },
     [](int k) { return k / 2; }},
    {"BitsPacked300", 300, 40, 10, 0, 10, (41 + 7) / 8, 10, [](int k) { return k + 1; }, [](int k) { return k; }},
};
INSTANTIATE_TEST_SUITE_P(Pages, PageTest, ::testing::ValuesIn(kPageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, AfterTheLastDeviceLineReadsLeaveTheLineAloneUntilTheJobEnds) {
    _ScanParameter p = request(300, 0, 0, 16, 5);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    m_colour.lag = 1; // the colour job holds one line back
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    std::vector<uint8_t> out(16);
    int delivered = 0;
    // Eight reads for five lines, so several fall past the end; each must succeed and change
    // nothing.
    for (int k = 0; k < 8; ++k) {
        std::fill(out.begin(), out.end(), 0xAB);
        uint32_t count = 0;
        ASSERT_EQ(m_op->DevMon_ReadDataScale(out.data(), 16, &count), 0);
        if (out[0] != 0xAB)
            ++delivered;
        else
            EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), 16);
    }
    // Five device lines went in at scale 1, but the job keeps the last one back, and further reads
    // do not push it out.
    EXPECT_EQ(delivered, 4);
    EXPECT_EQ(m_lib.control().linesRead, 5);
    // Only ending the job frees the held line, so a caller has to do this before it collects the
    // rest of the page.
    m_colour.EndZQVCMS();
    ASSERT_EQ(m_colour.GetZQVCMSData(out.data(), 16), 16);
    EXPECT_EQ(out[0], 4) << "the held line comes out when the job ends";
}

TEST_F(ScanTest, GlassHasOnePage) {
    _ScanParameter p = request(300, 0, 0, 8, 2);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    EXPECT_EQ(m_op->DevMon_StartScan(true), 0) << "a running scan is not started again";
    EXPECT_EQ(m_op->DevMon_StopScan(false), 1);
    // Once the glass page is stopped, both the question for a next page and the start of one are
    // refused, and neither reaches the library.
    EXPECT_EQ(m_op->DevMon_StartScan(false), -1);
    EXPECT_EQ(m_op->DevMon_StartScan(true), -1);
    EXPECT_EQ(m_lib.count("StartScan"), 1);
}

TEST_F(ScanTest, FeederGivesTenPagesThenNoPaperWithoutMessage) {
    _ScanParameter p = request(150, 0, 0, 8, 4, 2, 1);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    std::vector<uint8_t> out(8);
    int pages = 0;
    // The question alone starts nothing: the library counts ten pages for ten starts, although the
    // operator was also asked eleven times.
    while (m_op->DevMon_StartScan(false) == 0) {
        ASSERT_EQ(m_op->DevMon_StartScan(true), 0) << "page " << pages;
        uint32_t count = 0;
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(m_op->DevMon_ReadDataScale(out.data(), 8, &count), 0);
        EXPECT_EQ(m_op->DevMon_StopScan(false), 1);
        ASSERT_LT(++pages, 20);
    }
    EXPECT_EQ(pages, 10);
    EXPECT_EQ(m_lib.control().pagesStarted, 10);
    // Four lines at half scale take eight device lines. The figure is still 8 after ten pages, so
    // the library counts afresh on each page.
    EXPECT_EQ(m_lib.control().linesRead, 8) << "each page read to its end";
    // One call is the test's own; the other nine are made by the operator when it starts pages two
    // to ten.
    EXPECT_EQ(m_lib.count("SetScanParameter"), 10) << "every later page sends the parameters again";
    EXPECT_TRUE(m_sink.shown.empty());
    EXPECT_TRUE(m_op->m_bOpened);

    // Parameters for an empty feeder say so.
    _ScanParameter again = request(150, 0, 0, 8, 4, 2, 1);
    EXPECT_EQ(m_op->DevMon_SetScanParameter(&again), -1);
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].message, "PAPER_EMPTY");
}

TEST_F(ScanTest, FeederFoundEmptyOnlyAtTheFirstPageOfAJobIsShown) {
    // A library that learns of the empty feeder only when the page starts (no paper sensor):
    // the parameters pass, the first start must say why nothing comes.
    _ScanParameter p = request(150, 0, 0, 8, 4, 2, 1);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    // Emptied after the parameters were accepted, so only the start can notice. The feeder is
    // silent when it runs out between pages, but not when a job has had no page at all.
    m_lib.control().feederPages = 0;
    EXPECT_EQ(m_op->DevMon_StartScan(true), -1);
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].message, "PAPER_EMPTY");
    EXPECT_EQ(m_lib.control().pagesStarted, 0);
}

TEST_F(ScanTest, JamWhenAPageStartsIsShown) {
    _ScanParameter p = request(300, 0, 0, 8, 4, 2, 1);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    // Set after the parameters have passed, so the jam is met by the start.
    m_lib.control().adfJam = true;
    EXPECT_EQ(m_op->DevMon_StartScan(true), -1);
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].message, "PAPER_JAM");
    // A fault at the start closes the device within the failing call itself. A fault during a read
    // leaves it open until the message is shown.
    EXPECT_FALSE(m_op->m_bOpened);
    EXPECT_TRUE(tokenFree());
}

// --- device errors during a read --------------------------------------------------------------

struct ReadFaultCase {
    const char* name;
    // The status the library reports with the failed read; the operator must record it unchanged
    // as its error code.
    uint8_t status;
    const char* message;
};

class ReadFaultTest : public ScanTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ReadFaultTest, FailedReadBecomesItsMessageWithTheDeviceClosedAndTheTokenFree) {
    _ScanParameter p = request(300, 0, 0, 8, 10);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    // Counted from 0: at scale 1 each read takes one device line, so reads 0 to 2 succeed and read
    // 3 fails.
    m_lib.control().failReadAtLine = 3;
    m_lib.control().failStatus = GetParam().status;
    std::vector<uint8_t> out(8);
    uint32_t count = 0;
    int k = 0;
    for (; k < 10; ++k)
        if (m_op->DevMon_ReadDataScale(out.data(), 8, &count) != 0)
            break;
    EXPECT_EQ(k, 3);
    EXPECT_EQ(m_op->DevMon_GetScannerErrorCode(), GetParam().status);
    EXPECT_TRUE(m_sink.shown.empty()) << "the read itself shows nothing";
    // The device stays open so that the caller can still fetch the code and end its transfer
    // before the message closes everything.
    EXPECT_TRUE(m_op->m_bOpened);

    // The caller fails its transfer with the recorded code.
    m_op->ShowMessage(m_op->DevMon_GetScannerErrorCode());
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].message, GetParam().message);
    EXPECT_FALSE(m_op->m_bOpened);
    EXPECT_FALSE(m_op->m_bScanning);
    // The page was still running, so closing has to cancel it in the library, once.
    EXPECT_EQ(m_lib.count("CancelScan"), 1);
    EXPECT_TRUE(tokenFree());
    EXPECT_EQ(m_colour.ended, 1);
}

const ReadFaultCase kReadFaults[] = {
    {"PaperJam", 8, "PAPER_JAM"},
    {"CoverOpen", 18, "COVEROPEN"},
    {"IOError", 1, "GENERAL_ERROR"},
    {"UsbInterrupted", 11, "USB_INTRP"},
};
INSTANTIATE_TEST_SUITE_P(Faults, ReadFaultTest, ::testing::ValuesIn(kReadFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, TwainBridgeHostGetsWhiteLinesAfterAFailedRead) {
    // For a host with this identifier a failed read is not reported. The operator sets a flag and
    // hands out white lines with a result of 0, so the host receives a complete page.
    m_op->setHostIdentifier("com.example.TWAINBridge");
    _ScanParameter p = request(300, 0, 0, 8, 10);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    m_lib.control().failReadAtLine = 1;
    std::vector<uint8_t> out(8, 0);
    uint32_t count = 0;
    ASSERT_EQ(m_op->DevMon_ReadDataScale(out.data(), 8, &count), 0);
    ASSERT_EQ(m_op->DevMon_ReadDataScale(out.data(), 8, &count), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF), 8);
    EXPECT_TRUE(m_op->imageCaptureFail());
    std::fill(out.begin(), out.end(), 0);
    // Cleared so that the value checked below must come from this read.
    count = 0;
    ASSERT_EQ(m_op->DevMon_ReadDataScale(out.data(), 8, &count), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF), 8);
    EXPECT_EQ(count, 8u) << "the white line counts as a line given";
    EXPECT_EQ(m_lib.control().linesRead, 1) << "no device reads while the flag is set";
}

// --- the read scaled without a colour job ----------------------------------------------------

struct NearestCase {
    const char* name;
    int res, width, length;
    uint8_t mode;
    int outBytes;
    // This read shows the first device line of a group, where the read through the colour job
    // shows the last: at half scale, 2k instead of 2k + 1.
    int (*sourceLine)(int k);        // device line output line k shows
    int (*sourceByte)(int i);        // stored byte output byte i comes from (gray and colour)
};

class NearestReadTest : public ScanTest, public ::testing::WithParamInterface<NearestCase> {};

TEST_P(NearestReadTest, ScalesTheStoredLineAndRepeatsTheLastPastTheEnd) {
    const NearestCase& c = GetParam();
    _ScanParameter p = request(c.res, 0, 0, c.width, c.length, c.mode);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    std::vector<uint8_t> out(static_cast<size_t>(c.outBytes));
    // Two reads go past the page. They repeat the last device line and count as full lines, unlike
    // the read through the colour job, which leaves the buffer alone.
    for (int k = 0; k < c.length + 2; ++k) {
        uint32_t count = 0;
        ASSERT_EQ(m_op->DevMon_ReadData(out.data(), c.outBytes, &count), 0) << "line " << k;
        EXPECT_EQ(count, uint32_t(c.outBytes));
        const int y = k < c.length ? c.sourceLine(k) : m_op->m_nLineNum - 1; // then the last device line
        for (int i = 0; i < c.outBytes; ++i)
            ASSERT_EQ(out[size_t(i)], uint8_t(y * 7 + c.sourceByte(i))) << "line " << k << " byte " << i;
    }
    EXPECT_LE(m_lib.control().linesRead, m_op->m_nLineNum) << "never past the page";
}

const NearestCase kNearest[] = {
    {"Gray150TakesEverySecondPixelAndLine", 150, 20, 6, 2, 20, [](int k) { return 2 * k; },
     [](int i) { return 2 * i; }},
    {"Gray1200DoublesPixelsAndLines", 1200, 20, 6, 2, 20, [](int k) { return k / 2; },
     [](int i) { return i / 2; }},
    {"Colour300KeepsPixelTriples", 300, 5, 4, 4, 15, [](int k) { return k; }, [](int i) { return i; }},
};
INSTANTIATE_TEST_SUITE_P(Nearest, NearestReadTest, ::testing::ValuesIn(kNearest),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, NearestReadOfBitsMovesBitByBit) {
    // 600 dpi request at 600: scale 1; bits of device byte j of line y are (y*7 + j).
    _ScanParameter p = request(600, 0, 0, 16, 2, 0);
    // Sixteen one-bit pixels fill two bytes, and at scale 1 the bits must land where they were, so
    // the device bytes come out unchanged.
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    std::vector<uint8_t> out(2);
    uint32_t count = 0;
    ASSERT_EQ(m_op->DevMon_ReadData(out.data(), 2, &count), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    ASSERT_EQ(m_op->DevMon_ReadData(out.data(), 2, &count), 0);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 8);
}

// --- raw and preview reads --------------------------------------------------------------------

TEST_F(ScanTest, RawReadRefusesABufferSmallerThanADeviceLine) {
    _ScanParameter p = request(600, 0, 0, 20, 2, 4);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    // The raw line has device width: 20 pixels at scale 1 plus one, at three bytes each, 63 bytes.
    const uint32_t d = 3 * 21;
    std::vector<uint8_t> buffer(d);
    uint32_t count = 0;
    EXPECT_EQ(m_op->DevMon_ReadData600DPI(buffer.data(), d - 1, &count), -1);
    EXPECT_EQ(m_lib.control().linesRead, 0) << "nothing written into a short buffer";
    EXPECT_EQ(m_op->DevMon_ReadData600DPI(buffer.data(), d, &count), 0);
    EXPECT_EQ(count, d);
    EXPECT_EQ(buffer[1], 1);
    EXPECT_EQ(m_op->DevMon_ReadData600DPI(buffer.data(), d, &count), 0);
    EXPECT_EQ(buffer[0], 7);
    // Both lines of the page are used up. The count and buffer are reset to show that a further
    // read succeeds without touching either.
    count = 0;
    buffer.assign(d, 0xAB);
    EXPECT_EQ(m_op->DevMon_ReadData600DPI(buffer.data(), d, &count), 0) << "past the last line: nothing read";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer[0], 0xAB);
}

TEST_F(ScanTest, PreviewReadsIntoFourSlotsALineAndChecksTheStore) {
    _ScanParameter p = request(150, 0, 0, 10, 4, 4);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    m_colour.scale = 0.5f;
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    // Ten colour pixels are 30 bytes, padded to a multiple of four.
    const int size = 32; // stride of a 10-pixel colour line
    // Each device line takes four strides of the store, 128 bytes, which holds its 21 pixels of 3
    // bytes. The store has room for eight device lines.
    std::vector<uint8_t> out(size), store(8 * 4 * size);
    uint32_t advance = 0;
    ASSERT_EQ(m_op->DevMon_ReadDataScalePreview(out.data(), store.data(), store.size(), size, &advance), 0);
    EXPECT_EQ(advance, uint32_t(2 * 4 * size)) << "two device lines for one output line at half scale";
    EXPECT_EQ(store[4 * size], 7) << "the second device line sits in the next slot";
    // Half scale needs two device lines, 256 bytes, and this call offers 128.
    EXPECT_EQ(m_op->DevMon_ReadDataScalePreview(out.data(), store.data(), 4 * size, size, &advance), -1)
        << "a store without room for the second device line is refused";
}

// --- rotation ---------------------------------------------------------------------------------

struct RotationCase {
    const char* name;
    // Type is 0 for one bit, 1 for gray and 2 for colour. Rotation is 1 clockwise, 2
    // counter-clockwise and 3 a half turn; width and height are those of the image before turning.
    int type, width, height, rotation;
    std::vector<uint8_t> image;
    std::vector<uint8_t> expected;
};

class RotationTest : public ScanTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, MovesEveryPixel) {
    const RotationCase& c = GetParam();
    auto out = m_op->ImageRotation(c.image, c.width, c.height, c.type, c.rotation);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.expected);
}

// Gray 3 x 2: 1 2 3 / 4 5 6. Colour 2 x 1: A B. One bit 10 x 3 with (row 0, column 0) and
// (row 2, column 9) set.
const std::vector<uint8_t> kGray = {1, 2, 3, 4, 5, 6};
// Pixel A is 1 2 3 and pixel B is 4 5 6. A turn moves whole pixels and keeps the byte order inside
// each.
const std::vector<uint8_t> kColour = {1, 2, 3, 4, 5, 6};
// Rows are padded to whole bytes, so ten pixels take two, with the leftmost pixel in the highest
// bit. Column 9 is the second bit of the second byte, 0x40.
const std::vector<uint8_t> kBits = {0x80, 0x00, 0x00, 0x00, 0x00, 0x40};

// Clockwise, row r and column c move to row c and column height - 1 - r. In the bit image (0, 0)
// goes to row 0, column 2, which is 0x20, and (2, 9) to row 9, column 0, which is 0x80. An unknown
// rotation still returns an image, filled with zeros.
const RotationCase kRotations[] = {
    {"GrayClockwise", 1, 3, 2, 1, kGray, {4, 1, 5, 2, 6, 3}},
    {"GrayCounterClockwise", 1, 3, 2, 2, kGray, {3, 6, 2, 5, 1, 4}},
    {"GrayHalfTurn", 1, 3, 2, 3, kGray, {6, 5, 4, 3, 2, 1}},
    {"GrayUnknownRotationIsBlank", 1, 3, 2, 0, kGray, {0, 0, 0, 0, 0, 0}},
    {"ColourClockwise", 2, 2, 1, 1, kColour, {1, 2, 3, 4, 5, 6}},
    {"ColourCounterClockwise", 2, 2, 1, 2, kColour, {4, 5, 6, 1, 2, 3}},
    {"ColourHalfTurn", 2, 2, 1, 3, kColour, {4, 5, 6, 1, 2, 3}},
    {"BitsClockwiseGivesTenRowsOfOneByte", 0, 10, 3, 1, kBits, {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
    {"BitsCounterClockwise", 0, 10, 3, 2, kBits, {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
    {"BitsHalfTurn", 0, 10, 3, 3, kBits, {0x80, 0x00, 0x00, 0x00, 0x00, 0x40}},
};
INSTANTIATE_TEST_SUITE_P(Images, RotationTest, ::testing::ValuesIn(kRotations),
                         [](const auto& info) { return std::string(info.param.name); });

// A 3 x 2 gray image needs six bytes and has five. That and a negative width give an empty result
// rather than a blank image, and no message is shown.
TEST_F(ScanTest, RotationRefusesAnImageShorterThanItsDimensions) {
    std::vector<uint8_t> image(5);
    EXPECT_FALSE(m_op->ImageRotation(image, 3, 2, 1, 1).has_value());
    EXPECT_FALSE(m_op->ImageRotation(image, -1, 2, 1, 1).has_value());
    EXPECT_TRUE(m_sink.shown.empty());
}

} // namespace
