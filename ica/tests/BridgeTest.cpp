// The bridge's own rules: the area clamped to the page, black-and-white lines widened.
#include "ModuleServices.h"
#include "ModuleTestSupport.h"
#include "ScannerLLD.h"

#include "ScannerTestSupport.h"

#include <usb/FakeBackend.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace velmora::ica;

namespace {

// Tests the scanner bridge in two stages: its arithmetic helpers on plain numbers, then whole
// scans over a scripted scanner library. The fixture replaces the clock and the sleep service
// together, so a wait is recorded and moves the bridge's time on without taking real time. Tests
// set outcomes through control(), then check the counted library calls and the recorded sleeps.
// The order is initInsterface, startScan, then bands until the one flagged as last. The closing
// test puts a VirtualScanner on the same bridge to check the clean-up after a failure.
TEST(ScannerBridge, AreaIsClampedToThePageLimits) {
    struct Case {
        const char* name;
        double x, y;
        int width, height, method;
        uint16_t left, top, w, length;
    };
    // After the name come the requested x, y, width, height and method, then the expected left,
    // top, width and length. At 300 dpi the page is 2550 wide, and 3509 long on the glass or 5100
    // in the feeder. The smallest area is 4 by 4, so a left of 2600 is pulled back to 2546 to
    // leave room for it. In the last case 2500 plus 200 passes the edge, so the width becomes 50.
    const Case cases[] = {
        {"LeftBeyondTheGlass", 2600, 0, 100, 100, 0, 2546, 0, 4, 100},
        {"NarrowWidthGrows", 0, 0, 2, 2, 0, 0, 0, 4, 4},
        {"GlassLength", 0, 0, 100, 4000, 0, 0, 0, 100, 3509},
        {"GlassTop", 0, 3600, 100, 100, 0, 0, 3505, 100, 4},
        {"FeederLength", 0, 0, 100, 6000, 1, 0, 0, 100, 5100},
        {"WidthCutAtTheEdge", 2500, 0, 200, 10, 0, 2500, 0, 50, 10},
    };
    for (const auto& c : cases) {
        auto p = ScannerLLD::clampedParameter(c.x, c.y, c.width, c.height, 2, 300, 300, c.method);
        EXPECT_EQ(p.Left, c.left) << c.name;
        EXPECT_EQ(p.Top, c.top) << c.name;
        EXPECT_EQ(p.Width, c.w) << c.name;
        EXPECT_EQ(p.Length, c.length) << c.name;
        EXPECT_EQ(p.ColorMode, 4) << c.name;
        EXPECT_EQ(p.BitsPerPixel, 24) << c.name;
        EXPECT_EQ(p.ScanFrom, c.method) << c.name;
    }
    // The two resolutions differ so that an exchange of X and Y would show.
    auto gray = ScannerLLD::clampedParameter(0, 0, 10, 10, 0, 150, 200, 0);
    EXPECT_EQ(gray.ColorMode, 2);
    EXPECT_EQ(gray.BitsPerPixel, 8);
    EXPECT_EQ(gray.XResolution, 150);
    EXPECT_EQ(gray.YResolution, 200);
}

TEST(ScannerBridge, PackedLinesWidenFromTheirEnd) {
    // Width 10: pixels 2..9 from bits 7..0 of the second byte, 0 and 1 from bits 1 and 0 of
    // the first.
    uint8_t line[10] = {0b10, 0b10100001};
    // The packed bytes sit at the front of the buffer that receives the widened pixels. Writing
    // pixel 0 first would overwrite the byte that still holds pixel 1, hence the work from the
    // end.
    widenPackedLine(line, 10);
    const uint8_t expected[10] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(line[i], expected[i]) << i;
    // A multiple of 8: the usual order, first pixel in the top bit.
    uint8_t whole[8] = {0b10000001};
    widenPackedLine(whole, 8);
    EXPECT_EQ(whole[0], 0xFF);
    EXPECT_EQ(whole[1], 0x00);
    EXPECT_EQ(whole[7], 0xFF);
}

} // namespace

// --- the bridge over the scripted low-level library and the real colour library ----------

