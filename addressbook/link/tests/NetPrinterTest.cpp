// Tests of the TCP link and of whole sessions against the simulated device on 127.0.6.x: password,
// refusal, lock, time stamp, replies in pieces, stalled devices ended by time-out and by cancel,
// and the Bonjour path through a fake resolver.
#include "ablink/NetPrinter.h"

#include "TestSupport.h"
#include "addressbook/AddressBookManager.h"
#include "addressbook/Log.h"
#include "booksim/BookServer.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace velmora::ab;
using namespace velmora::devsim;
using velmora::ab::testing::RecordingCodec;
using Clock = std::chrono::steady_clock;

namespace {

// Drives Printer and NetPrinter over real TCP sockets on the loopback network, where Linux accepts
// any 127.x address without setup. Many tests start a BookServer around a shared BookDevice, open
// a link to it by URI, and compare what the client got with what the device holds or has recorded.
// The test can change the device while it runs: lock the book, stall on a command or drop the
// connection. Other tests replace the device with a port that refuses or never answers, or feed
// addresses through a fake resolver. Listeners that are alive together need different last address
// bytes, because they share port 9100.
std::string address(int x) { return "127.0.6." + std::to_string(x); }

// The test keeps its own reference to the book, so it can inspect and change the device while the
// server runs. Members are destroyed in reverse order, so the server goes before this reference
// does.
struct Device {
    std::shared_ptr<BookDevice> book;
    std::unique_ptr<BookServer> server;
};

Device startDevice(int x, BookConfig config = {}) {
    Device d;
    d.book = std::make_shared<BookDevice>(std::move(config));
    d.server = std::make_unique<BookServer>(d.book);
    std::string error;
    // EXPECT, because an ASSERT may only stand in a function returning void. A failed start is
    // reported with its error text and the test goes on.
    EXPECT_TRUE(d.server->start(address(x), 9100, &error)) << error;
    return d;
}

// The first factory, for USB links, stays empty, so this Printer is meant for network URIs. The
// options are copied into the lambda, so the caller's need not outlive the call.
Printer netPrinter(NetPrinter::Options options = {}) {
    return Printer(LinkFactories{{}, [options] { return std::make_unique<NetPrinter>(options); }});
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A listener on port 9100 whose queue is full: it drops further connection requests, like a
// device that does not answer.
struct UnansweredListener {
    explicit UnansweredListener(const std::string& host) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(9100);
        inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        // A backlog of 0 asks for the smallest queue the kernel offers. If bind or listen fails,
        // ok stays false and no fillers are made.
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 0) == 0;
        for (int i = 0; ok && i < 4; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hold up
            // the constructor. The result is not looked at: these sockets are there to take up the
            // queue's room, and they stay open until the destructor so that the room stays taken.
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            fillers.push_back(c);
        }
        // Gives the handshakes time to finish, so the queue is full before the test makes its own
        // connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~UnansweredListener() {
        for (int c : fillers)
            ::close(c);
        ::close(fd);
    }
    int fd = -1;
    bool ok = false;
    std::vector<int> fillers;
};

