// BER lengths, integers and object identifiers: exact encodings and bounded decoding.
#include "snmp/Ber.h"

#include <gtest/gtest.h>

using namespace velmora::snmp;

namespace {

// Checks the BER encoders against exact bytes, and the decoders against those bytes and malformed
// ones. Table rows feed parameterised tests that encode a value, compare the bytes and read them
// back, so a mistake shared by encoder and decoder still shows up against the expected bytes.
// Refused input must also leave the output or the reader's position unchanged. Elements nested at
// run time probe the depth limit from both sides.
struct LengthCase {
    const char* name;
    size_t length;
    Bytes encoded;
};

class BerLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BerLength, EncodesFewestBytesAndReadsBack) {
    const LengthCase& c = GetParam();
    Bytes out;
    appendLength(out, c.length);
    EXPECT_EQ(out, c.encoded);

    // The reader must accept exactly that header in front of that much content.
    Bytes element = {tag::OctetString};
    element.insert(element.end(), out.begin(), out.end());
    // Adds as many content bytes as the header claims; with one fewer the reader would refuse the
    // element.
    element.resize(element.size() + c.length, 'x');
    BerReader reader(element);
    Tlv tlv;
    ASSERT_TRUE(reader.next(tlv));
    EXPECT_EQ(tlv.content.size(), c.length);
    // The size covers the header too: for 128 content bytes it is 1 + 2 + 128 = 131.
    EXPECT_EQ(tlv.size, element.size());
    EXPECT_TRUE(reader.atEnd());
}

