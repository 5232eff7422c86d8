// SNMPv1 messages: building requests and reading responses, every length checked.
#pragma once

#include "snmp/Ber.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::snmp {

// One variable binding of a message; the views point into the datagram it was read from.
struct VarBind {
    ByteView oid;
    uint8_t type = 0;
    ByteView value;
};

// A decoded SNMPv1 message. Views in bindings stay valid while the datagram does.
struct Message {
    int64_t version = 0;
    std::string community;
    uint8_t pduType = 0;
    int64_t requestId = 0;
    int64_t errorStatus = 0;
    int64_t errorIndex = 0;
    std::vector<VarBind> bindings;
};

// Builds a request PDU (GetRequest by default) for one OID with a NULL value.
Bytes buildRequest(std::string_view community, ByteView oidContent, uint8_t pduType = tag::GetRequest,
                   int32_t requestId = 0);

// Reads a message: a SEQUENCE whose length is exactly the rest of the datagram, the version,
// the community, a PDU of one of the accepted tags whose length is exactly the rest, request
// id, error status, error index and the bindings (each a SEQUENCE of an OID and one value of
// any tag). Answers false for anything else, including bytes left over at any level and
// constructed values nested deeper than kMaxBerDepth.
bool parseMessage(ByteView datagram, Message& out,
                  std::initializer_list<uint8_t> acceptedPdus = {tag::GetResponse});

// Called per binding of a response with (OID content, its length, value tag, value content,
// its length); the pointers point into the datagram.
using BindingCallback =
    std::function<void(const uint8_t* oid, size_t oidLength, uint8_t type, const uint8_t* value,
                       size_t valueLength)>;

// The one reader of a response for callers that want the fields one by one: parseMessage on
// the datagram (false for a null datagram). Only when it is sound, each output that is not
// null gets its field (the integers cut to int) and each binding goes to the callback (when
// given) in order. The error status and the request id are reported, never judged: that is
// the caller's.
bool parseGetResponse(const uint8_t* datagram, size_t length,
                      std::initializer_list<uint8_t> acceptedPdus, int* version,
                      std::string* community, int* requestId, int* errorStatus, int* errorIndex,
                      const BindingCallback& callback);

} // namespace velmora::snmp
