// Button packets turned into scan settings, and the push-scan domain read by the operator.
#include "ScannerTestSupport.h"

#include "scanner/LLDOperator.h"
#include "scanner/PushScanParameter.h"

#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;

namespace {

using velmora::scanner::testing::PrintTo;

// A packet with the given bytes set over an all-zero one ('H' 'D' first).
std::vector<uint8_t> packet(std::initializer_list<std::pair<int, uint8_t>> bytes, size_t size = 12) {
    // A size below 12 gives a packet that is too short on purpose.
    std::vector<uint8_t> p(size, 0);
    if (size >= 2)
        p[0] = 'H', p[1] = 'D';
    // The given bytes are written last, so they may also replace the two letters. Each index must
    // be below size, since nothing checks it here.
    for (auto [index, value] : bytes)
        p[size_t(index)] = value;
    return p;
}

struct PacketCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Empty means the packet names no usable resolution and the current one should stay.
    std::optional<float> resolution;
    // The position in the resolution list, which can be missing even when the resolution itself is
    // known, as with 400.
    std::optional<uint8_t> nResolution;
    uint8_t imageType, scanSize, scanSource;
    uint8_t eraseTopBottom, widthTopBottom, eraseLeftRight, widthLeftRight;
};

class PacketTest : public ::testing::TestWithParam<PacketCase> {};

// Compares each decoded field with the table. Erasing the binding is expected to be 0 for every
// packet, so it has no column.
TEST_P(PacketTest, DecodesTheBytesTheDataSourceTakes) {
    const PacketCase& c = GetParam();
    auto p = decodePushScanPacket(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->resolution, c.resolution);
    EXPECT_EQ(p->nResolution, c.nResolution);
    EXPECT_EQ(p->nImageType, c.imageType);
    EXPECT_EQ(p->nScanSize, c.scanSize);
    EXPECT_EQ(p->nScanSource, c.scanSource);
    EXPECT_EQ(p->bEraseTopBottom, c.eraseTopBottom);
    EXPECT_EQ(p->nWidthTopBottom, c.widthTopBottom);
    EXPECT_EQ(p->bEraseLeftRight, c.eraseLeftRight);
    EXPECT_EQ(p->nWidthLeftRight, c.widthLeftRight);
    EXPECT_EQ(p->bEraseBinding, 0);
}

