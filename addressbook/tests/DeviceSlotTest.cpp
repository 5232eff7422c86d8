// Device slots of personal entries, groups, servers and the e-mail settings, byte by byte.
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace velmora::ab::test {
namespace {
using velmora::ab::test::PrintTo;

// Pins the byte layout of single device slots by encoding an entry and comparing fixed offsets,
// then decoding the bytes into a fresh object. Buffers are prefilled with a marker value so that
// bytes the encoder writes, or must leave alone, can be told apart. Length bytes decide how much
// of each text field is read, and the slot index passed to the decoder gives groups and servers
// their ID, while persons carry theirs in the slot. Other cases patch one byte of a good slot to
// find where decoding refuses it, and a few cover member lists and default ports.
Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

TEST(PersonalSlot, ExampleEntryGivesExactBytesAndReadsBack) {
    auto entry = person(12, "Bob", std::nullopt, "b@x.y");
    // Starting from zeros shows that the encoder itself writes the 0xFF found in unused bytes.
    Bytes slot = filled(kDevicePersonalSlotSize, 0x00);
    ASSERT_TRUE(entry->encodeDeviceFmtData(slot.data(), slot.size()));
    Bytes expected = filled(kDevicePersonalSlotSize, 0xFF);
    std::memcpy(expected.data(), "Bob", 3);
    std::memcpy(expected.data() + 32, "b@x.y", 5);
    // After the texts come the ID at 148 and the lengths of name, e-mail and fax at 149 to 151. An
    // absent fax number has length 0 and its field stays 0xFF.
    expected[148] = 12;
    expected[149] = 3;
    expected[150] = 5;
    expected[151] = 0;
    EXPECT_EQ(slot, expected);

    PersonalEntry copy;
    ASSERT_TRUE(copy.decodeDeviceFmtData(slot.data(), slot.size(), 0));
    // Index 0 was passed to the decoder, yet the ID is 12: it comes from byte 148.
    EXPECT_EQ(copy.identifier(), 12);
    EXPECT_EQ(copy.name(), Text("Bob"));
    EXPECT_EQ(copy.emailAddress(), Text("b@x.y"));
    EXPECT_FALSE(copy.faxNumber());
}

TEST(PersonalSlot, LongTextsAreCutToTheirFields) {
    auto entry = person(1, std::string(40, 'N'), std::string(300, '5'), std::string(70, 'e'));
    Bytes slot(kDevicePersonalSlotSize);
    ASSERT_TRUE(entry->encodeDeviceFmtData(slot.data(), slot.size()));
    // The stored lengths are those after the cut: name 40 to 32, e-mail 70 to 64, fax 300 to 52.
    // These are the widths of the fields at offsets 0, 32 and 96.
    EXPECT_EQ(slot[149], 32);
    EXPECT_EQ(slot[150], 64);
    EXPECT_EQ(slot[151], 52);
    EXPECT_EQ(std::string(slot.begin() + 96, slot.begin() + 148), std::string(52, '5'));
    EXPECT_EQ(std::string(slot.begin(), slot.begin() + 32), std::string(32, 'N'));
}

TEST(PersonalSlot, EncoderRefusalLeavesTheBufferUntouched) {
    // Four reasons to refuse: no name, a name outside ASCII, neither fax nor e-mail, and both
    // present but empty.
    const std::shared_ptr<PersonalEntry> refused[] = {person(1, std::nullopt, "1"), person(1, "caf\xc3\xa9", "1"),
                                                      person(1, "A"), person(1, "A", "", "")};
    for (const auto& entry : refused) {
        // The 0x11 fill would reveal a partial write, so the encoder has to settle whether the
        // entry is usable before it touches the slot.
        Bytes slot = filled(kDevicePersonalSlotSize, 0x11);
        EXPECT_FALSE(entry->encodeDeviceFmtData(slot.data(), slot.size()));
        EXPECT_EQ(slot, filled(kDevicePersonalSlotSize, 0x11));
    }
    Bytes small(kDevicePersonalSlotSize - 1);
    EXPECT_FALSE(person(1, "A", "1")->encodeDeviceFmtData(small.data(), small.size()));
}

// A single byte to overwrite in an otherwise valid personal slot. The name labels the case and
// also selects the second patch in the test body.
struct SlotPatch {
    const char* name;
    std::size_t at;
    std::uint8_t value;
};

class RejectedPersonalSlot : public ::testing::TestWithParam<SlotPatch> {};

TEST_P(RejectedPersonalSlot, IsNotAUsableEntry) {
    Bytes slot(kDevicePersonalSlotSize);
    // The unpatched slot has a valid ID, name, fax and e-mail, so the refusal below can be put
    // down to the patch.
    ASSERT_TRUE(person(5, "Ann", "0311", "a@b")->encodeDeviceFmtData(slot.data(), slot.size()));
    const auto& p = GetParam();
    slot[p.at] = p.value;
    // A fax number or an e-mail address alone is enough for an entry, so both lengths have to be
    // bad for this case.
    if (std::string_view(p.name) == "NeitherFaxNorEmail")
        slot[150] = 65; // the e-mail length out of range too
    PersonalEntry entry;
    EXPECT_FALSE(entry.decodeDeviceFmtData(slot.data(), slot.size(), 0));
}

// The values lie just outside the accepted ranges: IDs run from 1 to 99, name lengths from 1 to
// 32, and 53 is one more than the 52-byte fax field.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedPersonalSlot,
                         ::testing::Values(SlotPatch{"IdZero", 148, 0}, SlotPatch{"Id100", 148, 100},
                                           SlotPatch{"NameLengthZero", 149, 0}, SlotPatch{"NameLength33", 149, 33},
                                           SlotPatch{"NeitherFaxNorEmail", 151, 53}),
                         [](const auto& info) { return info.param.name; });

TEST(PersonalSlot, ShortSlotIsRefused) {
    Bytes slot(kDevicePersonalSlotSize - 1, 0x01);
    PersonalEntry entry;
    EXPECT_FALSE(entry.decodeDeviceFmtData(slot.data(), slot.size(), 0));
    // A null pointer is refused even when the size given with it is right.
    EXPECT_FALSE(entry.decodeDeviceFmtData(nullptr, kDevicePersonalSlotSize, 0));
}

TEST(GroupSlot, MembersBecomeClearBitsAndReadBack) {
    // Members are given with two that cannot be stored: the 14 map bytes at 34 to 47 hold members
    // 1 to 112, so 113 and 0 are left out without failing the encode.
    auto g = group(GroupEntry::FaxGroup, 2, "Sales", {1, 9, 99, 113, 0});
    Bytes slot(kDeviceGroupSlotSize);
    ASSERT_TRUE(g->encodeDeviceFmtData(slot.data(), slot.size()));
    Bytes expected = filled(kDeviceGroupSlotSize, 0xFF);
    expected[0] = 1;
    expected[1] = 5;
    std::memcpy(expected.data() + 2, "Sales", 5);
    // Member m clears bit 0x80 >> ((m - 1) % 8) of byte 34 + (m - 1) / 8. Member 1 gives byte 34
    // and 0x7F, member 9 gives byte 35 and 0x7F. For 99, 98 / 8 is 12 remainder 2, so byte 46
    // loses 0x20 and becomes 0xDF.
    expected[34] = 0x7F;
    expected[35] = 0x7F;
    expected[46] = 0xDF;
    EXPECT_EQ(slot, expected);

    auto copy = BaseEntry::createEntry(CatalogGroups);
    // Index 1 becomes ID 2. The entry was created for the general groups catalog, and the kind
    // byte read here is what makes it a fax group.
    ASSERT_TRUE(copy->decodeDeviceFmtData(slot.data(), slot.size(), 1));
    auto& read = static_cast<GroupEntry&>(*copy);
    EXPECT_EQ(read.identifier(), 2);
    EXPECT_EQ(read.typeOfCatalog(), CatalogFaxGroup);
    EXPECT_EQ(read.members(), (std::vector<std::uint16_t>{1, 9, 99}));
}

TEST(GroupMembers, StayAscendingWithoutDuplicates) {
    auto g = group(GroupEntry::FaxGroup, 1, "G", {8, 3});
    EXPECT_TRUE(g->addGroupMember(5));
    // Adding a member twice succeeds both times but stores it once.
    EXPECT_TRUE(g->addGroupMember(5));
    EXPECT_EQ(g->members(), (std::vector<std::uint16_t>{3, 5, 8}));
    // Deleting a number that is not a member answers false and leaves the list alone.
    EXPECT_FALSE(g->deleteGroupMember(4));
    EXPECT_TRUE(g->deleteGroupMember(3));
    std::int32_t out[4] = {-1, -1, -1, -1};
    // The count limits what is written: of the members 5 and 8 just the first is copied, and
    // out[1] keeps its -1. The return value is the number copied, not the number held.
    EXPECT_EQ(g->getGroupMembers(out, 1, true), 1);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(g->getGroupMembers(out, 4), 2);
    EXPECT_EQ(g->getGroupMembers(nullptr, 4), 0);
    EXPECT_TRUE(g->deleteAllMembers());
    EXPECT_EQ(g->getMemberCount(), 0);
}

TEST(GroupKind, CatalogFollowsTheKind) {
    GroupEntry none;
    EXPECT_EQ(none.typeOfCatalog(), 0u);
    AddressBookManager manager;
    // A group whose kind was never set belongs to catalog 0, so the manager has nowhere to file it
    // and refuses.
    EXPECT_FALSE(manager.addAddressEntry(std::make_shared<GroupEntry>()));
    EXPECT_EQ(group(GroupEntry::PCFaxGroup, 1, "L")->typeOfCatalog(), CatalogLocalGroup);
}

TEST(GroupSlot, EmailGroupInSlotNineShowsThree) {
    auto g = group(GroupEntry::EmailGroup, 9, "Mail", {112});
    Bytes slot(kDeviceGroupSlotSize);
    ASSERT_TRUE(g->encodeDeviceFmtData(slot.data(), slot.size()));
    EXPECT_EQ(slot[0], 2);
    // Member 112 is the last one the map can hold: 111 / 8 is 13 remainder 7, the lowest bit of
    // byte 47.
    EXPECT_EQ(slot[47], 0xFE);
    GroupEntry read;
    ASSERT_TRUE(read.decodeDeviceFmtData(slot.data(), slot.size(), 8));
    EXPECT_EQ(read.identifier(), 9);
    // The internal ID 9 is shown as 9 - 6 = 3, because the first six group slots belong to fax
    // groups.
    EXPECT_EQ(read.valueForKey("ID"), Text("003"));
    EXPECT_EQ(read.members(), (std::vector<std::uint16_t>{112}));
}

// A kind byte, slot index and name length that together must not give a group. Kind and index
// matter as a pair, since each kind is accepted in its own range of slots.
struct GroupSlotCase {
    const char* name;
    std::uint8_t kind;
    std::uint16_t index;
    std::uint8_t nameLength;
};

class SkippedGroupSlot : public ::testing::TestWithParam<GroupSlotCase> {};

TEST_P(SkippedGroupSlot, GivesNoGroup) {
    const auto& c = GetParam();
    Bytes slot = filled(kDeviceGroupSlotSize, 0xFF);
    slot[0] = c.kind;
    slot[1] = c.nameLength;
    // The whole name field holds readable ASCII, which leaves the kind, the index or the length as
    // the cause of a refusal.
    std::memset(slot.data() + 2, 'G', 32);
    GroupEntry g;
    EXPECT_FALSE(g.decodeDeviceFmtData(slot.data(), slot.size(), c.index));
}

// Index 5 is the last fax slot and 6 the first e-mail slot, so both wrong pairings are tried right
// at the border. Kind 3 is refused as well: PC fax groups do not come from the device.
INSTANTIATE_TEST_SUITE_P(Cases, SkippedGroupSlot,
                         ::testing::Values(GroupSlotCase{"UnknownKind7", 7, 0, 4},
                                           GroupSlotCase{"PCFaxKindFromDevice", 3, 0, 4},
                                           GroupSlotCase{"FaxKindInEmailSlots", 1, 6, 4},
                                           GroupSlotCase{"EmailKindInFaxSlots", 2, 5, 4},
                                           GroupSlotCase{"NameLengthZero", 1, 0, 0},
                                           GroupSlotCase{"NameLength33", 2, 7, 33}),
                         [](const auto& info) { return info.param.name; });

TEST(GroupSlot, GroupWithoutAsciiNameIsNotWritten) {
    Bytes slot = filled(kDeviceGroupSlotSize, 0x11);
    EXPECT_FALSE(group(GroupEntry::FaxGroup, 1, std::nullopt)->encodeDeviceFmtData(slot.data(), slot.size()));
    // As with persons, a refused group leaves no trace in the slot.
    EXPECT_EQ(slot, filled(kDeviceGroupSlotSize, 0x11));
}

TEST(ServerSlot, PortWidthAndFieldLayout) {
    auto s = server(3, "Files", ServerEntry::FTPServer, 21);
    // The 99 characters are more than the encoder stores for a user name, which is cut to 97.
    s->setUserName(std::string(99, 'u'));
    Bytes slot(kDeviceServerSlotSize);
    ASSERT_TRUE(s->encodeDeviceFmtData(slot.data(), slot.size()));
    // Server type, port width in bytes, then the lengths of name, address, user name, password,
    // share name and path: 5, 15, 97, 8, 5 and 9. The port follows as a four-byte little-endian
    // number; 21 fits in one byte, so the width is 1.
    EXPECT_EQ(Bytes(slot.begin(), slot.begin() + 12), hex("01 01 05 0f 61 08 05 09 15 00 00 00"));
    EXPECT_EQ(std::string(slot.begin() + 12, slot.begin() + 17), "Files");
    EXPECT_EQ(slot[17], 0xFF);
    EXPECT_EQ(std::string(slot.begin() + 108, slot.begin() + 205), std::string(97, 'u'));
    // The user name field covers bytes 108 to 207, but the text ends at 204 and the last three
    // bytes stay 0xFF.
    EXPECT_EQ(Bytes(slot.begin() + 205, slot.begin() + 208), filled(3, 0xFF));
    EXPECT_EQ(std::string(slot.begin() + 208, slot.begin() + 216), "Secr3tPw");
    EXPECT_EQ(std::string(slot.begin() + 240, slot.begin() + 245), "share");
    EXPECT_EQ(std::string(slot.begin() + 272, slot.begin() + 281), "/incoming");

    s->setPortNumber(445);
    ASSERT_TRUE(s->encodeDeviceFmtData(slot.data(), slot.size()));
    // 445 is 0x01BD and needs two bytes, so the width changes along with the number, stored low
    // byte first.
    EXPECT_EQ(slot[1], 2);
    EXPECT_EQ(Bytes(slot.begin() + 8, slot.begin() + 12), hex("bd 01 00 00"));

    ServerEntry read;
    ASSERT_TRUE(read.decodeDeviceFmtData(slot.data(), slot.size(), 2));
    // Index 2 plus one. None of the twelve header bytes holds an ID.
    EXPECT_EQ(read.identifier(), 3);
    EXPECT_EQ(read.portNumber(), 445);
    EXPECT_EQ(read.typeOfServer(), ServerEntry::FTPServer);
    EXPECT_EQ(read.userName(), Text(std::string(97, 'u')));
    EXPECT_EQ(read.password(), Text("Secr3tPw"));
    EXPECT_EQ(read.path(), Text("/incoming"));
}

TEST(ServerSlot, NamelessSlotIsRejectedAndBadLengthsDropTexts) {
    auto s = server(1, std::nullopt);
    Bytes slot(kDeviceServerSlotSize);
    // Unlike persons and groups, a server without a name is still written. It is the decoder that
    // turns the slot down.
    ASSERT_TRUE(s->encodeDeviceFmtData(slot.data(), slot.size()));
    ServerEntry read;
    EXPECT_FALSE(read.decodeDeviceFmtData(slot.data(), slot.size(), 0));

    s->setName("N");
    ASSERT_TRUE(s->encodeDeviceFmtData(slot.data(), slot.size()));
    slot[3] = 65; // address length past its field
    slot[5] = 0;  // no password
    // A length that is zero or exceeds its field costs just that text. The server is still
    // accepted, and the fields with good lengths are read as usual.
    ASSERT_TRUE(read.decodeDeviceFmtData(slot.data(), slot.size(), 0));
    EXPECT_FALSE(read.address());
    EXPECT_FALSE(read.password());
    EXPECT_EQ(read.shareName(), Text("share"));
}

TEST(ServerSlot, DefaultPorts) {
    EXPECT_EQ(ServerEntry::defaltPortWithServerType(1), 21);
    EXPECT_EQ(ServerEntry::defaltPortWithServerType(2), 139);
    // A type other than FTP (1) or SMB (2), here 3, gets port 0.
    EXPECT_EQ(ServerEntry::defaltPortWithServerType(3), 0);
}

TEST(EMailRecord, ZeroRecordReadsAsAbsentTexts) {
    EMail email;
    // Old texts are set first to show that decoding a zero record clears them instead of keeping
    // what was there.
    email.setSubject("old");
    email.setContent("old");
    const Bytes zero(kDeviceEMailRecordSize, 0);
    ASSERT_TRUE(email.decodeDeviceFmtData(zero.data(), zero.size()));
    EXPECT_FALSE(email.subject());
    EXPECT_FALSE(email.content());
}

TEST(EMailRecord, LongTextsAreCutAndReadBackWithinTheirFields) {
    EMail email;
    email.setSubject(std::string(60, 's'));
    email.setContent(std::string(250, 'b'));
    // Filling with 0xEE proves that the encoder writes the zeros after the texts.
    Bytes record(kDeviceEMailRecordSize, 0xEE);
    ASSERT_TRUE(email.encodeDeviceFmtData(record.data(), record.size()));
    EXPECT_EQ(std::string(record.begin(), record.begin() + 50), std::string(50, 's'));
    // The subject field is 52 bytes wide but takes at most 50 characters; the body field has 204
    // bytes for 200. At least two and four zeros therefore end the texts.
    EXPECT_EQ(Bytes(record.begin() + 50, record.begin() + 52), filled(2, 0));
    EXPECT_EQ(std::string(record.begin() + 52, record.begin() + 252), std::string(200, 'b'));
    EXPECT_EQ(Bytes(record.begin() + 252, record.end()), filled(4, 0));

    EMail read;
    ASSERT_TRUE(read.decodeDeviceFmtData(record.data(), record.size()));
    EXPECT_EQ(read.subject(), Text(std::string(50, 's')));
    EXPECT_EQ(read.content(), Text(std::string(200, 'b')));

    // Without a terminating zero the texts stop at their fields' ends.
    Bytes full(kDeviceEMailRecordSize, 'x');
    // Reading uses the full field widths, 52 and 204, which is more than the encoder would ever
    // fill.
    ASSERT_TRUE(read.decodeDeviceFmtData(full.data(), full.size()));
    EXPECT_EQ(read.subject(), Text(std::string(52, 'x')));
    EXPECT_EQ(read.content(), Text(std::string(204, 'x')));
    EXPECT_FALSE(read.decodeDeviceFmtData(full.data(), full.size() - 1));
}

} // namespace
} // namespace velmora::ab::test
