// The scan-button reader over a scripted interrupt pipe: what a packet stores, when the agent
// starts, and how a window ends.
#include "ButtonReader.h"
#include "IcaPaths.h"

#include "ScannerTestSupport.h"

#include <foundation/UserDefaults.h>
#include <scanner/PushScanParameter.h>
#include <testsupport/TempDir.h>
#include <usb/FakeBackend.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace velmora;
using namespace velmora::ica;

namespace {

// Runs the button reader against a fake USB bus whose devices replay queued interrupt packets. A
// test queues its packets, opens a listening window with DeviceAdded, lets the reader work for a
// while and closes the window with DeviceRemoved. Results are then read from the push-scan
// preference domain, the launcher's counter and the requests the fake device recorded. Packets
// must be queued and the agent command set before the window opens, because reading goes on in the
// background from then on.
constexpr uint32_t kLocation = 0x01230000;

usb::DeviceInfo scannerAt(std::vector<usb::Endpoint> endpoints, std::vector<usb::AltSetting> more = {}) {
    usb::DeviceInfo info;
    // Bus and ports together must spell kLocation: the bus fills the top byte and each port takes
    // the next four bits, so bus 1 with ports 2 and 3 gives 0x01230000. Changing one without the
    // other leaves the reader with no device at that location.
    info.bus = 1;
    info.ports = {2, 3};
    info.vendorId = 0x1234;
    info.productId = 0x5678;
    usb::Interface intf;
    intf.number = 0;
    usb::AltSetting alt;
    alt.endpoints = std::move(endpoints);
    // The endpoints go into alternate setting 0; further settings follow in the order given, and
    // the caller numbers those itself.
    intf.altSettings.push_back(alt);
    for (auto& a : more)
        intf.altSettings.push_back(a);
    info.interfaces.push_back(intf);
    return info;
}

usb::Endpoint interruptIn(uint8_t number) {
    usb::Endpoint ep;
    ep.direction = usb::Direction::In;
    ep.number = number;
    // An endpoint address carries the direction in bit 7, set for IN, and the number in the low
    // bits: number 3 becomes 0x83, the value the halt test looks for.
    ep.address = uint8_t(0x80 | number);
    ep.type = usb::TransferType::Interrupt;
    ep.maxPacketSize = 16;
    return ep;
}

class ButtonReaderTest : public ::testing::Test {
protected:
    // The command is handed over as a lambda rather than a copy, so a test can still fill m_agent
    // after the fixture has been built.
    ButtonReaderTest() : m_launcher([this] { return m_agent; }) {}

    // The returned pointer is the device on the bus, so a test can script its answers and later
    // inspect what the reader did to it.
    std::shared_ptr<usb::FakeDevice> addScanner(usb::DeviceInfo info) {
        usb::FakeDevice device;
        device.info = std::move(info);
        return m_bus->add(std::move(device));
    }
    ButtonReaderConfig config() {
        ButtonReaderConfig c;
        c.backend = m_bus;
        c.launcher = &m_launcher;
        // Short read slices and a short pause after a failed open let a reader notice the end of a
        // window quickly, which keeps windows of 50 to 300 ms workable.
        c.readSliceMs = 20;
        c.openFailurePause = std::chrono::milliseconds(50);
        return c;
    }
    // One listening window of `window` on kLocation.
    void listen(CUsbDevMgr& manager, std::chrono::milliseconds window = std::chrono::milliseconds(300)) {
        // A failed ASSERT leaves only this helper, not the test that called it; the caller's own
        // checks still run.
        ASSERT_EQ(manager.DeviceAdded(kLocation), 0);
        std::this_thread::sleep_for(window);
        EXPECT_EQ(manager.DeviceRemoved(kLocation), 0);
    }
    UserDefaults domain() { return UserDefaults{std::string(scanner::kPushScanDomain)}; }

    // Declared first, so the private preferences are in place before the other members are built
    // and outlive them on teardown.
    scanner::testing::PrivatePreferences m_prefs;
    velmora::testing::TempDir m_tmp;
    std::shared_ptr<usb::FakeBackend> m_bus = std::make_shared<usb::FakeBackend>();
    std::vector<std::string> m_agent;
    // Must stay below m_agent: its lambda reads that vector, which therefore has to be built
    // earlier and destroyed later.
    AgentLauncher m_launcher;
};

TEST_F(ButtonReaderTest, ButtonPacketIsStoredVerbatimAndStartsTheAgentOnce) {
    auto marker = m_tmp / "agent-ran";
    m_agent = {"/usr/bin/touch", marker.string()};
    const std::vector<uint8_t> packet{0x48, 0x44, 3, 2, 1, 4, 0, 0, 0, 0, 1, 0};
    auto device = addScanner(scannerAt({interruptIn(1)}));
    device->pendingIn.push_back(packet);

    CUsbDevMgr manager(config());
    listen(manager);

    auto stored = domain().dataForKey("EventData");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, packet);
    EXPECT_EQ(domain().integerForKey("LocationID"), int64_t(kLocation));
    EXPECT_EQ(m_launcher.launches(), 1);
    // The agent is a separate process and may finish after the window has closed, so the marker
    // file is polled for up to 100 x 20 ms, two seconds.
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(marker));

    // The packet reads back as the data source's push parameters.
    scanner::PushScanParameters p;
    scanner::CLLDOperator op;
    unsigned long location = 0;
    ASSERT_EQ(op.DevMon_GetScanAgentParameter(p, nullptr, location), 0);
    EXPECT_EQ(location, kLocation);
    EXPECT_EQ(p.nScanSource, 1);
}