// Byte 2 picks the resolution, 3 the image type, 4 the size, 6 and 7 the two erase widths and 10
// the source. An erase width from 1 to 20 turns the erase on, so 20 is kept while 21 gives off
// with width 0. Index 6 is 1200 from either source, but has list entry 6 only on the glass.
const PacketCase kPackets[] = {
    {"Index0Is200", packet({}), 200.0f, 3, 0, 0, 0, 0, 0, 0, 0},
    {"Index2Is200Too", packet({{2, 2}}), 200.0f, 3, 0, 0, 0, 0, 0, 0, 0},
    {"Index5Is600", packet({{2, 5}}), 600.0f, 5, 0, 0, 0, 0, 0, 0, 0},
    {"Index6Is1200OnTheGlass", packet({{2, 6}}), 1200.0f, 6, 0, 0, 0, 0, 0, 0, 0},
    {"Index6OnTheFeederHasNoListEntry", packet({{2, 6}, {10, 1}}), 1200.0f, std::nullopt, 0, 0, 1, 0, 0, 0, 0},
    {"Index4Is400WithoutListEntry", packet({{2, 4}}), 400.0f, std::nullopt, 0, 0, 0, 0, 0, 0, 0},
    {"IndexOutsideTheTableKeepsTheResolution", packet({{2, 7}}), std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 0, 0},
    {"IndexFarOutside", packet({{2, 255}}), std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 0, 0},
    {"Gray", packet({{3, 1}}), 200.0f, 3, 1, 0, 0, 0, 0, 0, 0},
    {"AnyOtherTypeIsColour", packet({{3, 7}}), 200.0f, 3, 2, 0, 0, 0, 0, 0, 0},
    {"SizeCode4IsSize3", packet({{4, 4}}), 200.0f, 3, 0, 3, 0, 0, 0, 0, 0},
    {"SizeCode8IsSize6", packet({{4, 8}}), 200.0f, 3, 0, 6, 0, 0, 0, 0, 0},
    {"SizeCode3IsSize0", packet({{4, 3}}), 200.0f, 3, 0, 0, 0, 0, 0, 0, 0},
    {"SizeCode5IsSize0", packet({{4, 5}}), 200.0f, 3, 0, 0, 0, 0, 0, 0, 0},
    {"EraseTopBottom20", packet({{6, 20}}), 200.0f, 3, 0, 0, 0, 1, 20, 0, 0},
    {"EraseTopBottom21IsOff", packet({{6, 21}}), 200.0f, 3, 0, 0, 0, 0, 0, 0, 0},
    {"EraseLeftRight1", packet({{7, 1}}), 200.0f, 3, 0, 0, 0, 0, 0, 1, 1},
    {"Source2IsTheFeeder", packet({{10, 2}}), 200.0f, 3, 0, 0, 1, 0, 0, 0, 0},
    {"LongerPacketUsesItsFirst12Bytes", packet({{2, 3}, {12, 9}}, 16), 300.0f, 4, 0, 0, 0, 0, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Packets, PacketTest, ::testing::ValuesIn(kPackets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PacketDecoding, ShortPacketIsRefused) {
    // One byte below the minimum of 12. A null pointer is refused as well, even with a sufficient
    // size.
    auto p = packet({}, 11);
    EXPECT_FALSE(decodePushScanPacket(p.data(), p.size()).has_value());
    EXPECT_FALSE(decodePushScanPacket(nullptr, 12).has_value());
}

// The data source's settings record, as far as a button scan touches it.
struct SettingsRecord {
    // Starting values such as size 9 and widths 7 and 8 differ from those in the packets below, so
    // a field left alone can be told from one that was written.
    uint8_t nScanSource = 0, nImageType = 2, nResolution = 4, nScanSize = 9;
    uint8_t bEraseTopBottom = 1, nWidthTopBottom = 7, bEraseLeftRight = 1, nWidthLeftRight = 8;
    uint8_t bEraseBinding = 1, nRotation = 3;
};

class AgentParameterTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the private preferences are in place
    // before the domain and the operator are created.
    PrivatePreferences m_prefs;
    velmora::UserDefaults m_domain{std::string(kPushScanDomain)};
    CLLDOperator m_op;
    SettingsRecord m_settings;
    float m_x = 300, m_y = 300;
    // An arbitrary value that no test stores, so finding it afterwards shows that the location was
    // not written.
    unsigned long m_location = 77;
};

TEST_F(AgentParameterTest, WholePacketFillsTheSettingsAndLocation) {
    ASSERT_TRUE(m_domain.setInteger("LocationID", 0x14100000));
    // Traced through: index 5 gives 600 in both directions, type 1 is gray, size code 2 is size 2,
    // byte 6 at 0 turns the top and bottom erase off, byte 7 at 12 turns the side erase on, and
    // source 1 is the feeder.
    ASSERT_TRUE(m_domain.setData("EventData", packet({{2, 5}, {3, 1}, {4, 2}, {6, 0}, {7, 12}, {10, 1}})));
    EXPECT_EQ(m_op.DevMon_GetScanAgentParameter(m_settings, nullptr, m_location, m_x, m_y), 0);
    EXPECT_EQ(m_location, 0x14100000ul);
    EXPECT_EQ(m_x, 600.0f);
    EXPECT_EQ(m_y, 600.0f);
    EXPECT_EQ(m_settings.nResolution, 5);
    EXPECT_EQ(m_settings.nImageType, 1);
    EXPECT_EQ(m_settings.nScanSize, 2);
    EXPECT_EQ(m_settings.nScanSource, 1);
    EXPECT_EQ(m_settings.bEraseTopBottom, 0);
    EXPECT_EQ(m_settings.nWidthTopBottom, 7) << "an erase turned off keeps its width";
    EXPECT_EQ(m_settings.bEraseLeftRight, 1);
    EXPECT_EQ(m_settings.nWidthLeftRight, 12);
    EXPECT_EQ(m_settings.bEraseBinding, 0);
    EXPECT_EQ(m_settings.nRotation, 3) << "fields the packet does not carry stay";
}

// The location is read independently of the packet, so the answer is -1 while the location still
// changes from 77 to 5. The settings are written only after the packet has been accepted, never in
// part.
TEST_F(AgentParameterTest, ShortPacketChangesNothingButStillHandsOutTheLocation) {
    ASSERT_TRUE(m_domain.setInteger("LocationID", 5));
    ASSERT_TRUE(m_domain.setData("EventData", packet({{2, 6}, {3, 0}}, 11)));
    EXPECT_EQ(m_op.DevMon_GetScanAgentParameter(m_settings, nullptr, m_location, m_x, m_y), -1);
    EXPECT_EQ(m_location, 5ul);
    EXPECT_EQ(m_x, 300.0f);
    EXPECT_EQ(m_settings.nImageType, 2);
    EXPECT_EQ(m_settings.bEraseBinding, 1);
}

// With no stored location the caller's value must survive and not turn into 0.
TEST_F(AgentParameterTest, NothingStoredAnswersFailureAndLeavesTheLocation) {
    EXPECT_EQ(m_op.DevMon_GetScanAgentParameter(m_settings, nullptr, m_location, m_x, m_y), -1);
    EXPECT_EQ(m_location, 77ul);
}

// An unknown resolution index does not refuse the packet: the answer is still 0 and the other
// fields are taken, while both resolutions and the list entry stay as the caller had them.
TEST_F(AgentParameterTest, ResolutionIndexOutsideTheTableKeepsTheCurrentResolutions) {
    ASSERT_TRUE(m_domain.setData("EventData", packet({{2, 9}, {3, 2}})));
    EXPECT_EQ(m_op.DevMon_GetScanAgentParameter(m_settings, nullptr, m_location, m_x, m_y), 0);
    EXPECT_EQ(m_x, 300.0f);
    EXPECT_EQ(m_y, 300.0f);
    EXPECT_EQ(m_settings.nResolution, 4);
    EXPECT_EQ(m_settings.nImageType, 2);
}

} // namespace
