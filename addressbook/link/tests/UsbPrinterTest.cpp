// Tests of the USB link against the scripted bus: which interface a usb URI opens, the pipe
// rules, transfers with their time-outs and cancel, the trace, and a whole session.
#include "ablink/UsbPrinter.h"

#include "TestSupport.h"
#include "booksim/BookDevice.h"
#include "usb/FakeBackend.h"
#include "addressbook/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace velmora::ab;
using namespace velmora::usb;
using velmora::ab::testing::RecordingCodec;

namespace {

// Builds a fake device on bus 1 whose only port equals its address. With no interfaces given it
// gets interface 0 with bulk OUT endpoint 1 and bulk IN endpoint 2, so a case that is only about
// names or serials can leave them out.
FakeDevice printer(uint8_t address, std::string deviceId, std::string serial = "",
                   std::vector<Interface> interfaces = {}) {
    FakeDevice d;
    d.info.bus = 1;
    d.info.address = address;
    d.info.ports = {address};
    if (interfaces.empty())
        interfaces.push_back(
            printerInterface(0, {bulkEndpoint(Direction::Out, 1), bulkEndpoint(Direction::In, 2)}));
    d.info.interfaces = interfaces;
    // Device IDs are kept per interface number, so the same string is filed under each one; a
    // device with interfaces 0 and 1 answers alike for both.
    for (auto& intf : interfaces)
        d.deviceIds[intf.number] = deviceId;
    // The serial is reached by index: serialIndex 3 points at strings[3]. An empty serial sets
    // neither, which gives the device without a serial that SerialWantedDeviceHasNone needs.
    if (!serial.empty()) {
        d.info.serialIndex = 3;
        d.strings[3] = serial;
    }
    return d;
}

// The device with one of its requests failing.
FakeDevice failing(FakeDevice d, Status FakeDevice::*request, Status status) {
    // The member pointer picks which status field is set, for example &FakeDevice::openStatus. The
    // device came in by value, so the caller's own is untouched and the call can wrap printer()
    // inside a table entry.
    d.*request = status;
    return d;
}

// One row of the table: the devices on the bus, the URI to open and the expected result. Address
// and interface are compared only when opens is true, so rows that expect a refusal leave them at
// 0.
struct MatchCase {
    const char* name;
    std::vector<FakeDevice> devices;
    const char* uri;
    bool opens;
    uint8_t address = 0;  // the device that was opened
    uint8_t interface = 0;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

Interface onlyOut(uint8_t n) { return printerInterface(n, {bulkEndpoint(Direction::Out, 1)}); }
Interface both(uint8_t n, uint8_t out = 1, uint8_t in = 2) {
    return printerInterface(n, {bulkEndpoint(Direction::Out, out), bulkEndpoint(Direction::In, in)});
}

class UsbMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UsbMatchTest, OpensNamedInterface) {
    auto bus = std::make_shared<FakeBackend>();
    // The pointers from add() are kept because the claims and open counts are read from the
    // devices after the link has searched the bus.
    std::vector<std::shared_ptr<FakeDevice>> devices;
    for (const auto& d : GetParam().devices)
        devices.push_back(bus->add(d));
    UsbPrinter link(bus);
    ASSERT_EQ(link.openPrinter(GetParam().uri), GetParam().opens);
    EXPECT_EQ(link.isPrinterOpen(), GetParam().opens);
    if (!GetParam().opens)
        return;
    EXPECT_EQ(link.device().address, GetParam().address);
    EXPECT_EQ(link.interfaceNumber(), GetParam().interface);
    for (auto& d : devices) {
        // Devices are told apart by address alone, so the devices of one row need different
        // addresses.
        bool chosen = d->info.address == GetParam().address;
        EXPECT_EQ(d->claimed, chosen ? std::vector<uint8_t>{GetParam().interface} : std::vector<uint8_t>{});
        // Looking for a match may open a device more than once, so only the balance counts. In
        // FirstMatchWithoutSerial device 2 must end at 1, and devices 1 and 3 at 0.
        EXPECT_EQ(d->opens - d->closes, chosen ? 1 : 0) << "every device handle not kept is closed";
    }
}

// Where two devices or interfaces could be confused, the expected one is not the first, so taking
// the first found would fail. Serials compare without regard to case: BBB passes over AAA and
// opens bbb at address 2. A failed device ID or serial request, or a device that cannot be opened,
// counts as no match and the search goes on; with nothing left to try, openPrinter answers false.
INSTANTIATE_TEST_SUITE_P(
    Uris, UsbMatchTest,
    ::testing::Values(
        MatchCase{"FirstMatchWithoutSerial",
                  {printer(1, "MFG:Other;MDL:Model;"), printer(2, "MFG:Maker;MDL:Model;", "A"),
                   printer(3, "MFG:Maker;MDL:Model;", "B")},
                  "usb://Maker/Model", true, 2, 0},
        MatchCase{"CaseIgnoredAndEscapesDecoded", {printer(4, "MFG:maker;MDL:model name;")},
                  "usb://MAKER/Model%20Name", true, 4, 0},
        MatchCase{"SpaceAfterColon", {printer(5, "MFG: Maker;MDL: Model;")}, "usb://Maker/Model", true, 5, 0},
        MatchCase{"SerialMismatchSkipsDevice",
                  {printer(1, "MFG:Maker;MDL:Model;", "AAA"), printer(2, "MFG:Maker;MDL:Model;", "bbb")},
                  "usb://Maker/Model?serial=BBB", true, 2, 0},
        MatchCase{"SerialWantedDeviceHasNone", {printer(1, "MFG:Maker;MDL:Model;")}, "usb://Maker/Model?serial=X",
                  false},
        MatchCase{"InterfaceQueryChooses",
                  {printer(1, "MFG:Maker;MDL:Model;", "S", {both(0), both(1, 3, 4)})},
                  "usb://Maker/Model?serial=S&interface=1", true, 1, 1},
        MatchCase{"BothPipesRequired",
                  {printer(1, "MFG:Maker;MDL:Model;", "", {onlyOut(0), both(1)})}, "usb://Maker/Model", true, 1,
                  1},
        MatchCase{"OnlyOutPipeNeverOpens", {printer(1, "MFG:Maker;MDL:Model;", "", {onlyOut(0)})},
                  "usb://Maker/Model", false},
        MatchCase{"NotPrinterClass",
                  {printer(1, "MFG:Maker;MDL:Model;", "",
                           {printerInterface(0, {bulkEndpoint(Direction::Out, 1), bulkEndpoint(Direction::In, 2)}, 8,
                                             6)})},
                  "usb://Maker/Model", false},
        MatchCase{"MissingModelKeyNeverMatches", {printer(1, "MFG:Maker;CMD:PJL;")}, "usb://Maker/Model", false},
        MatchCase{"ModelPrefixIsNoMatch", {printer(1, "MFG:Maker;MDL:Model 2;")}, "usb://Maker/Model", false},
        MatchCase{"FailedDeviceIdRequestIsNoMatch",
                  {failing(printer(1, "MFG:Maker;MDL:Model;"), &FakeDevice::deviceIdStatus, Status::Timeout),
                   printer(2, "MFG:Maker;MDL:Model;")},
                  "usb://Maker/Model", true, 2, 0},
        MatchCase{"FailedSerialRequestIsNoMatch",
                  {failing(printer(1, "MFG:Maker;MDL:Model;", "S"), &FakeDevice::stringStatus, Status::Pipe)},
                  "usb://Maker/Model?serial=S", false},
        MatchCase{"DeviceThatCannotBeOpenedIsSkipped",
                  {failing(printer(1, "MFG:Maker;MDL:Model;"), &FakeDevice::openStatus, Status::Access),
                   printer(2, "MFG:Maker;MDL:Model;")},
                  "usb://Maker/Model", true, 2, 0},
        MatchCase{"OtherScheme", {printer(1, "MFG:Maker;MDL:Model;")}, "socket://Maker/Model", false},
        MatchCase{"Empty", {printer(1, "MFG:Maker;MDL:Model;")}, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbPrinter, SkipsInterfaceThatCannotBeClaimedOrSwitched) {
    auto bus = std::make_shared<FakeBackend>();
    // This device matches the URI and is added first, but claiming its interface fails. The link
    // has to carry on to address 2 instead of giving up.
    auto busy = printer(1, "MFG:M;MDL:D;");
    busy.claimStatus = Status::Busy;
    bus->add(busy);
    // Alternate setting 0 has no endpoints: the link has to select 1.
    Interface parked = both(0);
    // The copy is taken before the original is renumbered, so it keeps the old number. The result
    // is setting 0 without endpoints, followed by setting 1 with OUT 1 and IN 2.
    AltSetting empty = parked.altSettings[0];
    empty.endpoints.clear();
    parked.altSettings[0].alternate = 1;
    parked.altSettings.insert(parked.altSettings.begin(), empty);
    auto second = bus->add(printer(2, "MFG:M;MDL:D;", "", {parked}));
    UsbPrinter link(bus);
    ASSERT_TRUE(link.openPrinter("usb://M/D"));
    EXPECT_EQ(link.device().address, 2);
    // The pair is interface number and alternate setting: setting 1 selected on interface 0,
    // exactly once.
    EXPECT_EQ(second->altSettingsSelected, (std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}}));
    ASSERT_FALSE(second->controls.empty());
    // In the printer class request for the device ID, the high byte of wIndex is the interface and
    // the low byte the alternate setting. Asking of setting 1 would show 0x0001 here.
    EXPECT_EQ(second->controls[0].wIndex, 0x0000) << "the device ID is asked of alternate setting 0";
}

class UsbTransferTest : public ::testing::Test {
protected:
    // Each test starts with an open link. If the open fails, the fatal assertion here makes
    // GoogleTest skip the test body, so the tests can use link without checking it.
    void SetUp() override {
        bus = std::make_shared<FakeBackend>();
        dev = bus->add(printer(1, "MFG:M;MDL:D;", "", {printerInterface(0, {bulkEndpoint(Direction::Out, 1, 64),
                                                                            bulkEndpoint(Direction::In, 2, 64)})}));
        UsbPrinter::Options options;
        // SilentDeviceTimesOutWithCountSoFar has to wait for this limit to run out, so it is kept
        // short.
        options.transferTimeoutMs = 50;
        options.sliceMs = 10;
        options.trace = &trace;
        link = std::make_unique<UsbPrinter>(bus, options);
        ASSERT_TRUE(link->openPrinter("usb://M/D"));
    }