namespace {

namespace fs = std::filesystem;

class BridgeOverFakeLibrary : public ::testing::Test {
protected:
    // The files must be in the resource folder before the library and the device layer are created
    // from it. The bridge comes after the layer and the button manager, as it is built on both.
    BridgeOverFakeLibrary() {
        // The module's resources: the scripted scanner library beside the staged colour library.
        m_resources = (m_prefs.root() / "Resources").string() + "/";
        fs::create_directories(m_resources);
        fs::copy_file(FAKE_VRLLD_FULL, m_resources + "VRLLD.so");
        for (const char* f : {"kwscn2bcl.so", "kwscn2bN.icm", "sRGB Color Space Profile.icm"})
            fs::copy_file(velmora::ica::testing::stagedResources() + f, m_resources + f);
        m_libraryPath = m_resources + "VRLLD.so";
        m_fake = std::make_unique<velmora::scanner::testing::FakeLibrary>(m_libraryPath.c_str());
        m_layer = std::make_unique<ModuleDeviceLayer>(m_resources);
        velmora::ica::ButtonReaderConfig buttons;
        buttons.backend = std::make_shared<velmora::usb::FakeBackend>();
        m_buttons = std::make_unique<CUsbDevMgr>(buttons);
        m_bridge = std::make_unique<ScannerLLD>(*m_layer, *m_buttons);
        // The bridge reads its time from m_now, which only the sleep hook and the tests move.
        m_bridge->clockSeconds = [this] { return m_now; };
        // The services are shared by the whole process, so the real ones are kept for the
        // destructor to put back.
        m_saved = moduleServices();
        moduleServices().sleep = [this](std::chrono::microseconds d) {
            m_sleeps.push_back(d);
            // Whole seconds only: a pause shorter than a second is recorded but does not move the
            // clock.
            m_now += uint32_t(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        };
    }
    ~BridgeOverFakeLibrary() override {
        // Closing comes first, while the scripted library and the sleep hook are still in place.
        // The hook captures this fixture, so it must be gone before the fixture is.
        m_bridge->closeScan();
        moduleServices() = m_saved;
    }
    int oneSecondSleeps() const {
        // Matches sleeps of exactly one second, so pauses of other lengths do not disturb the
        // counts.
        return int(std::count(m_sleeps.begin(), m_sleeps.end(), std::chrono::seconds(1)));
    }
    int calls(const std::string& prefix) { return m_fake->count(prefix); }
    velmora::scanner::testing::FakeLLDControl& control() { return m_fake->control(); }

    // Members are destroyed in reverse order: the bridge goes before the button manager and the
    // layer it uses, and the preferences with their folder go last.
    velmora::scanner::testing::PrivatePreferences m_prefs;
    std::string m_resources, m_libraryPath;
    std::unique_ptr<velmora::scanner::testing::FakeLibrary> m_fake;
    std::unique_ptr<ModuleDeviceLayer> m_layer;
    std::unique_ptr<CUsbDevMgr> m_buttons;
    std::unique_ptr<ScannerLLD> m_bridge;
    ModuleServices m_saved;
    uint32_t m_now = 100000;
    std::vector<std::chrono::microseconds> m_sleeps;
};

TEST_F(BridgeOverFakeLibrary, ScansBandsAndKeepsTwelveSecondsBetweenScans) {
    ASSERT_EQ(m_bridge->initInsterface(), 0);
    ASSERT_EQ(m_bridge->startScan(0, 0, 100, 20, 1, 300, 300, 0, 0x01000000, "", ""), 0);
    EXPECT_EQ(oneSecondSleeps(), 0) << "the first scan does not wait";
    EXPECT_EQ(control().lastSet.ColorMode, 2);
    EXPECT_EQ(m_bridge->_width, 100);

    auto first = m_bridge->getImageFromScannerByBand(100, 12, 1, nullptr, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytesPerRow, 100);
    // 12 rows of 100 one-byte pixels.
    EXPECT_EQ(first->data.size(), 1200u);
    EXPECT_EQ(calls("StopScan"), 0);
    // 12 and 8 rows make up the 20 requested. The final argument marks the last band, which is
    // what triggers StopScan.
    auto last = m_bridge->getImageFromScannerByBand(100, 8, 1, nullptr, true);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->rows, 8);
    EXPECT_EQ(calls("StopScan"), 1) << "the last band stops the scan";
    m_bridge->closeScan();

