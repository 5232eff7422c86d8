// The status decoder's Base64 rules and the "STS:" extraction, as tables of texts.
#include "printstatus/DeviceStatus.h"
#include "StatusText.h"

#include <gtest/gtest.h>

using namespace velmora::printstatus;
using velmora::printstatus::test::base64;
using velmora::printstatus::test::statusBytes;

namespace {

// Checks the Base64 decoder and the status extraction through two tables of texts, plus single
// tests for length, null arguments and the toner level. The tables drive parameterized tests whose
// case names become the test names. Output buffers are filled with a marker value beforehand, so a
// write past the capacity or after a failed decode shows up.
struct DecodeCase {
    const char* name;
    std::string text;
    size_t capacity;
    int result;
    std::string bytes; // what lands in the output when result >= 0
};

class Base64Rules : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Rules, DecodesAsSpecified) {
    const DecodeCase& c = GetParam();
    // Four extra bytes behind the capacity act as a guard zone, and they are checked for failing
    // cases too.
    std::vector<uint8_t> out(c.capacity + 4, 0xEE);
    EXPECT_EQ(Base64Decode(c.text, out.data(), c.capacity), c.result);
    // On -1 the content is not compared, since earlier groups may already be stored:
    // "OverCapacity" writes 3 bytes, then finds 2 left for the next 3.
    if (c.result >= 0) {
        EXPECT_EQ(std::string(out.begin(), out.begin() + c.result), c.bytes);
    }
    for (size_t i = c.capacity; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE) << "wrote past the capacity at " << i;
}

// "PadInsideGroupEndsAtOnce" decodes "QUJD", then meets "Q=JD", whose "=" is not in a trailing
// run, and stops with 3 bytes. "PartialGroupOverCapacity" needs 2 bytes with 1 left.
INSTANTIATE_TEST_SUITE_P(Texts, Base64Rules,
    ::testing::Values(
        DecodeCase{"FullGroup", "QUJD", 8, 3, "ABC"},
        DecodeCase{"OnePad", "QUI=", 8, 2, "AB"},
        DecodeCase{"TwoPads", "QQ==", 8, 1, "A"},
        DecodeCase{"MissingPadsAreImplied", "QUJDQUI", 8, 5, "ABCAB"},
        DecodeCase{"SeparatorsSkipped", " QU;J\nD: ", 8, 3, "ABC"},
        DecodeCase{"Empty", "", 8, 0, ""},
        DecodeCase{"OnlyPadding", "====", 8, 0, ""},
        DecodeCase{"PadBeforeSymbolEndsAtOnce", "QUJD=QUJ", 8, 3, "ABC"},
        DecodeCase{"PadInsideGroupEndsAtOnce", "QUJDQ=JD", 8, 3, "ABC"},
        DecodeCase{"ShortGroupEndsDecoding", "QUI=QUJD", 8, 2, "AB"},
        DecodeCase{"ExactCapacity", "QUJDQUJD", 6, 6, "ABCABC"},
        DecodeCase{"OverCapacity", "QUJDQUJD", 5, -1, ""},
        DecodeCase{"PartialGroupOverCapacity", "QUJDQUI=", 4, -1, ""},
        DecodeCase{"ZeroCapacityEmptyGroupFits", "====", 0, 0, ""},
        DecodeCase{"AllSymbols", "+/+/", 8, 3, "\xFB\xFF\xBF"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* name;
    std::string deviceId;
    bool decoded;
};

// Builds a status key from the given number of bytes. 108 is divisible by 3, so the full block
// encodes to 144 symbols without padding.
std::string sts(size_t bytes) { return "STS:" + base64(statusBytes(0x55, bytes)); }

class StatusFromDeviceId : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusFromDeviceId, TakesExactly108Bytes) {
    const StatusCase& c = GetParam();
    DeviceStatusBlock status;
    // The marker differs from the 0x55 test data, so any byte written by a failed decode is
    // noticed.
    status.fill(0xAA);
    EXPECT_EQ(DecodStatusFromDeviceID(c.deviceId.c_str(), status.data()), c.decoded ? 1 : 0);
    if (c.decoded) {
        const auto expected = statusBytes(0x55);
        EXPECT_TRUE(std::equal(status.begin(), status.end(), expected.begin()));
        EXPECT_EQ(blackTonerLevel(status), 0x55);
    } else {
        for (uint8_t b : status)
            ASSERT_EQ(b, 0xAA) << "a failed decode must leave the status alone";
    }
}

// The failing cases miss the size from both sides. 104 and 107 bytes decode but come out short,
// while 111 bytes overflow in the 37th group. A second "STS:" overflows as well, because its
// letters are symbols themselves.
INSTANTIATE_TEST_SUITE_P(DeviceIds, StatusFromDeviceId,
    ::testing::Values(
        StatusCase{"LastKeyWithClosingSemicolon", "MFG:V;MDL:K;" + sts(108) + ";", true},
        StatusCase{"LastKeyWithoutSemicolon", "MFG:V;" + sts(108), true},
        StatusCase{"InsideAnotherKey", "XSTS:" + sts(108).substr(4) + ";", true},
        StatusCase{"SecondStatusKeyOverflows", sts(108) + ";" + sts(60) + ";", false},
        StatusCase{"FurtherKeyAfterStatus", "MFG:V;" + sts(108) + ";MDL:K;", false},
        StatusCase{"Only104Bytes", sts(104) + ";", false},
        StatusCase{"Only107Bytes", sts(107) + ";", false},
        StatusCase{"TooLong", sts(111) + ";", false},
        StatusCase{"NoStatusKey", "MFG:V;MDL:K;", false},
        StatusCase{"LowerCaseKey", "sts:" + sts(108).substr(4), false},
        StatusCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// 104 bytes are 34 full groups and 2 bytes over, so 35 groups or 140 characters with one "=" at
// the end.
TEST(StatusFromDeviceId, FourthSymbolPadOf140CharactersGives104Bytes) {
    const std::string text = base64(statusBytes(1, 104));
    ASSERT_EQ(text.size(), 140u);
    ASSERT_EQ(text.back(), '=');
    uint8_t out[108];
    EXPECT_EQ(Base64Decode(text, out, sizeof out), 104);
}

TEST(StatusFromDeviceId, MissingArgumentsFail) {
    DeviceStatusBlock status{};
    const std::string id = sts(108);
    EXPECT_EQ(DecodStatusFromDeviceID(nullptr, status.data()), 0);
    EXPECT_EQ(DecodStatusFromDeviceID(id.c_str(), nullptr), 0);
}

// 0x85 is 128 + 5, so masking the top bit leaves 5. 0xFF gives 127, which shows that the level is
// not limited to 100.
TEST(StatusFromDeviceId, TonerLevelIsTheLowSevenBits) {
    for (auto [byte, level] : {std::pair{0x85, 5}, std::pair{0x64, 100}, std::pair{0xFF, 127}}) {
        DeviceStatusBlock status{};
        status[0] = static_cast<uint8_t>(byte);
        EXPECT_EQ(blackTonerLevel(status), level) << byte;
    }
}

} // namespace
