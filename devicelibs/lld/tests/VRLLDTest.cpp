// The low-level library against SANE's test backend: selection, exact pages, feeder, errors.
#include "SaneSession.h"

#include <sanefixture/LldLoader.h>
#include <sanefixture/SaneTestConfig.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

using velmora::testing::LldLoader;
using velmora::testing::ScopedEnv;

namespace {

// The test backend's largest area: 200 mm either way.
constexpr double kBackendInches = 200.0 / 25.4;

// The test backend cancels its reader thread outright; cancelled while it is still setting
// up (in malloc), the thread can leave the allocator locked. Tests that end a page early give
// the small page's reader time to finish first.
void letBackendReaderFinish() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

class VRLLDTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!velmora::testing::useSaneTestBackend(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(m_lld.load()) << m_lld.error;
    }
    void TearDown() override
    {
        if (m_lld.TerminateDriver)
            m_lld.TerminateDriver();
    }

    // The record as the scanner operator sends it for a request at `dpi`: 300 or 600 dpi
    // device resolution, the area converted to device dots.
    static _ScanParameter deviceRecord(int dpi, int width, int length, uint8_t colorMode,
                                       uint8_t from = VRLLD_FROM_FLATBED, int left = 0, int top = 0)
    {
        _ScanParameter p{};
        uint16_t d = dpi > 300 ? 600 : 300;
        p.XResolution = p.YResolution = d;
        p.Left = static_cast<uint16_t>(left * d / dpi);
        p.Top = static_cast<uint16_t>(top * d / dpi);
        p.Width = static_cast<uint16_t>(width * d / dpi + 1);
        p.Length = static_cast<uint16_t>(float(length) * float(d) / float(dpi));
        p.ColorMode = colorMode;
        p.BitsPerPixel = colorMode == VRLLD_COLOR_RGB ? 24 : 8;
        p.ScanFrom = from;
        return p;
    }

    // Starts a page and reads every line it has into `page`.
    bool readPage(_ScanParameter& p, std::vector<uint8_t>& page)
    {
        if (!m_lld.SetScanParameter(&p) || !m_lld.GetScanParameter(&p) || !m_lld.StartScan())
            return false;
        uint32_t d = velmora::testing::deviceLineBytes(p);
        page.assign(size_t(d) * p.LineNum, 0);
        for (uint32_t y = 0; y < p.LineNum; ++y) {
            uint8_t status = 0xFF;
            uint32_t got = 0;
            if (!m_lld.ReadScan(&status, page.data() + size_t(y) * d, d, &got) || got != d ||
                status != VRLLD_SUCCESS)
                return false;
        }
        return m_lld.StopScan();
    }

    // Removes the fixture's settings file, which names the test backend's first device.
    static void forgetConfiguredDevice()
    {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(config, nullptr);
        std::filesystem::remove(std::string(config) + "/velmora/" VRLLD_SETTINGS_FILE);
    }

    LldLoader m_lld;
};

