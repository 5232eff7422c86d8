// The scanner operator over the real low-level library and SANE's test backend: whole pages
// at the resolutions the device reaches by scaling, the feeder, and the backend's errors.
#include "ScannerTestSupport.h"

#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"
#include "scanner/ZqvCmsColourJob.h"

#include <sanefixture/LldLoader.h>
#include <sanefixture/SaneTestConfig.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;

namespace {

using velmora::scanner::testing::PrintTo;

// Drives the operator through the calls of a scan in the order it needs them: open, set
// parameters, start, read until nothing more comes, stop, close. Setting the parameters fixes the
// vertical scale, which the recording colour job has to be given before the first read. The
// operator's hooks point at members of the fixture, so the operator is declared last and destroyed
// first. Derived fixtures vary the page, inject backend errors or put the real colour library in
// place of the recording job, and one case forks to compete for the token that keeps a second
// process off the device.
class SaneScanTest : public ::testing::Test {
protected:
    // Wires the hooks only. The library is bound in SetUp, because a constructor cannot use ASSERT
    // or skip the case.
    SaneScanTest() {
        DeviceLayerHooks hooks;
        hooks.colour = &m_colour;
        hooks.messages = &m_sink;
        hooks.sleep = m_sleeps.sleeper();
        m_op = std::make_unique<CLLDOperator>(hooks);
    }
    void SetUp() override {
        std::string why;
        // A machine without the backend skips the case instead of failing it; the skip returns
        // from SetUp before the library is bound.
        if (!velmora::testing::useSaneTestBackend(&why))
            GTEST_SKIP() << why;
        ASSERT_EQ(m_op->InitInterface(velmora::testing::stagedLldPath()), 1);
    }
    // GoogleTest calls this even after a skipped or failed SetUp, so the device may never have
    // been opened. The close comes first, so that the semaphore set is still there while the
    // operator lets go of it.
    void TearDown() override {
        if (m_op)
            m_op->DevMon_Close();
        removeTokenSemaphore(GetPreferencesPath() + "KW K305f");
    }
    int open() {
        std::string address;
        return m_op->DevMon_Open(false, address, 0);
    }
    // Left and Top stay zero from the value initialization, so each page starts at the origin.
    // Sizes are in dots at the requested resolution, not the device's.
    static _ScanParameter request(int res, int width, int length, uint8_t mode, uint8_t from = 0) {
        _ScanParameter p{};
        p.XResolution = p.YResolution = uint16_t(res);
        p.Width = uint16_t(width);
        p.Length = uint16_t(length);
        p.ColorMode = mode;
        p.BitsPerPixel = mode == VRLLD_COLOR_RGB ? 24 : 8;
        p.ScanFrom = from;
        return p;
    }
    // Reads output lines until the reads stop delivering; answers how many came.
    int readPage(int size, int limit) {
        std::vector<uint8_t> out(static_cast<size_t>(size));
        int delivered = 0;
        for (int k = 0; k < limit; ++k) {
            // Two marker bytes tell a delivered line from a successful read that left the buffer
            // alone. This needs a size of at least 2 and a line that does not itself begin with AB
            // CD.
            out[0] = 0xAB;
            out[1] = 0xCD;
            uint32_t count = 0;
            // A failed read gives -1 and drops the count, so a caller can tell an error from a
            // page that ended early.
            if (m_op->DevMon_ReadDataScale(out.data(), size, &count) != 0)
                return -1;
            if (out[0] == 0xAB && out[1] == 0xCD)
                break;
            ++delivered;
        }
        return delivered;
    }
    // Where the operator keys its token now (the SANE fixture points the configuration folder
    // at its own private one).
    bool tokenFree() { return tokenFreeAt(GetPreferencesPath() + "KW K305f"); }

