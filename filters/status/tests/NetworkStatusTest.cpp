// The SNMP status read: the request's bytes, and replies from a real agent and a scripted one.
#include "printstatus/DeviceStatus.h"
#include "StatusText.h"

#include "snmp/Message.h"
#include "snmp/UdpSocket.h"
#include "testsnmpd/Snmpd.h"
#include "testdnssd/PrivateMdns.h"

#include <cstring>
#include <gtest/gtest.h>

#include <ostream>
#include <net/if.h>
#include <thread>

using namespace velmora::printstatus;
using velmora::testing::Snmpd;
namespace snmp = velmora::snmp;

namespace {

// The same object is written out as encoded bytes in the tail of HasTheFixedLayout, so a change
// here needs the byte list and the length 19 in ParseGetResponse changed as well.
const char* kDeviceIdOid = "1.3.6.1.4.1.48621.886.300.369.8531.1.1.0";

// The expected sizes follow from fixed parts around a community of c bytes: 2 for the outer
// header, 3 for the version, 2 for the community header, c, and 38 for the tail, so c + 45 in all.
// For "garnet" that is 51 bytes, and the outer length byte is 49 because it does not count its own
// two-byte header.
TEST(DeviceIdRequest, HasTheFixedLayout) {
    for (const char* community : {"garnet", "x", "a-community-of-exactly-forty-characters!!"}) {
        const std::vector<uint8_t> got = buildDeviceIdRequest(community);
        const size_t c = std::strlen(community);
        ASSERT_EQ(got.size(), c + 45) << community;
        EXPECT_EQ(got[0], 0x30);
        EXPECT_EQ(got[1], c + 43);
        // The version integer 0, then the octet string tag with the community's length. One byte
        // holds the length only while it stays below 128.
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 2, got.begin() + 7),
                  (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x04, static_cast<uint8_t>(c)}));
        EXPECT_EQ(std::string(got.begin() + 7, got.begin() + 7 + c), community);
        // The tail does not depend on the community: A0 opens the GetRequest with 0x24 = 36 bytes
        // inside, then come three zero integers, the binding list and a NULL value. In the OID,
        // 1.3 packs into 0x2B (1 * 40 + 3), and larger arcs take seven bits a byte with the top
        // bit set on all but the last: 886 = 6 * 128 + 118 gives 86 76.
        const std::vector<uint8_t> tail = {
            0xA0, 0x24, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x19, 0x30,
            0x17, 0x06, 0x13, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xFB, 0x6D, 0x86, 0x76, 0x82,
            0x2C, 0x82, 0x71, 0xC2, 0x53, 0x01, 0x01, 0x00, 0x05, 0x00};
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 7 + c, got.end()), tail);
    }
    // An empty or null community is replaced by the default one, so both must build the very same
    // bytes as "garnet".
    EXPECT_EQ(buildDeviceIdRequest(""), buildDeviceIdRequest("garnet"));
    EXPECT_EQ(buildDeviceIdRequest(nullptr), buildDeviceIdRequest("garnet"));
}

