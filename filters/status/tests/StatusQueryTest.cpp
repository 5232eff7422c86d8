// The choice of way by DEVICE_URI and SOFTWARE, the CUPS side channel on fd 4, and the whole
// query against a real agent.
#include "printstatus/StatusQuery.h"
#include "StatusText.h"

#include "testsnmpd/Snmpd.h"

#include <cstring>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace velmora::printstatus;

namespace {

// What the ways were asked, and what each answers.
struct Ways {
    bool sideChannelAnswers = false;
    bool usbAnswers = false;
    bool networkAnswers = false;
    std::string asked;
};

// Builds a query whose three ways are fakes. Each one answers with its own toner value, 11 for the
// side channel, 22 for USB and 33 for the network, so the result shows which way supplied it. The
// fakes hold a reference to ways, which must outlive the query.
StatusQuery scriptedQuery(Ways& ways, std::optional<std::string> uri, std::optional<std::string> software) {
    StatusQuery query;
    query.deviceUri = std::move(uri);
    query.software = std::move(software);
    query.community = "garnet";
    query.sideChannel = [&ways](std::string& id) {
        ways.asked += "side;";
        if (ways.sideChannelAnswers)
            id = test::deviceIdWithStatus(11);
        return ways.sideChannelAnswers;
    };
    query.usbDeviceId = [&ways](std::string& id, const UsbUri*) {
        ways.asked += "usb;";
        if (ways.usbAnswers)
            id = test::deviceIdWithStatus(22);
        return ways.usbAnswers;
    };
    query.networkRead = [&ways](const char* host, const char*, uint8_t* status) {
        ways.asked += std::string("net:") + host + ";";
        // A network read without a status returns 0 and leaves the caller's block as it was.
        if (!ways.networkAnswers)
            return 0;
        DeviceStatusBlock block{};
        block[0] = 33;
        // The way gets a bare pointer, so the caller must provide room for a whole status block.
        std::memcpy(status, block.data(), block.size());
        return 1;
    };
    return query;
}

// The inputs of one choice, which ways would answer if asked, and what must come out. A way that
// would answer but is missing from asked shows that it was passed over, not that it failed.
struct ChoiceCase {
    const char* name;
    std::optional<std::string> uri;
    std::optional<std::string> software;
    bool sideAnswers, usbAnswers, netAnswers;
    std::string asked;
    int toner; // -1: no status
};

class WayChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(WayChoice, AsksTheRightWaysInOrder) {
    const ChoiceCase& c = GetParam();
    Ways ways{c.sideAnswers, c.usbAnswers, c.netAnswers, ""};
    DeviceStatusBlock status;
    // A marker: when no way gives a status, the caller's block must still hold 0xEE.
    status.fill(0xEE);
    const bool got = ReadDeviceStatus(scriptedQuery(ways, c.uri, c.software), status);
    EXPECT_EQ(ways.asked, c.asked);
    EXPECT_EQ(got, c.toner >= 0);
    EXPECT_EQ(status[0], c.toner >= 0 ? c.toner : 0xEE);
}

// The network way is expected for this URI even though its query says snmp=false.
const std::string kSocket = "socket://127.0.4.30:9100/?snmp=false";
const std::string kUsb = "usb://Velmora/Corvano%20K305?serial=A1";

// The side channel is used from CUPS 1.3 on; 1.2.12, 1.1 and a missing SOFTWARE rule it out. For a
// USB URI it then replaces the class driver, with no fallback when it fails. A URI with a host
// asks the network first and the side channel only after silence. The dnssd and mdns URIs have
// just the side channel. An unparsable URI asks nothing, even where the side channel would be
// allowed.
INSTANTIATE_TEST_SUITE_P(Choices, WayChoice,
    ::testing::Values(
        ChoiceCase{"NoDeviceUri", std::nullopt, "CUPS/2.4.2", true, true, true, "", -1},
        ChoiceCase{"UsbWithSideChannel", kUsb, "CUPS/2.4.2", true, true, true, "side;", 11},
        ChoiceCase{"UsbSideChannelFailsNoClassDriver", kUsb, "CUPS/2.4.2", false, true, true, "side;", -1},
        ChoiceCase{"UsbCups12UsesClassDriver", kUsb, "CUPS/1.2.12", true, true, true, "usb;", 22},
        ChoiceCase{"UsbCups11UsesClassDriver", kUsb, "CUPS/1.1", true, true, true, "usb;", 22},
        ChoiceCase{"UsbNoSoftwareUsesClassDriver", kUsb, std::nullopt, true, true, true, "usb;", 22},
        ChoiceCase{"UsbCups13AllowsSideChannel", kUsb, "CUPS/1.3.0", true, true, true, "side;", 11},
        ChoiceCase{"HalLikeUsb", "hal:///org/device", "CUPS/2.4", true, true, true, "side;", 11},
        ChoiceCase{"UsbInsideAnotherUri", "beh://1/usb://V/M", std::nullopt, true, true, true, "usb;", 22},
        ChoiceCase{"DnssdWithoutSideChannel", "dnssd://Printer._pdl-datastream._tcp.local/", "CUPS/1.2",
                   true, true, true, "", -1},
        ChoiceCase{"MdnsWithSideChannel", "mdns://Printer._printer._tcp.local./", "CUPS/2.4", true,
                   true, true, "side;", 11},
        ChoiceCase{"SocketNetworkAnswers", kSocket, "CUPS/2.4", true, true, true, "net:127.0.4.30;", 33},
        ChoiceCase{"SocketNetworkSilentThenSideChannel", kSocket, "CUPS/2.4", true, true, false,
                   "net:127.0.4.30;side;", 11},
        ChoiceCase{"SocketNetworkSilentNoSideChannel", kSocket, std::nullopt, true, true, false,
                   "net:127.0.4.30;", -1},
        ChoiceCase{"UnparsableUriAsksNothing", "socket://", "CUPS/2.4", true, true, true, "", -1},
        ChoiceCase{"LpdHostIsAsked", "lpd://[fd00::9]/queue", std::nullopt, true, true, true, "net:fd00::9;", 33}),
    [](const auto& info) { return std::string(info.param.name); });

// SOFTWARE is left unset, which sends a USB URI to the class driver way. The serial arrives
// decoded: in "S%2042" the escape is %20, a space, and 42 is plain text.
TEST(WayChoice, UsbWayIsToldTheUriSerial) {
    StatusQuery query;
    query.deviceUri = "usb://V/M?serial=S%2042";
    std::string seen;
    // The pointer may be null when there is no URI to match, so it is checked before use.
    query.usbDeviceId = [&seen](std::string&, const UsbUri* wanted) {
        seen = wanted ? wanted->serial : "(none)";
        return false;
    };
    DeviceStatusBlock status{};
    EXPECT_FALSE(ReadDeviceStatus(query, status));
    EXPECT_EQ(seen, "S 42");
}

// Puts one end of a socket pair on fd 4 for the test's duration, as a backend would.
class SideChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps whatever the test process had on fd 4, because dup2 below would silently close it.
        // The result is -1 if fd 4 was not open, and TearDown relies on that.
        m_saved = fcntl(CUPS_SC_FD, F_DUPFD_CLOEXEC, 10);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Either end may have landed on fd 4 itself: lift both out of the way first.
        const int filterEnd = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
        m_backend = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[0]);
        close(fds[1]);
        // Done only after the original pair is closed; otherwise closing an end that had landed on
        // fd 4 would take the new side channel away again.
        ASSERT_EQ(dup2(filterEnd, CUPS_SC_FD), CUPS_SC_FD);
        close(filterEnd);
    }
    void TearDown() override {
        // The responder reads and writes m_backend, so it has to finish before that descriptor is
        // closed.
        if (m_responder.joinable())
            m_responder.join();
        close(m_backend);
        // Puts the earlier fd 4 back, or leaves it closed if it was closed before the test.
        if (m_saved >= 0) {
            dup2(m_saved, CUPS_SC_FD);
            close(m_saved);
        } else {
            close(CUPS_SC_FD);
        }
    }
    // The backend's side: read one request, answer with status and data (or not at all).
    void answer(std::optional<cups_sc_status_t> status, std::string data) {
        // Serves exactly one request. A second call needs the first thread joined, since assigning
        // over a running thread ends the process. The thread blocks until a request comes, so each
        // call must be matched by one query.
        m_responder = std::thread([this, status, data] {
            unsigned char request[4];
            // A request without data is just its four-byte header: command, status and a two-byte
            // length.
            if (read(m_backend, request, sizeof request) != 4)
                return;
            m_command = request[0];
            if (!status)
                return;
            // The reply repeats the command, then gives the status, the data length with its high
            // byte first, and the data. A length of 300 is sent as 01 2C.
            std::string reply;
            reply += static_cast<char>(request[0]);
            reply += static_cast<char>(*status);
            reply += static_cast<char>(data.size() >> 8);
            reply += static_cast<char>(data.size() & 0xFF);
            reply += data;
            (void)!write(m_backend, reply.data(), reply.size());
        });
    }
    int m_saved = -1;
    int m_backend = -1;
    // Written by the responder thread without a lock, so read it only after joining.
    int m_command = -1;
    std::thread m_responder;
};

