// The SNMP device search: request bytes, the reply check, and searches against a real agent and
// scripted peers on loopback (never a real broadcast or multicast).
#include "scandiscovery/NetworkDiscovery.h"
#include "UdpResponder.h"

#include "snmp/Message.h"
#include "testsnmpd/Snmpd.h"
#include "testdnssd/PrivateMdns.h"

#include <gtest/gtest.h>
#include <net/if.h>

using namespace velmora::scan;
using velmora::scan::test::UdpResponder;
namespace snmp = velmora::snmp;
using namespace std::chrono_literals;

namespace {

// The model's own identifier: the device's answers carry it.
const char* kModelOid = velmora::scan::oidSNMP;

std::vector<IfsInfo> ifs(std::initializer_list<std::pair<const char*, uint32_t>> entries) {
    std::vector<IfsInfo> list;
    for (auto [name, index] : entries) {
        IfsInfo info;
        std::strncpy(info.name, name, sizeof info.name - 1);
        info.index = index;
        list.push_back(info);
    }
    return list;
}

TEST(SysObjectIdRequest, DefaultCommunityGivesTheFixedDatagram) {
    const auto got = buildSysObjectIdRequest("garnet");
    // The datagram is 34 bytes plus the community: 34 + 6 = 40 for "garnet". Its second byte is
    // the outer length, 40 - 2 = 38 = 0x26.
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(got[1], 0x26);
    EXPECT_EQ(buildSysObjectIdRequest(nullptr), got);
    EXPECT_EQ(buildSysObjectIdRequest(""), got);
    // Everything after the community, which ends at offset 13: 2 bytes of outer header, 3 of
    // version, 2 + 6 of community. The request id is 0, and the object asked for is
    // 1.3.6.1.2.1.1.2.0 with a null value.
    const std::vector<uint8_t> tail = {0xA0, 0x19, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                                       0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01,
                                       0x01, 0x02, 0x00, 0x05, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 13, got.end()), tail);

    // A single length byte holds up to 127, and the content is 32 bytes plus the community, so 95
    // characters give exactly 127. At 96 the length would need a longer form, and the builder
    // returns an empty vector instead.
    const std::string longest(95, 'c');
    const auto big = buildSysObjectIdRequest(longest.c_str());
    ASSERT_EQ(big.size(), 95u + 34);
    EXPECT_EQ(big[1], 127) << "still one length byte";
    EXPECT_TRUE(buildSysObjectIdRequest(std::string(96, 'c').c_str()).empty());
}

// result is the return value of oidEncode: the number of bytes written, 0 for text it refuses or
// cannot fit, -1 for a null text.
struct EncodeCase {
    const char* name;
    const char* text;
    int result;
};

class OidEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(OidEncode, Answers) {
    uint8_t out[32];
    EXPECT_EQ(oidEncode(GetParam().text, out, sizeof out), GetParam().result);
}

