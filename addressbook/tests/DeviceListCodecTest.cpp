// The manager's device list codec: tables to catalogs and back.
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace velmora::ab::test {
namespace {
using velmora::ab::test::PrintTo;

// Drives AddressBookManager's table codec in both directions: entries are encoded into fixed-size
// slots of one table per catalog code, and tables are decoded into a fresh manager. The helper
// encoded() supplies a prefilled table of the size the manager asks for, and expectSameCatalog()
// compares two managers' entries by column text. Round trips are judged twice, by column values
// and by encoding the copy again. The parameterised cases feed damaged or odd-sized tables,
// checking the answer and the number of filed entries separately, since a failed decode can still
// leave entries behind.
Bytes encoded(const AddressBookManager& manager, std::uint32_t code) {
    // Unused slots of the three entry tables are compared as 0xFF bytes, while unused bytes of the
    // e-mail record are zero, so the fill depends on the code.
    Bytes table(AddressBookManager::sizeOfDeviceFmtData(code), code == CatalogEMail ? 0x00 : 0xFF);
    // EXPECT rather than ASSERT: the fatal macros need a function returning void, and this one
    // returns the table.
    EXPECT_TRUE(manager.encodeDeviceFmtData(table.data(), table.size(), code)) << code;
    return table;
}

// Compares every column value of two catalogs, naming the entry and field that differ.
void expectSameCatalog(const EntryMap& a, const EntryMap& b, const std::vector<std::string>& keys) {
    // Equal sizes plus finding each ID of a in b prove that both hold the same IDs. A fatal
    // failure here leaves this helper, not the test that called it.
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [id, entry] : a) {
        const auto it = b.find(id);
        ASSERT_NE(it, b.end()) << "missing ID " << id;
        for (const auto& key : keys)
            EXPECT_EQ(entry->valueForKey(key), it->second->valueForKey(key)) << "ID " << id << " field " << key;
    }
}

TEST(DeviceListCodec, FullBookRoundTrip) {
    AddressBookManager original;
    fillFullDeviceBook(original);
    // The sum is personal entries, groups and servers, 147 in total; the e-mail record has no
    // share in it.
    ASSERT_EQ(original.getEntryCountOfType(CatalogDeviceBook), 99u + 16u + 32u);

    AddressBookManager copy;
    for (std::uint32_t code : {1u, 6u, 8u, 16u}) {
        const Bytes table = encoded(original, code);
        // Slots times slot size: 99 x 160 = 15840 for persons, 16 x 48 = 768 for groups and 32 x
        // 368 = 11776 for servers. The e-mail record is a single block of 256 bytes.
        EXPECT_EQ(table.size(), code == 1 ? 15840u : code == 6 ? 768u : code == 8 ? 11776u : 256u);
        ASSERT_TRUE(copy.decodeDeviceFmtData(table.data(), table.size(), code)) << code;
        // The copy encodes to the very same bytes.
        EXPECT_EQ(encoded(copy, code), table) << code;
    }
    expectSameCatalog(original.personalEntriesDict(), copy.personalEntriesDict(),
                      {"Name", "Phone Number", "E-Mail Address"});
    // A group's "Register" text gives just the member count, such as "(2)". Which members they are
    // is covered by the byte comparison in the loop above.
    expectSameCatalog(original.groupEntriesDict(), copy.groupEntriesDict(), {"Name", "Type", "Register"});
    expectSameCatalog(original.serverEntriesDict(), copy.serverEntriesDict(),
                      {"Name", "Server Type", "Server Name/IP Address", "Share Name", "Path", "Login Name",
                       "Password", "Port Number"});
    // The 16 group slots split into six for fax groups, then ten for e-mail groups.
    EXPECT_EQ(copy.counterOfFaxGroup(), 6);
    EXPECT_EQ(copy.counterOfEMailGroup(), 10);
    EXPECT_EQ(copy.getEmailSubject(), original.getEmailSubject());
    EXPECT_EQ(copy.getEmailContent(), original.getEmailContent());
    // Decoding fills the manager without marking it as changed, so a list just read does not ask
    // to be saved.
    EXPECT_FALSE(copy.isNeedToSave());
}

TEST(DeviceListCodec, PersonalIdComesFromTheSlotNotItsPosition) {
    Bytes table(kDevicePersonalTableSize, 0xFF);
    // ID 12 is placed in the fourth slot, at byte 480, where an ID derived from the position would
    // come out as 4.
    ASSERT_TRUE(person(12, "Twelve", "12")->encodeDeviceFmtData(table.data() + 3 * 160, 160));
    AddressBookManager manager;
    ASSERT_TRUE(manager.decodeDeviceFmtData(table.data(), table.size(), CatalogPersonal));
    ASSERT_TRUE(manager.findAddressEntryByIdentifier(12, CatalogPersonal));
    const Bytes back = encoded(manager, CatalogPersonal);
    // Encoding goes by ID: entry 12 lands in slot 11, whose ID byte is 11 x 160 + 148 = 1908. The
    // slot it was read from is blank afterwards.
    EXPECT_EQ(back[11 * 160 + 148], 12);
    EXPECT_EQ(Bytes(back.begin() + 3 * 160, back.begin() + 4 * 160), Bytes(160, 0xFF));
}

TEST(DeviceListCodec, GroupIdIsTheSlotPosition) {
    Bytes table(kDeviceGroupTableSize, 0xFF);
    // The group is built with ID 1 but written at slot index 6, the first e-mail group slot. It
    // must read back as ID 7, so the ID it was built with has no influence.
    ASSERT_TRUE(group(GroupEntry::EmailGroup, 1, "Mail")->encodeDeviceFmtData(table.data() + 6 * 48, 48));
    AddressBookManager manager;
    ASSERT_TRUE(manager.decodeDeviceFmtData(table.data(), table.size(), CatalogGroups));
    const auto g = manager.findAddressEntryByIdentifier(7, CatalogEmailGroup);
    ASSERT_TRUE(g);
    // E-mail groups are shown with numbers of their own, starting after the six fax groups: 7 - 6
    // gives "001".
    EXPECT_EQ(g->valueForKey("ID"), Text("001"));
    EXPECT_EQ(encoded(manager, CatalogGroups), table);
}

// One decode attempt: the table bytes, the catalog code, the expected return value and how many
// entries must be in the device book afterwards. The payload is a function so that its bytes are
// built when the test runs, not when the suite is registered.
struct PayloadCase {
    const char* name;
    std::uint32_t code;
    std::function<Bytes()> payload;
    bool answer;
    std::uint32_t entries;
};

class DecodePayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(DecodePayload, FilesWhatTheSlotsGive) {
    const auto& c = GetParam();
    AddressBookManager manager;
    const Bytes payload = c.payload();
    EXPECT_EQ(manager.decodeDeviceFmtData(payload.data(), payload.size(), c.code), c.answer);
    EXPECT_EQ(manager.getEntryCountOfType(CatalogDeviceBook), c.entries);
}

// Builds a personal table from pairs of slot index and ID. The two are independent, so a case can
// repeat an ID or leave gaps, and the size may run past the last whole slot.
Bytes personalTable(std::initializer_list<std::pair<std::size_t, std::uint16_t>> slots, std::size_t size) {
    Bytes table(size, 0xFF);
    for (const auto& [slot, id] : slots)
        person(id, "P", "1")->encodeDeviceFmtData(table.data() + slot * 160, 160);
    return table;
}

// A true answer with zero entries means that blank slots are passed over, not treated as errors. A
// repeated ID does fail: slot 0 files ID 4, slot 1 repeats it, and ID 5 in slot 2 is not filed,
// leaving one entry. With 100 spare bytes after slot 98 there is no further whole slot to read, so
// IDs 1 and 99 give two entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodePayload,
    ::testing::Values(
        PayloadCase{"AllUnusedSlots", 1, [] { return Bytes(kDevicePersonalTableSize, 0xFF); }, true, 0},
        PayloadCase{"ZeroedSlots", 8, [] { return Bytes(kDeviceServerTableSize, 0x00); }, true, 0},
        PayloadCase{"EmptyPayload", 6, [] { return Bytes(); }, true, 0},
        PayloadCase{"DuplicateIdFilesTheFirst", 1, [] { return personalTable({{0, 4}, {1, 4}, {2, 5}}, 15840); },
                    false, 1},
        PayloadCase{"TrailingPartOfASlotIgnored", 1,
                    [] { return personalTable({{0, 1}, {98, 99}}, 15840 + 100); }, true, 2},
        PayloadCase{"UnusableSlotSkipped", 1,
                    [] {
                        Bytes t = personalTable({{0, 1}, {1, 2}}, 15840);
                        // Byte 149 of a slot is the name length. Zero makes this slot unusable,
                        // yet the answer stays true and slot 0 is still filed.
                        t[160 + 149] = 0; // slot 1 without a name
                        return t;
                    },
                    true, 1},
        PayloadCase{"UnknownGroupKindSkipped", 6,
                    [] {
                        Bytes t(kDeviceGroupTableSize, 0xFF);
                        group(GroupEntry::FaxGroup, 1, "F")->encodeDeviceFmtData(t.data(), 48);
                        group(GroupEntry::FaxGroup, 2, "X")->encodeDeviceFmtData(t.data() + 48, 48);
                        // Byte 48 is the kind of the second group slot; 9 is neither the fax kind
                        // (1) nor the e-mail kind (2).
                        t[48] = 9;
                        return t;
                    },
                    true, 1},
        PayloadCase{"SlotsPastTheTableIgnored", 8,
                    [] {
                        // Room for 33 slots where the table has 32. The server in slot 31 counts,
                        // the one in slot 32 does not, so one entry is expected.
                        Bytes t(kDeviceServerTableSize + 368, 0xFF);
                        server(1, "Last")->encodeDeviceFmtData(t.data() + 31 * 368, 368);
                        server(1, "Extra")->encodeDeviceFmtData(t.data() + 32 * 368, 368);
                        return t;
                    },
                    true, 1}),
    [](const auto& info) { return info.param.name; });