TEST_F(SideChannel, GetsTheDeviceId) {
    const std::string id = test::deviceIdWithStatus(77);
    answer(CUPS_SC_STATUS_OK, id);
    std::string got;
    ASSERT_TRUE(readDeviceIdFromSideChannel(got, 1.0));
    // Joined here and not left to TearDown, because the next line reads what the thread stored.
    m_responder.join();
    EXPECT_EQ(m_command, CUPS_SC_CMD_GET_DEVICE_ID);
    EXPECT_EQ(got, id);
}

// Three ways to get nothing: a refusal, a success with no data, and no reply at all. In each the
// caller's string must stay as it was, so one string is carried through all three.
TEST_F(SideChannel, RefusalEmptyAnswerAndSilenceGiveNothing) {
    std::string got = "untouched";
    answer(CUPS_SC_STATUS_NOT_IMPLEMENTED, "");
    EXPECT_FALSE(readDeviceIdFromSideChannel(got, 1.0));
    m_responder.join();
    answer(CUPS_SC_STATUS_OK, "");
    EXPECT_FALSE(readDeviceIdFromSideChannel(got, 1.0));
    m_responder.join();
    answer(std::nullopt, "");
    // The last wait is 0.3 seconds, so ending within two seconds shows that the time-out is
    // obeyed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(readDeviceIdFromSideChannel(got, 0.3));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(got, "untouched");
}

