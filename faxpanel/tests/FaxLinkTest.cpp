// The fax panel's network link and queue test: addresses and ports from device URIs (IPv6
// literals, zones, Bonjour names), partial replies, cancel, the IPv6-then-IPv4 fall-back, and
// the supported fax models. Servers listen on 127.0.18.x and ::1 only.
#include "NetPrinter.h"
#include "PrinterSelectorController.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmora;
using namespace velmora::faxpane;

namespace {

std::string address(int x) { return "127.0.18." + std::to_string(x); }

// One listening socket on a loopback address; each accepted connection gets `onAccept`.
class Listener {
public:
    // Port 0 lets the kernel pick a free port, which port() then reports. Failure is only
    // recorded, so callers check ok() first.
    Listener(const std::string& host, uint16_t port, int family = AF_INET) {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Large enough for either family's address; len is set to the real size of the one filled
        // in.
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&ss);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            inet_pton(AF_INET, host.c_str(), &in->sin_addr);
            len = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
            len = sizeof *in6;
        }
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(m_fd, 4) == 0;
        if (m_ok) {
            // Reads the bound address back into the same storage, replacing a requested port of 0
            // with the one actually assigned.
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &len);
            m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        }
    }
    // The shutdown wakes a thread still blocked in accept4, which closing the descriptor alone
    // would not do on Linux. The join then waits for the serve function, so that function must be
    // able to return.
    ~Listener() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Accepts one connection on a thread and hands it to `serve`, which owns it.
    void acceptOne(std::function<void(int)> serve) {
        // The function is copied into the thread, since it runs after this call has returned. Call
        // this at most once per listener: assigning over a joinable std::thread terminates the
        // program.
        m_thread = std::thread([this, serve] {
            int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Counted before serving, so a test can see the connection while it is still being
                // served.
                ++m_accepted;
                serve(fd);
                ::close(fd);
            }
        });
    }
    bool ok() const { return m_ok; }
    uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    int m_fd = -1;
    bool m_ok = false;
    uint16_t m_port = 0;
    std::thread m_thread;
    // Written by the accepting thread and read by the test's thread, hence atomic.
    std::atomic<int> m_accepted{0};
};

// Answers every resolution with a fixed list and records what it was asked.
class FakeResolver : public ab::ServiceResolver {
public:
    explicit FakeResolver(std::vector<ab::ResolvedAddress> answer) : m_answer(std::move(answer)) {}
    std::vector<ab::ResolvedAddress> resolve(const std::string& name, const std::string& type,
                                             const std::string& domain, unsigned timeoutMs) override {
        // The question is kept for the test, which holds the same shared object as the link and
        // reads these fields after the lookup.
        askedName = name;
        askedType = type;
        askedDomain = domain;
        askedTimeout = timeoutMs;
        return m_answer;
    }
    std::string askedName, askedType, askedDomain;
    unsigned askedTimeout = 0;

private:
    std::vector<ab::ResolvedAddress> m_answer;
};

// Builds a link with fixed limits, 2 seconds to connect and 5 seconds per transfer, so a hung test
// ends. The cancel test relies on the longer limit.
NetPrinter linkWith(std::shared_ptr<ab::ServiceResolver> resolver = nullptr) {
    NetPrinter::Options options;
    options.connectTimeoutMs = 2000;
    options.ioTimeoutMs = 5000;
    options.resolver = std::move(resolver);
    return NetPrinter(options);
}

struct PortCase {
    // Becomes part of the generated test's name, where googletest accepts only letters, digits and
    // underscores.
    const char* name;
    std::string uri;
    const char* type;
    const char* address;
    const char* port;
};

class UriAddresses : public ::testing::TestWithParam<PortCase> {};

TEST_P(UriAddresses, AddressAndPort) {
    NetPrinter link = linkWith();
    const auto found = link.getAddressFromURL(GetParam().uri);
    // A literal address needs no lookup and yields exactly one entry.
    ASSERT_EQ(found.size(), 1u);
    // In the zone case %25 is an encoded percent sign, and the interface name lo comes back as its
    // index, so fe80::1%25lo becomes fe80::1%1.
    EXPECT_EQ(found[0].address, GetParam().address);
    EXPECT_EQ(found[0].type, GetParam().type);
    EXPECT_EQ(found[0].port, GetParam().port);
}