    // Five seconds after the last band, the next scan waits seven more.
    m_now += 5;
    ASSERT_EQ(m_bridge->startScan(0, 0, 100, 20, 2, 300, 300, 0, 0x01000000, "", ""), 0);
    // Twelve seconds less the five already gone, waited in steps of one second.
    EXPECT_EQ(oneSecondSleeps(), 7);
    EXPECT_EQ(control().lastSet.ColorMode, 4);
    EXPECT_EQ(m_bridge->CheckADFStatus(), -1) << "no further page from the glass";
}

TEST_F(BridgeOverFakeLibrary, OpenTriesThirtyTimesOverUsbAndOnceOverTheNetwork) {
    ASSERT_EQ(m_bridge->initInsterface(), 0);
    control().findResult = false;
    EXPECT_EQ(m_bridge->startScan(0, 0, 100, 20, 2, 300, 300, 0, 0x01000000, "", ""), -1);
    EXPECT_EQ(calls("FindScannerEx"), 30);
    // The sleeps fall between the 30 attempts, so there is one fewer and none after the last.
    EXPECT_EQ(oneSecondSleeps(), 29);
    EXPECT_EQ(m_bridge->GetErrorCode(), 19);
    EXPECT_EQ(calls("InitializeDriver"), 0);

    // Calls and sleeps add up over the test, so both records are emptied before the network case.
    control().calls.clear();
    m_sleeps.clear();
    // Location 0 with an address given selects the network, where a failed search is not repeated.
    EXPECT_EQ(m_bridge->startScan(0, 0, 100, 20, 2, 300, 300, 0, 0, "127.0.0.9", ""), -1);
    EXPECT_EQ(calls("FindScannerEx"), 1);
    EXPECT_EQ(oneSecondSleeps(), 0);
}

TEST_F(BridgeOverFakeLibrary, FeederStartsFurtherPagesUntilItIsEmpty) {
    ASSERT_EQ(m_bridge->initInsterface(), 0);
    control().feederPages = 2;
    ASSERT_EQ(m_bridge->startScan(0, 0, 100, 10, 2, 300, 300, 1, 0x01000000, "", ""), 0);
    ASSERT_TRUE(m_bridge->getImageFromScannerByBand(100, 10, 2, nullptr, true));
    // startScan began the first page; this check finds the second sheet and starts it. The check
    // after that page finds the feeder empty, so two pages are started in all.
    EXPECT_NE(m_bridge->CheckADFStatus(), -1);
    ASSERT_TRUE(m_bridge->getImageFromScannerByBand(100, 10, 2, nullptr, true));
    EXPECT_EQ(m_bridge->CheckADFStatus(), -1);
    EXPECT_EQ(control().pagesStarted, 2);
}

} // namespace

namespace {

// The scan loop over the real bridge: a page file that cannot be made after the device
// started stops the scan, closes the device and gives its token back.
TEST_F(BridgeOverFakeLibrary, PageFileThatCannotBeMadeGivesTheDeviceAndItsTokenBack) {
    ASSERT_EQ(m_bridge->initInsterface(), 0);
    velmora::ica::testing::RecordingSink sink;
    // The framework is shared by the whole process and the sink is local, so it is detached again
    // at the end, as is the bridge.
    velmora::icd::Framework::instance().setSink(&sink);
    setScanBridge(m_bridge.get());
    auto scanner = VirtualScanner::initWithLocationID(0x01000000, velmora::ica::testing::stagedResources());
    ASSERT_TRUE(scanner);
    velmora::icd::ScannerObjectInfo record;
    record.icaObject = 7;
    scanner->setDeviceObjectInfo(&record);
    scanner->warmUpPause = std::chrono::microseconds(0);
    scanner->temporaryFolder = (m_prefs.root() / "tmp").string();
    fs::create_directories(scanner->temporaryFolder);

    // The folder "missing" is never created, so the page file cannot be made. Asking for
    // notifications without data is what makes the scan write to a file.
    velmora::PlistDictionary area{{"ICAP_PIXELTYPE", velmora::ica::testing::capability(1)},
                                  {"ICAP_BITDEPTH", velmora::ica::testing::capability(8)},
                                  {"width", 100},
                                  {"height", 20},
                                  {"progressNotificationNoData", true},
                                  {"document format", velmora::icd::kUTTypeTIFF},
                                  {"document folder", (m_prefs.root() / "missing").string()},
                                  {"document name", "page"}};
    velmora::PlistDictionary settings{{"userScanArea", area}};
    velmora::icd::ICD_ScannerSetParametersPB set;
    set.theDict = &settings;
    ASSERT_EQ(scanner->setSelectedFunctionalUnitParams(&set), 0);
    velmora::icd::ICD_ScannerStartPB start;
    EXPECT_EQ(scanner->startScanningWithParams(&start), velmora::icd::kICADeviceFailedErr);

    // One start and one terminate together show that the failure came after the device was running
    // and that it was still closed.
    EXPECT_EQ(calls("StartScan"), 1) << "the device had started";
    EXPECT_EQ(calls("TerminateDriver"), 1) << "the device is closed";
    EXPECT_TRUE(velmora::scanner::testing::tokenFreeAt(m_prefs.prefsPath() + "KW K305f"))
        << "the device token is held after the scan ended";
    // Comparing the whole list also proves that the client gets this one message and no second
    // one.
    EXPECT_EQ(sink.errors(), (std::vector<std::string>{"kICAErrStrScanErr"}));
    setScanBridge(nullptr);
    velmora::icd::Framework::instance().setSink(nullptr);
}

} // namespace