// Takes one session through its whole life: password query, a refused and an accepted login,
// reading all four lists, time stamp, lock, writing back, and the logout on close.
TEST(NetSession, WholeBookReadAndWrittenBack) {
    BookConfig config;
    config.password = "1234";
    config.lists = generateBook({});
    // A table of 15840 bytes is cut into three pieces of 4000 and a last one of 3840.
    config.pieceSize = 4000;  // the personal table comes in four pieces
    Device dev = startDevice(10, config);
    Printer p = netPrinter();
    ASSERT_TRUE(p.openPrinter("socket://" + address(10)));

    bool notNeeded = true;
    ASSERT_TRUE(p.isPasswordNotNeeded(&notNeeded));
    EXPECT_FALSE(notNeeded);
    // A refused password answers 2 and must leave the connection usable, since the right one is
    // sent over it next.
    EXPECT_EQ(p.login("0000"), 2);
    ASSERT_EQ(p.login("1234"), 0);
    EXPECT_EQ(p.token(), dev.book->sessionToken());

    RecordingCodec codec;
    // The catalog numbers have gaps: 1 is the personal list, 6 the groups, 8 the servers and 16
    // the e-mail record.
    for (int catalog : {1, 6, 8, 16})
        ASSERT_TRUE(p.readAddressBookFromPrinter(catalog, &codec)) << catalog;
    ASSERT_EQ(codec.decoded.size(), 4u);
    for (const auto& [catalog, list] : codec.decoded)
        EXPECT_EQ(list, dev.book->list(catalog)) << "catalog " << catalog;

    uint32_t date = 0, time = 0;
    ASSERT_TRUE(p.getTimestampDate(&date, &time));
    EXPECT_EQ(std::make_pair(date, time), dev.book->timestamp());
    bool locked = true;
    ASSERT_TRUE(p.readAddressBookLocked(&locked));
    EXPECT_FALSE(locked);

    // Write back changed lists: the device keeps them and its time stamp moves on.
    for (const auto& [catalog, list] : codec.decoded) {
        auto changed = list;
        // XOR with a non-zero value is sure to change the byte, so a write that had no effect on
        // the device would be noticed.
        changed[0] ^= 0x55;
        codec.toEncode[catalog] = changed;
        ASSERT_TRUE(p.writeAddressBookToPrinter(catalog, &codec)) << catalog;
        EXPECT_EQ(dev.book->list(catalog), changed) << catalog;
    }
    uint32_t date2 = 0, time2 = 0;
    ASSERT_TRUE(p.getTimestampDate(&date2, &time2));
    EXPECT_NE(std::make_pair(date, time), std::make_pair(date2, time2));

    // Taken before closing, because the logout sent on closing clears the token.
    uint32_t token = p.token();
    p.closePrinter();
    auto commands = dev.book->commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().command, DeviceCommandLogout);
    EXPECT_EQ(commands.back().token, token);
    for (const auto& c : commands) {
        EXPECT_TRUE(c.magicOk);
        if (c.command == DeviceCommandLogin) {
            EXPECT_TRUE(c.payload.empty()) << "the simulator keeps no password";
        }
    }
}

// Here the lists are parsed into entries and encoded again, where the recording codec above just
// keeps the bytes. Equal bytes at the end show that nothing was lost or moved to another slot on
// the way.
TEST(NetSession, WholeBookThroughTheManagerRoundTrips) {
    BookConfig config;
    config.password = "2468";
    config.lists = generateBook({});
    config.pieceSize = 1500;  // group and server tables in several pieces: IDs must still follow slots
    Device dev = startDevice(23, config);
    AddressBookManager manager;
    {
        // The inner scope ends the first session here. The manager outlives it and carries the
        // entries over to the second one.
        Printer p = netPrinter();
        ASSERT_TRUE(p.openPrinter("socket://" + address(23)));
        ASSERT_EQ(p.login("2468"), 0);
        for (int catalog : {1, 6, 8, 16})
            ASSERT_TRUE(p.readAddressBookFromPrinter(catalog, &manager)) << catalog;
    }
    EXPECT_EQ(manager.personalEntriesDict().size(), 99u);
    EXPECT_EQ(manager.counterOfFaxGroup(), 6);
    EXPECT_EQ(manager.counterOfEMailGroup(), 10);
    EXPECT_EQ(manager.serverEntriesDict().size(), 32u);
    ASSERT_TRUE(manager.serverEntriesDict().count(32)) << "the last server slot gives ID 32";
    EXPECT_EQ(manager.getEmailSubject(), "Scanned document");

    // startDevice received a copy of config, so these are still the lists the device began with.
    auto before = config.lists;
    // Blanks each list on the device at its full size, so the comparison after writing cannot
    // succeed on data left from before.
    for (auto& [catalog, list] : before)
        dev.book->setList(catalog, std::vector<uint8_t>(list.size(), catalog == 16 ? 0 : 0xFF));
    Printer p = netPrinter();
    ASSERT_TRUE(p.openPrinter("socket://" + address(23)));
    ASSERT_EQ(p.login("2468"), 0);
    for (int catalog : {1, 6, 8, 16}) {
        ASSERT_TRUE(p.writeAddressBookToPrinter(catalog, &manager)) << catalog;
        EXPECT_EQ(dev.book->list(catalog), before[catalog]) << "catalog " << catalog << " changed on the way";
    }
}