// No fake is installed, so the query takes its own path through the real descriptor 4. SOFTWARE
// must name a version that has the side channel, or the USB way would be chosen.
TEST_F(SideChannel, WholeQueryOverUsbUri) {
    answer(CUPS_SC_STATUS_OK, test::deviceIdWithStatus(0x64));
    StatusQuery query;
    query.deviceUri = "usb://Velmora/Corvano?serial=1";
    query.software = "CUPS/2.4.2";
    DeviceStatusBlock status{};
    ASSERT_TRUE(ReadDeviceStatus(query, status));
    EXPECT_EQ(blackTonerLevel(status), 100);
}

TEST_F(SideChannel, SilentNetworkDeviceFallsBackToTheSideChannel) {
    // Nothing listens on 127.0.4.33:161: the one GetRequest goes unanswered, then the backend
    // is asked.
    answer(CUPS_SC_STATUS_OK, test::deviceIdWithStatus(12));
    StatusQuery query;
    query.deviceUri = "socket://127.0.4.33:9100/?snmp=false";
    query.software = "CUPS/2.4.2";
    DeviceStatusBlock status{};
    // The bound covers both steps, the unanswered network query and the side channel's reply.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadDeviceStatus(query, status));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(blackTonerLevel(status), 12);
}

TEST(StatusQuery, SocketUriAgainstRealAgent) {
    if (velmora::testing::Snmpd::program().empty())
        GTEST_SKIP() << "snmpd is not installed";
    velmora::testing::Snmpd agent;
    std::string error;
    ASSERT_TRUE(agent.start("127.0.4.31", 161, "garnet",
                            {{"1.3.6.1.4.1.48621.886.300.369.8531.1.1.0", "octet_str", test::deviceIdWithStatus(61)}},
                            &error)) << error;
    // SOFTWARE stays unset, so there is no side channel to fall back on and the status can come
    // only from the agent. The 9100 in the URI is the print port; the query still goes to 161.
    StatusQuery query;
    query.deviceUri = "socket://127.0.4.31:9100/?snmp=false";
    DeviceStatusBlock status{};
    ASSERT_TRUE(ReadDeviceStatus(query, status)) << agent.log();
    EXPECT_EQ(blackTonerLevel(status), 61);
}

TEST(StatusQuery, EnvironmentIsRead) {
    // This changes the environment of the whole test process, so the variable is removed again
    // below.
    setenv("DEVICE_URI", "socket://127.0.4.32/", 1);
    unsetenv("SOFTWARE");
    StatusQuery query = statusQueryFromEnvironment("c");
    EXPECT_EQ(query.deviceUri, "socket://127.0.4.32/");
    // A variable that is not set gives an empty optional, not an empty string.
    EXPECT_FALSE(query.software);
    EXPECT_EQ(query.community, "c");
    unsetenv("DEVICE_URI");
    EXPECT_FALSE(statusQueryFromEnvironment("c").deviceUri);
}

} // namespace