// A real agent serving one device ID per test on its own loopback address.
class AgentStatus : public ::testing::Test {
protected:
    // Returns false both when there is no snmpd and when it fails to start. In the second case the
    // EXPECT has already recorded a failure, so the test counts as failed even though the caller
    // then skips.
    bool startAgent(const char* address, const std::string& community, const std::string& deviceId) {
        if (Snmpd::program().empty())
            return false;
        std::string error;
        // Port 161 is the standard SNMP port. Tests on this fixture pass no port of their own, so
        // the agent has to listen where the query goes by default.
        bool ok = m_agent.start(address, 161, community, {{kDeviceIdOid, "octet_str", deviceId}}, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    Snmpd m_agent;
};

TEST_F(AgentStatus, ReadsTheStatusWithTheDefaultCommunity) {
    if (!startAgent("127.0.4.20", "garnet", test::deviceIdWithStatus(0x85)))
        GTEST_SKIP() << "snmpd is not installed";
    // The empty community must reach the agent too, since it stands for the default that the agent
    // was started with.
    for (const char* community : {"", "garnet"}) {
        DeviceStatusBlock status{};
        ASSERT_EQ(NetworkReadStatus("127.0.4.20", community, status.data()), 1) << m_agent.log();
        // The level leaves out the top bit of the toner byte: 0x85 is 128 + 5 and reads as 5. The
        // block itself keeps the raw byte, as the comparison below shows.
        EXPECT_EQ(blackTonerLevel(status), 5);
        const auto expected = test::statusBytes(0x85);
        EXPECT_TRUE(std::equal(status.begin(), status.end(), expected.begin()));
    }
    // A null host or a null output buffer is refused with 0 although the agent is up and would
    // answer.
    DeviceStatusBlock status{};
    EXPECT_EQ(NetworkReadStatus(nullptr, "garnet", status.data()), 0);
    EXPECT_EQ(NetworkReadStatus("127.0.4.20", "garnet", nullptr), 0);
}

TEST_F(AgentStatus, OtherCommunityAndBadStatusGiveNone) {
    if (!startAgent("127.0.4.21", "private7", "MFG:Velmora;STS:" + test::base64(test::statusBytes(1)) + ";MDL:K;"))
        GTEST_SKIP() << "snmpd is not installed";
    NetworkOptions quick;
    // The first read below gets no answer and so runs for the whole time-out; 300 ms keeps that
    // wait short.
    quick.timeout = std::chrono::milliseconds(300);
    DeviceStatusBlock status{};
    // A marker value, so that the last check can tell whether a failed read wrote into the
    // caller's block.
    status.fill(0xAA);
    // The default community gets no answer from this agent; its own gets an ID whose status
    // overflows into the next key.
    EXPECT_EQ(NetworkReadStatus("127.0.4.21", nullptr, status.data(), quick), 0);
    EXPECT_EQ(NetworkReadStatus("127.0.4.21", "private7", status.data(), quick), 0);
    EXPECT_EQ(status[0], 0xAA);
}

// Covers a host text with and without a scope, each through the general entry point and the
// IPv6-only one. Loopback is not link-local, so neither form may ask for the list of interfaces.
TEST(NetworkStatus, Ipv6AgentWithAndWithoutScope) {
    if (Snmpd::program().empty())
        GTEST_SKIP() << "snmpd is not installed";
    const uint16_t port = velmora::testing::freeUdpPortV6();
    Snmpd agent;
    std::string error;
    ASSERT_TRUE(agent.start("::1", port, "garnet", {{kDeviceIdOid, "octet_str", test::deviceIdWithStatus(42)}}, &error)) << error;
    NetworkOptions options;
    options.port = port;
    int interfacesAsked = 0;
    // Stands in for the system's interface list and counts its calls. It captures the counter by
    // reference, so the counter has to outlive the options.
    options.interfaces = [&] { ++interfacesAsked; return std::vector<uint32_t>{1}; };
    for (const char* host : {"::1", "::1%1"}) {
        DeviceStatusBlock status{};
        EXPECT_EQ(NetworkReadStatus(host, "garnet", status.data(), options), 1) << host;
        EXPECT_EQ(blackTonerLevel(status), 42) << host;
        // Cleared so that the second read does not start from the block the first one filled.
        status = {};
        EXPECT_EQ(NetworkReadStatusV6(host, "garnet", status.data(), options), 1) << host;
    }
    EXPECT_EQ(interfacesAsked, 0) << "an address beyond the link needs no scope search";
    DeviceStatusBlock status{};
    EXPECT_EQ(NetworkReadStatusV6("127.0.0.1", "garnet", status.data(), options), 0)
        << "IPv4 text is not an IPv6 address";
}

// A scripted agent: answers each request with the next datagram of a list.
class ScriptedAgent {
public:
    // Binds to port 0, which lets the system pick a free port, and reads the chosen port back from
    // the socket. Tests therefore have to put port() into their options before they query.
    explicit ScriptedAgent(const char* address) {
        m_socket = snmp::UdpSocket::open(AF_INET);
        auto local = snmp::resolveEndpoints(address, 0, AF_INET, true);
        EXPECT_TRUE(m_socket && !local.empty() && m_socket->bind(local.front()));
        m_port = m_socket->localEndpoint()->port();
    }
    // Waits for the serving thread, which uses the socket. That thread ends once the list is used
    // up or a receive yields nothing, so a test should send one request for each entry it scripts.
    ~ScriptedAgent() {
        if (m_thread.joinable())
            m_thread.join();
    }
    uint16_t port() const { return m_port; }
    // Call it at most once per agent: assigning to m_thread while it still holds a running thread
    // would end the process. The replies are moved into the lambda, so the thread owns them after
    // the caller's list is gone.
    void serve(std::vector<std::vector<uint8_t>> replies) {
        m_thread = std::thread([this, replies = std::move(replies)] {
            for (const auto& reply : replies) {
                std::vector<uint8_t> buffer(512);
                snmp::Endpoint client;
                if (m_socket->receive(buffer, &client) <= 0)
                    return;
                // An empty entry uses up a request without answering it, which is how a test
                // scripts silence.
                if (!reply.empty())
                    m_socket->sendTo(reply, client);
            }
        });
    }

private:
    std::optional<snmp::UdpSocket> m_socket;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// A GetResponse with the given bindings (type, value).
std::vector<uint8_t> getResponse(std::vector<std::pair<uint8_t, std::string>> values, int errorStatus = 0) {
    snmp::Bytes oid;
    snmp::encodeOid(kDeviceIdOid, oid);
    snmp::Bytes list;
    for (auto& [type, value] : values) {
        snmp::Bytes binding;
        snmp::appendTlv(binding, snmp::tag::ObjectId, oid);
        snmp::appendTlv(binding, type, snmp::ByteView(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
        snmp::appendTlv(list, snmp::tag::Sequence, binding);
    }
    snmp::Bytes pdu;
    // The order is fixed by SNMP: request ID, error status, error index. The ID is 0 to match the
    // one buildDeviceIdRequest sends.
    snmp::appendInteger(pdu, 0);
    snmp::appendInteger(pdu, errorStatus);
    snmp::appendInteger(pdu, 0);
    snmp::appendTlv(pdu, snmp::tag::Sequence, list);
    snmp::Bytes body;
    // Version 0 is SNMPv1 on the wire.
    snmp::appendInteger(body, 0);
    snmp::appendOctetString(body, "garnet");
    snmp::appendTlv(body, snmp::tag::GetResponse, pdu);
    snmp::Bytes message;
    snmp::appendTlv(message, snmp::tag::Sequence, body);
    return message;
}

// One scripted reply and the value NetworkReadStatus must return for it: 1 for a status, 0 for
// none.
struct ReplyCase {
    const char* name;
    std::vector<uint8_t> reply;
    int result;
    // Defaulted so that only the case about the reply limit has to name a size.
    size_t maxReply = 2049;
};
// GoogleTest finds this by argument lookup and prints the case name on a failure; without it, it
// would dump the object's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ScriptedReplies : public ::testing::TestWithParam<ReplyCase> {};

// One query meets one reply, with a fresh agent for each case so that no datagram is left over
// from the case before.
TEST_P(ScriptedReplies, OneReplyDecides) {
    ScriptedAgent agent("127.0.4.23");
    agent.serve({GetParam().reply});
    NetworkOptions options;
    options.port = agent.port();
    options.timeout = std::chrono::milliseconds(300);
    options.maxReply = GetParam().maxReply;
    DeviceStatusBlock status{};
    EXPECT_EQ(NetworkReadStatus("127.0.4.23", "garnet", status.data(), options), GetParam().result);
}

// Its status comes last in the ID and has toner byte 9. The cases below wrap, cut or prefix this
// one text, so a result of 0 comes from the change made to it.
const std::string kGoodId = test::deviceIdWithStatus(9);

// Error status 2 does not stop the value from being used, and of two octet strings the later one
// counts: the first, "MFG:X;", holds no status. The truncated reply loses 3 bytes, so its outer
// length promises more than arrives. With a limit of 120 the same reply that gives 1 under "Good"
// gives 0. The NUL case needs the explicit length 6, since a string built from the bare literal
// would stop before the NUL.
INSTANTIATE_TEST_SUITE_P(Replies, ScriptedReplies,
    ::testing::Values(
        ReplyCase{"Good", getResponse({{snmp::tag::OctetString, kGoodId}}), 1},
        ReplyCase{"ErrorStatusSetStillTaken", getResponse({{snmp::tag::OctetString, kGoodId}}, 2), 1},
        ReplyCase{"LastOctetStringWins",
                  getResponse({{snmp::tag::OctetString, "MFG:X;"}, {snmp::tag::OctetString, kGoodId}}), 1},
        ReplyCase{"IntegerValueOnly", getResponse({{snmp::tag::Integer, std::string("\x05", 1)}}), 0},
        ReplyCase{"NoBindings", getResponse({}), 0},
        ReplyCase{"Truncated", [] { auto r = getResponse({{snmp::tag::OctetString, kGoodId}}); r.resize(r.size() - 3); return r; }(), 0},
        ReplyCase{"CutByTheReplyLimit", getResponse({{snmp::tag::OctetString, kGoodId}}), 0, 120},
        ReplyCase{"NulInsideValueEndsTheText",
                  getResponse({{snmp::tag::OctetString, std::string("MFG:X\0", 6) + kGoodId}}), 0},
        ReplyCase{"NoReply", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share the suite name here because the parameterised suite is registered under
// its prefix, as Replies/ScriptedReplies.
TEST(ScriptedReplies, NoOctetStringAfterAGoodQueryGivesNoStatus) {
    // Each query starts from an empty device ID: an earlier success must not leak into it.
    ScriptedAgent agent("127.0.4.24");
    // The entries are served in order, so the first query gets the good ID and the second a Null
    // value. Both queries have to go to this one agent for the order to hold.
    agent.serve({getResponse({{snmp::tag::OctetString, kGoodId}}),
                 getResponse({{snmp::tag::Null, ""}})});
    NetworkOptions options;
    options.port = agent.port();
    options.timeout = std::chrono::milliseconds(500);
    DeviceStatusBlock status{};
    EXPECT_EQ(NetworkReadStatus("127.0.4.24", "garnet", status.data(), options), 1);
    EXPECT_EQ(NetworkReadStatus("127.0.4.24", "garnet", status.data(), options), 0);
}

// Leaves options.timeout alone, so the two bounds measure the default. The lower one shows that
// the query really waits for an answer, the upper one that it gives up after a bounded time.
TEST(ScriptedReplies, SilentAgentEndsWithinTheTimeOut) {
    ScriptedAgent agent("127.0.4.25");
    // One empty entry: the request is received, so the agent can finish, but nothing is sent back.
    agent.serve({{}});
    NetworkOptions options;
    options.port = agent.port();
    DeviceStatusBlock status{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NetworkReadStatus("127.0.4.25", "garnet", status.data(), options), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// Covers the parser's outputs, its callback for each binding, and the function that takes the
// device ID out of a value. Error status 3 is passed on as data and does not make the parse fail.
TEST(ParseGetResponse, FillsOutputsAndCallsBack) {
    const auto reply = getResponse({{snmp::tag::OctetString, "MFG:X;"}, {snmp::tag::Integer, "\x01"}}, 3);
    // Started at -1, a value the reply does not hold, so that an output left unset cannot pass as
    // a parsed 0.
    int version = -1, requestId = -1, errorStatus = -1, errorIndex = -1;
    std::string community;
    std::vector<uint8_t> types;
    auto callback = [&](const uint8_t*, size_t oidLength, uint8_t type, const uint8_t*, size_t) {
        // The callback gets the OID in its encoded form, so the length is 19 bytes (0x13 in the
        // request), not the number of arcs.
        EXPECT_EQ(oidLength, 19u);
        types.push_back(type);
        // Returning 0 does not end the walk: the second binding is still reported.
        return 0;
    };
    ASSERT_EQ(parseGetResponse(reply.data(), reply.size(), &version, &community, &requestId,
                               &errorStatus, &errorIndex, callback), 1);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(community, "garnet");
    EXPECT_EQ(requestId, 0);
    EXPECT_EQ(errorStatus, 3);
    EXPECT_EQ(errorIndex, 0);
    EXPECT_EQ(types, (std::vector<uint8_t>{snmp::tag::OctetString, snmp::tag::Integer}));
    // Each output may be null and the callback empty; the reply is still parsed and accepted. An
    // empty input gives 0.
    EXPECT_EQ(parseGetResponse(reply.data(), reply.size(), nullptr, nullptr, nullptr, nullptr, nullptr, {}), 1);
    EXPECT_EQ(parseGetResponse(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, {}), 0);

    std::string id;
    const std::string longValue(3000, 'v');
    // An overlong value is cut, not refused: of 3000 bytes 2047 are kept and the call still
    // reports 1.
    EXPECT_EQ(outputDeviceIdValue(id, nullptr, 0, snmp::tag::OctetString,
                                  reinterpret_cast<const uint8_t*>(longValue.data()), longValue.size()), 1);
    EXPECT_EQ(id.size(), 2047u);
    EXPECT_EQ(outputDeviceIdValue(id, nullptr, 0, snmp::tag::Integer,
                                  reinterpret_cast<const uint8_t*>("\x01"), 1), 0);
    EXPECT_EQ(id.size(), 2047u) << "another type leaves the ID alone";
}

TEST(ParseGetResponse, TakesNoSetRequestTaggedReply) {
    // The discovery takes a reply tagged as a SetRequest; the status query does not.
    auto reply = getResponse({{snmp::tag::OctetString, "MFG:X;"}});
    // Counts the bindings reported, so the test can show that a refused reply reports none.
    int calls = 0;
    auto callback = [&](const uint8_t*, size_t, uint8_t, const uint8_t*, size_t) { return ++calls; };
    ASSERT_EQ(parseGetResponse(reply.data(), reply.size(), nullptr, nullptr, nullptr, nullptr, nullptr, callback), 1);
    ASSERT_EQ(calls, 1);
    // The PDU tag sits at index 13: 2 bytes of outer header, 3 of version, 2 of community header
    // and 6 of "garnet". This holds only while the message is short enough for a one-byte outer
    // length, hence the short value "MFG:X;".
    ASSERT_EQ(reply.at(13), snmp::tag::GetResponse);
    // Only the tag changes and the lengths stay right, so the refusal can come from nothing else.
    reply[13] = snmp::tag::SetRequest;
    EXPECT_EQ(parseGetResponse(reply.data(), reply.size(), nullptr, nullptr, nullptr, nullptr, nullptr, callback), 0);
    EXPECT_EQ(calls, 1);
}

// Runs the matching suite again inside a private network and passes when that run returns 0. The
// first check keeps the inner run from starting yet another one.
TEST(NetworkStatusLive, LinkLocalAddressIsTriedOnEachInterface) {
    if (velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "this is the run inside the private network";
    if (const std::string missing = velmora::testing::privateMdnsMissing(); !missing.empty())
        GTEST_SKIP() << "a private network needs " << missing;
    std::string output;
    EXPECT_EQ(velmora::testing::runInPrivateNetwork("NetworkStatusInPrivateNetwork.*", &output), 0) << output;
}

// Runs only inside a private network namespace, where fe80::4:1 lives on v0 and nowhere else.
TEST(NetworkStatusInPrivateNetwork, FindsTheInterfaceOfALinkLocalDevice) {
    if (!velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "runs inside NetworkStatusLive.LinkLocalAddressIsTriedOnEachInterface";
    velmora::testing::PrivateMdns network;
    std::string error;
    ASSERT_TRUE(network.startNetwork(&error)) << error;

    auto device = snmp::UdpSocket::open(AF_INET6);
    ASSERT_TRUE(device);
    // Bound with an explicit scope, so the device can be reached through v0 alone. Port 0 again
    // leaves the choice to the system.
    auto local = snmp::resolveEndpoints("fe80::4:1%v0", 0, AF_INET6, true);
    ASSERT_FALSE(local.empty());
    ASSERT_TRUE(device->bind(local.front()));
    const uint16_t port = device->localEndpoint()->port();
    // Shared between the test and the responder thread, hence atomic.
    std::atomic<int> asked{0};
    std::atomic<bool> stop{false};
    // Captures the test's locals by reference, so it must be joined before they go. Until that
    // join the test uses only EXPECT: an ASSERT would return early and destroy a running thread,
    // which ends the process.
    std::thread responder([&] {
        // The short time-out brings the loop back to its stop check every 50 ms, even when no
        // request comes.
        device->setReceiveTimeout(std::chrono::milliseconds(50));
        while (!stop) {
            std::vector<uint8_t> buffer(512);
            snmp::Endpoint client;
            if (device->receive(buffer, &client) <= 0)
                continue;
            ++asked;
            device->sendTo(getResponse({{snmp::tag::OctetString, test::deviceIdWithStatus(0x33)}}), client);
        }
    });
    NetworkOptions options;
    options.port = port;
    options.timeout = std::chrono::milliseconds(300);
    DeviceStatusBlock status{};
    // The host names no scope, so the query has to find the interface by trying them. The 300 ms
    // above bounds the wait for an answer.
    EXPECT_EQ(NetworkReadStatus("fe80::4:1", "garnet", status.data(), options), 1)
        << "lo and v1 cannot reach it, v0 can";
    EXPECT_EQ(blackTonerLevel(status), 0x33);
    EXPECT_EQ(NetworkReadStatusV6("fe80::4:1%v1", "garnet", status.data(), options), 0)
        << "a named scope is the only one tried";
    // The scope may also be given as a number: with index 3 for v0 the text would be
    // "fe80::4:1%3".
    const std::string scoped = "fe80::4:1%" + std::to_string(if_nametoindex("v0"));
    EXPECT_EQ(NetworkReadStatusV6(scoped.c_str(), "garnet", status.data(), options), 1);
    // The first and the last query reached the device; the one scoped to v1 must not have arrived.
    EXPECT_EQ(asked.load(), 2);
    stop = true;
    responder.join();
}

// Same pattern as the link-local test above: the inner suite does the checking, and its output is
// shown if it fails.
TEST(NetworkStatusLive, UnresolvableHostInABareNamespace) {
    if (velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "this is the run inside the private network";
    if (const std::string missing = velmora::testing::privateMdnsMissing(); !missing.empty())
        GTEST_SKIP() << "a private network needs " << missing;
    std::string output;
    EXPECT_EQ(velmora::testing::runInPrivateNetwork("NetworkStatusInBareNamespace.*", &output), 0) << output;
}

// Runs only inside a namespace without any network, where no name can be resolved and no
// resolver query can leave.
TEST(NetworkStatusInBareNamespace, UnresolvableHostIsTold) {
    if (!velmora::testing::inPrivateNetwork())
        GTEST_SKIP() << "runs inside NetworkStatusLive.UnresolvableHostInABareNamespace";
    // if_nametoindex returns 0 for an unknown interface. This test never starts the network, so v0
    // must be absent.
    ASSERT_EQ(if_nametoindex("v0"), 0u) << "the namespace must be bare";
    DeviceStatusBlock status{};
    // With default options an unresolved host looks like any other missing status: 0 and no
    // message.
    EXPECT_EQ(NetworkReadStatus("printer.invalid", "garnet", status.data()), 0);
    NetworkOptions toner;
    // Lets a caller tell "host not found" from "no status": this value is returned in place of 0,
    // and the callback receives the message.
    toner.unresolvedResult = -1;
    std::string told;
    toner.onResolveError = [&told](const std::string& message) { told = message; };
    EXPECT_EQ(NetworkReadStatus("printer.invalid", "garnet", status.data(), toner), -1);
    EXPECT_FALSE(told.empty());
}

} // namespace