// 127 and 128 lie on either side of the short form's limit. 70000 is 0x011170, so it needs three
// length bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, BerLength,
    ::testing::Values(LengthCase{"Zero", 0, {0x00}}, LengthCase{"ShortMax", 127, {0x7F}},
                      LengthCase{"LongOneByte", 128, {0x81, 0x80}},
                      LengthCase{"LongOneByteMax", 255, {0x81, 0xFF}},
                      LengthCase{"LongTwoBytes", 2049, {0x82, 0x08, 0x01}},
                      LengthCase{"LongThreeBytes", 70000, {0x83, 0x01, 0x11, 0x70}}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntegerCase {
    const char* name;
    int64_t value;
    Bytes content;
};

class BerInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(BerInteger, MinimalTwosComplementRoundTrip) {
    const IntegerCase& c = GetParam();
    Bytes out;
    appendInteger(out, c.value);
    // The content is at most eight bytes long, so a single length byte is enough here.
    Bytes expected = {tag::Integer, static_cast<uint8_t>(c.content.size())};
    expected.insert(expected.end(), c.content.begin(), c.content.end());
    EXPECT_EQ(out, expected);
    int64_t back = 0;
    ASSERT_TRUE(decodeInteger(c.content, back));
    EXPECT_EQ(back, c.value);
}

// 128 needs a leading zero to stay positive, and -129 takes two bytes because one byte reaches
// down only to -128.
INSTANTIATE_TEST_SUITE_P(Integers, BerInteger,
    ::testing::Values(IntegerCase{"Zero", 0, {0x00}}, IntegerCase{"Small", 5, {0x05}},
                      IntegerCase{"NeedsSignPad", 128, {0x00, 0x80}},
                      IntegerCase{"MinusOne", -1, {0xFF}},
                      IntegerCase{"MinusHundredTwentyNine", -129, {0xFF, 0x7F}},
                      IntegerCase{"Int32Max", 0x7FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
                      IntegerCase{"Int64Min", INT64_MIN, {0x80, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BerInteger, RejectsEmptyAndOverlongContent) {
    // Any value that a decoder would not produce by chance; it must survive both refusals.
    int64_t value = 42;
    EXPECT_FALSE(decodeInteger({}, value));
    const Bytes nine(9, 0x01);
    EXPECT_FALSE(decodeInteger(nine, value));
    EXPECT_EQ(value, 42);
}

struct OidCase {
    const char* name;
    const char* text;
    Bytes content; // empty: the text must be refused
};

class BerOid : public ::testing::TestWithParam<OidCase> {};

TEST_P(BerOid, EncodesOrRefuses) {
    const OidCase& c = GetParam();
    // The marker shows both outcomes: it must vanish on success, because encodeOid replaces the
    // output, and stay on refusal.
    Bytes out = {0xEE};
    bool ok = encodeOid(c.text, out);
    if (c.content.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, Bytes{0xEE}) << "a refused text must leave the output alone";
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, c.content);
    std::string back;
    ASSERT_TRUE(decodeOid(out, back));
    EXPECT_EQ(back, c.text);
}

// 8531 is 66 * 128 + 83, so its bytes are 0xC2 (0x42 with the top bit) and 0x53. 4294967295 is the
// largest arc taken and fills five groups; the row one above it is refused.
INSTANTIATE_TEST_SUITE_P(Oids, BerOid,
    ::testing::Values(
        OidCase{"SysObjectId", "1.3.6.1.2.1.1.2.0", {0x2B, 6, 1, 2, 1, 1, 2, 0}},
        OidCase{"MultiByteArcs", "1.3.6.1.4.1.886.300.369.8531.1.1.0",
                {0x2B, 6, 1, 4, 1, 0x86, 0x76, 0x82, 0x2C, 0x82, 0x71, 0xC2, 0x53, 1, 1, 0}},
        OidCase{"LargestArc", "1.3.4294967295", {0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        OidCase{"JointIsoArcAbove39", "2.100.3", {0x81, 0x34, 0x03}},
        OidCase{"Letters", "1.3.6.a", {}}, OidCase{"EmptyArc", "1.3..6", {}},
        OidCase{"TrailingDot", "1.3.6.", {}}, OidCase{"OneArc", "1", {}},
        OidCase{"Empty", "", {}}, OidCase{"FirstArcAbove2", "3.1", {}},
        OidCase{"SecondArcAbove39", "1.40", {}}, OidCase{"ArcAbove32Bits", "1.3.4294967296", {}},
        OidCase{"Negative", "1.-3", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first byte is a complete 1.3 in each case but the empty one, so the refusal comes from the
// arc after it. The long arc fails at its sixth group, as five is the limit.
TEST(BerOid, DecodeRefusesTruncatedAndPaddedArcs) {
    std::string text = "unchanged";
    EXPECT_FALSE(decodeOid(Bytes{0x2B, 0x86}, text)) << "last byte continues";
    EXPECT_FALSE(decodeOid(Bytes{0x2B, 0x80, 0x01}, text)) << "padded arc";
    EXPECT_FALSE(decodeOid(Bytes{0x2B, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, text)) << "> 32 bits";
    EXPECT_FALSE(decodeOid(Bytes{}, text));
    EXPECT_EQ(text, "unchanged");
}

struct MalformedCase {
    const char* name;
    Bytes data;
};

class BerReaderMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BerReaderMalformed, RefusesWithoutMoving) {
    // The reader only views the bytes, so it is made from the parameter itself, which lasts for
    // the whole test.
    BerReader reader(GetParam().data);
    Tlv tlv;
    EXPECT_FALSE(reader.next(tlv));
    // A refused element must not use up its tag or length bytes.
    EXPECT_EQ(reader.remaining(), GetParam().data.size());
    if (!GetParam().data.empty()) { // no elements at all is a well-formed series
        EXPECT_FALSE(isWellFormed(GetParam().data));
    }
}

// Each row fails on its own check. LengthOfEightBytes claims one content byte, which is there, and
// is refused for its count of length bytes alone. HugeLength has an allowed count of four and
// fails because the content is missing.
INSTANTIATE_TEST_SUITE_P(Malformed, BerReaderMalformed,
    ::testing::Values(
        MalformedCase{"Empty", {}}, MalformedCase{"TagOnly", {0x04}},
        MalformedCase{"ShortLengthPastEnd", {0x04, 0x05, 'a', 'b'}},
        MalformedCase{"LongLengthBytesMissing", {0x04, 0x82, 0x01}},
        MalformedCase{"LongLengthPastEnd", {0x04, 0x82, 0x01, 0x00, 'a'}},
        MalformedCase{"HugeLength", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        MalformedCase{"LengthOfEightBytes", {0x04, 0x88, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}},
        MalformedCase{"IndefiniteLength", {0x30, 0x80, 0x05, 0x00, 0x00, 0x00}},
        MalformedCase{"MultiByteTag", {0x1F, 0x81, 0x01, 0x01, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// The data is an INTEGER followed by a NULL. If the failed first call had moved the reader, the
// INTEGER would be gone and the second call would fail.
TEST(BerReader, ExpectLeavesReaderOnWrongTag) {
    const Bytes data = {0x02, 0x01, 0x07, 0x05, 0x00};
    BerReader reader(data);
    Tlv tlv;
    EXPECT_FALSE(reader.expect(tag::OctetString, tlv));
    ASSERT_TRUE(reader.expect(tag::Integer, tlv));
    ASSERT_TRUE(reader.expect(tag::Null, tlv));
    EXPECT_TRUE(reader.atEnd());
}

// Wraps content in n SEQUENCEs.
Bytes nested(int depth, Bytes content) {
    // Each pass makes the content so far the inside of a new element, so a depth of 0 returns it
    // unchanged.
    for (int i = 0; i < depth; ++i) {
        Bytes outer;
        appendTlv(outer, tag::Sequence, content);
        content = std::move(outer);
    }
    return content;
}

TEST(BerWellFormed, DepthIsBoundedWithoutRecursion) {
    // The limit is inclusive: kMaxBerDepth SEQUENCEs around a NULL pass, and one more is refused.
    EXPECT_TRUE(isWellFormed(nested(kMaxBerDepth, {0x05, 0x00})));
    EXPECT_FALSE(isWellFormed(nested(kMaxBerDepth + 1, {0x05, 0x00})));
    // Far deeper than any stack-based walk would survive; must fail quickly and safely.
    EXPECT_FALSE(isWellFormed(nested(3000, {})));
    // A broken element inside a sound outer one.
    EXPECT_FALSE(isWellFormed(nested(3, {0x04, 0x09, 'x'})));
}

} // namespace
