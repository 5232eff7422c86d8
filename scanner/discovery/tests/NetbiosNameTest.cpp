// The NetBIOS node-status query: its request bytes, replies checked before use (a table of
// malformed ones), and whole queries against an in-test responder on loopback.
#include "scandiscovery/NetworkDiscovery.h"
#include "UdpResponder.h"

#include "testdnssd/PrivateMdns.h"

#include <gtest/gtest.h>
#include <net/if.h>

using namespace velmora::scan;
using velmora::scan::test::UdpResponder;
using namespace std::chrono_literals;

namespace {

// Checks the NetBIOS name query in layers: the bytes of the request, the parsing of a reply, and
// the whole lookup over UDP. statusReply() builds a sound answer from a list of names, and kGood,
// made with it, is the base that withByte() and cut() damage one field at a time. answering() puts
// such replies behind a UdpResponder, so that retries, stray answers and the caller's buffer can
// be tested without a printer. The last tests mutate kGood systematically and look up hosts where
// there is no network.
struct NameEntry {
    std::string name;
    uint8_t suffix;
    bool group;
};

// A node-status answer with the names given; tweak lets a case break one field.
std::vector<uint8_t> statusReply(uint16_t id, const std::vector<NameEntry>& names, int countOverride = -1) {
    // Header in network byte order: the id, 0x84 with the response bit 0x80 set, no question and
    // one answer.
    std::vector<uint8_t> r = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x84, 0x00,
                              0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    const auto request = buildNodeStatusRequest(0);
    // Bytes 12 to 45 of a request are the length byte 32, 32 letters and a closing zero: 34 bytes,
    // which a full answer name repeats.
    r.insert(r.end(), request.begin() + 12, request.begin() + 12 + 34); // the encoded "*"
    r.insert(r.end(), {0x00, 0x21, 0x00, 0x01, 0, 0, 0, 0});
    std::vector<uint8_t> data;
    // countOverride lets the count disagree with the entries: 200 claims 200 * 18 = 3600 bytes
    // where, for kNames, only 100 follow.
    data.push_back(static_cast<uint8_t>(countOverride >= 0 ? countOverride : names.size()));
    for (const NameEntry& entry : names) {
        std::string padded = entry.name;
        // Names are space-padded to 15 bytes; with the suffix and two flag bytes each entry takes
        // 18. A longer name would be cut here.
        padded.resize(15, ' ');
        data.insert(data.end(), padded.begin(), padded.end());
        data.push_back(entry.suffix);
        data.push_back(entry.group ? 0x84 : 0x04);
        data.push_back(0x00);
    }
    data.resize(data.size() + 46, 0); // statistics
    // The length is taken after the statistics are added, so it covers count, names and
    // statistics: 1 + 3 * 18 + 46 = 101 for kNames, which makes the whole reply 56 + 101 = 157
    // bytes.
    r.push_back(static_cast<uint8_t>(data.size() >> 8));
    r.push_back(static_cast<uint8_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

const std::vector<NameEntry> kNames = {{"CORVANO-3C9A", 0x00, false}, {"WORKGROUP", 0x00, true},
                                       {"CORVANO-3C9A", 0x20, false}};

TEST(NodeStatusRequest, AsksForTheWildcardName) {
    const auto request = buildNodeStatusRequest(0x1234);
    ASSERT_EQ(request.size(), 50u);
    EXPECT_EQ(request[0], 0x12);
    EXPECT_EQ(request[1], 0x34);
    EXPECT_EQ(request[5], 1) << "one question";
    EXPECT_EQ(request[12], 32);
    // Each byte becomes two letters, 'A' plus each half: 0x2A gives 'A' + 2 = 'C' and 'A' + 10 =
    // 'K'. The 15 zero bytes after it give 30 times 'A'.
    EXPECT_EQ(std::string(request.begin() + 13, request.begin() + 15), "CK") << "'*' is 0x2A";
    EXPECT_EQ(std::string(request.begin() + 15, request.begin() + 45), std::string(30, 'A'));
    EXPECT_EQ(std::vector<uint8_t>(request.end() - 5, request.end()),
              (std::vector<uint8_t>{0x00, 0x00, 0x21, 0x00, 0x01}));
}

// One row of the table. name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores; an empty expected means that no name may come out of the reply.
struct ReplyCase {
    const char* name;
    std::vector<uint8_t> reply;
    std::string expected;
};

// Works on a copy, so kGood stays intact for the other cases; at() throws if an offset lies beyond
// the reply.
std::vector<uint8_t> withByte(std::vector<uint8_t> r, size_t at, uint8_t value) {
    r.at(at) = value;
    return r;
}
std::vector<uint8_t> cut(std::vector<uint8_t> r, size_t n) {
    r.resize(n);
    return r;
}

class NodeStatusReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(NodeStatusReply, NameOrNothing) {
    const auto& r = GetParam().reply;
    // 0x0102 is the id the parser is told to expect, so the row built with 0x0103 must give
    // nothing although it is otherwise sound.
    EXPECT_EQ(parseNodeStatusReply(r.data(), r.size(), 0x0102), GetParam().expected);
}

const auto kGood = statusReply(0x0102, kNames);
// Offsets: 2 flags, 6 answer count, 12 name, 46 type, 48 class, 54 data length, 56 name count.

INSTANTIATE_TEST_SUITE_P(Replies, NodeStatusReply,
    ::testing::Values(
        ReplyCase{"ServerName", kGood, "CORVANO-3C9A"},
        ReplyCase{"WorkstationWhenNoServer", statusReply(0x0102, {{"WORKGROUP", 0x00, true}, {"SCANBOX", 0x00, false}}), "SCANBOX"},
        ReplyCase{"GroupNamesOnly", statusReply(0x0102, {{"WORKGROUP", 0x20, true}}), ""},
        ReplyCase{"ControlCharactersMasked", statusReply(0x0102, {{"EVIL\nNAME", 0x20, false}}), "EVIL?NAME"},
        ReplyCase{"NoNames", statusReply(0x0102, {}), ""},
        ReplyCase{"OtherTransaction", statusReply(0x0103, kNames), ""},
        ReplyCase{"NotAResponse", withByte(kGood, 2, 0x04), ""},
        ReplyCase{"ErrorCode", withByte(kGood, 3, 0x03), ""},
        ReplyCase{"NoAnswer", withByte(kGood, 7, 0x00), ""},
        ReplyCase{"OtherType", withByte(kGood, 47, 0x20), ""},
        ReplyCase{"CountBeyondData", statusReply(0x0102, kNames, 200), ""},
        ReplyCase{"DataLengthPastEnd", withByte(kGood, 54, 0x7F), ""},
        ReplyCase{"NameLabelPastEnd", withByte(kGood, 12, 0x3F), ""},
        ReplyCase{"TruncatedInNames", cut(kGood, 70), ""},
        ReplyCase{"HeaderOnly", cut(kGood, 12), ""},
        ReplyCase{"ShorterThanHeader", cut(kGood, 5), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NodeStatusReply, CompressedAnswerNameIsFollowedOver) {
    // An answer whose name is a pointer (two bytes) instead of the full encoded name.
    auto r = kGood;
    r.erase(r.begin() + 12, r.begin() + 12 + 34);
    // 0xC00C is a pointer to offset 12, which is where it stands itself: following it would lead
    // back to the same bytes. The parser has only to step over the two bytes, and the type is then
    // at offset 14 instead of 46.
    r.insert(r.begin() + 12, {0xC0, 0x0C});
    EXPECT_EQ(parseNodeStatusReply(r.data(), r.size(), 0x0102), "CORVANO-3C9A");
}

// Answers each request with the given names, echoing its transaction id; the first
// `ignore` requests get no answer.
UdpResponder::Handler answering(std::vector<NameEntry> names, int ignore) {
    return [names, ignore](const std::vector<uint8_t>& request, int index) {
        if (index < ignore || request.size() < 2)
            return std::vector<std::vector<uint8_t>>{};
        const uint16_t id = static_cast<uint16_t>((request[0] << 8) | request[1]);
        // A stray answer to another transaction first: it must be passed over.
        return std::vector<std::vector<uint8_t>>{statusReply(static_cast<uint16_t>(id + 1), {{"WRONG", 0x20, false}}),
                                                 statusReply(id, names)};
    };
}

DiscoveryOptions quick(uint16_t port) {
    DiscoveryOptions options;
    options.netbiosPort = port;
    options.netbiosWait = 200ms;
    return options;
}

TEST(PrinterName, SecondTryAnswersAndNameIsCut) {
    // The first request (index 0) gets no answer, so the name can only come from the second try.
    UdpResponder peer("127.0.4.50", 0, answering(kNames, 1));
    ASSERT_TRUE(peer.ok());
    char name[8];
    // Filling with 'x' would expose a missing terminator: of the name's 12 characters, 7 fit into
    // 8 bytes together with the closing zero.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(MarloNetworkGetPrinterName("127.0.4.50", 0, name, sizeof name, quick(peer.port())), 0);
    EXPECT_STREQ(name, "CORVANO");
    EXPECT_EQ(peer.requests(), 2);
}

TEST(PrinterName, SilentHostAfterThreeTries) {
    UdpResponder peer("127.0.4.51", 0, answering(kNames, 100));
    ASSERT_TRUE(peer.ok());
    // The buffer starts with old text, because a failed lookup must leave an empty string and not
    // what was there before.
    char name[64] = "stale";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MarloNetworkGetPrinterName("127.0.4.51", 0, name, sizeof name, quick(peer.port())), -1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(peer.requests(), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(PrinterName, MissingArgumentsAndIpv6Hosts) {
    char name[16];
    EXPECT_EQ(MarloNetworkGetPrinterName(nullptr, 0, name, sizeof name), -1);
    EXPECT_EQ(MarloNetworkGetPrinterName("127.0.4.52", 0, nullptr, 16), -1);
    EXPECT_EQ(MarloNetworkGetPrinterName("127.0.4.52", 0, name, 0), -1);
    std::vector<std::string> console;
    DiscoveryOptions options = quick(137);
    options.console = [&](bool, const std::string& line) { console.push_back(line); };
    EXPECT_EQ(MarloNetworkGetPrinterName("::1", 0, name, sizeof name, options), -1);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].rfind("error in getaddrinfo: ", 0), 0u);
}

} // namespace

namespace {

// Every truncation and single-byte change of a sound reply gives a name of at most 15
// printable characters or nothing (the sanitizers watch the reads).
TEST(NodeStatusReplyMutations, StayInsideTheReply) {
    // keep runs up to and including the full size, so the empty reply and the whole one are
    // covered too.
    for (size_t keep = 0; keep <= kGood.size(); ++keep) {
        const std::vector<uint8_t> r(kGood.begin(), kGood.begin() + keep);
        const std::string name = parseNodeStatusReply(r.data(), r.size(), 0x0102);
        EXPECT_LE(name.size(), 15u);
    }
    // 157 positions times 6 values give 942 replies. At a name's length byte, 0x3F is the longest
    // plain label and 0xC0 marks a pointer, so the values sit on both sides of that choice.
    for (size_t at = 0; at < kGood.size(); ++at)
        for (uint8_t value : {0x00, 0x01, 0x3F, 0x40, 0xC0, 0xFF}) {
            const auto r = withByte(kGood, at, value);
            const std::string name = parseNodeStatusReply(r.data(), r.size(), 0x0102);
            ASSERT_LE(name.size(), 15u);
            for (char c : name)
                ASSERT_GE(static_cast<unsigned char>(c), 0x20);
        }
}

TEST(DiscoveryLive, UnresolvableHostsInABareNamespace) {
    if (velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "this is the run inside the private network";
    if (const std::string missing = velmora::testing::privateMdnsMissing(); !missing.empty())
        GTEST_SKIP() << "a private network needs " << missing;
    std::string output;
    EXPECT_EQ(velmora::testing::runInPrivateNetwork("DiscoveryInBareNamespace.*", &output), 0) << output;
}

// Runs only inside a namespace without any network: names cannot be resolved there.
TEST(DiscoveryInBareNamespace, UnresolvableHostsAreReported) {
    if (!velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "runs inside DiscoveryLive.UnresolvableHostsInABareNamespace";
    ASSERT_EQ(if_nametoindex("v0"), 0u) << "the namespace must be bare";
    std::vector<std::string> console;
    DiscoveryOptions options = quick(137);
    // Only error lines are kept, so the count of two below means one failed lookup from each call.
    options.console = [&](bool isError, const std::string& line) {
        if (isError)
            console.push_back(line);
    };
    char name[32] = "stale";
    EXPECT_EQ(MarloNetworkGetPrinterName("scanner.invalid", 0, name, sizeof name, options), -1);
    EXPECT_STREQ(name, "");
    CNetIO io;
    EXPECT_EQ(io.FindSnmpAgent("", "scanner.invalid", "1.3.6.1.4.1.48621.1.5", {}, nullptr, true, options), 1)
        << "an unresolvable address still counts as done";
    ASSERT_EQ(console.size(), 2u);
    for (const std::string& line : console)
        EXPECT_EQ(line.rfind("error in getaddrinfo: ", 0), 0u) << line;
}

} // namespace