    struct Trace : LinkTrace {
        // The view is copied into a string, since the text behind it need not outlive the call.
        void writeDebugTextLog(std::string_view t) override { texts.emplace_back(t); }
        std::vector<std::string> texts;
    } trace;
    std::shared_ptr<FakeBackend> bus;
    std::shared_ptr<FakeDevice> dev;
    // Declared last, so it is destroyed first, while the trace its options point to still exists.
    std::unique_ptr<UsbPrinter> link;
};

TEST_F(UsbTransferTest, PipesAndClosedLink) {
    EXPECT_EQ(link->outPipeRef(), 1);
    EXPECT_EQ(link->inPipeRef(), 2);
    EXPECT_EQ(link->maxInPacketSize(), 64u);
    uint8_t buf[4] = {};
    _IOResult r = link->readDataToBuffer(buf, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.count, 0);
    r = link->writeDataOfBuffer(buf, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(dev->bulkTimeouts.empty()) << "an empty transfer must not touch the device";
    link->closePrinter();
    EXPECT_TRUE(dev->claimed.empty());
    EXPECT_EQ(link->readDataToBuffer(buf, 4).status, kIOReturnNoDevice);
    EXPECT_EQ(link->writeDataOfBuffer(buf, 4).status, kIOReturnNoDevice);
}

TEST_F(UsbTransferTest, HeaderAndDataInOneTransferAreSplitAcrossReads) {
    // Regression: asking for 12 bytes when the device sends 16 in one packet overflowed.
    std::vector<uint8_t> sent(16);
    // Each byte holds its own position, so a value read back shows where in the transfer it came
    // from.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i);
    dev->pendingIn.push_back(sent);
    uint8_t head[12], data[4];
    _IOResult r = link->readDataToBuffer(head, 12);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.count, 12);
    // Nothing more is queued on the device: these four bytes, 12 to 15, are what the first read
    // left of the 16-byte transfer, and the link must have kept them.
    r = link->readDataToBuffer(data, 4);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(data[0], 12);
    EXPECT_EQ(data[3], 15);
}

TEST_F(UsbTransferTest, ReadGathersSeveralTransfers) {
    dev->pendingIn.push_back({1, 2, 3, 4, 5});
    dev->pendingIn.push_back({6, 7, 8, 9, 10, 11, 12});
    uint8_t buf[12];
    // Neither transfer fills the request alone: 5 and 7 bytes make up the 12, so a short transfer
    // must not end the read.
    _IOResult r = link->readDataToBuffer(buf, 12);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.count, 12);
    EXPECT_EQ(buf[11], 12);
}

