// SNMPv1 requests byte for byte, and responses read strictly: malformed replies in a table.
#include "snmp/Message.h"

#include <gtest/gtest.h>

using namespace velmora::snmp;

namespace {

Bytes oid(const char* text) {
    Bytes out;
    EXPECT_TRUE(encodeOid(text, out)) << text;
    return out;
}

TEST(SnmpRequest, SysObjectIdRequestHasTheFixedLayout) {
    const Bytes got = buildRequest("garnet", oid("1.3.6.1.2.1.1.2.0"));
    const Bytes expected = {0x30, 0x26, 0x02, 0x01, 0x00, 0x04, 0x06, 'g', 'a', 'r', 'n', 'e',
                            't', 0xA0, 0x19, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01,
                            0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02,
                            0x01, 0x01, 0x02, 0x00, 0x05, 0x00};
    EXPECT_EQ(got, expected);
}

TEST(SnmpRequest, LongCommunityUsesLongFormLengths) {
    const std::string community(200, 'c');
    const Bytes got = buildRequest(community, oid("1.3.6.1.2.1.1.2.0"));
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[1], 0x81);
    EXPECT_EQ(got[2], got.size() - 3);
    // A GetRequest is not a response, but it must still read back as one well-formed message.
    Message m;
    ASSERT_TRUE(parseMessage(got, m, {tag::GetRequest}));
    EXPECT_EQ(m.community, community);
}

// A response with one binding, built by hand so that faults can be planted in it.
Bytes response(uint8_t valueTag, Bytes value, uint8_t pdu = tag::GetResponse,
               int64_t errorStatus = 0) {
    Bytes binding;
    appendTlv(binding, tag::ObjectId, oid("1.3.6.1.2.1.1.2.0"));
    appendTlv(binding, valueTag, value);
    Bytes list;
    appendTlv(list, tag::Sequence, binding);
    Bytes pduBody;
    appendInteger(pduBody, 7);
    appendInteger(pduBody, errorStatus);
    appendInteger(pduBody, 0);
    appendTlv(pduBody, tag::Sequence, list);
    Bytes body;
    appendInteger(body, 0);
    appendOctetString(body, "garnet");
    appendTlv(body, pdu, pduBody);
    Bytes message;
    appendTlv(message, tag::Sequence, body);
    return message;
}

TEST(SnmpResponse, ReadsEveryField) {
    const Bytes data = response(tag::OctetString, {'M', 'F', 'G', ':', 'X'}, tag::GetResponse, 5);
    Message m;
    ASSERT_TRUE(parseMessage(data, m));
    EXPECT_EQ(m.version, 0);
    EXPECT_EQ(m.community, "garnet");
    EXPECT_EQ(m.pduType, tag::GetResponse);
    EXPECT_EQ(m.requestId, 7);
    EXPECT_EQ(m.errorStatus, 5) << "an error status is reported, not refused";
    ASSERT_EQ(m.bindings.size(), 1u);
    EXPECT_EQ(Bytes(m.bindings[0].oid.begin(), m.bindings[0].oid.end()), oid("1.3.6.1.2.1.1.2.0"));
    EXPECT_EQ(m.bindings[0].type, tag::OctetString);
    EXPECT_EQ(std::string(m.bindings[0].value.begin(), m.bindings[0].value.end()), "MFG:X");
}

TEST(SnmpResponse, LongFormLengthsAndEmptyBindingList) {
    const Bytes big(1500, 'z');
    Message m;
    ASSERT_TRUE(parseMessage(response(tag::OctetString, big), m));
    EXPECT_EQ(m.bindings.at(0).value.size(), big.size());

    const Bytes empty = {0x30, 0x18, 0x02, 0x01, 0x00, 0x04, 0x06, 'g', 'a', 'r', 'n', 'e', 't',
                         0xA2, 0x0B, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                         0x30, 0x00};
    ASSERT_TRUE(parseMessage(empty, m));
    EXPECT_TRUE(m.bindings.empty());
}

TEST(SnmpResponse, AcceptedPduTagsAreTheCallersChoice) {
    Message m;
    const Bytes set = response(tag::OctetString, {'a'}, tag::SetRequest);
    EXPECT_FALSE(parseMessage(set, m));
    EXPECT_TRUE(parseMessage(set, m, {tag::GetResponse, tag::SetRequest}));
}

struct Malformed {
    const char* name;
    Bytes data;
};

