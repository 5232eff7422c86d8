// SNMPv1 requests byte for byte, and responses read strictly: malformed replies in a table.
#include "snmp/Message.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace velmora::snmp;

namespace {

// Checks that requests are built byte for byte, and that replies are either read whole or refused
// without touching the outputs. Small helpers assemble replies element by element, so that a wrong
// tag, length or field can be put in one place. A table of such replies runs through both
// parseGetResponse and parseMessage, which have to agree. Further tests cut a reply at each length
// and overwrite its bytes one at a time. Parsed bindings are views, so the datagram must stay
// alive while their bytes are read.
Bytes oid(const char* text) {
    Bytes out;
    EXPECT_TRUE(encodeOid(text, out)) << text;
    return out;
}

TEST(SnmpRequest, SysObjectIdRequestHasTheFixedLayout) {
    const Bytes got = buildRequest("garnet", oid("1.3.6.1.2.1.1.2.0"));
    // The lengths add up from the inside: OID 10 and NULL 2 make 12 (0x0C), the binding with its
    // header 14 (0x0E), three integers and the list 9 + 16 = 25 (0x19), and version, community and
    // PDU 3 + 8 + 27 = 38 (0x26).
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
    // The outer header takes three bytes here, and the 233 bytes after it are version 3, community
    // 203 and PDU 27.
    EXPECT_EQ(got[2], got.size() - 3);
    // A GetRequest is not a response, but it must still read back as one well-formed message.
    Message m;
    ASSERT_TRUE(parseMessage(got, m, {tag::GetRequest}));
    EXPECT_EQ(m.community, community);
}

// A response with one binding, built by hand so that faults can be planted in it.
Bytes response(uint8_t valueTag, Bytes value, uint8_t pdu = tag::GetResponse,
               int64_t errorStatus = 0) {
    // Each element is complete before it is wrapped, because appendTlv writes the length ahead of
    // the content.
    Bytes binding;
    appendTlv(binding, tag::ObjectId, oid("1.3.6.1.2.1.1.2.0"));
    appendTlv(binding, valueTag, value);
    Bytes list;
    appendTlv(list, tag::Sequence, binding);
    Bytes pduBody;
    // The fixed request id that ReadsEveryField looks for.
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
    // Error status 5 together with a binding shows that an agent's error does not keep the rest
    // from being read.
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
    // The datagram is a temporary that is gone after this statement, so only the view's size may
    // be used below, not its bytes.
    ASSERT_TRUE(parseMessage(response(tag::OctetString, big), m));
    EXPECT_EQ(m.bindings.at(0).value.size(), big.size());

    const Bytes empty = {0x30, 0x18, 0x02, 0x01, 0x00, 0x04, 0x06, 'g', 'a', 'r', 'n', 'e', 't',
                         0xA2, 0x0B, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                         0x30, 0x00};
    // The message still holds the binding of the reply before, so this also shows that an accepted
    // datagram replaces the old list.
    ASSERT_TRUE(parseMessage(empty, m));
    EXPECT_TRUE(m.bindings.empty());
}

// The same bytes are refused with the default list and accepted once SetRequest is named, so the
// tag alone decides.
TEST(SnmpResponse, AcceptedPduTagsAreTheCallersChoice) {
    Message m;
    const Bytes set = response(tag::OctetString, {'a'}, tag::SetRequest);
    EXPECT_FALSE(parseMessage(set, m));
    EXPECT_TRUE(parseMessage(set, m, {tag::GetResponse, tag::SetRequest}));
}

// Responses assembled element by element, so that any field, tag or length can be planted.
Bytes tlv(uint8_t tagByte, const Bytes& content) {
    // Writes a correct length for any content, which leaves tlvLength for the rows that need a
    // wrong or unusual one.
    Bytes out;
    appendTlv(out, tagByte, content);
    return out;
}
// The same with the length bytes as given, whatever they say.
Bytes tlvLength(uint8_t tagByte, const Bytes& length, const Bytes& content) {
    // Allows forms appendLength would not choose, such as 0x81 0x06 in front of six bytes.
    Bytes out = {tagByte};
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// Joins finished elements without adding a header, so the result serves as the content of an
// enclosing element.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
Bytes integer(int64_t value) {
    Bytes out;
    appendInteger(out, value);
    return out;
}
Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }
// Must stay above kTwoBindings and kSound, which use it: constants in one source file are
// initialised from top to bottom.
const Bytes kOid = oid("1.3.6.1.2.1.1.2.0");
Bytes binding(uint8_t valueTag, const Bytes& value) {
    return tlv(tag::Sequence, cat({tlv(tag::ObjectId, kOid), tlv(valueTag, value)}));
}
// The request id comes in as a finished element and not as a number, so that an empty or nine-byte
// INTEGER can be put there.
Bytes pduFields(const Bytes& requestId, const Bytes& list, int64_t errorStatus = 0, int64_t errorIndex = 0) {
    return cat({requestId, integer(errorStatus), integer(errorIndex), list});
}
// Community and PDU arrive already encoded, so a row can choose their length form; only the
// version is fixed, at 0.
Bytes message(const Bytes& community, const Bytes& pdu) {
    return tlv(tag::Sequence, cat({integer(0), community, pdu}));
}
Bytes getResponse(const Bytes& fields) {
    return message(tlv(tag::OctetString, text("garnet")), tlv(tag::GetResponse, fields));
}
// The request id has no default, which keeps a call with one argument on the overload above, where
// the caller supplies the whole PDU content.
Bytes getResponse(const Bytes& list, int64_t requestId, int64_t errorStatus = 0, int64_t errorIndex = 0) {
    return getResponse(pduFields(integer(requestId), list, errorStatus, errorIndex));
}

// The two bindings differ in type and value, so swapped or repeated bindings would be noticed.
const Bytes kTwoBindings = tlv(tag::Sequence, cat({binding(tag::OctetString, text("MFG:X;")),
                                                   binding(tag::Integer, {0x05})}));
// Its content is 59 bytes, so each length inside fits one byte and each header takes two. The
// offsets below and the rows that change a single length byte depend on that; a longer value here
// could shift them.
const Bytes kSound = getResponse(kTwoBindings, 7);
// Offsets into kSound: 0 outer tag, 1 outer length, 2 version tag, 5 community tag,
// 13 PDU tag, 14 PDU length, 15 request-id tag, 24 binding list tag, 26 binding tag,
// 28 OID tag.
Bytes edit(Bytes data, size_t at, uint8_t byte) {
    // Works on a copy, so kSound stays intact for the other rows, and at() throws on an offset
    // outside the data.
    data.at(at) = byte;
    return data;
}
Bytes cut(Bytes data, size_t keep) {
    data.resize(keep);
    return data;
}

// Puts the given number of SEQUENCEs around a NULL. In the table, the binding and the value's own
// SEQUENCE add two levels, so a depth of kMaxBerDepth - 5 reaches kMaxBerDepth - 3, the most
// parseMessage lets through inside the list, and one more is refused.
Bytes deepValue(int depth) {
    Bytes content = {0x05, 0x00};
    for (int i = 0; i < depth; ++i)
        content = tlv(tag::Sequence, content);
    return content;
}

// One binding as the callback saw it.
struct Seen {
    // Copied bytes and not pointers, so that bindings can be compared after the callback has
    // returned.
    Bytes oid;
    uint8_t type = 0;
    Bytes value;
    // Lets the test compare whole lists of bindings at once, order included.
    bool operator==(const Seen&) const = default;
};
// Found by GoogleTest through its name and argument type. It prints sizes, which keeps a failure
// with a 1500-byte value readable.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{type " << int(s.type) << ", " << s.oid.size() << " OID bytes, " << s.value.size()
        << " value bytes}";
}