// The model OID takes 10 bytes: 1.3 share one, 48621 needs three (0x82 0xFB 0x6D) and the other
// six arcs one each. In the last case seven arcs of five bytes plus one for 1.3 make 36, more than
// the 32 offered.
INSTANTIATE_TEST_SUITE_P(Texts, OidEncode,
    ::testing::Values(EncodeCase{"ModelOid", "1.3.6.1.4.1.48621.1.5", 10},
                      EncodeCase{"SysObjectId", "1.3.6.1.2.1.1.2.0", 8},
                      EncodeCase{"Empty", "", 0}, EncodeCase{"Letters", "1.3.6.x", 0},
                      EncodeCase{"Spaces", "1.3.6 .1", 0}, EncodeCase{"EmptyArc", "1..3", 0},
                      EncodeCase{"Missing", nullptr, -1},
                      EncodeCase{"DoesNotFit32Bytes",
                                 "1.3.4294967295.4294967295.4294967295.4294967295.4294967295.4294967295.4294967295", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OidEncode, TooLongTextIsRefused) {
    // The text grows from 3 characters in steps of 2 to 129, yet would encode to only 64 bytes. As
    // out has 128, it is the length of the text that gets it refused.
    std::string text = "1.3";
    while (text.size() <= 127)
        text += ".1";
    uint8_t out[128];
    EXPECT_EQ(oidEncode(text.c_str(), out, sizeof out), 0);
}

// A response carrying the given value under the given OID.
std::vector<uint8_t> reply(const char* valueOid, uint8_t valueType = snmp::tag::ObjectId,
                           const char* bindingOid = "1.3.6.1.2.1.1.2.0", uint8_t pdu = snmp::tag::GetResponse,
                           int errorStatus = 0) {
    snmp::Bytes oid, value;
    snmp::encodeOid(bindingOid, oid);
    // An object identifier is encoded from its dotted text; any other type takes the text's raw
    // bytes up to the first zero, so such a value cannot contain one.
    if (valueType == snmp::tag::ObjectId)
        snmp::encodeOid(valueOid, value);
    else
        value.assign(valueOid, valueOid + std::strlen(valueOid));
    // Built from the inside out, because each wrapper needs the finished length of its content:
    // binding, list, PDU, message body, outer sequence.
    snmp::Bytes binding, list, pduBody, body, message;
    snmp::appendTlv(binding, snmp::tag::ObjectId, oid);
    snmp::appendTlv(binding, valueType, value);
    snmp::appendTlv(list, snmp::tag::Sequence, binding);
    // Request id 0, the same as in the datagram from buildSysObjectIdRequest; error status and
    // error index follow.
    snmp::appendInteger(pduBody, 0);
    snmp::appendInteger(pduBody, errorStatus);
    snmp::appendInteger(pduBody, 0);
    snmp::appendTlv(pduBody, snmp::tag::Sequence, list);
    snmp::appendInteger(body, 0);
    snmp::appendOctetString(body, "garnet");
    snmp::appendTlv(body, pdu, pduBody);
    snmp::appendTlv(message, snmp::tag::Sequence, body);
    return message;
}

struct MatchCase {
    const char* name;
    std::vector<uint8_t> datagram;
    bool matches;
};

class ReplyCheck : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ReplyCheck, MatchesOnlyTheTargets) {
    CNetIO io;
    // The targets have to be set first, as parseForOID compares against what InitTargetOID stored.
    // Two different ones are set, to show that either is enough.
    io.InitTargetOID(kModelOid, "1.3.6.1.4.1.48621.1.9");
    EXPECT_EQ(io.parseForOID(GetParam().datagram.data(), GetParam().datagram.size()), GetParam().matches);
}

// A match needs a binding for 1.3.6.1.2.1.1.2.0 whose value is an object identifier equal to a
// target over its full length, so longer and shorter ones fail. TextValue carries the model's
// exact bytes ('+' is 0x2B) and fails by its type alone. An error status or a SetRequest tag does
// not prevent a match, but a GetRequest tag does. In Garbage the sequence claims 3 bytes and has
// 2.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyCheck,
    ::testing::Values(
        MatchCase{"FirstTarget", reply(kModelOid), true},
        MatchCase{"SecondTarget", reply("1.3.6.1.4.1.48621.1.9"), true},
        MatchCase{"ErrorStatusStillMatches", reply(kModelOid, snmp::tag::ObjectId, "1.3.6.1.2.1.1.2.0",
                                                   snmp::tag::GetResponse, 5), true},
        MatchCase{"SetRequestTaggedPdu", reply(kModelOid, snmp::tag::ObjectId, "1.3.6.1.2.1.1.2.0",
                                               snmp::tag::SetRequest), true},
        MatchCase{"OtherModel", reply("1.3.6.1.4.1.48621.1.6"), false},
        MatchCase{"LongerIdentifier", reply("1.3.6.1.4.1.48621.1.5.2"), false},
        MatchCase{"LongerByAZeroArc", reply("1.3.6.1.4.1.48621.1.5.0"), false},
        MatchCase{"ShorterIdentifier", reply("1.3.6.1.4.1.48621.1"), false},
        MatchCase{"EnterpriseOnly", reply("1.3.6.1.4.1.48621"), false},
        MatchCase{"ShortValue", reply("1.3.6.1"), false},
        MatchCase{"TextValue", reply("+\x06\x01\x04\x01\x82\xFB\x6D\x01\x05", snmp::tag::OctetString), false},
        MatchCase{"OtherObject", reply(kModelOid, snmp::tag::ObjectId, "1.3.6.1.2.1.1.1.0"), false},
        MatchCase{"GetRequestPdu", reply(kModelOid, snmp::tag::ObjectId, "1.3.6.1.2.1.1.2.0",
                                         snmp::tag::GetRequest), false},
        MatchCase{"Truncated", [] { auto d = reply(kModelOid); d.pop_back(); return d; }(), false},
        MatchCase{"Garbage", {0x30, 0x03, 0x02, 0x01}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyCheck, AnEmptySecondTargetMatchesNothing) {
    // The search sets only its first target; an identifier of zero bytes must not match the
    // second one.
    CNetIO io;
    io.InitTargetOID(kModelOid, "");
    // Six zero arcs encode to five zero bytes, since the first two arcs share one.
    const auto zeros = reply("0.0.0.0.0.0");
    EXPECT_FALSE(io.parseForOID(zeros.data(), zeros.size()));
    const auto model = reply(kModelOid);
    EXPECT_TRUE(io.parseForOID(model.data(), model.size()));
}

TEST(ReplyCheck, EmptyTargetsMatchNothing) {
    CNetIO io;
    io.InitTargetOID("", "");
    const auto datagram = reply(kModelOid);
    EXPECT_FALSE(io.parseForOID(datagram.data(), datagram.size()));
    // The same object is set up again: text that is not an identifier and a null pointer must both
    // leave nothing to match.
    io.InitTargetOID("not an oid", nullptr);
    EXPECT_FALSE(io.parseForOID(datagram.data(), datagram.size()));
}

// Collects what a search reports.
struct Found {
    std::vector<std::string> addresses;
    std::vector<std::string> console;
    // The console lambda keeps a pointer to this Found, so the object must stay in place and
    // outlive the options. The function from callback() has the same need.
    DiscoveryOptions options(uint16_t port) {
        DiscoveryOptions o;
        o.snmpPort = port;
        o.receiveTimeout = 200ms;
        o.console = [this](bool, const std::string& line) { console.push_back(line); };
        return o;
    }
    FindCallback callback() {
        return [this](const char* address, int flag, void*) {
            EXPECT_EQ(flag, 0);
            addresses.push_back(address);
            return true;
        };
    }
};

TEST(SnmpSearch, RealAgentAnswersWithItsIdentifier) {
    if (velmora::testing::Snmpd::program().empty())
        GTEST_SKIP() << "snmpd is not installed";
    velmora::testing::Snmpd agent;
    std::string error;
    ASSERT_TRUE(agent.start("127.0.4.40", 161, "garnet",
                            {{"1.3.6.1.2.1.1.2.0", "object_id", std::string(".") + kModelOid}}, &error)) << error;
    Found found;
    CNetIO io;
    io.InitTargetOID(kModelOid, "");
    // The empty community has to become "garnet" on the way, the one the agent was started with.
    EXPECT_EQ(io.FindSnmpAgent("", "127.0.4.40", kModelOid, found.callback(), nullptr, true,
                               found.options(161)), 1);
    EXPECT_EQ(found.addresses, (std::vector<std::string>{"127.0.4.40"})) << agent.log();

    // The agent runs on, but its identifier is not the one searched for. The call still returns 1,
    // which says that the search was done, not that anything was found.
    Found other;
    CNetIO io2;
    io2.InitTargetOID("1.3.6.1.4.1.48621.1.6", "");
    EXPECT_EQ(io2.FindSnmpAgent("garnet", "127.0.4.40", "1.3.6.1.4.1.48621.1.6", other.callback(), nullptr,
                                false, other.options(161)), 1);
    EXPECT_TRUE(other.addresses.empty());
}

TEST(SnmpSearch, EveryMatchingReplyIsReportedAndOthersSkipped) {
    // Each request gets four datagrams: a broken one, another model's and the right one twice.
    // Neither of the first two may end the search, and the duplicate is reported again rather than
    // merged.
    UdpResponder peer("127.0.4.41", 0, [](const std::vector<uint8_t>&, int) {
        return std::vector<std::vector<uint8_t>>{{0x30, 0x01}, reply("1.3.6.1.4.1.48621.1.6"), reply(kModelOid),
                                                 reply(kModelOid)};
    });
    ASSERT_TRUE(peer.ok());
    Found found;
    CNetIO io;
    io.InitTargetOID(kModelOid, "");
    EXPECT_EQ(io.FindSnmpAgent(nullptr, "127.0.4.41", kModelOid, found.callback(), nullptr, true,
                               found.options(peer.port())), 1);
    EXPECT_EQ(found.addresses, (std::vector<std::string>{"127.0.4.41", "127.0.4.41"}));
}

TEST(SnmpSearch, NotSentForBadTargetOrCommunity) {
    Found found;
    CNetIO io;
    // 0 sets a request that could not be built apart from the 1 of a finished search. "1.3.x" is
    // not an identifier, and the community of 96 characters below is one more than the request can
    // hold.
    EXPECT_EQ(io.FindSnmpAgent("garnet", "127.0.4.42", "1.3.x", found.callback(), nullptr, false,
                               found.options(161)), 0);
    EXPECT_EQ(io.FindSnmpAgent(std::string(96, 'c').c_str(), "127.0.4.42", kModelOid, found.callback(),
                               nullptr, false, found.options(161)), 0);
}

TEST(SnmpSearch, EndlessRepliesStillEndTheSearch) {
    // A peer that keeps answering must not hold the caller for ever.
    UdpResponder chatty("127.0.4.44", 0, [](const std::vector<uint8_t>&, int) {
        return std::vector<std::vector<uint8_t>>(60, reply("1.3.6.1.4.1.48621.1.6"));
    }, 20ms);
    ASSERT_TRUE(chatty.ok());
    Found found;
    DiscoveryOptions options = found.options(chatty.port());
    // While replies keep arriving, a receive timeout of 1000ms finds no silence to end on, so the
    // overall limit of 300ms has to stop the search. The 1500ms checked below leave room for a
    // slow machine.
    options.receiveTimeout = 1000ms;
    options.maxSearchTime = 300ms;
    CNetIO io;
    io.InitTargetOID(kModelOid, "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(io.FindSnmpAgent("garnet", "127.0.4.44", kModelOid, found.callback(), nullptr, false, options), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(SnmpSearch, CancelEndsAWaitingSearch) {
    UdpResponder silent("127.0.4.45", 0, [](const std::vector<uint8_t>&, int) {
        return std::vector<std::vector<uint8_t>>{};
    });
    ASSERT_TRUE(silent.ok());
    Found found;
    DiscoveryOptions options = found.options(silent.port());
    // Much longer than the 2000ms allowed below, so a search that ends in time was ended by
    // cancel() and not by the timeout.
    options.receiveTimeout = 5000ms;
    CNetIO io;
    io.InitTargetOID(kModelOid, "");
    std::thread canceller([&io] {
        std::this_thread::sleep_for(100ms);
        io.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(io.FindSnmpAgent("garnet", "127.0.4.45", kModelOid, found.callback(), nullptr, false, options), 1);
    // Join before io goes out of scope, as the thread uses it, and before any check that could
    // return early: destroying a joinable std::thread terminates the program.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

// These tests read and change the process-wide scope and interface name, so the globals are put
// back before and after each one.
class Ipv6Search : public ::testing::Test {
protected:
    void SetUp() override { resetDiscoveryGlobals(); }
    void TearDown() override { resetDiscoveryGlobals(); }
};

TEST_F(Ipv6Search, FirstReplyTeachesScopeAndInterfaceName) {
    const std::vector<IfsInfo> list = ifs({{"en0", 2}, {"en1", 4}});
    // Index 4 is en1 in the list: the scope id is stored as given, and the name with a leading
    // '%', the form of a suffix to an IPv6 address.
    noteFirstIPv6Reply(4, list);
    EXPECT_EQ(discoveryGlobals().g_scope_id, 4u);
    EXPECT_EQ(discoveryGlobals().g_ifsName, "%en1");
    noteFirstIPv6Reply(2, list);
    EXPECT_EQ(discoveryGlobals().g_scope_id, 4u) << "only the first answer teaches";
    EXPECT_EQ(discoveryGlobals().g_ifsName, "%en1");

    resetDiscoveryGlobals();
    const std::string initial = discoveryGlobals().g_ifsName;
    // Index 9 is not in the list: the scope is still learned, only the name has nothing to change
    // to.
    noteFirstIPv6Reply(9, list);
    EXPECT_EQ(discoveryGlobals().g_scope_id, 9u);
    EXPECT_EQ(discoveryGlobals().g_ifsName, initial) << "no interface of that index: name kept";
}

TEST_F(Ipv6Search, InitialSuffixIsARealInterface) {
    const std::string name = discoveryGlobals().g_ifsName;
    ASSERT_GE(name.size(), 2u);
    EXPECT_EQ(name[0], '%');
    bool known = name == "%lo";
    for (const IfsInfo& info : get_ifs_info())
        known = known || name == std::string("%") + info.name;
    EXPECT_TRUE(known) << name;
}

TEST_F(Ipv6Search, PassesWalkTheInterfacesUntilAnAnswer) {
    UdpResponder silent("::1", 0, [](const std::vector<uint8_t>&, int) { return std::vector<std::vector<uint8_t>>{}; });
    ASSERT_TRUE(silent.ok());
    Found found;
    DiscoveryOptions options = found.options(silent.port());
    options.receiveTimeout = 50ms;
    // The names are made up; what counts is the index, which goes into the address as a numeric
    // scope: ::1%1, then ::1%2.
    options.interfaces = [] { return ifs({{"a", 1}, {"b", 2}}); };
    CNetIO io;
    io.InitTargetOID(kModelOid, "");
    EXPECT_EQ(io.FindSnmpAgentV6("garnet", "::1", kModelOid, found.callback(), nullptr, true, options), 1);
    std::vector<std::string> tried;
    for (const std::string& line : found.console)
        if (line.rfind("FindSnmpAgentV6 ", 0) == 0)
            tried.push_back(line);
    EXPECT_EQ(tried, (std::vector<std::string>{"FindSnmpAgentV6 ::1%1\n", "FindSnmpAgentV6 ::1%2\n"}));
    EXPECT_EQ(silent.requests(), 2);

    // With a learned scope every pass uses it, up to the pass limit.
    setDiscoveryGlobals({4, "%en1", ""});
    found.console.clear();
    // Three passes with a list of only two interfaces: once a scope is known, the limit and not
    // the list ends an unanswered search.
    options.maxV6Passes = 3;
    EXPECT_EQ(io.FindSnmpAgentV6("garnet", "::1", kModelOid, found.callback(), nullptr, true, options), 1);
    tried.clear();
    for (const std::string& line : found.console)
        if (line.rfind("FindSnmpAgentV6 ", 0) == 0)
            tried.push_back(line);
    EXPECT_EQ(tried, std::vector<std::string>(3, "FindSnmpAgentV6 ::1%4\n"));
}

TEST_F(Ipv6Search, WholeDiscoveryAsksBothFamilies) {
    // Both peers on the same port number: one on an IPv4 loopback address, one on ::1.
    auto handler = [](const std::vector<uint8_t>&, int) { return std::vector<std::vector<uint8_t>>{reply(kModelOid)}; };
    // The options hold one SNMP port for both families, so v6 takes a free port first and v4 is
    // then bound to the same number.
    UdpResponder v6("::1", 0, handler);
    ASSERT_TRUE(v6.ok());
    UdpResponder v4("127.0.4.46", v6.port(), handler);
    ASSERT_TRUE(v4.ok());
    Found found;
    DiscoveryOptions options = found.options(v6.port());
    options.ipv6Address = "::1";
    options.interfaces = [] { return ifs({{"lo", 1}}); };
    // -1 comes back although both devices were found, so success has to be read from the callback
    // and not from the return value. The order of the addresses shows that IPv4 is searched first.
    EXPECT_EQ(DevMon_FindNetworkDevice("127.0.4.46", kModelOid, found.callback(), nullptr, true, "", options), -1);
    EXPECT_EQ(found.addresses, (std::vector<std::string>{"127.0.4.46", "::1"}));

    found.addresses.clear();
    EXPECT_EQ(DevMon_FindNetworkDevice("127.0.4.46", kModelOid, found.callback(), nullptr, false, "", options), -1);
    EXPECT_EQ(found.addresses, (std::vector<std::string>{"127.0.4.46"})) << "no IPv6 search without the flag";
}

TEST(SnmpSearchLive, AllNodesSearchInAPrivateNetwork) {
    if (velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "this is the run inside the private network";
    if (const std::string missing = velmora::testing::privateMdnsMissing(); !missing.empty())
        GTEST_SKIP() << "a private network needs " << missing;
    std::string output;
    EXPECT_EQ(velmora::testing::runInPrivateNetwork("SnmpSearchInPrivateNetwork.*", &output), 0) << output;
}

// Runs only inside a private network namespace: the real broadcast and all-nodes addresses,
// whose only link is v0 (v1 has no IPv6), where the device answers.
TEST(SnmpSearchInPrivateNetwork, FirstAnswerTeachesScopeAndSuffix) {
    if (!velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "runs inside SnmpSearchLive.AllNodesSearchInAPrivateNetwork";
    velmora::testing::PrivateMdns network;
    std::string error;
    ASSERT_TRUE(network.startNetwork(&error)) << error;
    // A plain TEST has no fixture to reset the globals, so this one does it here and again at the
    // end.
    resetDiscoveryGlobals();
    UdpResponder device("::", 0, [](const std::vector<uint8_t>&, int) {
        return std::vector<std::vector<uint8_t>>{reply(kModelOid)};
    });
    ASSERT_TRUE(device.ok());
    Found found;
    DiscoveryOptions options = found.options(device.port());
    // What the port dialog asks: the IPv4 broadcast and the IPv6 all-nodes address. The
    // device's socket takes both families.
    EXPECT_EQ(DevMon_FindNetworkDevice("255.255.255.255", kModelOid, found.callback(), nullptr, true, "", options), -1);
    // The link-local address is reported without its scope. It is ambiguous on its own, so whoever
    // connects to it also needs the scope or suffix checked below.
    EXPECT_EQ(found.addresses, (std::vector<std::string>{"10.4.0.1", "fe80::4:1"}));
    const uint32_t v0 = if_nametoindex("v0");
    EXPECT_EQ(discoveryGlobals().g_scope_id, v0);
    EXPECT_EQ(discoveryGlobals().g_ifsName, "%v0");

    // Later searches go straight to the learned scope.
    found.console.clear();
    found.addresses.clear();
    CNetIO io;
    io.InitTargetOID(kModelOid, "");
    EXPECT_EQ(io.FindSnmpAgentV6("", "ff02::1", kModelOid, found.callback(), nullptr, true, options), 1);
    EXPECT_EQ(found.addresses, std::vector<std::string>{"fe80::4:1"});
    // at() throws on an empty list, which fails the test instead of reading past the end. That the
    // first line already carries v0's index shows that no other interface was tried before it.
    EXPECT_EQ(found.console.at(0), "FindSnmpAgentV6 ff02::1%" + std::to_string(v0) + "\n");
    resetDiscoveryGlobals();
}

} // namespace
