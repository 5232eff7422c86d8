// The USB toner-status tool on a scripted bus: which printer a URI names, what it prints, how
// it fails, and that it never claims the interface.
#include "ferrolume/Ferrolume.h"
#include "usb/FakeBackend.h"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::ferrolume::Result;

namespace {

// Runs readDeviceId and run against a fake bus, whose devices answer with scripted IDs, strings
// and statuses and record what was asked of them. The table-driven test checks which printer a URI
// picks; the others check the requests sent, the failures, and the text and exit status of the
// program. This ID holds no serial number, so tests that need one append it or use the descriptor.
const std::string kId = "MFG:Velmora;CMD:HBPL;MDL:Corvano K305fw;CLS:PRINTER;STS:AAAA;";

usb::FakeDevice printer(uint8_t address, std::string id, std::string serial = {}) {
    usb::FakeDevice d;
    d.info.bus = 1;
    d.info.address = address;
    d.info.ports = {address};
    d.info.interfaces = {usb::printerInterface(
        0, {usb::bulkEndpoint(usb::Direction::Out, 1), usb::bulkEndpoint(usb::Direction::In, 2)})};
    d.deviceIds[0] = std::move(id);
    // The index in the descriptor and the key in the string table must agree, or the serial cannot
    // be read back.
    if (!serial.empty()) {
        d.info.serialIndex = 3;
        d.strings[3] = serial;
    }
    return d;
}

} // namespace

struct MatchCase {
    const char* name;
    std::string uri;
    Result result;
    std::string deviceId;  // with Ok
};
// GoogleTest finds this by the type's namespace and shows the case name in its reports, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class Matching : public ::testing::TestWithParam<MatchCase> {};

// Two printers of the model, told apart by serial number (one in its ID, one in its
// descriptor), and a scanner-only device that must not be asked.
TEST_P(Matching, FindsThePrinterTheUriNames) {
    const MatchCase& c = GetParam();
    usb::FakeBackend bus;
    usb::FakeDevice other;
    other.info.address = 1;
    other.info.interfaces = {usb::printerInterface(0, {usb::bulkEndpoint(usb::Direction::In, 1)}, 0xFF, 0xFF)};
    // Added first, so the search meets it before either printer. The pointer is kept to look at
    // its recorded requests afterwards.
    auto scanner = bus.add(other);
    bus.add(printer(2, kId + "SN:A1;"));
    // Has no SN: in its ID, so B2 can be found only through the string descriptor. Its STS value
    // differs from the first printer's, which shows whose ID came back.
    bus.add(printer(3, "MFG:Velmora;MDL:Corvano K305fw;STS:BBBB;", "B2"));
    auto outcome = ferrolume::readDeviceId(c.uri, bus, 100);
    EXPECT_EQ(outcome.result, c.result) << outcome.detail;
    if (c.result == Result::Ok) {
        EXPECT_EQ(outcome.deviceId, c.deviceId);
    }
    EXPECT_TRUE(scanner->controls.empty());
}

