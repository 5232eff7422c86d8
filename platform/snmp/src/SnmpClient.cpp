// One SNMPv1 request and its reply.
#include "snmp/SnmpClient.h"

#include <cstring>
#include <netinet/in.h>

namespace velmora::snmp {

namespace {

// Sends one SNMPv1 request on a fresh UDP socket and waits for the reply that belongs to it.
// Datagrams from another address or port, ones that do not parse and ones with another request id
// are dropped, and the wait goes on. The caller gets no value both on failure and when the time
// runs out.
bool sameAddress(const Endpoint& a, const Endpoint& b) {
    if (a.family() != b.family() || a.port() != b.port())
        return false;
    if (a.family() == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(&b.address)->sin_addr,
                           sizeof(in_addr)) == 0;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b.address)->sin6_addr,
                       sizeof(in6_addr)) == 0;
}

} // namespace

std::optional<Reply> request(const Endpoint& agent, std::string_view community,
                             std::string_view oid, const RequestOptions& options) {
    Bytes oidContent;
    if (!encodeOid(oid, oidContent))
        return std::nullopt;
    auto socket = UdpSocket::open(agent.family());
    if (!socket)
        return std::nullopt;
    const Bytes datagram = buildRequest(community, oidContent, options.pduType, options.requestId);
    if (socket->sendTo(datagram, agent) != static_cast<ssize_t>(datagram.size()))
        return std::nullopt;

    // Fixed once, so dropped datagrams use up the waiting time instead of starting it again.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // A reply longer than maxReply is cut by the socket and then refused, as its outer length no
    // longer fits.
    Bytes buffer(options.maxReply > 0 ? options.maxReply : 1);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket->setReceiveTimeout(left))
            return std::nullopt;
        Reply reply;
        ssize_t n = socket->receive(buffer, &reply.from);
        if (n < 0)
            return std::nullopt;
        if (!sameAddress(reply.from, agent))
            continue;
        // The message is parsed from the reply's own copy, because its bindings view those bytes
        // and the buffer is reused.
        reply.datagram.assign(buffer.begin(), buffer.begin() + n);
        if (!parseMessage(reply.datagram, reply.message) ||
            reply.message.requestId != options.requestId)
            continue;
        return reply;
    }
}

} // namespace velmora::snmp