    PrivatePreferences m_prefs;
    RecordingColourJob m_colour;
    RecordingSink m_sink;
    RecordedSleeps m_sleeps;
    std::unique_ptr<CLLDOperator> m_op;
};

// The device figures follow from the scale, requested over device resolution. For Gray301 it is
// 301/600: 2558 pixels become 5099 and one more is added, 5100; 3520 lines become 7016.6, cut to
// 7016. Scaled back, 7016 lines give 3519.7, so 3519 whole lines come out.
struct SanePageCase {
    const char* name;
    int res, width, length;
    uint8_t mode;
    int devicePixels, deviceLines;
    int outputLines; // delivered before the colour job is ended
};

class SanePageTest : public SaneScanTest, public ::testing::WithParamInterface<SanePageCase> {};

TEST_P(SanePageTest, OpensSetsReadsAndStopsAFlatbedPage) {
    const SanePageCase& c = GetParam();
    ASSERT_EQ(open(), 0);
    _ScanParameter p = request(c.res, c.width, c.length, c.mode);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    // The caller's structure comes back in its own dots, while the operator's members hold the
    // device's figures.
    EXPECT_EQ(p.PixelNum, c.width);
    EXPECT_EQ(p.LineNum, c.length);
    EXPECT_EQ(m_op->m_nPixelNum, c.devicePixels);
    EXPECT_EQ(m_op->m_nLineNum, c.deviceLines);

    // The scale is known only once the parameters are set, and the job needs it before the first
    // line is fed.
    m_colour.scale = m_op->m_fScaleY;
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    const int size = c.mode == VRLLD_COLOR_RGB ? 3 * c.width : c.width;
    // The limit is one read more than the page has lines, so a surplus line would show up in the
    // count.
    EXPECT_EQ(readPage(size, c.length + 1), c.outputLines);
    EXPECT_EQ(m_colour.fed, c.deviceLines) << "every device line of the page, and none beyond";
    EXPECT_EQ(m_op->DevMon_StopScan(false), 1);
    EXPECT_EQ(m_op->DevMon_Close(), 0);
    EXPECT_TRUE(m_sink.shown.empty());
    EXPECT_TRUE(tokenFree());
}

const SanePageCase kSanePages[] = {
    {"Letter150", 150, 1275, 1754, VRLLD_COLOR_GRAY, 2551, 3508, 1754},
    {"Letter300", 300, 2550, 3508, VRLLD_COLOR_GRAY, 2551, 3508, 3508},
    {"Gray301", 301, 2558, 3520, VRLLD_COLOR_GRAY, 5100, 7016, 3519},
    {"SmallColourArea1200", 1200, 600, 480, VRLLD_COLOR_RGB, 301, 240, 480},
};
INSTANTIATE_TEST_SUITE_P(Resolutions, SanePageTest, ::testing::ValuesIn(kSanePages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaneScanTest, FeederGivesTenPagesThenNoPaper) {
    ASSERT_EQ(open(), 0);
    _ScanParameter p = request(150, 60, 40, VRLLD_COLOR_GRAY, VRLLD_FROM_ADF);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    m_colour.scale = m_op->m_fScaleY;
    int pages = 0;
    // StartScan(false) only asks whether another page is there; StartScan(true) starts it. The
    // loop therefore ends on the question after the last page, with no scan running.
    while (m_op->DevMon_StartScan(false) == 0) {
        ASSERT_EQ(m_op->DevMon_StartScan(true), 0) << "page " << pages;
        EXPECT_EQ(readPage(60, 41), 40) << "page " << pages;
        EXPECT_EQ(m_op->DevMon_StopScan(false), 1);
        // The cap makes a feeder that never runs empty fail the case instead of looping for ever.
        ASSERT_LT(++pages, 20);
    }
    EXPECT_EQ(pages, 10);
    EXPECT_TRUE(m_sink.shown.empty()) << "an empty feeder between pages ends the job silently";
    EXPECT_TRUE(m_op->m_bOpened);
}

TEST_F(SaneScanTest, EmptiedFeederIsShownWhenTheNextFeederJobSetsItsParameters) {
    ASSERT_EQ(open(), 0);
    _ScanParameter feeder = request(150, 60, 40, VRLLD_COLOR_GRAY, VRLLD_FROM_ADF);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&feeder), 0);
    m_colour.scale = m_op->m_fScaleY;
    // Empties the feeder as a first job. The refused question that ends the loop shows nothing
    // yet.
    for (int page = 0; m_op->DevMon_StartScan(false) == 0; ++page) {
        ASSERT_EQ(m_op->DevMon_StartScan(true), 0) << "page " << page;
        EXPECT_EQ(readPage(60, 41), 40) << "page " << page;
        EXPECT_EQ(m_op->DevMon_StopScan(false), 1);
        ASSERT_LT(page, 20);
    }
    // A glass page in between puts no paper into the feeder.
    _ScanParameter glass = request(150, 60, 40, VRLLD_COLOR_GRAY);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&glass), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    EXPECT_EQ(readPage(60, 41), 40);
    EXPECT_EQ(m_op->DevMon_StopScan(false), 1);
    // Neither the end of the feeder job nor the glass page has shown anything, so the one message
    // counted below belongs to the new feeder parameters.
    ASSERT_TRUE(m_sink.shown.empty());

    _ScanParameter again = request(150, 60, 40, VRLLD_COLOR_GRAY, VRLLD_FROM_ADF);
    EXPECT_EQ(m_op->DevMon_SetScanParameter(&again), -1);
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].message, "PAPER_EMPTY");
    EXPECT_TRUE(tokenFree()) << "the shown message closes the device";
}