// Takes a sound response and breaks it in one place.
Bytes edit(Bytes data, size_t at, uint8_t byte) {
    data.at(at) = byte;
    return data;
}
Bytes cut(Bytes data, size_t keep) {
    data.resize(keep);
    return data;
}
Bytes append(Bytes data, Bytes more) {
    data.insert(data.end(), more.begin(), more.end());
    return data;
}
const Bytes kSound = response(tag::OctetString, {'S', 'T', 'S', ':'});
// Offsets into kSound: 0 outer tag, 1 outer length, 2 version tag, 5 community tag,
// 13 PDU tag, 14 PDU length, 15 request-id tag, 24 binding list tag, 26 binding tag,
// 28 OID tag.

class SnmpResponseMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(SnmpResponseMalformed, IsRefused) {
    Message m;
    m.community = "before";
    EXPECT_FALSE(parseMessage(GetParam().data, m));
    EXPECT_EQ(m.community, "before") << "a refused datagram must not fill the output";
}

Bytes deepValue(int depth) {
    Bytes content = {0x05, 0x00};
    for (int i = 0; i < depth; ++i) {
        Bytes outer;
        appendTlv(outer, tag::Sequence, content);
        content = std::move(outer);
    }
    return content;
}

INSTANTIATE_TEST_SUITE_P(Replies, SnmpResponseMalformed,
    ::testing::Values(
        Malformed{"Empty", {}},
        Malformed{"TruncatedInBinding", cut(kSound, kSound.size() - 2)},
        Malformed{"TruncatedAfterHeader", cut(kSound, 2)},
        Malformed{"OuterLengthShort", edit(kSound, 1, kSound[1] - 1)},
        Malformed{"OuterLengthLong", edit(kSound, 1, kSound[1] + 1)},
        Malformed{"TrailingBytes", append(kSound, {0x00})},
        Malformed{"OuterHugeLength",
                  append({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, Bytes(kSound.begin() + 2, kSound.end()))},
        Malformed{"OuterNotSequence", edit(kSound, 0, 0x31)},
        Malformed{"VersionNotInteger", edit(kSound, 2, tag::OctetString)},
        Malformed{"CommunityNotOctetString", edit(kSound, 5, tag::Integer)},
        Malformed{"GetRequestPdu", edit(kSound, 13, tag::GetRequest)},
        Malformed{"PduLengthPastEnd", edit(kSound, 14, kSound[14] + 1)},
        Malformed{"PduLengthShort", edit(kSound, 14, kSound[14] - 1)},
        Malformed{"RequestIdNotInteger", edit(kSound, 15, tag::Null)},
        Malformed{"BindingListNotSequence", edit(kSound, 24, tag::OctetString)},
        Malformed{"BindingWithoutOid", edit(kSound, 28, tag::Null)},
        Malformed{"BindingNotSequence", edit(kSound, 26, tag::OctetString)},
        Malformed{"ValueNestedTooDeep", response(tag::Sequence, deepValue(kMaxBerDepth))},
        Malformed{"ConstructedValueBroken", response(tag::Sequence, {0x04, 0x05, 'a'})}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

bool inside(ByteView view, const Bytes& data) {
    return view.empty() || (view.data() >= data.data() && view.data() + view.size() <= data.data() + data.size());
}

// Every truncation and every single-byte change of a sound response either is refused or
// reads back with all views inside the datagram (the sanitizers watch the reads).
TEST(SnmpResponseMutations, NeverReadOutsideTheDatagram) {
    const Bytes sound = response(tag::OctetString, Bytes(200, 'd'));
    for (size_t keep = 0; keep < sound.size(); ++keep) {
        const Bytes cutData(sound.begin(), sound.begin() + keep);
        Message m;
        EXPECT_FALSE(parseMessage(cutData, m)) << "truncated to " << keep;
    }
    size_t accepted = 0;
    for (size_t at = 0; at < sound.size(); ++at) {
        for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0x81, 0x84, 0xFF}) {
            Bytes data = sound;
            data[at] = value;
            Message m;
            if (!parseMessage(data, m))
                continue;
            ++accepted;
            for (const VarBind& b : m.bindings) {
                ASSERT_TRUE(inside(b.oid, data)) << "byte " << at << " = " << int(value);
                ASSERT_TRUE(inside(b.value, data)) << "byte " << at << " = " << int(value);
            }
        }
    }
    EXPECT_GT(accepted, 0u) << "changes inside the value's bytes keep the message sound";
}

} // namespace