TEST_F(UsbTransferTest, SilentDeviceTimesOutWithCountSoFar) {
    dev->pendingIn.push_back({1, 2, 3});
    uint8_t buf[12];
    _IOResult r = link->readDataToBuffer(buf, 12);
    // Three of the twelve bytes arrived. The time-out is reported together with that count, so the
    // caller can tell a partial answer from silence.
    EXPECT_EQ(r.status, ETIMEDOUT);
    EXPECT_EQ(r.count, 3);
    for (unsigned t : dev->bulkTimeouts)
        EXPECT_GT(t, 0u) << "a bulk transfer without a time-out can hang for ever";
}

TEST_F(UsbTransferTest, CancelEndsTransfers) {
    // No transfer is running yet, so the cancel has to be remembered. It then ends the read and
    // the write after it, not just the first of them.
    EXPECT_EQ(link->cancel(), 0);
    uint8_t buf[4] = {};
    EXPECT_EQ(link->readDataToBuffer(buf, 4).status, ECANCELED);
    EXPECT_EQ(link->writeDataOfBuffer(buf, 4).status, ECANCELED);
    link->closePrinter();
    ASSERT_TRUE(link->openPrinter("usb://M/D"));
    EXPECT_EQ(link->writeDataOfBuffer(buf, 4).status, 0) << "closing re-arms the link";
}

