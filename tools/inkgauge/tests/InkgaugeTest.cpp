// The toner supplies tool with scripted services: the property list byte for byte, the USB
// line rules, the address candidates and the order they are tried in, and every failure.
#include "inkgauge/Inkgauge.h"

#include "foundation/Spawn.h"
#include <devsim/StatusAgent.h>
#include <testdnssd/PrivateMdns.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace velmora;
using velmora::testing::TempDir;

namespace {

// Base64 of a 108-byte status whose byte 0 is `first`.
std::string statusText(uint8_t first, size_t bytes = printstatus::kDeviceStatusBlockSize) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // All other bytes stay zero, so the level is the only thing a case sets in the status.
    std::vector<uint8_t> b(bytes, 0);
    if (!b.empty())
        b[0] = first;
    std::string out;
    // Three bytes form a 24-bit number that is read out as four 6-bit indexes. A first byte of
    // 0x85 followed by zeros gives 33, 16, 0, 0, which is "hQAA".
    for (size_t i = 0; i < b.size(); i += 3) {
        uint32_t v = uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) |
                     (i + 2 < b.size() ? b[i + 2] : 0);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        // Padding replaces the characters that have no input byte. 108 bytes divide evenly by
        // three and need none; 107 bytes leave two over and end in one "=", with 144 characters in
        // both cases.
        out += i + 1 < b.size() ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < b.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// A USB line of `length` characters (at least 149: the status field alone) ending in the
// status field.
std::string usbLine(size_t length, uint8_t first = 0x85) {
    std::string tail = "STS:" + statusText(first) + ";";
    std::string head = "MFG:Velmora;MDL:Corvano K305fw;";
    // The tail is 4 + 144 + 1 = 149 characters. For a length of 200 the head becomes 51: its own
    // 31 characters and 20 of "x"; for 149 it is cut to nothing. The comparison keeps the unsigned
    // subtraction from wrapping, so a smaller length still yields 149.
    head.resize(length > tail.size() ? length - tail.size() : 0, 'x');
    return head + tail;
}

std::string golden(const char* name) {
    return velmora::testing::readFile(std::filesystem::path(VELMORA_TEST_DATA) / name);
}

// Services that know a few queues and devices, and record what they were asked.
struct World {
    // Maps a queue to its URI; a queue not listed here is unknown to the tool.
    std::map<std::string, std::string> queues;
    std::optional<std::string> usbOutput;  // none: the USB tool cannot be started
    std::map<std::string, std::string> hosts;
    std::map<std::string, std::vector<std::string>> services;
    std::map<std::string, std::pair<int, uint8_t>> devices;  // answer and status byte 0
    // Holds the USB, host, service and read calls in the order they came. Queue lookups and
    // translations are not noted, so an empty list means that no device or resolver was
    // approached.
    std::vector<std::string> asked;

    // The functions hold a pointer to this World, so it must outlive the Services made from it.
    // They read the maps at call time, so later changes to the maps count too.
    inkgauge::Services make() {
        inkgauge::Services s;
        s.deviceUriOf = [this](const std::string& q) -> std::optional<std::string> {
            auto it = queues.find(q);
            return it == queues.end() ? std::nullopt : std::optional(it->second);
        };
        s.runUsbTool = [this](const std::string& q) {
            asked.push_back("usb " + q);
            return usbOutput;
        };
        s.lookupHost = [this](const std::string& h) -> std::optional<std::string> {
            asked.push_back("host " + h);
            auto it = hosts.find(h);
            return it == hosts.end() ? std::nullopt : std::optional(it->second);
        };
        s.resolveService = [this](const std::string& name) {
            asked.push_back("service " + name);
            // An unknown name gets an empty entry and so yields no addresses.
            return services[name];
        };
        s.networkRead = [this](const std::string& a, printstatus::DeviceStatusBlock& status, std::string&) {
            asked.push_back("read " + a);
            auto it = devices.find(a);
            // An unlisted address answers 0, like a device without a status, and leaves the block
            // untouched.
            if (it == devices.end())
                return 0;
            // The block is filled whatever the answer is, so a caller that used the status without
            // checking for 1 would get a level here.
            status.fill(0);
            status[0] = it->second.second;
            return it->second.first;
        };
        // Returning the key gives the description the golden files and the other expectations are
        // built with.
        s.localized = [](const std::string& key) { return key; };
        return s;
    }
};

} // namespace