struct PageCase {
    const char* name;
    int dpi, width, length;   // the request, in pixels at dpi
    int deviceDpi, pixels, lines;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class VRLLDPage : public VRLLDTest, public ::testing::WithParamInterface<PageCase> {};

// Every line has exactly the device pixels and the page exactly the device lines; the
// backend's 200 mm come out black (its solid black picture) and the rest is padded white.
TEST_P(VRLLDPage, DeliversExactDeviceLinesCroppedAndPaddedWhite)
{
    const PageCase& c = GetParam();
    ASSERT_TRUE(m_lld.openFirst()) << int(m_lld.status());
    _ScanParameter p = deviceRecord(c.dpi, c.width, c.length, VRLLD_COLOR_GRAY);
    ASSERT_EQ(p.XResolution, c.deviceDpi);
    std::vector<uint8_t> page;
    ASSERT_TRUE(readPage(p, page)) << int(m_lld.status());
    ASSERT_EQ(p.PixelNum, c.pixels);
    ASSERT_EQ(p.LineNum, c.lines);

    const int blackPixels = std::min<int>(c.pixels, int(std::floor(kBackendInches * c.deviceDpi)));
    const int blackLines = std::min<int>(c.lines, int(std::floor(kBackendInches * c.deviceDpi)));
    for (int y : {0, blackLines / 2, blackLines - 2, blackLines + 1, c.lines - 1}) {
        if (y < 0 || y >= c.lines)
            continue;
        const uint8_t* line = page.data() + size_t(y) * c.pixels;
        int black = 0;
        for (int x = 0; x < c.pixels; ++x)
            black += line[x] == 0 ? 1 : (line[x] == 255 ? 0 : 1000000);
        if (y < blackLines - 1) {
            EXPECT_NEAR(black, blackPixels, 2) << "line " << y;
        } else if (y > blackLines) {
            EXPECT_EQ(black, 0) << "line " << y << " is not white padding";
        }
    }
    // Reading past the page is refused.
    std::vector<uint8_t> extra(c.pixels);
    uint8_t status = 0;
    uint32_t got = 0;
    EXPECT_FALSE(m_lld.ReadScan(&status, extra.data(), c.pixels, &got));
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, VRLLDPage,
    ::testing::Values(PageCase{"A4At150", 150, 1275, 1754, 300, 2551, 3508},
                      PageCase{"A4At300", 300, 2550, 3508, 300, 2551, 3508},
                      PageCase{"A4At301", 301, 2558, 3520, 600, 5100, 7016},
                      PageCase{"SmallAt1200", 1200, 600, 480, 600, 301, 240}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VRLLDTest, ColourAndLineArtLinesHaveTheirSizes)
{
    ASSERT_TRUE(m_lld.openFirst());
    std::vector<uint8_t> page;
    _ScanParameter rgb = deviceRecord(300, 100, 20, VRLLD_COLOR_RGB);
    ASSERT_TRUE(readPage(rgb, page));
    EXPECT_EQ(page.size(), size_t(3) * 101 * 20);
    EXPECT_EQ(page[0], 0);

    // Line art: a set bit is white, so the black backend gives clear bits and the padding
    // beyond 200 mm set bits, with no stray bits after the last pixel.
    _ScanParameter art = deviceRecord(300, 2549, 4, VRLLD_COLOR_LINEART);
    ASSERT_TRUE(readPage(art, page));
    const uint32_t d = (2550 + 7) / 8;
    ASSERT_EQ(page.size(), size_t(d) * 4);
    EXPECT_EQ(page[0], 0x00);
    EXPECT_EQ(page[d - 2], 0xFF);
    EXPECT_EQ(page[d - 1], 0xFC); // 2550 = 318 x 8 + 6 pixels
}

// A page that starts inside the backend's steps (1 mm) is cut at the right pixel. The test
// backend draws its grid from the corner of the area it scans, so the grid's first edge moves
// left by exactly the part of the offset that the backend's steps could not take.
TEST_F(VRLLDTest, OffsetAreaIsCutAtTheRequestedPixel)
{
    ScopedEnv picture("VELMORA_SANE_OPTIONS", "test-picture=Grid");
    ASSERT_TRUE(m_lld.openFirst());
    auto firstEdge = [](const std::vector<uint8_t>& page, size_t start, size_t step, int n) {
        for (int i = 1; i < n; ++i)
            if (page[start + size_t(i) * step] != page[start + size_t(i - 1) * step])
                return i;
        return -1;
    };
    std::vector<uint8_t> whole, shifted;
    _ScanParameter a = deviceRecord(300, 300, 300, VRLLD_COLOR_GRAY);
    ASSERT_TRUE(readPage(a, whole));
    const int left = 137, top = 11; // 11.60 mm and 0.93 mm
    _ScanParameter b = deviceRecord(300, 300, 300, VRLLD_COLOR_GRAY, VRLLD_FROM_FLATBED, left, top);
    ASSERT_TRUE(readPage(b, shifted));
    const int w = 301;
    auto remainder = [](int dots) {
        double mm = dots / 300.0 * 25.4;
        return int(std::lround((mm - std::floor(mm)) / 25.4 * 300.0));
    };
    int edgeX = firstEdge(whole, 0, 1, w), edgeY = firstEdge(whole, 2, w, 300);
    ASSERT_GT(edgeX, 0);
    ASSERT_GT(edgeY, 0);
    EXPECT_NEAR(firstEdge(shifted, 0, 1, w), edgeX - remainder(left), 1);
    EXPECT_NEAR(firstEdge(shifted, 2, w, 300), edgeY - remainder(top), 1);
}

TEST_F(VRLLDTest, FeederGivesTenPagesThenNoPaper)
{
    ASSERT_TRUE(m_lld.openFirst());
    _ScanParameter p = deviceRecord(300, 30, 30, VRLLD_COLOR_GRAY, VRLLD_FROM_ADF);
    VRADFMODE adf{};
    ASSERT_TRUE(m_lld.GetADFMode(&adf));
    EXPECT_EQ(adf.Connect, 1);
    ASSERT_TRUE(m_lld.SetScanParameter(&p));
    ASSERT_TRUE(m_lld.GetScanParameter(&p));
    std::vector<uint8_t> line(p.PixelNum);
    for (int page = 0; page < 10; ++page) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(m_lld.GetADFMode(&adf));
        ASSERT_EQ(adf.Status, VRLLD_ADF_READY);
        ASSERT_TRUE(m_lld.SetScanParameter(&p)); // the operator sends the record again per page
        ASSERT_TRUE(m_lld.StartScan()) << int(m_lld.status());
        for (uint32_t y = 0; y < p.LineNum; ++y) {
            uint8_t st = 0;
            uint32_t got = 0;
            ASSERT_TRUE(m_lld.ReadScan(&st, line.data(), p.PixelNum, &got));
        }
        ASSERT_TRUE(m_lld.StopScan());
    }
    ASSERT_TRUE(m_lld.GetADFMode(&adf));
    EXPECT_EQ(adf.Connect, 1);
    EXPECT_EQ(adf.Status, VRLLD_ADF_NO_PAPER);
    EXPECT_FALSE(m_lld.StartScan());
    EXPECT_EQ(m_lld.status(), VRLLD_PAPER_EMPTY);
    // Asking again does not conjure up paper...
    ASSERT_TRUE(m_lld.GetADFMode(&adf));
    EXPECT_EQ(adf.Status, VRLLD_ADF_NO_PAPER);
    EXPECT_FALSE(m_lld.StartScan());
    // ...until the device is opened again (the test backend's feeder is full again then).
    ASSERT_TRUE(m_lld.TerminateDriver());
    ASSERT_TRUE(m_lld.openFirst());
    ASSERT_TRUE(m_lld.SetScanParameter(&p));
    ASSERT_TRUE(m_lld.GetADFMode(&adf));
    EXPECT_EQ(adf.Status, VRLLD_ADF_READY);
    EXPECT_TRUE(m_lld.StartScan());
    letBackendReaderFinish();
    EXPECT_TRUE(m_lld.CancelScan());
}

TEST_F(VRLLDTest, EmptiedFeederIsReportedBeforeTheNextFeederJobSetsItsParameters)
{
    // The feeder job empties the test backend's feeder; a glass page follows; the next feeder
    // job asks before it sends its parameters (as the scanner operator does) and must hear
    // "no paper" then, not first at its start.
    ASSERT_TRUE(m_lld.openFirst());
    _ScanParameter feeder = deviceRecord(300, 30, 30, VRLLD_COLOR_GRAY, VRLLD_FROM_ADF);
    std::vector<uint8_t> page;
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(readPage(feeder, page)) << "page " << n;
    VRADFMODE adf{};
    ASSERT_TRUE(m_lld.GetADFMode(&adf));
    ASSERT_EQ(adf.Status, VRLLD_ADF_NO_PAPER);
    _ScanParameter glass = deviceRecord(300, 30, 30, VRLLD_COLOR_GRAY);
    ASSERT_TRUE(readPage(glass, page));
    adf = VRADFMODE{};
    ASSERT_TRUE(m_lld.GetADFMode(&adf));
    EXPECT_EQ(adf.Connect, 1);
    EXPECT_EQ(adf.Status, VRLLD_ADF_NO_PAPER);
}

TEST_F(VRLLDTest, GlassHasNoFeederPaperQueryButAFeederRecord)
{
    ASSERT_TRUE(m_lld.openFirst());
    _ScanParameter p = deviceRecord(300, 30, 30, VRLLD_COLOR_GRAY);
    ASSERT_TRUE(m_lld.SetScanParameter(&p));
    VRADFMODE adf{};
    ASSERT_TRUE(m_lld.GetADFMode(&adf));
    EXPECT_EQ(adf.Connect, 1); // the test backend has a feeder
    // A glass page is never started by the query: the page starts only with StartScan.
    ASSERT_TRUE(m_lld.StartScan());
    letBackendReaderFinish();
    EXPECT_TRUE(m_lld.CancelScan());
}

struct ErrorCase {
    const char* name;
    const char* saneStatus;
    uint8_t expected;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class VRLLDReadError : public VRLLDTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(VRLLDReadError, MapsToScannerStatusCode)
{
    ScopedEnv inject("VELMORA_SANE_OPTIONS", std::string("read-return-value=") + GetParam().saneStatus);
    ASSERT_TRUE(m_lld.openFirst());
    _ScanParameter p = deviceRecord(300, 50, 10, VRLLD_COLOR_GRAY);
    ASSERT_TRUE(m_lld.SetScanParameter(&p));
    ASSERT_TRUE(m_lld.GetScanParameter(&p));
    ASSERT_TRUE(m_lld.StartScan());
    letBackendReaderFinish();
    std::vector<uint8_t> line(p.PixelNum);
    uint8_t status = 0;
    uint32_t got = 0;
    EXPECT_FALSE(m_lld.ReadScan(&status, line.data(), p.PixelNum, &got));
    EXPECT_EQ(status, GetParam().expected);
    EXPECT_EQ(m_lld.status(), GetParam().expected);
    // The failed page is over; a stop after it is harmless.
    EXPECT_TRUE(m_lld.StopScan());
}

INSTANTIATE_TEST_SUITE_P(
    InjectedByBackend, VRLLDReadError,
    ::testing::Values(ErrorCase{"Jam", "SANE_STATUS_JAMMED", VRLLD_PAPER_JAM},
                      ErrorCase{"CoverOpen", "SANE_STATUS_COVER_OPEN", VRLLD_COVEROPEN},
                      ErrorCase{"IoError", "SANE_STATUS_IO_ERROR", VRLLD_USB_INTRP},
                      ErrorCase{"NoDocs", "SANE_STATUS_NO_DOCS", VRLLD_PAPER_EMPTY},
                      ErrorCase{"Busy", "SANE_STATUS_DEVICE_BUSY", VRLLD_SCANNER_IN_USE},
                      ErrorCase{"NoMemory", "SANE_STATUS_NO_MEM", VRLLD_OUT_OF_MEMERY},
                      ErrorCase{"Denied", "SANE_STATUS_ACCESS_DENIED", VRLLD_ACCESS_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VRLLDTest, SelectsTheConfiguredDeviceOrReportsNotFound)
{
    {
        ScopedEnv device(VRLLD_DEVICE_ENV, "test:1");
        EXPECT_TRUE(m_lld.openFirst());
        m_lld.TerminateDriver();
    }
    {
        ScopedEnv device(VRLLD_DEVICE_ENV, "nosuchbackend:0");
        VRUSBDEVICEID ids[VRLLD_USB_ID_COUNT] = {};
        EXPECT_FALSE(m_lld.FindScannerEx(0, ids));
        EXPECT_EQ(m_lld.status(), VRLLD_NOT_FOUND_MFP);
        EXPECT_FALSE(m_lld.FindScannerByLocation(0x01100000));
    }
    // No test device is named after a network address.
    forgetConfiguredDevice();
    EXPECT_FALSE(m_lld.FindScannerEx(1, "192.0.2.7"));
    EXPECT_EQ(m_lld.status(), VRLLD_NOT_FOUND_MFP);
    // Without a selected device nothing opens.
    EXPECT_FALSE(m_lld.InitializeDriver());
}

// SANE's readers end through pthread_exit and are cancelled at any instruction; a reader that
// needed the loader's lock to end (the C library loading its unwinder on the process's first
// thread end) could die holding it, and sane_exit's dlclose then hung. Once the library has
// started SANE, a thread ends even while another thread holds the loader's lock.
TEST_F(VRLLDTest, OnceSaneIsStartedAThreadEndsWhileTheLoaderLockIsHeld)
{
    VRUSBDEVICEID ids[VRLLD_USB_ID_COUNT] = {};
    ASSERT_TRUE(m_lld.FindScannerEx(0, ids)) << int(m_lld.status());

    int entered[2], release[2];
    ASSERT_EQ(pipe(entered), 0);
    ASSERT_EQ(pipe(release), 0);
    ScopedEnv enteredFd("VELMORA_LOADER_HOLD_ENTERED", std::to_string(entered[1]));
    ScopedEnv releaseFd("VELMORA_LOADER_HOLD_RELEASE", std::to_string(release[0]));
    void* holder = nullptr;
    std::thread holding([&] { holder = dlopen(VELMORA_LOADER_LOCK_HOLDER, RTLD_NOW | RTLD_LOCAL); });
    pollfd in{entered[0], POLLIN, 0};
    const bool held = poll(&in, 1, 10000) == 1;

    pthread_t ending{};
    bool started = false, ended = false;
    if (held) {
        started = pthread_create(&ending, nullptr, [](void*) -> void* { pthread_exit(nullptr); }, nullptr) == 0;
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 5;
        ended = started && pthread_timedjoin_np(ending, nullptr, &deadline) == 0;
    }
    char byte = 1;
    EXPECT_EQ(write(release[1], &byte, 1), 1);
    holding.join();
    if (started && !ended)
        pthread_join(ending, nullptr);
    for (int fd : {entered[0], entered[1], release[0], release[1]})
        close(fd);
    if (holder)
        dlclose(holder);
    ASSERT_TRUE(held) << "the holder module did not take the loader's lock: " << (holder ? "" : dlerror());
    ASSERT_TRUE(started);
    EXPECT_TRUE(ended) << "a thread's end waited for the loader's lock";
}

TEST_F(VRLLDTest, SearchByUsbIdsTakesNoDeviceWithoutMatchingIds)
{
    // No device configured: the test backend's devices tell no USB ids, so none of them may
    // stand in for the listed scanner.
    forgetConfiguredDevice();
    VRUSBDEVICEID ids[VRLLD_USB_ID_COUNT] = {};
    ids[0] = {0x1234, 0x5678};
    EXPECT_FALSE(m_lld.FindScannerEx(0, ids));
    EXPECT_EQ(m_lld.status(), VRLLD_NOT_FOUND_MFP);
    EXPECT_FALSE(m_lld.InitializeDriver());
}

// The settings file names the device and backend options; the environment wins over it.
TEST_F(VRLLDTest, SettingsFileChoosesDeviceAndOptions)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    std::filesystem::create_directories(std::string(config) + "/velmora");
    const std::string file = std::string(config) + "/velmora/" VRLLD_SETTINGS_FILE;
    std::ofstream(file) << "# scanner for this desk\n"
                           "device = test:1\n"
                           "option=test-picture=Solid white\n";
    auto firstPixel = [&]() -> int {
        _ScanParameter p = deviceRecord(300, 20, 2, VRLLD_COLOR_GRAY);
        std::vector<uint8_t> page;
        return readPage(p, page) ? page[0] : -1;
    };
    ASSERT_TRUE(m_lld.openFirst());
    EXPECT_EQ(firstPixel(), 255);
    m_lld.TerminateDriver();
    {
        ScopedEnv device(VRLLD_DEVICE_ENV, "nosuchbackend:0");
        VRUSBDEVICEID ids[VRLLD_USB_ID_COUNT] = {};
        EXPECT_FALSE(m_lld.FindScannerEx(0, ids)) << "the environment did not win";
    }
    {
        ScopedEnv options("VELMORA_SANE_OPTIONS", "test-picture=Solid black");
        ASSERT_TRUE(m_lld.openFirst());
        EXPECT_EQ(firstPixel(), 0);
        m_lld.TerminateDriver();
    }
    std::filesystem::remove(file);
}

TEST_F(VRLLDTest, RefusesBadRecordsAndShortBuffers)
{
    ASSERT_TRUE(m_lld.openFirst());
    _ScanParameter zero = deviceRecord(300, 30, 30, VRLLD_COLOR_GRAY);
    zero.XResolution = 0;
    EXPECT_FALSE(m_lld.SetScanParameter(&zero));
    EXPECT_FALSE(m_lld.SetScanParameter(nullptr));
    _ScanParameter p = deviceRecord(300, 30, 30, VRLLD_COLOR_RGB);
    ASSERT_TRUE(m_lld.SetScanParameter(&p));
    ASSERT_TRUE(m_lld.StartScan());
    std::vector<uint8_t> line(3 * 31);
    uint8_t status = 0;
    uint32_t got = 0;
    EXPECT_FALSE(m_lld.ReadScan(&status, line.data(), 3 * 31 - 1, &got));
    EXPECT_EQ(got, 0u);
    for (int y = 0; y < 30; ++y) {
        ASSERT_TRUE(m_lld.ReadScan(&status, line.data(), 3 * 31, &got));
        EXPECT_EQ(got, 3u * 31);
    }
    EXPECT_TRUE(m_lld.StopScan());
}

TEST_F(VRLLDTest, UnusedExportsAnswerFalse)
{
    EXPECT_FALSE(m_lld.CheckScannerReady());
    EXPECT_FALSE(m_lld.FindSnmpAgent());
    EXPECT_FALSE(m_lld.FindSnmpAgentCOMM());
}

TEST(VRLLDLocation, EncodesBusAndPortPath)
{
    struct Row {
        uint32_t location;
        const char* path;
    };
    const Row rows[] = {
        {0x03142000, "3-1.4.2"}, {0x01100000, "1-1"},      {0x0AF00000, "10-15"},
        {0x01123456, "1-1.2.3.4.5.6"}, {0, ""},           {0x01000000, ""},
        {0x01102000, ""} /* port after the end of the path */,
    };
    for (const Row& r : rows)
        EXPECT_EQ(velmora::lld::usbPathFromLocation(r.location), r.path) << std::hex << r.location;
}

TEST(VRLLDStatus, SaneStatusesBecomeScannerCodes)
{
    using velmora::lld::statusFromSane;
    EXPECT_EQ(statusFromSane(SANE_STATUS_IO_ERROR, true), VRLLD_NET_INTRP);
    EXPECT_EQ(statusFromSane(SANE_STATUS_IO_ERROR, false), VRLLD_USB_INTRP);
    EXPECT_EQ(statusFromSane(SANE_STATUS_INVAL, false), VRLLD_DRIVER_ERROR);
    EXPECT_EQ(statusFromSane(SANE_STATUS_CANCELLED, false), VRLLD_GENERAL_ERROR);
    EXPECT_EQ(statusFromSane(static_cast<SANE_Status>(12), false), VRLLD_WARMING_UP);
}

} // namespace

namespace {

struct UsbNameCase {
    const char* name;
    const char* device;
    bool found;
    uint16_t vendor, product;
};
void PrintTo(const UsbNameCase& c, std::ostream* os) { *os << c.name; }

class VRLLDUsbIds : public ::testing::TestWithParam<UsbNameCase> {
protected:
    // Two devices in a sysfs-like tree: bus 1 device 4 and bus 2 device 4.
    void SetUp() override
    {
        m_root = std::filesystem::temp_directory_path() / ("vrlld-usb-" + std::to_string(getpid()));
        auto device = [&](const char* folder, const char* bus, const char* dev, const char* vendor,
                          const char* product) {
            const auto d = m_root / folder;
            std::filesystem::create_directories(d);
            std::ofstream(d / "busnum") << bus << "\n";
            std::ofstream(d / "devnum") << dev << "\n";
            std::ofstream(d / "idVendor") << vendor << "\n";
            std::ofstream(d / "idProduct") << product << "\n";
        };
        device("1-2", "1", "4", "04f9", "0a1b");
        device("2-1.3", "2", "4", "1234", "5678");
        std::filesystem::create_directories(m_root / "usb1"); // a hub folder without numbers
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }
    std::filesystem::path m_root;
};

TEST_P(VRLLDUsbIds, ComeFromTheSysfsDeviceTheSaneNameNames)
{
    const UsbNameCase& c = GetParam();
    auto id = velmora::lld::usbIdOfSaneDevice(c.device, m_root.string());
    ASSERT_EQ(id.has_value(), c.found);
    if (id) {
        EXPECT_EQ(id->vendor, c.vendor);
        EXPECT_EQ(id->product, c.product);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, VRLLDUsbIds,
    ::testing::Values(UsbNameCase{"FirstBus", "genesys:libusb:001:004", true, 0x04f9, 0x0a1b},
                      UsbNameCase{"SecondBus", "xerox_mfp:libusb:002:004", true, 0x1234, 0x5678},
                      UsbNameCase{"NoSuchDevice", "genesys:libusb:003:004", false, 0, 0},
                      UsbNameCase{"NotAUsbName", "test:0", false, 0, 0},
                      UsbNameCase{"ShortNumbers", "genesys:libusb:1:4", false, 0, 0},
                      UsbNameCase{"TrailingText", "genesys:libusb:001:004x", false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VRLLDUsbIdList, EndsAtTheFirstEmptyPair)
{
    VRUSBDEVICEID ids[VRLLD_USB_ID_COUNT] = {};
    ids[0] = {0x04f9, 0x0a1b};
    ids[2] = {0x1234, 0x5678}; // after the end
    EXPECT_TRUE(velmora::lld::usbIdListHas(ids, {0x04f9, 0x0a1b}));
    EXPECT_FALSE(velmora::lld::usbIdListHas(ids, {0x04f9, 0x0a1c}));
    EXPECT_FALSE(velmora::lld::usbIdListHas(ids, {0x1234, 0x5678}));
    EXPECT_FALSE(velmora::lld::usbIdListHas(ids, {0, 0}));
    EXPECT_FALSE(velmora::lld::usbIdListHas(nullptr, {0x04f9, 0x0a1b}));
    for (auto& id : ids)
        id = {0x04f9, 0x0001};
    EXPECT_TRUE(velmora::lld::usbIdListHas(ids, {0x04f9, 0x0001})) << "a full list of 21 pairs";
}

} // namespace

namespace {

TEST(VRLLDScope, LinkLocalAddressKeepsItsInterface)
{
    char lo[IF_NAMESIZE] = {};
    const unsigned loIndex = if_nametoindex("lo");
    ASSERT_NE(loIndex, 0u);
    ASSERT_NE(if_indextoname(loIndex, lo), nullptr);
    EXPECT_EQ(velmora::lld::scopedAddress("fe80::1", loIndex), std::string("fe80::1%") + lo);
    EXPECT_EQ(velmora::lld::scopedAddress("FE80::1", loIndex), std::string("FE80::1%") + lo);
    EXPECT_EQ(velmora::lld::scopedAddress("fe80::1%eth7", loIndex), "fe80::1%eth7") << "a suffix given stays";
    EXPECT_EQ(velmora::lld::scopedAddress("2001:db8::1", static_cast<uint32_t>(-1000)), "2001:db8::1");
    EXPECT_EQ(velmora::lld::scopedAddress("fe80::1", 0), "fe80::1");
    EXPECT_EQ(velmora::lld::scopedAddress("192.0.2.7", loIndex), "192.0.2.7");
    EXPECT_EQ(velmora::lld::scopedAddress("fe80::1", 0x7fffffff), "fe80::1") << "no such interface";
}

struct NameCase {
    const char* name;
    const char* device;
    const char* address;
    bool matches;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class VRLLDAddressMatch : public ::testing::TestWithParam<NameCase> {};

TEST_P(VRLLDAddressMatch, HostAndInterfaceMustAgree)
{
    EXPECT_EQ(velmora::lld::saneNameMatchesAddress(GetParam().device, GetParam().address), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Names, VRLLDAddressMatch,
    ::testing::Values(NameCase{"IPv4", "net:192.0.2.7:xerox_mfp", "192.0.2.7", true},
                      NameCase{"OtherIPv4", "net:192.0.2.8:xerox_mfp", "192.0.2.7", false},
                      NameCase{"SameInterface", "escl:http://[fe80::1%eth0]:80", "fe80::1%eth0", true},
                      NameCase{"UriEncodedInterface", "escl:http://[fe80::1%25eth0]:80", "fe80::1%eth0", true},
                      NameCase{"OtherInterface", "escl:http://[fe80::1%25wlan0]:80", "fe80::1%eth0", false},
                      NameCase{"NameWithoutInterface", "airscan:e0:[fe80::1]", "fe80::1%eth0", true},
                      NameCase{"AddressWithoutInterface", "escl:http://[fe80::1%eth0]:80", "fe80::1", true},
                      NameCase{"CaseIgnored", "escl:http://[FE80::1%eth0]:80", "fe80::1%ETH0", true},
                      NameCase{"BracketsDropped", "escl:http://[fe80::1%eth0]:80", "[fe80::1]%eth0", true},
                      NameCase{"Empty", "test:0", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
