// Tests of device URI splitting: network URIs, usb URIs as the print system writes them, and
// the port description shown beside the device's name.
#include "ablink/DeviceUri.h"
#include "ablink/Printer.h"
#include "ablink/UsbPrinter.h"

#include <gtest/gtest.h>

using namespace velmora::ab;

namespace {

// Feeds literal URI strings to the device URI parsers and to the port description, with no device
// or connection involved. Two tables, one for general URIs and one for usb URIs, hold a row for
// each case; a parameterised fixture runs one test body per row, which parses the URI and compares
// the result with the row's fields. Failed parses are told apart by the valid flag, not by an
// exception.
struct UriCase {
    const char* name;
    const char* uri;
    const char* scheme;
    const char* host;
    std::optional<unsigned> port;
    const char* path;
    const char* query;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// UriCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const UriCase& c, std::ostream* os) { *os << c.name; }

class DeviceUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(DeviceUriTest, Splits) {
    const auto& c = GetParam();
    DeviceUri u = parseDeviceUri(c.uri);
    EXPECT_TRUE(u.valid);
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.query, c.query);
}

// Paths are expected without their leading slash, and IPv6 hosts without brackets. The zone's
// "%25" decodes to "%". An escape that is malformed, cut short or stands for NUL comes back
// unchanged, so "host%00.evil" cannot turn into a string that C functions read as "host". Port
// 70000 exceeds 65535: the URI stays valid but has no port.
INSTANTIATE_TEST_SUITE_P(
    Uris, DeviceUriTest,
    testing::Values(UriCase{"SocketIPv4", "socket://192.168.0.10", "socket", "192.168.0.10", {}, "", ""},
                    UriCase{"SocketWithPortAndQuery", "socket://127.0.6.1:9101/?snmp=false", "socket", "127.0.6.1",
                            9101u, "", "snmp=false"},
                    UriCase{"IPv6LiteralLosesBrackets", "socket://[fe80::1]", "socket", "fe80::1", {}, "", ""},
                    UriCase{"IPv6ZoneDecoded", "socket://[fe80::1%25eth0]:9100", "socket", "fe80::1%eth0", 9100u, "",
                            ""},
                    UriCase{"IppPathKept", "ipp://printer.local:631/ipp/print", "ipp", "printer.local", 631u,
                            "ipp/print", ""},
                    UriCase{"DnssdNameDecoded", "dnssd://Office%20Printer._pdl-datastream._tcp.local./", "dnssd",
                            "Office Printer._pdl-datastream._tcp.local.", {}, "", ""},
                    UriCase{"UserInfoDropped", "lpd://user@host/queue", "lpd", "host", {}, "queue", ""},
                    UriCase{"PortOutOfRangeIgnored", "socket://h:70000", "socket", "h", {}, "", ""},
                    UriCase{"MalformedEscapeKept", "socket://a%zzb", "socket", "a%zzb", {}, "", ""},
                    UriCase{"NulEscapeKept", "socket://host%00.evil", "socket", "host%00.evil", {}, "", ""},
                    UriCase{"TrailingPercentKept", "socket://h%4", "socket", "h%4", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both a missing "://" and a missing scheme in front of it make the URI invalid, so a bare address
// is not taken as a host.
TEST(DeviceUri, WithoutSchemeIsInvalid) {
    EXPECT_FALSE(parseDeviceUri("192.168.0.1").valid);
    EXPECT_FALSE(parseDeviceUri("://x").valid);
}

struct UsbUriCase {
    const char* name;
    const char* uri;
    bool valid;
    const char* manufacturer;
    const char* model;
    const char* serial;
    std::optional<uint8_t> interface;
};

void PrintTo(const UsbUriCase& c, std::ostream* os) { *os << c.name; }

class UsbUriTest : public testing::TestWithParam<UsbUriCase> {};

TEST_P(UsbUriTest, Parses) {
    const auto& c = GetParam();
    UsbDeviceUri u = parseUsbDeviceUri(c.uri);
    // Stops the test on a mismatch, as the fields mean nothing then. Rows expected to be invalid
    // end here, so their other values have no effect.
    ASSERT_EQ(u.valid, c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(u.manufacturer, c.manufacturer);
    EXPECT_EQ(u.model, c.model);
    EXPECT_EQ(u.serialNumber, c.serial);
    EXPECT_EQ(u.interface, c.interface);
}

// Serial and interface are found in either order. A query without a key is the serial as a whole,
// while 300 does not fit a uint8_t, so that interface is dropped and the URI stays valid.
INSTANTIATE_TEST_SUITE_P(
    Uris, UsbUriTest,
    testing::Values(
        UsbUriCase{"NoQuery", "usb://Maker/Model", true, "Maker", "Model", "", {}},
        UsbUriCase{"EscapesDecoded", "usb://Maker%20Co/Model%20Name?serial=ABC123", true, "Maker Co", "Model Name",
                   "ABC123", {}},
        UsbUriCase{"SerialAndInterface", "usb://M/D?serial=S%2F1&interface=1", true, "M", "D", "S/1", uint8_t(1)},
        // Regression: the whole query was taken as the serial, so "&interface=1" never matched.
        UsbUriCase{"InterfaceBeforeSerial", "usb://M/D?interface=0&serial=XYZ", true, "M", "D", "XYZ", uint8_t(0)},
        UsbUriCase{"InterfaceOnlyIsNoSerial", "usb://M/D?interface=2", true, "M", "D", "", uint8_t(2)},
        UsbUriCase{"BareQueryIsSerial", "usb://M/D?ABC", true, "M", "D", "ABC", {}},
        UsbUriCase{"SchemeCaseIgnored", "USB://M/D", true, "M", "D", "", {}},
        UsbUriCase{"BadInterfaceIgnored", "usb://M/D?interface=300", true, "M", "D", "", {}},
        UsbUriCase{"NoModel", "usb://M", false, "", "", "", {}},
        UsbUriCase{"OtherScheme", "socket://M/D", false, "", "", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The usb scheme counts in any letter case; the network URIs give the host without port, path or
// brackets.
TEST(PortDesc, UsbOrHost) {
    EXPECT_EQ(Printer::getPrinterPortDesc("usb://Maker/Model"), "USB");
    EXPECT_EQ(Printer::getPrinterPortDesc("UsB://Maker/Model"), "USB");
    EXPECT_EQ(Printer::getPrinterPortDesc("socket://192.168.0.10:9100"), "192.168.0.10");
    EXPECT_EQ(Printer::getPrinterPortDesc("ipp://[fe80::1]/ipp"), "fe80::1");
}

} // namespace