TEST(DeviceListCodec, EncoderFailures) {
    AddressBookManager manager;
    Bytes record(256);
    // The buffer has the right size, but no e-mail text was ever set in this manager.
    EXPECT_FALSE(manager.encodeDeviceFmtData(record.data(), record.size(), CatalogEMail));
    // 2 and 32 do not name a device list, so encoding and decoding refuse them whatever the
    // buffer.
    EXPECT_FALSE(manager.encodeDeviceFmtData(record.data(), record.size(), 2));
    EXPECT_FALSE(manager.decodeDeviceFmtData(record.data(), record.size(), 32));

    // An entry whose slot lies outside the buffer fails the list.
    ASSERT_TRUE(manager.addAddressEntry(server(32, "S")));
    // Server 32 belongs in slot 31, which would begin at byte 31 x 368 = 11408, exactly where this
    // buffer ends.
    Bytes shortTable(31 * 368, 0xFF);
    EXPECT_FALSE(manager.encodeDeviceFmtData(shortTable.data(), shortTable.size(), CatalogServer));

    // A name alone gives nothing to dial: its slot stays empty, the list is still written.
    ASSERT_TRUE(manager.addAddressEntry(person(4, "Name only")));
    const Bytes table = encoded(manager, CatalogPersonal);
    EXPECT_EQ(table, Bytes(kDevicePersonalTableSize, 0xFF));
}