// Only a socket URI's own port is the device's; ipp and lpd ports are those protocols'.
INSTANTIATE_TEST_SUITE_P(
    Uris, UriAddresses,
    ::testing::Values(PortCase{"SocketWithoutPort", "socket://127.0.18.1", "IPv4", "127.0.18.1", "9100"},
                      PortCase{"SocketWithPort", "socket://127.0.18.1:9101/?snmp=false", "IPv4", "127.0.18.1", "9101"},
                      PortCase{"LpdWithoutPort", "lpd://127.0.18.1/queue", "IPv4", "127.0.18.1", "9100"},
                      PortCase{"IppPortIsNotTheDevices", "ipp://127.0.18.1:631/ipp/print", "IPv4", "127.0.18.1", "9100"},
                      PortCase{"LpdPortIsNotTheDevices", "LPD://127.0.18.1:515/q", "IPv4", "127.0.18.1", "9100"},
                      PortCase{"BracketedIPv6", "socket://[::1]:9102", "IPv6", "::1", "9102"},
                      PortCase{"IPv6ZoneKeepsItsInterface", "socket://[fe80::1%25lo]:9100", "IPv6", "fe80::1%1", "9100"}),
    [](const auto& info) { return std::string(info.param.name); });

// A URI is turned down either for its scheme or for a missing host, and the answer is an empty
// list rather than an error.
TEST(FaxLinkAddresses, OtherSchemesAndEmptyHostsFindNothing) {
    NetPrinter link = linkWith();
    for (const char* uri : {"usb://KW/Corvano", "http://127.0.18.1/", "socket://", "socket:///x", "no uri"})
        EXPECT_TRUE(link.getAddressFromURL(uri).empty()) << uri;
    // With no address to try, opening fails as well.
    EXPECT_FALSE(link.openPrinter("http://127.0.18.1/"));
}

TEST(FaxLinkAddresses, BonjourNameIsDecodedAndResolvedInThePdlType) {
    auto resolver = std::make_shared<FakeResolver>(std::vector<ab::ResolvedAddress>{
        {AF_INET, "127.0.18.2", 0, 9100}, {AF_INET6, "fe80::5", 3, 9100}, {AF_INET6, "2001:db8::5", 3, 9101}});
    NetPrinter link = linkWith(resolver);
    const auto found = link.getAddressFromURL("dnssd://Office%20Fax%20%28K305%29._pdl-datastream._tcp.local./?uuid=1");
    // The percent escapes are decoded before the resolver is asked: %20 is a space, %28 and %29
    // are the parentheses.
    EXPECT_EQ(resolver->askedName, "Office Fax (K305)");
    // Type and domain are passed with their trailing dots, and the path and query of the URI are
    // left out.
    EXPECT_EQ(resolver->askedType, "_pdl-datastream._tcp.");
    EXPECT_EQ(resolver->askedDomain, "local.");
    EXPECT_EQ(resolver->askedTimeout, 3000u);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].address, "127.0.18.2");
    EXPECT_EQ(found[0].type, "IPv4");
    // A link-local address gets the zone of the interface it was found on; others stay bare.
    EXPECT_EQ(found[1].address, "fe80::5%3");
    // This address was found on interface 3 too, but it is not link-local and so gets no zone. Its
    // port is the resolver's own, 9101, as the URI names none.
    EXPECT_EQ(found[2].address, "2001:db8::5");
    EXPECT_EQ(found[2].port, "9101");
}

TEST(FaxLinkOpen, ConnectsToTheSocketUrisPort) {
    Listener server(address(3), 0);
    ASSERT_TRUE(server.ok());
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the whole test run.
    server.acceptOne([](int fd) { ::send(fd, "ABCD", 4, MSG_NOSIGNAL); });
    NetPrinter link = linkWith();
    // The query after the port must not disturb the parsing of the port.
    ASSERT_TRUE(link.openPrinter("socket://" + address(3) + ":" + std::to_string(server.port()) + "/?snmp=false"));
    EXPECT_TRUE(link.isPrinterOpen());
    uint8_t buffer[4] = {};
    ab::_IOResult r = link.readDataToBuffer(buffer, 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "ABCD");
}

