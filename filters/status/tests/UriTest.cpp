// Host extraction from device URIs and the USB URI's key=value form.
#include "printstatus/DeviceStatus.h"
#include "printstatus/StatusQuery.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace velmora::printstatus;

namespace {

// One URI and the host it must give; a null host marks a URI that has to be refused.
struct HostCase {
    const char* name;
    const char* uri;
    const char* host; // null: refused
};

class UriHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(UriHost, ExtractsOrRefuses) {
    const HostCase& c = GetParam();
    char host[64];
    // Filled with 'x' and no terminator, so the string checks pass only if the function itself
    // ends the text, on refusal too.
    std::memset(host, 'x', sizeof host);
    const int rc = GetIPFromURI(c.uri, host, sizeof host);
    if (c.host) {
        EXPECT_EQ(rc, 0);
        EXPECT_STREQ(host, c.host);
    } else {
        EXPECT_NE(rc, 0);
        EXPECT_STREQ(host, "") << "a refused URI must leave an empty buffer";
    }
}

// User info, port, path and query are dropped, and the brackets of an IPv6 literal go too, while
// its zone escape %25 becomes a plain %. Without brackets an IPv6 address is refused. Port 65536
// is one above the largest valid port, yet an empty port is accepted. Escapes are judged by what
// they decode to: %0A and %2F would put a line feed or a slash into the host.
INSTANTIATE_TEST_SUITE_P(Uris, UriHost,
    ::testing::Values(
        HostCase{"SocketWithPortAndQuery", "socket://127.0.4.1:9100/?snmp=false", "127.0.4.1"},
        HostCase{"LpdQueue", "lpd://printer.local/queue", "printer.local"},
        HostCase{"IppUserInfo", "ipp://user:pw@printer:631/ipp/print", "printer"},
        HostCase{"Ipv6Literal", "socket://[fd00::5]:9100", "fd00::5"},
        HostCase{"Ipv6WithZone", "socket://[fe80::1%25eth0]:9100/", "fe80::1%eth0"},
        HostCase{"NoPortNoPath", "socket://10.1.2.3", "10.1.2.3"},
        HostCase{"EmptyPort", "socket://host:/", "host"},
        HostCase{"NoScheme", "127.0.4.1:9100", nullptr},
        HostCase{"OneSlash", "socket:/host", nullptr},
        HostCase{"EmptyHost", "socket:///queue", nullptr},
        HostCase{"PortOnly", "socket://:9100", nullptr},
        HostCase{"PortTooLarge", "socket://host:65536", nullptr},
        HostCase{"PortNotNumeric", "socket://host:ab", nullptr},
        HostCase{"UnclosedBracket", "socket://[::1:9100", nullptr},
        HostCase{"BareIpv6", "socket://fe80::1/", nullptr},
        HostCase{"Space", "socket://ho st/", nullptr},
        HostCase{"NonAscii", "socket://h\xC3\xA9te/", nullptr},
        HostCase{"EscapedLineFeed", "socket://a%0Ab/", nullptr},
        HostCase{"BrokenEscape", "socket://ab%2/", nullptr},
        HostCase{"EscapedSlash", "socket://a%2Fb/", nullptr},
        HostCase{"Empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The terminator counts: ten characters need eleven bytes and are refused in a buffer of ten,
// while nine fit exactly. A refused host is not cut short; the buffer is left empty.
TEST(UriHost, HostThatDoesNotFitIsRefused) {
    char host[10];
    EXPECT_NE(GetIPFromURI("socket://0123456789/", host, sizeof host), 0);
    EXPECT_STREQ(host, "");
    EXPECT_EQ(GetIPFromURI("socket://012345678/", host, sizeof host), 0);
    EXPECT_STREQ(host, "012345678");
    EXPECT_NE(GetIPFromURI(nullptr, host, sizeof host), 0);
}

// For an invalid URI the expected value is left empty and never compared.
struct UsbCase {
    const char* name;
    const char* uri;
    bool valid;
    UsbUri expected;
};

class UsbUris : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbUris, ParsesKeyValuePairs) {
    const UsbCase& c = GetParam();
    auto parsed = parseUsbUri(c.uri);
    ASSERT_EQ(parsed.has_value(), c.valid);
    // A refused URI ends here, since there is no value to look into.
    if (!parsed)
        return;
    EXPECT_EQ(parsed->make, c.expected.make);
    EXPECT_EQ(parsed->model, c.expected.model);
    EXPECT_EQ(parsed->serial, c.expected.serial);
    EXPECT_EQ(parsed->interfaceNumber, c.expected.interfaceNumber);
}

// The keys may come in either order. An escaped & belongs to the value: "S%26T" gives "S&T" and
// does not start a new key. A missing interface stays unset, which differs from an explicit 0. An
// escaped NUL, a non-numeric interface or one of five digits makes the whole URI invalid, whereas
// an unknown key is skipped.
INSTANTIATE_TEST_SUITE_P(Uris, UsbUris,
    ::testing::Values(
        UsbCase{"Full", "usb://Velmora/Corvano%20K305?serial=A1B2&interface=1", true,
                {"Velmora", "Corvano K305", "A1B2", 1}},
        UsbCase{"KeysInOtherOrder", "usb://V/M?interface=0&serial=S%26T", true, {"V", "M", "S&T", 0}},
        UsbCase{"NoQuery", "usb://V/M", true, {"V", "M", "", std::nullopt}},
        UsbCase{"UnknownKeyIgnored", "usb://V/M?foo=bar&serial=X", true, {"V", "M", "X", std::nullopt}},
        UsbCase{"UpperCaseScheme", "USB://V/M?serial=X", true, {"V", "M", "X", std::nullopt}},
        UsbCase{"EscapedNul", "usb://V/M?serial=a%00b", false, {}},
        UsbCase{"InterfaceNotNumber", "usb://V/M?interface=x", false, {}},
        UsbCase{"InterfaceTooLong", "usb://V/M?interface=12345", false, {}},
        UsbCase{"OtherScheme", "socket://V/M", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