TEST(DeviceListCodec, DecodingEmailReplacesTheTextsOfTheOneRecord) {
    AddressBookManager manager;
    manager.setEmailSubject(Text("old"), nullptr);
    const auto record = manager.email();
    Bytes bytes(256, 0);
    std::memcpy(bytes.data(), "New", 3);
    ASSERT_TRUE(manager.decodeDeviceFmtData(bytes.data(), bytes.size(), CatalogEMail));
    // The subject changed between the two calls to email(), so equality here means that the
    // existing record was refilled and not replaced.
    EXPECT_EQ(manager.email(), record);
    EXPECT_EQ(manager.getEmailSubject(), Text("New"));
    EXPECT_FALSE(manager.getEmailContent());
    // One byte short of the 256-byte record is refused.
    EXPECT_FALSE(manager.decodeDeviceFmtData(bytes.data(), 255, CatalogEMail));
}

TEST(DeviceListCodec, SecretRangesCoverEveryServerPassword) {
    const auto ranges = AddressBookManager::secretRangesOfDeviceFmtData(CatalogServer, kDeviceServerTableSize);
    // Two ranges for each of the 32 server slots. Index 1 is the password field of the first slot
    // and index 63 that of the last, each 32 bytes long at offset 208 of its slot.
    EXPECT_EQ(ranges.size(), 64u);
    EXPECT_EQ(ranges[1], (HiddenRange{208, 32}));
    EXPECT_EQ(ranges[63], (HiddenRange{31 * 368 + 208, 32}));
    EXPECT_TRUE(AddressBookManager::secretRangesOfDeviceFmtData(CatalogPersonal, 15840).empty());
}

} // namespace
} // namespace velmora::ab::test