TEST(NetSession, RepliesArrivingInSmallWrites) {
    BookConfig config;
    config.lists = generateBook({});
    Device dev = startDevice(11, config);
    dev.server->setWriteChunk(5);  // a 12-byte header arrives as 5, 5 and 2 bytes
    Printer p = netPrinter();
    // Port and query are spelled out here as well, and neither may get in the way of opening.
    ASSERT_TRUE(p.openPrinter("socket://" + address(11) + ":9100/?snmp=false"));
    // The config sets no password, but a login is still made, because the list read needs the
    // session token it brings.
    ASSERT_EQ(p.login("    "), 0);
    RecordingCodec codec;
    ASSERT_TRUE(p.readAddressBookFromPrinter(kCatalogGroups, &codec));
    EXPECT_EQ(codec.decoded.at(0).second, dev.book->list(kCatalogGroups));
}

// The link is open but nobody has logged in. Without a token both directions must fail, and the
// codec must be given nothing.
TEST(NetSession, ListsNeedTheSessionToken) {
    Device dev = startDevice(12);
    Printer p = netPrinter();
    ASSERT_TRUE(p.openPrinter("socket://" + address(12)));
    RecordingCodec codec;
    EXPECT_FALSE(p.readAddressBookFromPrinter(kCatalogPersonal, &codec));
    EXPECT_FALSE(p.writeAddressBookToPrinter(kCatalogPersonal, &codec));
    EXPECT_TRUE(codec.decoded.empty());
}