TEST_F(ButtonReaderTest, PressesWhileTheAgentRunsStoreTheLastPacketButStartNoSecondAgent) {
    // The agent sleeps for two seconds while the window lasts 300 ms, so it is still running when
    // the second packet is handled.
    m_agent = {"/bin/sleep", "2"};
    auto device = addScanner(scannerAt({interruptIn(2)}));
    device->pendingIn.push_back({0x48, 0x44, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0});
    device->pendingIn.push_back({0x48, 0x44, 5, 2, 1, 2, 0, 0, 0, 1, 1, 0});

    CUsbDevMgr manager(config());
    listen(manager);

    EXPECT_EQ(manager.packetsStored(), 2);
    EXPECT_EQ(m_launcher.launches(), 1);
    auto stored = domain().dataForKey("EventData");
    ASSERT_TRUE(stored);
    // Byte 2 is 1 in the first packet and 5 in the second, so it tells which of them was stored
    // last.
    EXPECT_EQ((*stored)[2], 5);
}

struct IgnoredPacket {
    const char* name;
    std::vector<uint8_t> bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IgnoredPacket; otherwise failures would show the raw bytes of the struct.
void PrintTo(const IgnoredPacket& p, std::ostream* os) {
    *os << p.name;
}

class IgnoredPacketTest : public ButtonReaderTest, public ::testing::WithParamInterface<IgnoredPacket> {};

TEST_P(IgnoredPacketTest, StoresNothingAndStartsNothing) {
    m_agent = {"/bin/true"};
    auto device = addScanner(scannerAt({interruptIn(1)}));
    device->pendingIn.push_back(GetParam().bytes);

    CUsbDevMgr manager(config());
    listen(manager);

    EXPECT_FALSE(domain().dataForKey("EventData"));
    // The location is checked as well, since a rejected packet must not leave half of a button
    // event behind.
    EXPECT_FALSE(domain().objectForKey("LocationID"));
    EXPECT_EQ(m_launcher.launches(), 0);
}

// Each packet breaks one condition of the accepted form. OtherKind differs from the stored packet
// of the first test only in its second byte, 0x45 for 0x44; ShortTransfer has 11 bytes where 12
// are needed; Empty is a single zero byte, not a transfer of length zero.
INSTANTIATE_TEST_SUITE_P(
    Packets, IgnoredPacketTest,
    ::testing::Values(IgnoredPacket{"OtherKind", {0x48, 0x45, 3, 2, 1, 4, 0, 0, 0, 0, 1, 0}},
                      IgnoredPacket{"ShortTransfer", {0x48, 0x44, 3, 2, 1, 4, 0, 0, 0, 0, 1}},
                      IgnoredPacket{"Empty", {0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ButtonReaderTest, WindowEndsWithEndpointHaltClearedAndTokenFree) {
    auto device = addScanner(scannerAt({interruptIn(3)}));
    CUsbDevMgr manager(config());
    ASSERT_EQ(manager.DeviceAdded(kLocation), 0);
    EXPECT_EQ(manager.DeviceAdded(kLocation), CUsbDevMgr::kReaderExists);
    // Gives the reader thread time to open the device and find its pipe before the window is
    // closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(manager.DeviceRemoved(kLocation), 0);
    EXPECT_FALSE(manager.hasReader(kLocation));

    ASSERT_FALSE(device->controls.empty());
    // The last control request has to be the standard CLEAR_FEATURE (1) for ENDPOINT_HALT (0),
    // sent to an endpoint (0x02). wIndex names IN endpoint 3 as 0x83.
    const auto& clear = device->controls.back();
    EXPECT_EQ(clear.bmRequestType, 0x02);
    EXPECT_EQ(clear.bRequest, 1);
    EXPECT_EQ(clear.wValue, 0);
    EXPECT_EQ(clear.wIndex, 0x83);
    // The host's side of the pipe is cleared too.
    EXPECT_EQ(device->clearedHalts, std::vector<uint8_t>{0x83});

    // The listening token was given back: the next window opens at once.
    EXPECT_EQ(manager.DeviceAdded(kLocation), 0);
    EXPECT_EQ(manager.DeviceRemoved(kLocation), 0);
    // A location without a reader changes nothing.
    EXPECT_EQ(manager.DeviceRemoved(0x02000000), 0);
}

TEST_F(ButtonReaderTest, ReadStartsThatKeepFailingEndTheThreadAfterAHundredTries) {
    auto device = addScanner(scannerAt({interruptIn(1)}));
    device->readStatus = usb::Status::Io;
    CUsbDevMgr manager(config());
    ASSERT_EQ(manager.DeviceAdded(kLocation), 0);
    // The thread ends of itself, long before any window would: its token comes back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = false;
    // DeviceRemoved has not been called yet, so a free token can only mean that the thread gave up
    // by itself. The ten-second limit keeps a reader that never stops from hanging the test.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = scanner::testing::tokenFreeAt(buttonTokenPath(kLocation));
    }
    ASSERT_TRUE(ended) << "the reader kept trying";
    EXPECT_TRUE(manager.hasReader(kLocation)) << "the record stays until the window ends";
    EXPECT_EQ(manager.DeviceRemoved(kLocation), 0);
    EXPECT_EQ(device->reads, 100);
    EXPECT_EQ(manager.packetsStored(), 0);
}

TEST_F(ButtonReaderTest, BusyListeningTokenSkipsTheWindow) {
    addScanner(scannerAt({interruptIn(1)}));
    // The token is taken by another process before the reader asks for it, as a second listener on
    // the same scanner would do.
    scanner::testing::TokenHolderProcess holder(buttonTokenPath(kLocation), false);
    ASSERT_TRUE(holder.took());
    scanner::testing::RecordedSleeps sleeps;
    auto c = config();
    // Waits are recorded instead of slept, so the ten one-second pauses cost the test no time.
    c.tokenWait.sleep = sleeps.sleeper();
    CUsbDevMgr manager(c);
    EXPECT_EQ(manager.DeviceAdded(kLocation), CUsbDevMgr::kTokenBusy);
    EXPECT_FALSE(manager.hasReader(kLocation));
    EXPECT_EQ(sleeps.waits, std::vector<std::chrono::milliseconds>(10, std::chrono::seconds(1)))
        << "ten tries a second apart";
    holder.release();
    // Once the holder lets go, a window opens normally: the skipped one left no reader record in
    // the way.
    listen(manager, std::chrono::milliseconds(50));
}

TEST_F(ButtonReaderTest, InterfaceHeldExclusivelyElsewhereIsStillRead) {
    auto device = addScanner(scannerAt({interruptIn(1)}));
    // Claiming the interface answers Busy, yet the queued packet must still arrive, so a failed
    // claim may not end the window.
    device->claimStatus = usb::Status::Busy;
    device->pendingIn.push_back({0x48, 0x44, 3, 2, 1, 4, 0, 0, 0, 0, 1, 0});
    CUsbDevMgr manager(config());
    listen(manager);
    EXPECT_EQ(manager.packetsStored(), 1);
    EXPECT_GE(device->reads, 1);
}

TEST_F(ButtonReaderTest, PipeIsFoundInAlternateSettingOneOrIsNone) {
    usb::AltSetting parked;
    parked.alternate = 1;
    parked.endpoints = {usb::bulkEndpoint(usb::Direction::In, 1), interruptIn(4)};
    auto device = addScanner(scannerAt({}, {parked}));
    std::atomic<bool> stop{false};
    CUsbDevice reader(m_bus);
    ASSERT_TRUE(reader.Open(kLocation, stop));
    // The pipe is the one-based position in the setting's endpoint list, not the endpoint number:
    // the interrupt endpoint has number 4 but comes second, after the bulk one.
    EXPECT_EQ(reader.pipe(), 2);
    ASSERT_EQ(device->altSettingsSelected.size(), 1u);
    // The pair is interface 0, alternate setting 1: the reader has to select the setting before
    // its pipe can be used.
    EXPECT_EQ(device->altSettingsSelected[0], std::make_pair(uint8_t(0), uint8_t(1)));

    // Neither setting has an interrupt pipe: every read start answers NoDevice.
    auto bus = std::make_shared<usb::FakeBackend>();
    usb::FakeDevice bare;
    bare.info = scannerAt({usb::bulkEndpoint(usb::Direction::In, 1)});
    bus->add(bare);
    CUsbDevice none(bus);
    ASSERT_TRUE(none.Open(kLocation, stop));
    // Opening succeeds even without an interrupt pipe; 255 marks that none was found, and the lack
    // only shows when a read is started.
    EXPECT_EQ(none.pipe(), 255);
    uint8_t buf[12];
    size_t got = 0;
    EXPECT_EQ(none.ReadPushButton(buf, sizeof buf, &got, 10), usb::Status::NoDevice);
    // The null buffer is reported even though this device has no pipe, so arguments are checked
    // before the pipe.
    EXPECT_EQ(none.ReadPushButton(nullptr, 12, &got, 10), usb::Status::InvalidParam);
    // Another location is not this device.
    EXPECT_FALSE(none.Open(0x01240000, stop));
}

TEST(IcaPaths, DataSourceResourcesLieBesideTheDevicesFolder) {
    // Only a bundle inside a Devices folder is led to the sibling data source folder; one
    // elsewhere falls back to its own resources, and an empty path stays empty.
    EXPECT_EQ(BundleDSGetResourcePath("/Library/Image Capture/Devices/X.app"),
              "/Library/Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources/");
    EXPECT_EQ(BundleDSGetResourcePath("/opt/X.app"), "/opt/X.app/Contents/Resources/");
    EXPECT_EQ(BundleDSGetResourcePath(std::string()), "");
}

} // namespace