TEST(Supplies, PropertyListIsTheGoldenFileAndWellFormed) {
    TempDir dir;
    // One level with a single digit and one with three, as the level is written without padding.
    for (auto [level, file] : {std::pair{5, "supplies-5.plist"}, std::pair{100, "supplies-100.plist"}}) {
        const std::string list = inkgauge::suppliesPropertyList(level, "Black Print Cartridge");
        EXPECT_EQ(list, golden(file)) << file;
        // The list must stay on one line, with no line end after it either.
        EXPECT_EQ(list.find('\n'), std::string::npos);
        auto path = dir.write(file, list);
        // --nonet: the document type's address is never fetched.
        SpawnOptions options;
        options.captureStdout = options.captureStderr = true;
        auto check = runProgram({"xmllint", "--noout", "--nonet", path.string()}, options);
        ASSERT_TRUE(check.started) << "xmllint is missing: " << check.error;
        EXPECT_TRUE(check.succeeded()) << check.standardError;
    }
    // A translation may hold markup characters; they stay text.
    auto path = dir.write("odd.plist", inkgauge::suppliesPropertyList(1, "Noir & <blanc>"));
    // With the "&" or the "<" left unescaped this would not be well-formed XML, and xmllint would
    // refuse it.
    EXPECT_TRUE(runProgram({"xmllint", "--noout", "--nonet", path.string()}).succeeded());
}

// One run against a USB queue; a missing output stands for a tool that cannot be started, an empty
// one for a tool that printed nothing.
struct UsbCase {
    const char* name;
    std::optional<std::string> output;
    int status;
    int level;  // with status 0
    std::string err;
};
// GoogleTest finds this by the argument's type and prints the name in failure messages instead of
// raw bytes.
void PrintTo(const UsbCase& c, std::ostream* os) { *os << c.name; }
class UsbQueue : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbQueue, ReadsTheToolsFirstLine) {
    const UsbCase& c = GetParam();
    World world;
    // The scheme is in capitals on purpose: only a comparison that ignores case reaches the USB
    // tool.
    world.queues["K305"] = "USB://Velmora/Corvano%20K305fw?serial=1";
    world.usbOutput = c.output;
    std::string out, err;
    EXPECT_EQ(inkgauge::run({"Inkgauge", "K305"}, world.make(), out, err), c.status);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, c.status == 0 ? inkgauge::suppliesPropertyList(c.level, "Black Print Cartridge") : "");
    // Holds for the failing cases too: the tool is asked once, with no retry and no network read
    // after it.
    EXPECT_EQ(world.asked, std::vector<std::string>{"usb K305"});
}

