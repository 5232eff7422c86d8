// Status codes turned into messages: which are shown to which host, and that a shown message
// leaves the scanner free.
#include "ScannerTestSupport.h"

#include "scanner/LLDOperator.h"
#include "scanner/ScannerStatus.h"

#include <gtest/gtest.h>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;
using namespace std::chrono_literals;

namespace {

using velmora::scanner::testing::PrintTo;

// Drives ShowMessage of a CLLDOperator over the fake library and checks both what reaches the
// message sink and what state the scanner is left in. openAndScan first brings the operator to an
// open, scanning device, so that a test can see whether a message ended that scan. The localize
// hook wraps each key in angle brackets, which tells a translated text from a bare key. The data
// source variant shows alerts, while the module variant records the code instead.
class MessageTest : public OperatorFixture {
protected:
    explicit MessageTest(DeviceLayerVariant variant = DeviceLayerVariant::DataSource)
        : OperatorFixture(FAKE_VRLLD_FULL, variant) {
        m_op->hooks().localize = [](const std::string& key) { return "<" + key + ">"; };
    }
    void openAndScan(bool network) {
        std::string address = network ? "127.0.0.7" : "";
        ASSERT_EQ(m_op->DevMon_Open(network, address, 0), 0);
        _ScanParameter p{};
        p.ColorMode = 2;
        p.XResolution = p.YResolution = 300;
        p.Width = p.Length = 8;
        ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
        ASSERT_EQ(m_op->DevMon_StartScan(true), 0);
    }
};

struct MessageCase {
    const char* name;
    const char* host;
    bool network;
    int code;
    const char* shownKey; // null: nothing shown and the scan goes on
};

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class ShowMessageTest : public MessageTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ShowMessageTest, ShowsTheHostsKeyAfterFreeingTheScanner) {
    const MessageCase& c = GetParam();
    m_op->setHostIdentifier(c.host);
    openAndScan(c.network);
    m_op->ShowMessage(c.code);
    // A code that is not shown must also leave the scan alone: no cancel call, and the colour job
    // not ended.
    if (!c.shownKey) {
        EXPECT_TRUE(m_sink.shown.empty());
        EXPECT_TRUE(m_op->m_bOpened);
        EXPECT_TRUE(m_op->m_bScanning);
        EXPECT_EQ(m_lib.count("CancelScan"), 0);
        EXPECT_EQ(m_colour.ended, 0);
        return;
    }
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].title, "<MESSAGE_TITLE>");
    EXPECT_EQ(m_sink.shown[0].message, std::string("<") + c.shownKey + ">");
    EXPECT_FALSE(m_op->m_bOpened);
    EXPECT_FALSE(m_op->m_bScanning);
    EXPECT_TRUE(tokenFree());
}