// A failed open leaves the link closed, and a transfer on a closed link reports a missing device
// instead of touching a socket.
TEST(FaxLinkOpen, NothingListeningAnswersNoAndClosedLinkTransfersNothing) {
    NetPrinter link = linkWith();
    EXPECT_FALSE(link.openPrinter("socket://" + address(4) + ":9100"));
    EXPECT_FALSE(link.isPrinterOpen());
    uint8_t byte = 0;
    EXPECT_EQ(link.readDataToBuffer(&byte, 1).status, ab::kIOReturnNoDevice);
    EXPECT_EQ(link.writeDataOfBuffer(&byte, 1).status, ab::kIOReturnNoDevice);
}

TEST(FaxLinkTransfer, PartialReplyThenCloseIsABrokenPipeWithItsCount) {
    Listener server(address(5), 0);
    ASSERT_TRUE(server.ok());
    // Once this function returns, acceptOne closes the connection, so the reader gets 8 bytes and
    // then the end of the stream.
    server.acceptOne([](int fd) { ::send(fd, "12345678", 8, MSG_NOSIGNAL); });
    NetPrinter link = linkWith();
    ASSERT_TRUE(link.openPrinter("socket://" + address(5) + ":" + std::to_string(server.port())));
    uint8_t buffer[12] = {};
    ab::_IOResult r = link.readDataToBuffer(buffer, 12);
    EXPECT_EQ(r.status, EPIPE);
    // The bytes that did arrive are still counted, 8 of the 12 asked for, so a caller can tell a
    // cut reply from no reply.
    EXPECT_EQ(r.count, 8);
}