TEST_F(UsbTransferTest, WriteFailureIsReported) {
    dev->writeStatus = Status::Pipe;
    uint8_t buf[4] = {};
    _IOResult r = link->writeDataOfBuffer(buf, 4);
    EXPECT_EQ(r.status, EPIPE);
    EXPECT_EQ(r.count, 0);
}

TEST_F(UsbTransferTest, TraceNeverShowsPasswords) {
    auto login = DeviceCommandHeader{DeviceCommandLogin, 4, 0}.encode();
    std::vector<uint8_t> command(login.begin(), login.end());
    // The password in ASCII, 39 38 37 36 in the dump. With the 16-byte header this makes the 20
    // bytes written.
    command.insert(command.end(), {'9', '8', '7', '6'});
    ASSERT_EQ(link->writeDataOfBuffer(command.data(), 20).status, 0);
    ASSERT_EQ(trace.texts.size(), 1u);
    const std::string& t = trace.texts[0];
    EXPECT_NE(t.find(", write data to printer, 20 bytes:\r\n\r\n"), std::string::npos);
    EXPECT_EQ(t.find(" 39 38 37 36"), std::string::npos) << t;
    // The header must appear unmasked, which shows that only the payload is hidden.
    EXPECT_NE(t.find(velmora::ab::Log::hexDump(command.data(), 16)), std::string::npos);

    // A server list carries login passwords in its slots, going out and coming back. Going
    // out, the password field of each slot is masked and the rest stays readable.
    auto servers = DeviceCommandHeader{DeviceCommandWriteServers, uint32_t(kServerTableSize), 1}.encode();
    std::vector<uint8_t> list(servers.begin(), servers.end());
    list.resize(16 + kServerTableSize, 0xFF);
    const char secret[] = "secret";
    // The position is 16 for the header, 368 for the first slot and 208 within the second slot, so
    // byte 592. Only the six letters are copied, without a terminating zero.
    std::memcpy(&list[16 + 368 + 208], secret, 6);  // the second slot's password field
    std::memcpy(&list[16 + 368 + 12], "Named", 5);  // its name
    ASSERT_EQ(link->writeDataOfBuffer(list.data(), uint32_t(list.size())).status, 0);
    EXPECT_EQ(trace.texts.back().find(" 73 65 63"), std::string::npos);
    EXPECT_NE(trace.texts.back().find(" **"), std::string::npos);
    // The name starts at byte 396, column 12 of a 16-byte dump row. "Name" fills that row and the
    // "d" falls on the next, so only four bytes are searched for.
    EXPECT_NE(trace.texts.back().find(" 4e 61 6d 65"), std::string::npos);

    auto read = DeviceCommandHeader{DeviceCommandReadServers, 0, 1}.encode();
    ASSERT_EQ(link->writeDataOfBuffer(read.data(), 16).status, 0);
    DeviceReplyHeader reply;
    reply.command = DeviceCommandReadServers;
    reply.length = 6;
    auto rh = reply.encode();
    std::vector<uint8_t> in(rh.begin(), rh.end());
    in.insert(in.end(), {'s', 'e', 'c', 'r', 'e', 't'});
    dev->pendingIn.push_back(in);
    uint8_t buf[12];
    // Header and data arrive as one 18-byte transfer. This read takes the 12 header bytes and the
    // next one the six of the secret, so masking must still work when the data comes out of the
    // link's leftovers.
    ASSERT_EQ(link->readDataToBuffer(buf, 12).status, 0);
    EXPECT_NE(trace.texts.back().find(velmora::ab::Log::hexDump(rh.data(), 12)), std::string::npos) << "reply headers stay visible";
    ASSERT_EQ(link->readDataToBuffer(buf, 6).status, 0);
    EXPECT_NE(trace.texts.back().find("6 bytes"), std::string::npos);
    EXPECT_EQ(trace.texts.back().find(" 73 65 63"), std::string::npos);
}

