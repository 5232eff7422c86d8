// The client against a real agent on loopback, over IPv4 and IPv6, and its time-out.
#include "snmp/SnmpClient.h"
#include "testsnmpd/Snmpd.h"

#include <gtest/gtest.h>
#include <thread>

using namespace velmora::snmp;
using velmora::testing::Snmpd;

namespace {

// Both tests ask for this OID: the first has the agent override it, the second encodes it into
// hand-built replies.
const char* kDeviceIdOid = "1.3.6.1.4.1.48621.886.300.369.8531.1.1.0";

struct Family {
    const char* name;
    const char* address;
};

class SnmpClientAgent : public ::testing::TestWithParam<Family> {};

TEST_P(SnmpClientAgent, GetsTheOverriddenValue) {
    if (Snmpd::program().empty())
        GTEST_SKIP() << "snmpd is not installed";
    const std::string address = GetParam().address;
    const uint16_t port = address == "::1" ? velmora::testing::freeUdpPortV6() : kSnmpPort;
    Snmpd agent;
    std::string error;
    ASSERT_TRUE(agent.start(address, port, "velvet",
                            {{kDeviceIdOid, "octet_str", "MFG:Velmora;STS:QUJD;"}}, &error))
        << error;
    auto endpoints = resolveEndpoints(address, port, AF_UNSPEC, true);
    ASSERT_FALSE(endpoints.empty());

    auto reply = request(endpoints.front(), "velvet", kDeviceIdOid);
    ASSERT_TRUE(reply) << agent.log();
    // An ASSERT, since bindings[0] is read next and must exist.
    ASSERT_EQ(reply->message.bindings.size(), 1u);
    const VarBind& binding = reply->message.bindings[0];
    EXPECT_EQ(binding.type, tag::OctetString);
    EXPECT_EQ(std::string(binding.value.begin(), binding.value.end()), "MFG:Velmora;STS:QUJD;");

    // A wrong community gets no answer at all from an SNMPv1 agent: the time-out must end it.
    RequestOptions quick;
    quick.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request(endpoints.front(), "wrong", kDeviceIdOid, quick));
    // The bound is loose for slow machines, about 1.7 s above the 300 ms time-out, yet seven waits
    // of 300 ms (2.1 s) would already fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(Families, SnmpClientAgent,
    ::testing::Values(Family{"IPv4", "127.0.4.10"}, Family{"IPv6", "::1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SnmpClient, SkipsStrangersAndGarbageUntilTheRealReply) {
    // A responder that first sends garbage, then a reply with the wrong request id, then the
    // right one: only the last may be taken.
    auto server = UdpSocket::open(AF_INET);
    ASSERT_TRUE(server);
    auto local = resolveEndpoints("127.0.4.11", 0, AF_INET, true);
    ASSERT_TRUE(server->bind(local.at(0)));
    // Binding to port 0 lets the system choose a port, so the address to ask is read back from the
    // socket. The socket is bound before the thread starts, so an early request waits in its
    // queue.
    Endpoint agent = *server->localEndpoint();

    std::thread responder([&] {
        Bytes buffer(512);
        Endpoint client;
        // Without a request the thread just ends, so the join below still returns and the missing
        // reply fails the test.
        if (server->receive(buffer, &client) <= 0)
            return;
        // The header announces 5 content bytes but only 1 follows, so this message is cut short.
        server->sendTo(Bytes{0x30, 0x05, 0x01}, client);
        // 3 is the id the client sends below. The stranger's 9 goes first, so a client that
        // ignored ids would return "wrong".
        for (int id : {9, 3}) {
            Bytes binding;
            Bytes oidBytes;
            encodeOid(kDeviceIdOid, oidBytes);
            appendTlv(binding, tag::ObjectId, oidBytes);
            appendOctetString(binding, id == 3 ? "right" : "wrong");
            // Built from the inside out, because each TLV needs the finished length of its
            // content: binding, seq, list, pdu, body, message.
            Bytes list, seq, pdu, body, message;
            appendTlv(seq, tag::Sequence, binding);
            appendTlv(list, tag::Sequence, seq);
            appendInteger(pdu, id);
            // Error status and error index, both 0 for a reply without an error.
            appendInteger(pdu, 0);
            appendInteger(pdu, 0);
            pdu.insert(pdu.end(), list.begin(), list.end());
            appendInteger(body, 0);
            appendOctetString(body, "c");
            appendTlv(body, tag::GetResponse, pdu);
            appendTlv(message, tag::Sequence, body);
            server->sendTo(message, client);
        }
    });
    RequestOptions options;
    options.requestId = 3;
    auto reply = request(agent, "c", kDeviceIdOid, options);
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    responder.join();
    ASSERT_TRUE(reply);
    const VarBind& binding = reply->message.bindings.at(0);
    EXPECT_EQ(std::string(binding.value.begin(), binding.value.end()), "right");
}

} // namespace
