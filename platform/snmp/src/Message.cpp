// SNMPv1 message building and strict, bounded response reading.
#include "snmp/Message.h"

#include <algorithm>

namespace velmora::snmp {

// Builds an SNMPv1 request from the innermost element outwards and takes a reply apart from the
// outside in. parseMessage opens a reader for each level and requires it to end exactly where its
// element ends. parseGetResponse puts the same parse behind plain pointers and a callback, and
// adds a null check. The OIDs and values in the result are views into the datagram, so its bytes
// must outlive the message.
Bytes buildRequest(std::string_view community, ByteView oidContent, uint8_t pduType,
                   int32_t requestId) {
    Bytes binding;
    appendTlv(binding, tag::ObjectId, oidContent);
    appendNull(binding);
    Bytes bindingSeq;
    appendTlv(bindingSeq, tag::Sequence, binding);
    Bytes bindingList;
    appendTlv(bindingList, tag::Sequence, bindingSeq);

    Bytes pdu;
    // The request id is followed by the error status and error index, both zero in a request.
    appendInteger(pdu, requestId);
    appendInteger(pdu, 0);
    appendInteger(pdu, 0);
    pdu.insert(pdu.end(), bindingList.begin(), bindingList.end());

    Bytes body;
    appendInteger(body, 0); // SNMPv1
    appendOctetString(body, community);
    appendTlv(body, pduType, pdu);

    Bytes message;
    appendTlv(message, tag::Sequence, body);
    return message;
}

namespace {

bool readInteger(BerReader& reader, int64_t& value) {
    Tlv element;
    return reader.expect(tag::Integer, element) && decodeInteger(element.content, value);
}

} // namespace

// Fills a local message and hands it over only at the end, so a refused datagram leaves out alone.
// The depth limit for the binding list is lowered by three for the message, PDU and list already
// opened.
bool parseMessage(ByteView datagram, Message& out, std::initializer_list<uint8_t> acceptedPdus) {
    Message message;
    BerReader top(datagram);
    Tlv outer;
    if (!top.expect(tag::Sequence, outer) || !top.atEnd())
        return false; // the message must be exactly the datagram

    BerReader body(outer.content);
    Tlv community;
    if (!readInteger(body, message.version) || !body.expect(tag::OctetString, community))
        return false;
    message.community.assign(community.content.begin(), community.content.end());

    Tlv pdu;
    // The PDU is taken with whatever tag it has and then looked up in the caller's list, so an
    // empty list refuses every message.
    if (!body.next(pdu) || !body.atEnd() ||
        std::find(acceptedPdus.begin(), acceptedPdus.end(), pdu.tag) == acceptedPdus.end())
        return false;
    message.pduType = pdu.tag;

    BerReader fields(pdu.content);
    Tlv list;
    if (!readInteger(fields, message.requestId) || !readInteger(fields, message.errorStatus) ||
        !readInteger(fields, message.errorIndex) || !fields.expect(tag::Sequence, list) ||
        !fields.atEnd())
        return false;
    // Values may be constructed; their insides must hold together too, to a bounded depth.
    if (!isWellFormed(list.content, kMaxBerDepth - 3))
        return false;

    BerReader bindings(list.content);
    // An empty list is accepted and gives no bindings.
    while (!bindings.atEnd()) {
        Tlv bindingSeq;
        if (!bindings.expect(tag::Sequence, bindingSeq))
            return false;
        BerReader binding(bindingSeq.content);
        Tlv oid;
        Tlv value;
        if (!binding.expect(tag::ObjectId, oid) || !binding.next(value) || !binding.atEnd())
            return false;
        message.bindings.push_back({oid.content, value.tag, value.content});
    }
    out = std::move(message);
    return true;
}

bool parseGetResponse(const uint8_t* datagram, size_t length,
                      std::initializer_list<uint8_t> acceptedPdus, int* version,
                      std::string* community, int* requestId, int* errorStatus, int* errorIndex,
                      const BindingCallback& callback) {
    if (!datagram)
        return false;
    Message message;
    if (!parseMessage(ByteView(datagram, length), message, acceptedPdus))
        return false;
    // Outputs are written only from here on, after the whole datagram has been accepted; a null
    // pointer skips that field.
    if (version)
        *version = static_cast<int>(message.version);
    if (community)
        *community = message.community;
    if (requestId)
        *requestId = static_cast<int>(message.requestId);
    if (errorStatus)
        *errorStatus = static_cast<int>(message.errorStatus);
    if (errorIndex)
        *errorIndex = static_cast<int>(message.errorIndex);
    // The pointers passed on reach into the caller's datagram, so a callback that keeps the bytes
    // longer has to copy them.
    if (callback)
        for (const VarBind& each : message.bindings)
            callback(each.oid.data(), each.oid.size(), each.type, each.value.data(), each.value.size());
    return true;
}

} // namespace velmora::snmp