TEST_F(UsbTransferTest, TraceIsHeaderLineDumpAndBreak) {
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(0xA0 + i);
    ASSERT_EQ(link->writeDataOfBuffer(bytes.data(), 20).status, 0);
    ASSERT_EQ(trace.texts.size(), 1u);
    const std::string& t = trace.texts[0];
    const std::string tail = ", write data to printer, 20 bytes:\r\n\r\n"
                             "   a0 a1 a2 a3 a4 a5 a6 a7   a8 a9 aa ab ac ad ae af\n"
                             "   b0 b1 b2 b3\n\r\n";
    // The sizes are unsigned, so a text shorter than the tail would make the subtraction below
    // wrap around; the assertion stops the test first.
    ASSERT_GT(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
    // The clock value differs on every run, so only the length of the stamp is checked: 19
    // characters. The literal is just a sample of the layout.
    EXPECT_EQ(t.size() - tail.size(), std::string("2026-12-21 07:30:00").size()) << "date and time first";
}

TEST(UsbSession, WholeBookOverFakeBusAgainstSimulatedDevice) {
    auto bus = std::make_shared<FakeBackend>();
    velmora::devsim::BookConfig config;
    config.password = "4321";
    auto book = std::make_shared<velmora::devsim::BookDevice>(config);
    book->setList(kCatalogGroups, velmora::devsim::generateBook({})[kCatalogGroups]);
    book->setPieceSize(100);
    FakeDevice d = printer(1, "MFG:Maker;MDL:Model;", "SN1");
    // The simulated device answers each command as one bulk IN transfer.
    d.onWrite = [book, inbox = std::vector<uint8_t>()](FakeDevice& self, const std::vector<uint8_t>& out) mutable {
        // The inbox belongs to the mutable lambda and lives on between writes, so a command that
        // arrives in several writes is gathered before the device answers it.
        inbox.insert(inbox.end(), out.begin(), out.end());
        std::vector<uint8_t> reply;
        book->feed(inbox, reply);
        if (!reply.empty())
            self.pendingIn.push_back(reply);
    };
    bus->add(d);
    // The default trace goes to the debug log; point it at a file of this test's own.
    auto log = std::filesystem::temp_directory_path() / ("ablink-trace-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log);
    velmora::ab::Log::setLogPathForTesting(log);
    // The link is built without options, so it uses the default trace and not a recording one as
    // in the fixture above. The lambda shares ownership of the bus.
    Printer p(LinkFactories{[bus] { return std::make_unique<UsbPrinter>(bus); }, {}});
    ASSERT_TRUE(p.openPrinter("usb://Maker/Model?serial=SN1"));
    // Starts as true, the opposite of what is expected, so the check below proves that the call
    // really stored an answer.
    bool notNeeded = true;
    ASSERT_TRUE(p.isPasswordNotNeeded(&notNeeded));
    EXPECT_FALSE(notNeeded);
    ASSERT_EQ(p.login("4321"), 0);
    RecordingCodec codec;
    ASSERT_TRUE(p.readAddressBookFromPrinter(kCatalogGroups, &codec));
    // However the device cuts up the list, the codec must be given it whole and in a single call.
    ASSERT_EQ(codec.decoded.size(), 1u);
    EXPECT_EQ(codec.decoded[0].second, book->list(kCatalogGroups));
    p.closePrinter();

    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log path is reset before the file is removed. The checks below work on the text already
    // in memory.
    velmora::ab::Log::setLogPathForTesting({});
    std::filesystem::remove(log);
    // The 20 bytes are the login command, a 16-byte header and four password bytes. Finding this
    // line proves that the trace reached the file; without it, the missing password (34 33 32 31
    // is "4321") would prove nothing.
    EXPECT_NE(text.find("write data to printer, 20 bytes"), std::string::npos);
    EXPECT_EQ(text.find(" 34 33 32 31"), std::string::npos) << "the password reached the log";
}

} // namespace