// Pairs the status the backend is told to return with the code the operator records for it and the
// message that code is shown as.
struct SaneFaultCase {
    const char* name;
    const char* saneStatus;
    int code;
    const char* message;
};

class SaneFaultTest : public SaneScanTest, public ::testing::WithParamInterface<SaneFaultCase> {};

TEST_P(SaneFaultTest, BackendErrorBecomesItsMessageWithTheDeviceClosedAndTheTokenFree) {
    // In place before the device is opened, and held by a local object until the case ends.
    ScopedEnv inject("VELMORA_SANE_OPTIONS", (std::string("read-return-value=") + GetParam().saneStatus).c_str());
    ASSERT_EQ(open(), 0);
    // The backend's reader thread is cancelled asynchronously when the failed read cancels the
    // page; cancelled while it still runs it can leave malloc locked and hang the process. A
    // page small enough for the backend's pipe, and a moment for the reader to end, avoid that.
    _ScanParameter p = request(300, 50, 10, VRLLD_COLOR_GRAY);
    // At scale 1 this page is ten lines of 51 gray pixels, 510 bytes in all.
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    // The pause has to stand between the start and the first read, because that read is the one
    // that fails and cancels the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(readPage(50, 10), -1);
    EXPECT_EQ(m_op->DevMon_GetScannerErrorCode(), GetParam().code);
    EXPECT_FALSE(tokenFree()) << "the read alone keeps the device";

    // Showing the message is what closes the device, stops the scan, ends the colour job and frees
    // the token; the failed read only records its code.
    m_op->ShowMessage(m_op->DevMon_GetScannerErrorCode());
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].message, GetParam().message);
    EXPECT_FALSE(m_op->m_bOpened);
    EXPECT_FALSE(m_op->m_bScanning);
    EXPECT_TRUE(tokenFree());
    EXPECT_EQ(m_colour.ended, 1);
}