// What an accepted reply must give back. The defaults describe a reply with zeros in its number
// fields and no bindings, so a row names only what differs.
struct Fields {
    int requestId = 0;
    int errorStatus = 0;
    int errorIndex = 0;
    std::vector<Seen> bindings;
    std::string community = "garnet";
};

// Which PDU tags the reader is asked to take: the status query's choice or the discovery's.
enum class Accept { GetResponse, AlsoSetRequest };

// In a row, {} in third place is an empty optional and means refused, while Fields{} means
// accepted with zeros and no bindings. The last member may be left out, and then only GetResponse
// is taken.
struct ResponseCase {
    std::string name;
    Bytes data;
    std::optional<Fields> read; // none: refused
    Accept accept = Accept::GetResponse;
};
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

// Must be kept in step with kTwoBindings and the request id in kSound, as both accepted rows made
// from them and the expected bindings rely on it.
const Fields kSoundFields{7, 0, 0, {{kOid, tag::OctetString, text("MFG:X;")}, {kOid, tag::Integer, {0x05}}}};

// Many rows change one byte of kSound, so a refusal can be traced to that byte. Shortening the PDU
// length by one, for example, leaves a byte over in the message body, and lengthening it by one
// runs past the end.
std::vector<ResponseCase> responseCases() {
    const Bytes big(1500, 'z');
    const Bytes oneBinding = tlv(tag::Sequence, binding(tag::OctetString, text("STS:")));
    // Accepted rows stand next to refused ones that differ little: four length bytes are read and
    // five are not, even though both spell the length 6.
    std::vector<ResponseCase> cases = {
        {"WellFormed", kSound, kSoundFields},
        {"NoBindings", getResponse(tlv(tag::Sequence, {}), 0), Fields{}},
        {"ErrorStatusIsReportedNotRefused", getResponse(kTwoBindings, 7, 2, 1),
         Fields{7, 2, 1, kSoundFields.bindings}},
        // Matching the request id is the caller's: any id reads back as it came.
        {"OtherRequestIdReadsBack", getResponse(oneBinding, 0x12345678),
         Fields{0x12345678, 0, 0, {{kOid, tag::OctetString, text("STS:")}}}},
        {"NegativeRequestIdReadsBack", getResponse(oneBinding, -5),
         Fields{-5, 0, 0, {{kOid, tag::OctetString, text("STS:")}}}},
        {"RequestIdOfNineBytes", getResponse(pduFields(tlv(tag::Integer, Bytes(9, 0x01)), oneBinding)), {}},
        {"RequestIdEmpty", getResponse(pduFields(tlv(tag::Integer, {}), oneBinding)), {}},
        {"RequestIdNotInteger", edit(kSound, 15, tag::Null), {}},

        // Tags.
        {"OuterNotSequence", edit(kSound, 0, 0x31), {}},
        {"VersionNotInteger", edit(kSound, 2, tag::OctetString), {}},
        {"CommunityNotOctetString", edit(kSound, 5, tag::Integer), {}},
        {"GetRequestPdu", edit(kSound, 13, tag::GetRequest), {}},
        {"GetRequestPduWithSetRequestAccepted", edit(kSound, 13, tag::GetRequest), {}, Accept::AlsoSetRequest},
        {"SetRequestPdu", edit(kSound, 13, tag::SetRequest), {}},
        {"SetRequestPduWhenAccepted", edit(kSound, 13, tag::SetRequest), kSoundFields,
         Accept::AlsoSetRequest},
        {"MultiByteTag", edit(kSound, 13, 0xBF), {}},
        {"BindingListNotSequence", edit(kSound, 24, tag::OctetString), {}},
        {"BindingNotSequence", edit(kSound, 26, tag::OctetString), {}},
        {"BindingWithoutOid", edit(kSound, 28, tag::Null), {}},
        {"BindingWithoutValue",
         getResponse(tlv(tag::Sequence, tlv(tag::Sequence, tlv(tag::ObjectId, kOid))), 0), {}},
        {"BindingWithTwoValues",
         getResponse(tlv(tag::Sequence, tlv(tag::Sequence, cat({tlv(tag::ObjectId, kOid), tlv(tag::Null, {}),
                                                                tlv(tag::Null, {})}))), 0), {}},

        // Lengths that disagree with the bytes there are.
        {"OuterLengthShort", edit(kSound, 1, kSound[1] - 1), {}},
        {"OuterLengthLong", edit(kSound, 1, kSound[1] + 1), {}},
        {"PduLengthShort", edit(kSound, 14, kSound[14] - 1), {}},
        {"PduLengthPastEnd", edit(kSound, 14, kSound[14] + 1), {}},
        {"TrailingBytes", cat({kSound, {0x00}}), {}},
        {"TrailingBytesInsideThePdu",
         getResponse(cat({pduFields(integer(0), oneBinding), tlv(tag::Null, {})})), {}},

        // Long-form lengths.
        {"LongFormLengthsThroughout", getResponse(tlv(tag::Sequence, binding(tag::OctetString, big)), 3),
         Fields{3, 0, 0, {{kOid, tag::OctetString, big}}}},
        {"LongFormForAShortLength",
         message(tlvLength(tag::OctetString, {0x81, 0x06}, text("garnet")),
                 tlv(tag::GetResponse, pduFields(integer(1), oneBinding))),
         Fields{1, 0, 0, {{kOid, tag::OctetString, text("STS:")}}}},
        {"FourLengthBytes",
         message(tlvLength(tag::OctetString, {0x84, 0x00, 0x00, 0x00, 0x06}, text("garnet")),
                 tlv(tag::GetResponse, pduFields(integer(1), oneBinding))),
         Fields{1, 0, 0, {{kOid, tag::OctetString, text("STS:")}}}},

        // Lengths beyond any datagram, and forms never taken.
        {"OuterHugeLength", cat({{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, Bytes(kSound.begin() + 2, kSound.end())}), {}},
        {"OuterAllOnesLength", cat({{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(kSound.begin() + 2, kSound.end())}), {}},
        {"FiveLengthBytes",
         message(tlvLength(tag::OctetString, {0x85, 0x00, 0x00, 0x00, 0x00, 0x06}, text("garnet")),
                 tlv(tag::GetResponse, pduFields(integer(1), oneBinding))), {}},
        {"IndefiniteLength",
         message(tlv(tag::OctetString, text("garnet")),
                 cat({{tag::GetResponse, 0x80}, pduFields(integer(1), oneBinding), {0x00, 0x00}})), {}},
        {"ValueLengthPastEnd",
         getResponse(tlv(tag::Sequence, tlv(tag::Sequence, cat({tlv(tag::ObjectId, kOid),
                                                                {tag::OctetString, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}}))), 0), {}},
        {"LengthBytesCutOff", cat({{0x30, 0x82, 0x01}}), {}},

        // Constructed values: whole inside, and nested no deeper than the reader goes.
        {"NestedToTheLimit", getResponse(tlv(tag::Sequence, binding(tag::Sequence, deepValue(kMaxBerDepth - 5))), 0),
         Fields{0, 0, 0, {{kOid, tag::Sequence, deepValue(kMaxBerDepth - 5)}}}},
        {"NestedPastTheLimit", getResponse(tlv(tag::Sequence, binding(tag::Sequence, deepValue(kMaxBerDepth - 4))), 0), {}},
        {"ConstructedValueBroken", getResponse(tlv(tag::Sequence, binding(tag::Sequence, {0x04, 0x05, 'a'})), 0), {}},
    };
    // Every cut of the sound reply, down to nothing.
    for (size_t keep = 0; keep < kSound.size(); ++keep)
        cases.push_back({"TruncatedTo" + std::to_string(keep), cut(kSound, keep), {}});
    // The cuts carry their length in the name, which keeps each row's name different from the
    // others.
    return cases;
}

// Turns the row's choice into a list of tags. The list is written out inside each call because an
// initializer_list does not own its elements, and they last only as long as that call.
bool readResponse(const ResponseCase& c, int* version, std::string* community, int* requestId,
                  int* errorStatus, int* errorIndex, const BindingCallback& callback) {
    if (c.accept == Accept::AlsoSetRequest)
        return parseGetResponse(c.data.data(), c.data.size(), {tag::GetResponse, tag::SetRequest},
                                version, community, requestId, errorStatus, errorIndex, callback);
    return parseGetResponse(c.data.data(), c.data.size(), {tag::GetResponse}, version, community,
                            requestId, errorStatus, errorIndex, callback);
}

class ResponseReader : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseReader, ReadsOrRefusesWhole) {
    const ResponseCase& c = GetParam();
    // Start values that a refused reply must leave alone. They also show that an accepted one
    // really writes its fields, since its version comes back as 0.
    int version = -1, requestId = -1, errorStatus = -1, errorIndex = -1;
    std::string community = "before";
    std::vector<Seen> seen;
    const Bytes& data = c.data;
    auto callback = [&](const uint8_t* oid, size_t oidLength, uint8_t type, const uint8_t* value,
                        size_t valueLength) {
        // Every view lies inside the datagram.
        EXPECT_TRUE(oidLength == 0 || (oid >= data.data() && oid + oidLength <= data.data() + data.size()));
        // An empty value passes with any pointer, as no byte is read through it.
        EXPECT_TRUE(valueLength == 0 || (value >= data.data() && value + valueLength <= data.data() + data.size()));
        // Copied at once, and in the order of the calls, for the comparison at the end.
        seen.push_back({Bytes(oid, oid + oidLength), type, Bytes(value, value + valueLength)});
    };
    const bool ok = readResponse(c, &version, &community, &requestId, &errorStatus, &errorIndex, callback);

    // The whole message reader agrees, and leaves its output alone on refusal.
    Message m;
    m.community = "before";
    // The second call leaves the tag list out, so the default has to give the same answer as the
    // explicit GetResponse used in readResponse.
    const bool whole = c.accept == Accept::AlsoSetRequest
                           ? parseMessage(data, m, {tag::GetResponse, tag::SetRequest})
                           : parseMessage(data, m);
    EXPECT_EQ(whole, ok);

    // Has to return before the checks below, which look into the expected fields that a refused
    // row does not have.
    if (!c.read) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(m.community, "before") << "a refused datagram must not fill the output";
        EXPECT_EQ(community, "before");
        EXPECT_EQ(version, -1);
        EXPECT_EQ(requestId, -1);
        EXPECT_EQ(errorStatus, -1);
        EXPECT_EQ(errorIndex, -1);
        EXPECT_TRUE(seen.empty()) << "no binding of a refused datagram is called back";
        return;
    }
    // Ends the test on a refusal, since comparing fields that were never written would only add
    // noise.
    ASSERT_TRUE(ok);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(community, c.read->community);
    EXPECT_EQ(requestId, c.read->requestId);
    EXPECT_EQ(errorStatus, c.read->errorStatus);
    EXPECT_EQ(errorIndex, c.read->errorIndex);
    EXPECT_EQ(seen, c.read->bindings);
    // Without outputs or callback the answer is the same.
    EXPECT_TRUE(readResponse(c, nullptr, nullptr, nullptr, nullptr, nullptr, {}));
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ResponseReader, ::testing::ValuesIn(responseCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ResponseReader, NullDatagramIsRefused) {
    int requestId = -1;
    bool called = false;
    // The length claims a full reply, so the null pointer alone has to cause the refusal, before
    // any byte is read. The second call adds a zero length and leaves out every output and the
    // callback.
    EXPECT_FALSE(parseGetResponse(nullptr, kSound.size(), {tag::GetResponse}, nullptr, nullptr,
                                  &requestId, nullptr, nullptr,
                                  [&](const uint8_t*, size_t, uint8_t, const uint8_t*, size_t) { called = true; }));
    EXPECT_FALSE(parseGetResponse(nullptr, 0, {tag::GetResponse}, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, {}));
    EXPECT_EQ(requestId, -1);
    EXPECT_FALSE(called);
}

} // namespace