TEST(FaxLinkTransfer, CancelEndsABlockedReadAndEveryLaterWaitUntilClosed) {
    Listener server(address(6), 0);
    ASSERT_TRUE(server.ok());
    // Keeps the server's side open and silent, so the read can be ended neither by data nor by a
    // close.
    std::atomic<bool> release{false};
    server.acceptOne([&](int) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    NetPrinter link = linkWith();
    const std::string uri = "socket://" + address(6) + ":" + std::to_string(server.port());
    ASSERT_TRUE(link.openPrinter(uri));
    std::thread canceller([&] {
        // Gives the main thread time to block in the read before the cancel arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(link.cancel(), 0);
    });
    uint8_t buffer[12] = {};
    const auto start = std::chrono::steady_clock::now();
    ab::_IOResult r = link.readDataToBuffer(buffer, 12);
    // Joined before the checks, because the thread uses the link and a std::thread destroyed while
    // joinable terminates the program.
    canceller.join();
    EXPECT_EQ(r.status, ECANCELED);
    EXPECT_EQ(r.count, 0);
    // Well below the 5 second transfer limit of linkWith, so a read that merely timed out would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(link.didCancel());
    // The cancelled state stays: a new read on the still open link ends the same way.
    EXPECT_EQ(link.readDataToBuffer(buffer, 12).status, ECANCELED);
    // A second cancel before the close sends nothing more and answers 0.
    EXPECT_EQ(link.cancel(), 0);
    link.closePrinter();
    // Closing is what clears the cancelled state.
    EXPECT_FALSE(link.didCancel());
    // Lets the serving function return; otherwise the listener's destructor would wait for its
    // thread forever.
    release = true;
}

TEST(FaxLinkOpen, RefusingIPv6AddressFallsBackToTheIPv4One) {
    // A temporary listener tests whether ::1 can be bound at all, and is gone again when the
    // condition has been evaluated.
    if (!Listener("::1", 0, AF_INET6).ok())
        GTEST_SKIP() << "no ::1 in this network namespace";
    Listener server(address(7), 0);
    ASSERT_TRUE(server.ok());
    // The connection is closed as soon as it is accepted; only the count of accepted connections
    // matters here.
    server.acceptOne([](int) {});
    // A port that was free a moment ago and has no listener: the connection is refused.
    uint16_t refusedPort = 0;
    {
        // The probe lives only in this block. Its destructor frees the port, and the number is
        // kept for the resolver's answer.
        Listener probe("::1", 0, AF_INET6);
        refusedPort = probe.port();
    }
    ASSERT_NE(refusedPort, 0);

    // The IPv6 address comes first, so the link meets the refusal before it reaches the address
    // that works.
    auto resolver = std::make_shared<FakeResolver>(std::vector<ab::ResolvedAddress>{
        {AF_INET6, "::1", 0, refusedPort}, {AF_INET, address(7), 0, server.port()}});
    NetPrinter link = linkWith(resolver);
    ASSERT_TRUE(link.openPrinter("mdns://K305._pdl-datastream._tcp.local."));
    // The refused address stays in the list after the fall-back, so the list shows what was found,
    // not what was connected.
    ASSERT_EQ(link.foundAddresses().size(), 2u);
    EXPECT_EQ(link.foundAddresses()[0].type, "IPv6");
    // The IPv4 server took the connection (its accept may come a moment after the connect).
    velmora::testing::waitUntil([&] { return server.accepted() != 0; });
    EXPECT_EQ(server.accepted(), 1);
    link.closePrinter();
}

struct ModelCase {
    const char* name;
    const char* makeAndModel;
    bool supported;
};

class FaxModels : public ::testing::TestWithParam<ModelCase> {};

// The model text must begin with a supported name, letter case included. Text after it, such as ",
// 1.2", does no harm, while a text that stops before "Fax" is refused.
TEST_P(FaxModels, PrefixOfASupportedModel) {
    EXPECT_EQ(PrinterSelectorController::isSupportedFax(GetParam().makeAndModel), GetParam().supported);
}

INSTANTIATE_TEST_SUITE_P(
    Models, FaxModels,
    ::testing::Values(ModelCase{"ExactShorterThanAnEarlierModel", "KW Corvano K305 fw Fax", true},
                      ModelCase{"WithMoreText", "KW Corvano K305 fw Fax, 1.2", true},
                      ModelCase{"FirstOfTheTable", "KW Corvano K340 df Fax", true},
                      ModelCase{"OtherLetterCase", "kw corvano k305 fw fax", false},
                      ModelCase{"ThePrinterNotTheFax", "KW Corvano K305 fw", false},
                      ModelCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaxQueueChooser, OnlyASupportedQueueWithNameAndUriIsChosen) {
    pde::Printer fax("Office_Fax", "KW Corvano K305 fw Fax", "socket://127.0.18.9:9100");
    PrinterSelectorController chooser;
    // The queues are passed as a count and a pointer to the first, so one object serves as a list
    // of one.
    ASSERT_TRUE(chooser.selectPrinter(1, &fax));
    EXPECT_EQ(chooser.selectedPrinterLocation(), "socket://127.0.18.9:9100");
    EXPECT_EQ(chooser.selectedPrinterName(), "Office_Fax");
    ASSERT_EQ(chooser.printerInfoArray().size(), 1u);
    EXPECT_EQ(chooser.printerInfoArray()[0].at("Model Name"), "KW Corvano K305 fw Fax");

    // Each entry breaks one condition: the first has a URI but a model that is not a fax, the
    // second a supported model but no URI.
    for (pde::Printer other : {pde::Printer("Laser", "KW Corvano K305 fw", "socket://127.0.18.9"),
                               pde::Printer("Fax", "KW Corvano K305 fw Fax", "")}) {
        PrinterSelectorController refused;
        EXPECT_FALSE(refused.selectPrinter(1, &other));
        EXPECT_TRUE(refused.printerInfoArray().empty());
        // A refused queue leaves the chooser as it was, with no entry stored and the first showing
        // still to come.
        EXPECT_TRUE(refused.isFirstTimeToShowSelector());
    }
    PrinterSelectorController none;
    // An empty list is a plain refusal, and the null pointer goes with a count of zero.
    EXPECT_FALSE(none.selectPrinter(0, nullptr));
}

} // namespace
