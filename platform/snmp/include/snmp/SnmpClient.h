// A small SNMPv1 client: one request to one agent, one reply within a finite time.
#pragma once

#include "snmp/Message.h"
#include "snmp/UdpSocket.h"

#include <chrono>
#include <optional>

namespace velmora::snmp {

// A reply datagram with its decoded message; the message's views point into datagram, so
// a Reply moves but never copies.
struct Reply {
    Bytes datagram;
    Message message;
    Endpoint from;

    Reply() = default;
    Reply(Reply&&) = default;
    Reply& operator=(Reply&&) = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
};

struct RequestOptions {
    std::chrono::milliseconds timeout{1000};
    // Bytes of a reply taken; a longer datagram is cut and then fails to parse.
    size_t maxReply = 2049;
    uint8_t pduType = tag::GetRequest;
    int32_t requestId = 0;
};

// Sends one request for the OID (dotted text) to the agent (its port and, for IPv6, its
// scope id as given) and waits for the first reply that parses as a GetResponse. Replies from
// other senders or with another request id are skipped; nullopt after the time-out.
std::optional<Reply> request(const Endpoint& agent, std::string_view community,
                             std::string_view oid, const RequestOptions& options = {});

} // namespace velmora::snmp