const SaneFaultCase kSaneFaults[] = {
    {"Jam", "SANE_STATUS_JAMMED", 8, "PAPER_JAM"},
    {"CoverOpen", "SANE_STATUS_COVER_OPEN", 18, "COVEROPEN"},
    {"IOError", "SANE_STATUS_IO_ERROR", 11, "USB_INTRP"},
};
INSTANTIATE_TEST_SUITE_P(Injected, SaneFaultTest, ::testing::ValuesIn(kSaneFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaneScanTest, SecondProcessCannotOpenWhileTheFirstHoldsTheScanner) {
    ASSERT_EQ(open(), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Checks made in the child would be lost with its copy of the test state, so its result
    // travels through the pipe as one letter.
    pid_t pid = fork();
    if (pid == 0) {
        DeviceLayerHooks hooks;
        // Waits the operator makes through this hook return at once in the child.
        hooks.sleep = [](auto) {};
        CLLDOperator other(hooks);
        other.setHostIdentifier("com.apple.ImageCaptureApp");
        // 'f' stays if the library cannot be bound, 'r' means the open was refused and 'o' that it
        // went through, so a setup failure is not taken for a refusal.
        char answer = 'f';
        if (other.InitInterface(velmora::testing::stagedLldPath()) == 1) {
            std::string address;
            answer = other.DevMon_Open(false, address, 0) == -1 ? 'r' : 'o';
        }
        (void)!write(fds[1], &answer, 1);
        // Leaves without unwinding. A normal return would run the fixture's TearDown in the child
        // and remove the semaphore set while the parent still holds the scanner.
        _exit(0);
    }
    char answer = 0;
    (void)!read(fds[0], &answer, 1);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(answer, 'r') << "the second process must be refused while the token is held";
}

// --- through the real colour library -------------------------------------------------------

struct ColourPageCase {
    const char* name;
    int res, width, length;
    uint8_t mode;
};

class ColourPageTest : public SaneScanTest, public ::testing::WithParamInterface<ColourPageCase> {
protected:
    ColourPageTest()
        : m_wrapper(ZQVCMSBindingPolicy::dataSource(
              [] { return velmora::testing::stagedPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources"); },
              [] { return false; })),
          m_job(m_wrapper) {
        // The base constructor has already built the operator with the recording job, so the hook
        // is exchanged here, before any scan starts.
        m_op->hooks().colour = &m_job;
    }
    // Declared before the job, which is constructed from it and must not outlive it.
    CZQVCMSDll m_wrapper;
    ZqvCmsColourJob m_job;
};

// The backend's picture is black over its 200 mm and the library pads white beyond; the
// scaled lines must show that edge where the requested resolution puts it.
TEST_P(ColourPageTest, ScaledLinesKeepTheGeometryOfThePage) {
    const ColourPageCase& c = GetParam();
    ASSERT_EQ(m_wrapper.InitDllInterface(), 1);
    ASSERT_EQ(open(), 0);
    _ScanParameter p = request(c.res, c.width, c.length, c.mode);
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    ASSERT_EQ(m_op->DevMon_StartScan(true), 0);

    ADJUSTPARAMETER adjust{};
    SetNeutralAdjustParameter(adjust);
    // The adjustment works on one output line at a time: the width is the requested one and the
    // height is 1. Types are 2 for colour and 1 for gray.
    adjust.nWidth = c.width;
    adjust.nHeight = 1;
    adjust.nImageType = c.mode == VRLLD_COLOR_RGB ? 2 : 1;
    adjust.nOutputForm = c.mode == VRLLD_COLOR_RGB ? 2 : 1;
    // Has to follow the parameters, which set the scale passed here, and come before the first
    // read, which feeds the job.
    ASSERT_GE(m_wrapper.ImageColorAdjustStart(&adjust, m_op->m_fScaleX), 0);

    const int bpp = c.mode == VRLLD_COLOR_RGB ? 3 : 1;
    const int size = bpp * c.width;
    std::vector<std::vector<uint8_t>> lines;
    std::vector<uint8_t> out(static_cast<size_t>(size));
    for (int k = 0; k < c.length; ++k) {
        uint32_t count = 0;
        // 0x55 is 85, between the limits 64 and 192 used below, so a line left wholly at this
        // value cannot be a valid black and white one.
        std::fill(out.begin(), out.end(), 0x55);
        ASSERT_EQ(m_op->DevMon_ReadDataScale(out.data(), size, &count), 0);
        if (std::count(out.begin(), out.end(), 0x55) == size)
            break;
        lines.push_back(out);
    }
    EXPECT_EQ(m_op->DevMon_StopScan(false), 1);
    // Ending the job releases the lines it still holds back; the loop below collects them until no
    // full line comes or the page is complete.
    m_wrapper.EndZQVCMS();
    while (static_cast<int>(lines.size()) < c.length && m_wrapper.GetZQVCMSData(out.data(), size) == size)
        lines.push_back(out);
    // The device length is truncated, so a resolution that is not a divisor of the device's
    // may come one line short.
    EXPECT_NEAR(static_cast<int>(lines.size()), c.length, 1);
    // The length check above does not stop the case, so this one guards the index into the lines
    // below.
    ASSERT_FALSE(lines.empty());

    // At 150 dpi, 200 mm is 1181.1 pixels, so the edge is 1181. Pixels up to 1179 must be black
    // and those from 1183 on white; 1180 to 1182 are not judged.
    const int edge = static_cast<int>(200.0 / 25.4 * c.res); // first white pixel, give or take one
    const auto& line = lines[lines.size() / 3];
    for (int x = 0; x < c.width; ++x) {
        // For colour this is the first byte of the pixel; the other two are not looked at.
        const int value = line[size_t(x * bpp)];
        if (x < edge - 1) {
            ASSERT_LT(value, 64) << "pixel " << x << " lies on the black picture";
        } else if (x > edge + 1) {
            ASSERT_GT(value, 192) << "pixel " << x << " lies beyond the picture";
        }
    }
    EXPECT_EQ(m_op->DevMon_Close(), 0);
}

// The 1200 dpi area is only 600 pixels wide and its edge would lie at pixel 9448, so that case
// checks the black side alone. The others reach past the edge.
const ColourPageCase kColourPages[] = {
    {"Gray150", 150, 1275, 300, VRLLD_COLOR_GRAY},
    {"Gray301", 301, 2558, 200, VRLLD_COLOR_GRAY},
    {"Colour1200SmallArea", 1200, 600, 120, VRLLD_COLOR_RGB},
    {"Colour75", 75, 638, 100, VRLLD_COLOR_RGB},
};
INSTANTIATE_TEST_SUITE_P(ColourLibrary, ColourPageTest, ::testing::ValuesIn(kColourPages),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
