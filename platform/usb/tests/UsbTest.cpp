// Tests of the USB helpers: location ids, printer pipe choice, device ID and string requests.
#include "usb/FakeBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <cstring>

using namespace velmora::usb;

namespace {

// Checks the helpers in two ways. Location ids, pipe choice and device ID keys are pure functions,
// run over tables of named cases. Requests run against fakes that record the setup packet, so the
// tests check both what was sent and how the reply was decoded. The remaining tests hold the fake
// bus to the behaviour other tests rely on, and try the real system backend only in ways that pass
// on a machine without USB devices.
struct LocationCase {
    const char* name;
    uint8_t bus;
    std::vector<uint8_t> ports;
    uint32_t id;
    const char* text;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// case type. It prints the name in place of a dump of the object's bytes.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocationTest : public testing::TestWithParam<LocationCase> {};

TEST_P(LocationTest, EncodesBusAndPortPath) {
    const auto& c = GetParam();
    EXPECT_EQ(makeLocationId(c.bus, c.ports), c.id);
    EXPECT_EQ(makeLocationText(c.bus, c.ports), c.text);
}

// Seven ports are one more than the six nibbles can hold, and port 16 is one more than a nibble
// can hold. Both give id 0 while the text stays complete. The case names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, LocationTest,
    testing::Values(LocationCase{"RootPort", 1, {2}, 0x01200000, "1-2"},
                    LocationCase{"TwoHubs", 3, {2, 3}, 0x03230000, "3-2.3"},
                    LocationCase{"SixDeep", 1, {1, 2, 3, 4, 5, 6}, 0x01123456, "1-1.2.3.4.5.6"},
                    LocationCase{"TooDeepIsUnknown", 1, {1, 1, 1, 1, 1, 1, 1}, 0, "1-1.1.1.1.1.1.1"},
                    LocationCase{"PortAbove15IsUnknown", 2, {16}, 0, "2-16"},
                    LocationCase{"NoPorts", 4, {}, 0x04000000, "4"}),
    [](const auto& info) { return std::string(info.param.name); });

// The addresses are full endpoint addresses: bit 0x80 marks IN, so IN endpoint 2 is 0x82 and OUT
// endpoint 1 is 0x01. The defaults let a refused case stop after found.
struct PipeCase {
    const char* name;
    Interface interface;
    bool found;
    uint8_t alternate = 0;
    uint8_t inAddress = 0;
    uint8_t outAddress = 0;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

// Differs from a bulk IN endpoint in its type alone, so a case built with it tests the transfer
// type filter and nothing else.
Endpoint interruptIn(uint8_t n) {
    Endpoint ep = bulkEndpoint(Direction::In, n, 8);
    ep.type = TransferType::Interrupt;
    return ep;
}

// Works on its own copy. alt0 is copied before the original is renumbered, so it keeps the old
// alternate number and the printer class; the setting with the endpoints becomes alternate 1 and
// moves to second place.
Interface withEmptyAlt0(Interface intf) {
    AltSetting alt0 = intf.altSettings.front();
    alt0.endpoints.clear();
    intf.altSettings.front().alternate = 1;
    intf.altSettings.insert(intf.altSettings.begin(), alt0);
    return intf;
}

class PipeTest : public testing::TestWithParam<PipeCase> {};

TEST_P(PipeTest, ChoosesBothBulkPipes) {
    const auto& c = GetParam();
    auto pipes = findPrinterPipes(c.interface);
    // Stops the test on a mismatch. When both sides agree that there are no pipes, the return
    // below keeps the empty optional from being dereferenced.
    ASSERT_EQ(pipes.has_value(), c.found);
    if (!pipes)
        return;
    EXPECT_EQ(pipes->alternate, c.alternate);
    EXPECT_EQ(pipes->bulkIn.address, c.inAddress);
    EXPECT_EQ(pipes->bulkOut.address, c.outAddress);
}

// FirstOfEachDirection places an interrupt IN before the bulk endpoints and a second bulk pair
// after them, so 0x83 and 0x04 show both the type filter and the first-wins rule. The class cases
// keep a valid bulk pair, so that only the class or subclass can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, PipeTest,
    testing::Values(
        PipeCase{"OutOneInTwo",
                 printerInterface(0, {bulkEndpoint(Direction::Out, 1), bulkEndpoint(Direction::In, 2)}), true, 0,
                 0x82, 0x01},
        PipeCase{"FirstOfEachDirection",
                 printerInterface(0, {interruptIn(5), bulkEndpoint(Direction::In, 3), bulkEndpoint(Direction::Out, 4),
                                      bulkEndpoint(Direction::In, 6), bulkEndpoint(Direction::Out, 7)}),
                 true, 0, 0x83, 0x04},
        PipeCase{"OnlyOutIsRefused", printerInterface(0, {bulkEndpoint(Direction::Out, 1)}), false},
        PipeCase{"OnlyInIsRefused", printerInterface(0, {bulkEndpoint(Direction::In, 1)}), false},
        PipeCase{"InterruptInDoesNotCount",
                 printerInterface(0, {bulkEndpoint(Direction::Out, 1), interruptIn(2)}), false},
        PipeCase{"NotPrinterClass",
                 printerInterface(0, {bulkEndpoint(Direction::Out, 1), bulkEndpoint(Direction::In, 2)}, 8, 6), false},
        PipeCase{"PrinterClassOtherSubclass",
                 printerInterface(0, {bulkEndpoint(Direction::Out, 1), bulkEndpoint(Direction::In, 2)}, 7, 2), false},
        PipeCase{"EmptyAlt0UsesAlt1",
                 withEmptyAlt0(printerInterface(1, {bulkEndpoint(Direction::Out, 1), bulkEndpoint(Direction::In, 1)})),
                 true, 1, 0x81, 0x01},
        PipeCase{"NoAltSettings", Interface{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// value tells a missing key (nullopt) from a key that is present with nothing after it (an empty
// string).
struct KeyCase {
    const char* name;
    const char* id;
    const char* key;
    std::optional<std::string> value;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class DeviceIdKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(DeviceIdKeyTest, FindsValue) {
    const auto& c = GetParam();
    EXPECT_EQ(findDeviceIdValue(c.id, c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, DeviceIdKeyTest,
    testing::Values(KeyCase{"Plain", "MFG:Maker;MDL:Model Name;", "MDL:", "Model Name"},
                    KeyCase{"LeadingSpaceRemoved", "MFG: Maker;MDL:X;", "MFG:", "Maker"},
                    KeyCase{"KeyCaseIgnored", "mfg:maker;mdl:x;", "MFG:", "maker"},
                    KeyCase{"UnclosedRunsToEnd", "MFG:Maker;MDL:Tail", "MDL:", "Tail"},
                    KeyCase{"MissingKey", "MFG:Maker;", "MDL:", std::nullopt},
                    KeyCase{"EmptyValue", "MDL:;", "MDL:", ""},
                    KeyCase{"EmptyId", "", "MFG:", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceIdRequest, SendsClassRequestForInterfaceAndStopsAtNul) {
    FakeBackend bus;
    FakeDevice d;
    d.info.interfaces.push_back(printerInterface(2, {}));
    // The length is given because the constructor taking only a C string would stop at the NUL: 12
    // characters of ID, the NUL and 7 of garbage make 20.
    d.deviceIds[2] = std::string("MFG:A;MDL:B;\0garbage", 20);
    auto dev = bus.add(d);
    auto handle = bus.open(bus.devices().front());
    ASSERT_TRUE(handle);
    std::string id;
    ASSERT_EQ(getDeviceId(*handle, 2, 0, &id), Status::Ok);
    EXPECT_EQ(id, "MFG:A;MDL:B;");
    // dev is the bus's own record of the device, so it shows the setup packet sent through the
    // handle.
    ASSERT_EQ(dev->controls.size(), 1u);
    EXPECT_EQ(dev->controls[0].bmRequestType, 0xA1);
    EXPECT_EQ(dev->controls[0].bRequest, 0);
    EXPECT_EQ(dev->controls[0].wValue, 0);
    EXPECT_EQ(dev->controls[0].wIndex, 0x0200);
    EXPECT_EQ(dev->controls[0].wLength, 1024);
    // Interface 3 has no ID in the fake, so the request has to fail. It comes last because it may
    // add to the recorded controls.
    EXPECT_NE(getDeviceId(*handle, 3, 0, &id), Status::Ok);
}

// Answers a fixed byte string to any control request, to model devices that misreport lengths.
class RawControlHandle : public DeviceHandle {
public:
    // The reply is kept as given, so its first byte may claim a length that differs from the bytes
    // delivered.
    explicit RawControlHandle(std::vector<uint8_t> reply) : m_reply(std::move(reply)) {}
    Status claimInterface(uint8_t) override { return Status::Ok; }
    Status releaseInterface(uint8_t) override { return Status::Ok; }
    Status setAltSetting(uint8_t, uint8_t) override { return Status::Ok; }
    Status controlTransfer(const ControlSetup& setup, uint8_t* data, size_t* transferred, unsigned) override {
        last = setup;
        // Capped at wLength, so the copy stays within the buffer the caller announced, and
        // transferred reports the true count whatever the reply's length byte says.
        size_t n = std::min<size_t>(m_reply.size(), setup.wLength);
        std::memcpy(data, m_reply.data(), n);
        *transferred = n;
        return Status::Ok;
    }
    Status bulkTransfer(uint8_t, uint8_t*, size_t, size_t* t, unsigned) override {
        *t = 0;
        return Status::Io;
    }
    Status interruptTransfer(uint8_t, uint8_t*, size_t, size_t* t, unsigned) override {
        *t = 0;
        return Status::Io;
    }
    // The setup of the latest request, public so that a test can check it after the call.
    ControlSetup last;

private:
    std::vector<uint8_t> m_reply;
};

struct StringCase {
    const char* name;
    std::vector<uint8_t> reply;
    std::string text;
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringDescriptorTest : public testing::TestWithParam<StringCase> {};

TEST_P(StringDescriptorTest, DecodesWithinWhatArrived) {
    RawControlHandle handle(GetParam().reply);
    // A non-empty start value shows that an empty result was really written and not just left
    // alone.
    std::string text = "unchanged";
    ASSERT_EQ(getStringDescriptor(handle, 3, kLangEnglishUS, &text), Status::Ok);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(handle.last.bmRequestType, 0x80);
    EXPECT_EQ(handle.last.bRequest, 6);
    EXPECT_EQ(handle.last.wValue, 0x0303);
    EXPECT_EQ(handle.last.wIndex, 0x0409);
    EXPECT_EQ(handle.last.wLength, 256);
}

// LengthByteLiesLong claims 255 bytes but delivers 6, so two units are decoded.
// OddLengthDropsHalfUnit delivers 5, which leaves 'R' without its high byte. A length byte of 1
// ends before the text begins.
INSTANTIATE_TEST_SUITE_P(
    Replies, StringDescriptorTest,
    testing::Values(StringCase{"Ascii", {8, 3, 'A', 0, 'B', 0, 'C', 0}, "ABC"},
                    StringCase{"LengthByteBelowTwo", {1, 3, 'A', 0}, ""},
                    StringCase{"LengthByteLiesLong", {255, 3, 'X', 0, 'Y', 0}, "XY"},
                    StringCase{"OddLengthDropsHalfUnit", {5, 3, 'Q', 0, 'R'}, "Q"},
                    StringCase{"NonAsciiToUtf8", {4, 3, 0xE9, 0x00}, "\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeBus, OversizedTransferOverflowsShortRead) {
    // The fake must behave like the wire here, or buffering in the links is untested.
    FakeBackend bus;
    FakeDevice d;
    d.info.interfaces.push_back(
        printerInterface(0, {bulkEndpoint(Direction::Out, 1, 64), bulkEndpoint(Direction::In, 2, 64)}));
    d.pendingIn.push_back(std::vector<uint8_t>(16, 7));
    bus.add(d);
    auto handle = bus.open(bus.devices().front());
    uint8_t buf[64];
    size_t got = 0;
    // The 16 queued bytes do not fit in 12. The next read still gets all 16, so the fake must keep
    // the data after an overflow; the third read finds the queue empty and times out.
    EXPECT_EQ(handle->bulkTransfer(0x82, buf, 12, &got, 100), Status::Overflow);
    EXPECT_EQ(handle->bulkTransfer(0x82, buf, 64, &got, 100), Status::Ok);
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(handle->bulkTransfer(0x82, buf, 64, &got, 100), Status::Timeout);
}

TEST(SystemBus, EnumeratesWithoutFailingWhenThereIsNoUsb) {
    // This machine may have no USB at all; enumeration must still answer, not crash.
    auto backend = systemBackend();
    ASSERT_TRUE(backend);
    // The loop may run zero times; the test asks only that each device listed has a location text.
    for (const auto& d : backend->devices())
        EXPECT_FALSE(d.locationText().empty());
}

TEST(SystemBus, HotplugWatchStartsAndEndsPromptly) {
    // Where libusb can tell arrivals the watch runs a thread of its own; dropping it must end
    // that thread (or the host could never stop). Without hotplug support there is no watch.
    auto done = std::async(std::launch::async, [] {
        // The watch is made and dropped on a second thread so that this one can put a time limit
        // on it. The callback does nothing, since real devices may come and go during the test.
        auto watch = systemBackend()->watchDevices([](const DeviceInfo&, bool) {});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.reset();
        return true;
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(FakeBus, WatchesHearArrivalsAndRemovalsUntilDropped) {
    FakeBackend bus;
    // Declared before watch, so it is destroyed after it and the callback's reference stays valid
    // for as long as the watch exists.
    std::vector<std::pair<uint32_t, bool>> heard;
    auto watch = bus.watchDevices([&](const DeviceInfo& d, bool arrived) { heard.emplace_back(d.locationId(), arrived); });
    FakeDevice d;
    d.info.bus = 2;
    d.info.ports = {1};
    auto added = bus.add(d);
    bus.remove(added);
    EXPECT_TRUE(bus.devices().empty());
    // The record outlives the removal through added, but its info no longer opens a handle.
    EXPECT_FALSE(bus.open(added->info));
    watch.reset();
    // Added after the watch is gone: a third entry in heard would mean that the callback was still
    // being called.
    bus.add(d);
    // Bus 2, port 1 is 2 << 24 | 1 << 20, or 0x02100000.
    EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, bool>>{{0x02100000, true}, {0x02100000, false}}));
}

} // namespace