// The result depends on host, connection and code together. Code 19 gives POWER_OFF for an
// ordinary host, POWER_OFF_NOIP for a push-scan host and nothing for the bridge, while code 11
// changes with the connection. Code 7 shows nothing although scannerStatusMessageKey has a key for
// it.
const MessageCase kMessages[] = {
    {"NotFoundOrdinaryHost", "org.example.scan", false, 19, "POWER_OFF"},
    {"NotFoundPushScanHost", "com.VELMORA.Presswatch.agent", false, 19, "POWER_OFF_NOIP"},
    {"PowerOffPushScanHostAnyCase", "COM.velmora.PRESSWATCH", false, 6, "POWER_OFF_NOIP"},
    {"ScannerErrorOrdinaryHost", "", false, 17, "POWER_OFF"},
    {"SuccessShowsNothing", "", false, 0, nullptr},
    {"StopShowsNothing", "", false, 7, nullptr},
    {"OutOfRangeShowsNothing", "", false, 21, nullptr},
    {"BridgeSeesJam", "com.example.TWAINBridge", false, 8, "PAPER_JAM"},
    {"BridgeSeesEmpty", "com.example.TWAINBridge", false, 9, "PAPER_EMPTY"},
    {"BridgeIsNotToldNotFound", "com.example.TWAINBridge", false, 19, nullptr},
    {"UsbInterruptOnNetworkIsInUse", "", true, 11, "MFP_IN_USE"},
    {"UsbInterruptOnUsb", "", false, 11, "USB_INTRP"},
    {"CoverOpen", "", false, 18, "COVEROPEN"},
    {"ImageTooLarge", "", false, 20, "IMAGE_TOO_LARGE"},
};
INSTANTIATE_TEST_SUITE_P(Codes, ShowMessageTest, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageTest, ScanIsCancelledDeviceClosedTokenFreeAndJobEndedBeforeTheAlert) {
    openAndScan(false);
    // Catches an alert that was never shown, in which case none of the checks in the callback
    // would run.
    bool checked = false;
    // Runs inside showCaution, the one moment when the cleanup can be seen to have come before the
    // alert.
    m_sink.onShow = [&] {
        checked = true;
        EXPECT_TRUE(m_op->showMessageBox());
        EXPECT_FALSE(m_op->m_bScanning);
        EXPECT_FALSE(m_op->m_bOpened);
        EXPECT_TRUE(tokenFree());
        EXPECT_EQ(m_colour.ended, 1);
        const auto& calls = m_lib.control().calls;
        auto cancel = std::find(calls.begin(), calls.end(), "CancelScan");
        auto terminate = std::find(calls.begin(), calls.end(), "TerminateDriver");
        ASSERT_NE(cancel, calls.end());
        EXPECT_LT(cancel, terminate) << "the scan is cancelled before the device is closed";
    };
    m_op->ShowMessage(PAPER_JAM);
    EXPECT_TRUE(checked);
    // The flag is up only while the alert is.
    EXPECT_FALSE(m_op->showMessageBox());
}

TEST_F(MessageTest, MissingTranslationShowsTheKey) {
    // An empty hook leaves the bare key, without the brackets that the fixture's hook would add.
    m_op->hooks().localize = nullptr;
    openAndScan(false);
    m_op->ShowMessage(TIMEOUT);
    ASSERT_EQ(m_sink.shown.size(), 1u);
    EXPECT_EQ(m_sink.shown[0].title, "MESSAGE_TITLE");
    EXPECT_EQ(m_sink.shown[0].message, "TIMEOUT");
}

class ModuleMessageTest : public MessageTest {
protected:
    ModuleMessageTest() : MessageTest(DeviceLayerVariant::ImageCaptureModule) {}
};

TEST_F(ModuleMessageTest, RecordsTheCodeAndFreesTheScannerWithoutShowing) {
    // No scan is started here, yet the colour job must still be ended once.
    ASSERT_EQ(m_op->DevMon_Open(false, "", "", 0), 0);
    m_op->ShowMessage(PAPER_EMPTY);
    EXPECT_TRUE(m_sink.shown.empty());
    EXPECT_EQ(m_op->DevMon_GetScannerErrorCode(), PAPER_EMPTY);
    EXPECT_FALSE(m_op->m_bOpened);
    EXPECT_TRUE(tokenFree());
    EXPECT_EQ(m_colour.ended, 1);
}

TEST(StatusTable, NamesAndKeys) {
    EXPECT_EQ(scannerStatusName(16), "OUT_OF_MEMERY");
    // The flag swaps POWER_OFF for POWER_OFF_NOIP and leaves a key such as PAPER_JAM alone; the
    // codes 21 and -1 lie outside the table and give an empty key.
    EXPECT_EQ(scannerStatusMessageKey(7, false), "POWER_OFF");
    EXPECT_EQ(scannerStatusMessageKey(7, true), "POWER_OFF_NOIP");
    EXPECT_EQ(scannerStatusMessageKey(8, true), "PAPER_JAM");
    EXPECT_TRUE(scannerStatusMessageKey(21, false).empty());
    EXPECT_TRUE(scannerStatusMessageKey(-1, false).empty());
}

} // namespace