// A device can say that its book is locked in the reply's data or in the reply's status, and
// asStatus chooses which. Either way must look the same to the caller.
struct LockCase {
    const char* name;
    int x;
    bool asStatus;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class NetLockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(NetLockTest, LockedBookRefusesWrite) {
    BookConfig config;
    config.locked = true;
    config.lockAsStatus = GetParam().asStatus;
    Device dev = startDevice(GetParam().x, config);
    Printer p = netPrinter();
    ASSERT_TRUE(p.openPrinter("socket://" + address(GetParam().x)));
    // Starts as the opposite of the expected answer, so a call that returns true without setting
    // it is caught.
    bool locked = false;
    ASSERT_TRUE(p.readAddressBookLocked(&locked));
    EXPECT_TRUE(locked);
    // The lock does not stand in the way of a login; it is the write that must be refused.
    ASSERT_EQ(p.login("abcd"), 0);
    RecordingCodec codec;
    EXPECT_FALSE(p.writeAddressBookToPrinter(kCatalogGroups, &codec));
    // Unlocking in mid-session and using the same link again shows that the refused write left the
    // connection and the token in order.
    dev.book->setLocked(false);
    ASSERT_TRUE(p.readAddressBookLocked(&locked));
    EXPECT_FALSE(locked);
    EXPECT_TRUE(p.writeAddressBookToPrinter(kCatalogGroups, &codec));
}

INSTANTIATE_TEST_SUITE_P(Replies, NetLockTest,
                         ::testing::Values(LockCase{"DataByte", 13, false}, LockCase{"ReplyStatus", 14, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetStall, StalledDeviceEndsByTimeOut) {
    Device dev = startDevice(15);
    dev.book->stallOnCommand(DeviceCommandReadPersonal);
    NetPrinter::Options options;
    // Short, to keep the test quick. The lower limit of 0.25 s below leaves some slack under these
    // 300 ms, and the upper one allows for a busy machine.
    options.ioTimeoutMs = 300;
    Printer p = netPrinter(options);
    ASSERT_TRUE(p.openPrinter("socket://" + address(15)));
    ASSERT_EQ(p.login("1111"), 0);
    RecordingCodec codec;
    auto start = Clock::now();
    EXPECT_FALSE(p.readAddressBookFromPrinter(kCatalogPersonal, &codec));
    double took = secondsSince(start);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 5.0);
    // Reads from the link directly, because Printer reduces a failure to false, while the link
    // shows the status and the number of bytes received.
    uint8_t buf[12];
    _IOResult r = p.link()->readDataToBuffer(buf, 12);
    EXPECT_EQ(r.status, ETIMEDOUT);
    EXPECT_EQ(r.count, 0);
    // The stream is out of step now: closing must not send a logout and wait for its reply.
    start = Clock::now();
    p.closePrinter();
    // The limit lies below the 300 ms time-out, so a close that waited for a reply would exceed
    // it.
    EXPECT_LT(secondsSince(start), 0.2);
    for (const auto& c : dev.book->commands())
        EXPECT_NE(c.command, DeviceCommandLogout);
}

TEST(NetStall, StalledDeviceEndsByCancelFromAnotherThread) {
    Device dev = startDevice(16);
    dev.book->stallOnCommand(DeviceCommandReadServers);
    NetPrinter::Options options;
    // Far above the 5 s allowed below, so the read can end in time by the cancel but not by the
    // time-out.
    options.ioTimeoutMs = 20000;
    Printer p = netPrinter(options);
    ASSERT_TRUE(p.openPrinter("socket://" + address(16)));
    ASSERT_EQ(p.login("1111"), 0);
    RecordingCodec codec;
    auto start = Clock::now();
    // The delay lets the read below get under way first, so the cancel has a waiting transfer to
    // interrupt.
    std::thread canceller([&p] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(p.cancel(), 0);
    });
    EXPECT_FALSE(p.readAddressBookFromPrinter(kCatalogServers, &codec));
    canceller.join();
    EXPECT_LT(secondsSince(start), 5.0);
    // The static_cast relies on netPrinter's factory making nothing but NetPrinter links.
    auto* link = static_cast<NetPrinter*>(p.link());
    // A cancel lasts until the link is closed. Reads and writes answer ECANCELED, and a second
    // cancel still answers 0. closePrinter clears the flag, and from then on a read reports that
    // there is no device.
    EXPECT_TRUE(link->didCancel());
    uint8_t buf[4] = {};
    EXPECT_EQ(link->readDataToBuffer(buf, 4).status, ECANCELED) << "later transfers end at once too";
    EXPECT_EQ(link->writeDataOfBuffer(buf, 4).status, ECANCELED);
    EXPECT_EQ(link->cancel(), 0);
    link->closePrinter();
    EXPECT_FALSE(link->didCancel());
    EXPECT_EQ(link->readDataToBuffer(buf, 4).status, kIOReturnNoDevice);
}

// Works on a bare NetPrinter with a command built by hand, so the status and byte count of single
// transfers can be checked.
TEST(NetStall, DeviceClosingTheConnectionIsEpipe) {
    Device dev = startDevice(17);
    dev.book->dropOnCommand(DeviceCommandGetTimestamp);
    NetPrinter link;
    ASSERT_TRUE(link.openPrinter("socket://" + address(17)));
    auto cmd = DeviceCommandHeader{DeviceCommandGetTimestamp, 0, 0}.encode();
    ASSERT_EQ(link.writeDataOfBuffer(cmd.data(), 16).status, 0);
    uint8_t buf[12];
    _IOResult r = link.readDataToBuffer(buf, 12);
    EXPECT_EQ(r.status, EPIPE);
    EXPECT_EQ(r.count, 0);
    // Writing on into the dead connection must answer an error, not raise SIGPIPE. The first
    // write may still go out: the peer answers it with a reset, which may come later on a busy
    // machine. Wait for it as the socket reports it (an error or hang-up), bounded, then write.
    _IOResult w = link.writeDataOfBuffer(cmd.data(), 16);
    if (w.status == 0) {
        // No events are asked for, because poll reports errors and hang-ups in any case. Asking
        // for POLLIN would make it return at once on the end of stream already seen, before the
        // reset had arrived.
        pollfd watch{link.socketDescriptor(), 0, 0};
        ASSERT_EQ(::poll(&watch, 1, 10000), 1) << "no reset from the peer within 10 s";
        EXPECT_NE(watch.revents & (POLLERR | POLLHUP), 0);
        w = link.writeDataOfBuffer(cmd.data(), 16);
    }
    EXPECT_NE(w.status, 0);
}

// Nothing listens at this address, so the connection is refused. Closing a link that never opened
// must be harmless, an empty URI and an unknown scheme fail in the same way, and a read on the
// closed link answers kIOReturnNoDevice.
TEST(NetOpen, RefusedConnectionLeavesLinkClosed) {
    NetPrinter link;
    EXPECT_FALSE(link.openPrinter("socket://" + address(18)));
    EXPECT_FALSE(link.isPrinterOpen());
    link.closePrinter();
    EXPECT_FALSE(link.openPrinter(""));
    EXPECT_FALSE(link.openPrinter("ftp://" + address(18)));
    uint8_t b[1];
    EXPECT_EQ(link.readDataToBuffer(b, 1).status, kIOReturnNoDevice);
}

TEST(NetOpen, ConnectionThatIsNeverAnsweredTimesOut) {
    UnansweredListener listener(address(19));
    ASSERT_TRUE(listener.ok);
    NetPrinter::Options options;
    options.connectTimeoutMs = 400;
    NetPrinter link(options);
    auto start = Clock::now();
    bool opened = link.openPrinter("socket://" + address(19));
    double took = secondsSince(start);
    // Whether a full queue really drops the request is up to the kernel. If the connection was
    // accepted there is no time-out to measure, so the test is skipped instead of failing.
    if (opened)
        GTEST_SKIP() << "this kernel accepted the connection beyond the queue";
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 5.0);
}