// With serial=C3 both printers match by model, but neither the IDs nor the descriptor give C3, so
// the result is NoPrinter. With interface=1 both are skipped, as they have only interface 0. The
// lower-case URI matches both and takes the one added first. The last argument turns the case
// names into test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    All, Matching,
    ::testing::Values(
        MatchCase{"SerialInTheId", "usb://Velmora/Corvano%20K305fw?serial=A1", Result::Ok, kId + "SN:A1;"},
        MatchCase{"SerialInTheDescriptor", "usb://Velmora/Corvano%20K305fw?serial=B2&interface=0", Result::Ok,
                  "MFG:Velmora;MDL:Corvano K305fw;STS:BBBB;"},
        MatchCase{"NoSerialTakesTheFirst", "usb://velmora/corvano%20k305fw", Result::Ok, kId + "SN:A1;"},
        MatchCase{"UnknownSerial", "usb://Velmora/Corvano%20K305fw?serial=C3", Result::NoPrinter, ""},
        MatchCase{"OtherModel", "usb://Velmora/Corvano%20K300fw", Result::NoPrinter, ""},
        MatchCase{"OtherInterface", "usb://Velmora/Corvano%20K305fw?interface=1", Result::NoPrinter, ""},
        MatchCase{"NetworkUri", "socket://127.0.0.1:9100", Result::NotUsb, ""},
        MatchCase{"NoModel", "usb://Velmora", Result::NotUsb, ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Ferrolume, NeverClaimsTheInterfaceAndAsksWithTheTimeOut) {
    usb::FakeBackend bus;
    auto device = bus.add(printer(2, kId));
    ASSERT_EQ(ferrolume::readDeviceId("usb://Velmora/Corvano%20K305fw", bus).result, Result::Ok);
    EXPECT_TRUE(device->claimed.empty());
    EXPECT_TRUE(device->altSettingsSelected.empty());
    // The URI names no serial, so the device ID request is the only one; a descriptor read would
    // make it two.
    ASSERT_EQ(device->controls.size(), 1u);
    // 0xA1 stands for device to host, class request, addressed to an interface.
    EXPECT_EQ(device->controls[0].bmRequestType, 0xA1);
    // The handle must be released by the time readDeviceId returns.
    EXPECT_EQ(device->opens, device->closes);
}

// While a print job holds the interface, or the device is gone, the tool ends with a reason.
TEST(Ferrolume, FailuresEndWithAReasonAndStatus2) {
    struct Case {
        const char* name;
        // Where opening fails, the ID request is never reached, so its status stays Ok in those
        // rows.
        usb::Status open, deviceId;
        Result result;
    } cases[] = {
        {"Busy", usb::Status::Ok, usb::Status::Busy, Result::Unanswered},
        {"Timeout", usb::Status::Ok, usb::Status::Timeout, Result::Unanswered},
        {"NoPermission", usb::Status::Access, usb::Status::Ok, Result::NoAccess},
        {"Gone", usb::Status::NoDevice, usb::Status::Ok, Result::Unanswered},
    };
    for (const Case& c : cases) {
        auto bus = std::make_shared<usb::FakeBackend>();
        auto d = printer(2, kId);
        d.openStatus = c.open;
        d.deviceIdStatus = c.deviceId;
        bus->add(d);
        ferrolume::Tool tool;
        tool.deviceUriOf = [](const std::string&) { return std::optional<std::string>("usb://Velmora/Corvano%20K305fw"); };
        tool.backend = bus;
        std::string out, err;
        EXPECT_EQ(ferrolume::run({"ferrolume", "K305"}, tool, out, err), 2) << c.name;
        // run gives 2 for both NoAccess and Unanswered, so a second, direct call tells them apart.
        EXPECT_EQ(ferrolume::readDeviceId("usb://Velmora/Corvano%20K305fw", *bus).result, c.result) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_NE(err.find("ferrolume: K305: "), std::string::npos) << c.name << err;
    }
}

TEST(Ferrolume, PrintsTheIdAsOneLine) {
    auto bus = std::make_shared<usb::FakeBackend>();
    // A line end inside the ID would make the first line a cut ID.
    bus->add(printer(2, "MFG:Velmora;MDL:Corvano K305fw;\r\nSTS:AAAA;"));
    ferrolume::Tool tool;
    // Records the lookups, to show which names run passes on.
    std::vector<std::string> asked;
    tool.deviceUriOf = [&](const std::string& q) -> std::optional<std::string> {
        asked.push_back(q);
        if (q != "K305")
            return std::nullopt;
        // An empty serial counts as none given, so this printer matches although it has no serial.
        return "usb://Velmora/Corvano%20K305fw?serial=";
    };
    tool.backend = bus;
    std::string out, err;
    EXPECT_EQ(ferrolume::run({"ferrolume", "K305", "ignored"}, tool, out, err), 0) << err;
    // The CR and the LF each became a space, hence two before STS. The only line end is the one
    // that run adds.
    EXPECT_EQ(out, "MFG:Velmora;MDL:Corvano K305fw;  STS:AAAA;\n");
    // run appends to its output strings, so the earlier ID has to go before the check that
    // failures print nothing.
    out.clear();
    EXPECT_EQ(ferrolume::run({"ferrolume", "missing"}, tool, out, err), 1);
    EXPECT_EQ(ferrolume::run({"ferrolume"}, tool, out, err), 1);
    EXPECT_TRUE(out.empty());
    // The call without a queue name ended at the usage message, before any lookup.
    EXPECT_EQ(asked, (std::vector<std::string>{"K305", "missing"}));
}