namespace {

// An empty view counts as inside wherever it points. Otherwise both its start and its end must lie
// within the data, and an end equal to the data's end is allowed.
bool inside(ByteView view, const Bytes& data) {
    return view.empty() || (view.data() >= data.data() && view.data() + view.size() <= data.data() + data.size());
}

// Every truncation and every single-byte change of a sound response either is refused or
// reads back with all views inside the datagram (the sanitizers watch the reads).
TEST(SnmpResponseMutations, NeverReadOutsideTheDatagram) {
    // A 200-byte value forces the long length form on itself and on each element around it up to
    // the message, so the changes below also hit bytes that count length bytes.
    const Bytes sound = response(tag::OctetString, Bytes(200, 'd'));
    for (size_t keep = 0; keep < sound.size(); ++keep) {
        // A copy of exactly the kept size, so a read beyond the cut leaves the buffer and a
        // sanitizer can see it.
        const Bytes cutData(sound.begin(), sound.begin() + keep);
        Message m;
        // The outer length still promises the full reply, so no shorter prefix can be accepted.
        EXPECT_FALSE(parseMessage(cutData, m)) << "truncated to " << keep;
    }
    size_t accepted = 0;
    for (size_t at = 0; at < sound.size(); ++at) {
        // As a length byte, 0x7F is the longest short form, 0x80 the indefinite form, 0x81 and
        // 0x84 announce one and four length bytes, and 0xFF announces 127.
        for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0x81, 0x84, 0xFF}) {
            // Starts again from the sound reply, so changes never pile up and at most one byte
            // differs.
            Bytes data = sound;
            data[at] = value;
            Message m;
            // Being refused is a fine outcome here; only messages that were accepted have views to
            // check.
            if (!parseMessage(data, m))
                continue;
            ++accepted;
            for (const VarBind& b : m.bindings) {
                ASSERT_TRUE(inside(b.oid, data)) << "byte " << at << " = " << int(value);
                ASSERT_TRUE(inside(b.value, data)) << "byte " << at << " = " << int(value);
            }
        }
    }
    // Keeps the loop from passing with nothing checked. The 200 value bytes may hold anything, so
    // they alone give 200 * 7 = 1400 accepted messages.
    EXPECT_GT(accepted, 0u) << "changes inside the value's bytes keep the message sound";
}

} // namespace