struct AddressCase {
    const char* name;
    const char* uri;
    std::optional<std::string> address;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class AddressFromUrlTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressFromUrlTest, FindsHost) {
    // No machine resolver: a test must not ask the network about a Bonjour name.
    NetPrinter::Options options;
    options.resolver = nullptr;
    NetPrinter link(options);
    EXPECT_EQ(link.getAddressFromURL(GetParam().uri), GetParam().address);
    EXPECT_FALSE(link.isPrinterOpen()) << "finding an address connects nothing";
}

// The scheme is matched in any letter case, and the host comes back without port, path or
// brackets. A host name such as printer.example is returned as it stands, not turned into a
// number. An unknown scheme, or a Bonjour name with no resolver to ask, gives no address.
INSTANTIATE_TEST_SUITE_P(
    Uris, AddressFromUrlTest,
    ::testing::Values(AddressCase{"SocketIPv4", "socket://192.168.0.10", "192.168.0.10"},
                      AddressCase{"IPv6WithoutBrackets", "socket://[fe80::1]", "fe80::1"},
                      AddressCase{"IppHost", "IPP://printer.example:631/ipp/print", "printer.example"},
                      AddressCase{"LpdHost", "lpd://10.1.2.3/queue", "10.1.2.3"},
                      AddressCase{"OtherSchemeNone", "ftp://192.168.0.10", std::nullopt},
                      AddressCase{"BonjourWithoutResolverNone", "dnssd://Name._printer._tcp.local./", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers a fixed list and records what it was asked.
class FakeResolver : public ServiceResolver {
public:
    explicit FakeResolver(std::vector<ResolvedAddress> answer) : m_answer(std::move(answer)) {}
    std::vector<ResolvedAddress> resolve(const std::string& name, const std::string& type, const std::string& domain,
                                         unsigned timeoutMs) override {
        // Joining the parts with "|" lets a test check in one comparison how the URI was split
        // into name, type and domain.
        asked.push_back(name + "|" + type + "|" + domain);
        timeouts.push_back(timeoutMs);
        // The answer is the same on each call, so the number of calls depends on the link alone.
        return m_answer;
    }
    std::vector<std::string> asked;
    std::vector<unsigned> timeouts;

private:
    std::vector<ResolvedAddress> m_answer;
};

// Options that keep the lookup away from the machine's real resolver and addresses. The mode
// stands for the kinds of local address the machine has: in these tests 4 lets IPv4 answers be
// used, 6 IPv6 answers, and 0 neither. The pause of 1 ms keeps lookups of several passes quick.
NetPrinter::Options bonjour(std::shared_ptr<FakeResolver> resolver, int mode) {
    NetPrinter::Options o;
    o.resolver = std::move(resolver);
    o.localAddressMode = [mode] { return mode; };
    o.passDelayMs = 1;
    o.connectTimeoutMs = 2000;
    return o;
}

TEST(NetBonjour, ConnectsToFirstAddressThatAnswers) {
    Device dev = startDevice(20);
    // Mode 4 passes over the ::1 entry, and the second address has a device. The third has none,
    // and the lookup must settle on the second before it matters.
    auto resolver = std::make_shared<FakeResolver>(std::vector<ResolvedAddress>{
        {AF_INET6, "::1", 1, 9100}, {AF_INET, address(20), 0, 9100}, {AF_INET, address(21), 0, 9100}});
    NetPrinter link(bonjour(resolver, 4));
    ASSERT_TRUE(link.openPrinter("dnssd://OfficePrinter._printer._tcp.local./"));
    EXPECT_EQ(resolver->asked, std::vector<std::string>{"OfficePrinter|_printer._tcp.|local."});
    EXPECT_EQ(link.ipAddress4(), address(20));
    EXPECT_EQ(link.ipAddress6(), "") << "IPv6 addresses are skipped without a local IPv6 address";
    EXPECT_EQ(link.bFinishIPv4(), 4);
    // The server counts a connection when it takes it up, which may come after our connect.
    velmora::testing::waitUntil([&] { return dev.server->connections() >= 2; });
    EXPECT_EQ(dev.server->connections(), 2u) << "one test connection, then the link's own";
}

// The empty answer makes opening fail, which is expected, as the test looks at the question. The
// name must arrive decoded, the type with a dot at its end, and the query left out.
TEST(NetBonjour, TypeAndEscapedNameComeFromUri) {
    auto resolver = std::make_shared<FakeResolver>(std::vector<ResolvedAddress>{});
    NetPrinter link(bonjour(resolver, 10));
    EXPECT_FALSE(link.openPrinter("dnssd://Office%20Printer._pdl-datastream._tcp.local./?uuid=1"));
    EXPECT_EQ(resolver->asked, std::vector<std::string>{"Office Printer|_pdl-datastream._tcp.|local."});
    EXPECT_GT(resolver->timeouts.at(0), 0u);
}

struct PassCase {
    const char* name;
    std::vector<ResolvedAddress> answer;
    int mode;
    // How many times the resolver must be asked before the lookup gives up.
    size_t passes;
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class BonjourPassTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(BonjourPassTest, EndsAfterPasses) {
    auto resolver = std::make_shared<FakeResolver>(GetParam().answer);
    NetPrinter link(bonjour(resolver, GetParam().mode));
    size_t releases = 0;
    // The sink counts release lines in a local variable, so it has to be taken off before the test
    // returns.
    Log::setConsoleSinkForTesting([&](const std::string& line) { releases += line.starts_with("Service Release, j = "); });
    // EXPECT lets the test go on to the line that removes the sink; an ASSERT could return with it
    // still in place.
    EXPECT_EQ(link.getAddressFromURL("mdns://Name"), std::nullopt);
    Log::setConsoleSinkForTesting(nullptr);
    EXPECT_EQ(resolver->asked.size(), GetParam().passes);
    EXPECT_EQ(releases, GetParam().passes) << "each pass ends with its release line";
}

// Six passes are made when addresses came back but their family is ruled out by the mode. An empty
// answer or a failed test connection ends the lookup in the first pass.
INSTANTIATE_TEST_SUITE_P(
    Lookups, BonjourPassTest,
    ::testing::Values(PassCase{"NoAddressOnePass", {}, 10, 1},
                      PassCase{"ExcludedFamiliesSixPasses", {{AF_INET6, "::1", 0, 9100}}, 4, 6},
                      PassCase{"NoLocalAddressSixPasses", {{AF_INET, "127.0.6.22", 0, 9100}}, 0, 6},
                      // Nothing listens on .22: one failed test connection ends the lookup.
                      PassCase{"FailedTestConnectionOnePass", {{AF_INET, "127.0.6.22", 0, 9100}}, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Regression: cancel did not reach the Bonjour test connections nor the pause between passes,
// so a cancelled open could go on for minutes.
TEST(NetBonjour, CancelEndsTheTestConnectionsAndThePauseAtOnce) {
    UnansweredListener listener(address(23));
    ASSERT_TRUE(listener.ok);
    // Each case holds the link in a different wait. The IPv4 address is usable but never answers,
    // so the test connection hangs; the IPv6 address is ruled out by mode 4, so the lookup goes
    // into its pause.
    struct Case {
        const char* name;
        ResolvedAddress answer;
        int mode;
    } cases[] = {
        {"test connection that is never answered", {AF_INET, address(23), 0, 9100}, 4},
        {"pause between passes", {AF_INET6, "::1", 0, 9100}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolver = std::make_shared<FakeResolver>(std::vector<ResolvedAddress>{c.answer});
        NetPrinter::Options options = bonjour(resolver, c.mode);
        // Both waits are set to 20 s, so an end within 2 s must come from the cancel.
        options.connectTimeoutMs = 20000;
        options.passDelayMs = 20000;
        NetPrinter link(options);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            link.cancel();
        });
        auto start = Clock::now();
        bool opened = link.openPrinter("dnssd://Dev._printer._tcp.local.");
        double took = secondsSince(start);
        // Joined ahead of the checks and before link goes out of scope, since the thread uses link
        // and destroying a thread that was not joined ends the program.
        canceller.join();
        EXPECT_FALSE(opened);
        EXPECT_LT(took, 2.0);
        EXPECT_EQ(resolver->asked.size(), 1u) << "no further pass after the cancel";
    }
}

TEST(NetBonjour, IPv6ScopeFromResolverIsKept) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    // The port is still 0 in the zeroed address, so the kernel picks a free one. getsockname reads
    // it back, and it reaches the link through options.port.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // The scope is an interface index, which can differ between machines, so it is looked up. With
    // index 1 the address expected below is "::1%1".
    unsigned lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    auto resolver = std::make_shared<FakeResolver>(std::vector<ResolvedAddress>{{AF_INET6, "::1", lo, 0}});
    NetPrinter::Options options = bonjour(resolver, 6);
    options.port = ntohs(sa.sin6_port);
    NetPrinter link(options);
    // Regression: the scope handed to the IPv6 connection was always 0, so a link-local
    // address found on an interface could never be reached.
    EXPECT_EQ(link.getAddressFromURL("dnssd://Dev._printer._tcp.local."), "::1%" + std::to_string(lo));
    EXPECT_EQ(link.bFinishIPv6(), 6);
    // No one calls accept, but the kernel completes handshakes on its own as long as the backlog
    // has room, so connecting succeeds.
    EXPECT_TRUE(link.openPrinter("dnssd://Dev._printer._tcp.local."));
    ::close(fd);
}

} // namespace