// 0x85 is 133, and without its top bit the level is 5. Line126Fails has 16 + 110 characters, one
// below the minimum. ShortStatus is 312 characters long, so only its 107-byte status can be the
// reason for refusal. StatusBeyond2048IsCut has 2040 + 4 characters before the status, so the cut
// leaves four Base64 characters of it, or three bytes. NoOutput and NotStarted differ only in the
// message.
INSTANTIATE_TEST_SUITE_P(
    All, UsbQueue,
    ::testing::Values(
        UsbCase{"HighBitIsNotLevel", usbLine(200, 0x85) + "\nsecond line\n", 0, 5, ""},
        UsbCase{"FullToner", usbLine(200, 0x64), 0, 100, ""},
        UsbCase{"ShortestWholeStatus", usbLine(149, 0x30) + "\n", 0, 48, ""},
        // Too short whatever it holds, though a whole ID follows on the next line.
        UsbCase{"Line126Fails", "MFG:Velmora;STS:" + std::string(110, 'A') + "\n" + usbLine(300), 1, 0, ""},
        UsbCase{"ShortStatus", "MFG:Velmora;" + std::string(150, 'x') + ";STS:" + statusText(1, 107) + ";", 1, 0, ""},
        UsbCase{"StatusBeyond2048IsCut", std::string(2040, 'x') + "STS:" + statusText(1), 1, 0, ""},
        UsbCase{"NoOutput", std::string(), 1, 0, ""},
        UsbCase{"NotStarted", std::nullopt, 1, 0, "Could not open pipe for toner level agents.\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// The asked list is compared whole, so it fixes both which calls are made and their order.
struct NetCase {
    const char* name;
    std::string uri;
    int status;
    int level;
    std::vector<std::string> asked;
};
void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }
class NetworkQueue : public ::testing::TestWithParam<NetCase> {};

TEST_P(NetworkQueue, TriesTheCandidatesInTurn) {
    const NetCase& c = GetParam();
    World world;
    world.queues["q"] = c.uri;
    world.hosts = {{"printer.example", "2001:db8::5"}, {"v4only", "192.0.2.9"}, {"127.0.0.1", "127.0.0.1"}};
    // The first address of this service answers 0 and the second 1, so a level of 5 proves that
    // the search went on.
    world.services["Corvano"] = {"fe80::1%2", "192.0.2.7"};
    world.services["Corvano K305 fw (4a1)"] = {"fe80::1%2", "192.0.2.7"};
    world.services["Silent"] = {"192.0.2.1", "192.0.2.2"};
    world.devices = {{"2001:db8::5", {1, 0x64}}, {"192.0.2.9", {1, 0x05}}, {"fe80::1%2", {0, 0}},
                     {"192.0.2.7", {1, 0x85}}, {"127.0.0.1", {-1, 0}}};
    std::string out, err;
    // The extra argument shows that words after the queue change nothing.
    EXPECT_EQ(inkgauge::run({"Inkgauge", "q", "extra"}, world.make(), out, err), c.status);
    EXPECT_EQ(world.asked, c.asked);
    EXPECT_EQ(out, c.status == 0 ? inkgauge::suppliesPropertyList(c.level, "Black Print Cartridge") : "");
}

// The host cases show the port, path and query dropped before the lookup. The Bonjour cases reach
// the same service with and without a type after the name. MdnsBadEscape and BadUri fail before
// anything is asked, because no name or host can be taken from them, and OtherSchemeHasNoCandidate
// because its scheme is not handled. AllAddressesFail must have tried both addresses, and an
// answer of -1 counts as failure just as 0 does.
INSTANTIATE_TEST_SUITE_P(
    All, NetworkQueue,
    ::testing::Values(
        NetCase{"SocketIPv6First", "socket://printer.example:9100/?snmp=false", 0, 100,
                {"host printer.example", "read 2001:db8::5"}},
        NetCase{"LpdIPv4Only", "LPD://v4only/queue", 0, 5, {"host v4only", "read 192.0.2.9"}},
        NetCase{"IppUnresolved", "ipp://nowhere/ipp", 1, 0, {"host nowhere"}},
        NetCase{"AnswerMinusOneIsFailure", "ipp://127.0.0.1/ipp", 1, 0, {"host 127.0.0.1", "read 127.0.0.1"}},
        NetCase{"MdnsSecondAddressAnswers", "mdns://Corvano._printer._tcp.local./", 0, 5,
                {"service Corvano", "read fe80::1%2", "read 192.0.2.7"}},
        NetCase{"DnssdPercentEncodedName", "dnssd://Corvano%20K305%20fw%20(4a1)._pdl-datastream._tcp.local./?uuid=1", 0, 5,
                {"service Corvano K305 fw (4a1)", "read fe80::1%2", "read 192.0.2.7"}},
        NetCase{"MdnsWithoutDots", "mdns://Corvano%20K305%20fw%20(4a1)", 0, 5,
                {"service Corvano K305 fw (4a1)", "read fe80::1%2", "read 192.0.2.7"}},
        NetCase{"MdnsBadEscape", "mdns://Corvano%2", 1, 0, {}},
        NetCase{"AllAddressesFail", "dnssd://Silent", 1, 0, {"service Silent", "read 192.0.2.1", "read 192.0.2.2"}},
        NetCase{"OtherSchemeHasNoCandidate", "hp:/usb/x", 1, 0, {}},
        NetCase{"BadUri", "socket:printer", 1, 0, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Inkgauge, UnknownQueueOrNoArgumentPrintsNothing) {
    World world;
    // A queue that exists but has no URI must end like an unknown one.
    world.queues["q"] = "";
    std::string out, err;
    EXPECT_EQ(inkgauge::run({"Inkgauge"}, world.make(), out, err), 1);
    EXPECT_EQ(inkgauge::run({"Inkgauge", "missing"}, world.make(), out, err), 1);
    EXPECT_EQ(inkgauge::run({"Inkgauge", "q"}, world.make(), out, err), 1);
    // The same two strings went through all three runs, so these checks cover each of them.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(err.empty());
    EXPECT_TRUE(world.asked.empty());
}

TEST(Inkgauge, DescriptionComesFromTheStringTable) {
    World world;
    world.queues["q"] = "socket://127.0.0.1";
    world.hosts["127.0.0.1"] = "127.0.0.1";
    world.devices["127.0.0.1"] = {1, 42};
    auto services = world.make();
    // Any other key would give "?", so the check below also pins the exact key that run asks for.
    services.localized = [](const std::string& key) { return key == "Black Print Cartridge" ? "Schwarz" : "?"; };
    std::string out, err;
    ASSERT_EQ(inkgauge::run({"Inkgauge", "q"}, services, out, err), 0);
    EXPECT_NE(out.find("<string>Schwarz</string>"), std::string::npos);

    TempDir dir;
    // Only the German table has the key; the English one is there to show that it is not the one
    // chosen.
    dir.write("de.lproj/Inkgauge.strings", "\"Black Print Cartridge\" = \"Schwarze Tonerkartusche\";\n");
    dir.write("en.lproj/Inkgauge.strings", "\"Other\" = \"x\";\n");
    {
        // There is no de_AT folder, so the lookup has to reach the plain "de" table, and before
        // "en". The block ends this setting before the next one is made.
        velmora::testing::ScopedEnv language("LANGUAGE", "de_AT:en");
        EXPECT_EQ(inkgauge::localizedString(dir.path(), "Black Print Cartridge"), "Schwarze Tonerkartusche");
    }
    // No French table exists, so the key itself comes back.
    velmora::testing::ScopedEnv language("LANGUAGE", "fr");
    EXPECT_EQ(inkgauge::localizedString(dir.path(), "Black Print Cartridge"), "Black Print Cartridge");
}

TEST(Inkgauge, SystemLookupTakesIPv6BeforeIPv4) {
    auto services = inkgauge::systemServices();
    // An IPv4 literal has no IPv6 result, so this one passes through the fallback to the second
    // lookup.
    EXPECT_EQ(services.lookupHost("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(services.lookupHost("::1"), "::1");
    // The "invalid" top-level domain is reserved and does not resolve, which makes the failure
    // repeatable.
    EXPECT_EQ(services.lookupHost("name.invalid"), std::nullopt);
    // An unresolvable host is the reader's -1, with the resolver's message.
    printstatus::DeviceStatusBlock block{};
    std::string err;
    EXPECT_EQ(services.networkRead("name.invalid", block, err), -1);
    // Only the prefix is compared, since the resolver's own wording differs between systems.
    EXPECT_EQ(err.rfind("ERROR: error in getaddrinfo: ", 0), 0u) << err;
}

// A Bonjour queue against a real mDNS daemon in a private network (which publishes IPv6
// only): the service is looked up by the decoded name before the URI's first dot and its
// address asked for the status.
TEST(InkgaugeBonjour, ResolvesTheServiceAndReadsItsAddress) {
    // The test program runs itself again inside the private network; this check keeps that inner
    // run from starting another.
    if (velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "this is the run inside the private network";
    if (const std::string missing = velmora::testing::privateMdnsMissing(); !missing.empty())
        GTEST_SKIP() << "a private mDNS network needs " << missing;
    std::string output;
    // The filter selects only the inner suite, and its output is shown if that run fails.
    EXPECT_EQ(velmora::testing::runInPrivateNetwork("InkgaugeInPrivateNetwork.*", &output), 0) << output;
}

TEST(InkgaugeInPrivateNetwork, DnssdQueue) {
    // The counterpart of the check above: in an ordinary run this test has no private network and
    // must step aside.
    if (!velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "runs inside InkgaugeBonjour.ResolvesTheServiceAndReadsItsAddress";
    velmora::testing::PrivateMdns mdns;
    std::string error;
    ASSERT_TRUE(mdns.start(&error)) << error;
    // Published as _printer although the URI below says _pdl-datastream, because the resolver is
    // always asked for _printer. The port belongs to the service record; the status request goes
    // to port 161 instead.
    ASSERT_TRUE(mdns.publish("Corvano K305 fw (4a1)", "_printer._tcp", 9100, &error)) << error;

    // The simulator's answer, on the IPv6 address the daemon gives.
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(161);
    inet_pton(AF_INET6, "2001:db8::4:1", &local.sin6_addr);
    // Bound before the thread and the tool start, so a request that comes early waits in the
    // socket instead of being lost.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    // Ends the wait after five seconds if no request comes; without it the join below could block
    // for ever.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    velmora::devsim::StatusAgentOptions agent;
    agent.tonerLevel = 64;
    // Answers one datagram and ends, so the run must get its status from the first request. The
    // thread uses fd and agent by reference, and both outlive it because of the join. Until then
    // the test uses EXPECT only: an ASSERT that returned early would destroy a running thread
    // object and terminate the program.
    std::thread answering([&] {
        uint8_t datagram[1500];
        sockaddr_in6 peer{};
        socklen_t peerLength = sizeof peer;
        ssize_t n = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n <= 0)
            return;
        auto reply = velmora::devsim::answerDatagram(agent, datagram, size_t(n));
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    });

    auto services = inkgauge::systemServices();
    const std::string uri = "dnssd://Corvano%20K305%20fw%20(4a1)._pdl-datastream._tcp.local./?uuid=1234";
    // Resolves the name without any status read, so a fault in the Bonjour lookup shows apart from
    // one in the reading; run then resolves it a second time.
    const auto candidates = inkgauge::candidateAddresses(uri, services);
    EXPECT_EQ(candidates, std::vector<std::string>{"2001:db8::4:1"}) << mdns.daemonLog();
    // There is no print system here, so only the queue lookup is replaced and the other services
    // stay the real ones.
    services.deviceUriOf = [&](const std::string&) { return std::optional<std::string>(uri); };
    std::string out, err;
    EXPECT_EQ(inkgauge::run({"Inkgauge", "bonjour"}, services, out, err), 0) << err;
    EXPECT_EQ(out, inkgauge::suppliesPropertyList(64, "Black Print Cartridge"));
    // The join comes before the close, so the thread never uses a closed descriptor.
    answering.join();
    close(fd);
}
