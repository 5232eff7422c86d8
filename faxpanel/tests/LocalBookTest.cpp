// The panel's own device-style book: IDs under the limits and the speed-dial preference, the
// group counters, edits with undo, the group record and slot, and the device lists.
#include "LocalBookManager.h"
#include "LocalGroupEntry.h"

#include "addressbook/PersonalEntry.h"
#include "foundation/UndoManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace velmora;
using namespace velmora::faxpane;

namespace {

// Builds a store with a single in-memory layer that holds only the speed-dial preference, so the
// machine's own settings can't change a result. The tests pass 1 for on and 0 for off.
std::shared_ptr<ab::PreferencesStore> speedDial(int value) {
    return std::make_shared<ab::LayeredPreferencesStore>(
        std::make_shared<ab::MemoryPreferenceLayer>(std::map<std::string, std::int32_t, std::less<>>{
            {std::string(ab::kSpeedDialPreference), value}}),
        nullptr);
}

// The name is made from the ID, "P3" for 3, at the time of the call. It doesn't change when a test
// later moves the entry to another ID.
ab::EntryPtr person(std::uint16_t id, const std::string& fax = "123") {
    auto p = std::make_shared<ab::PersonalEntry>();
    p->setIdentifier(id);
    p->setName("P" + std::to_string(id));
    p->setObject(ab::Text(fax), "Phone Number");
    return p;
}

// The kind matters as much as the ID, because fax and e-mail groups have separate ID ranges in the
// book. Members are personal IDs, not pointers, so a group can list an ID for which the book has
// no entry.
std::shared_ptr<LocalGroupEntry> group(std::uint16_t id, bool fax, std::vector<std::uint16_t> members = {}) {
    auto g = std::make_shared<LocalGroupEntry>();
    fax ? g->setAsFaxGroup() : g->setAsEmailGroup();
    g->setIdentifier(id);
    g->setName("G" + std::to_string(id));
    for (auto m : members)
        g->addGroupMember(m);
    return g;
}

// An offered ID of 0 means that there is none to offer, as 0 is not an ID the book accepts.
struct IdCase {
    const char* name;
    int preference;
    std::vector<std::uint16_t> used;
    std::uint16_t offered;
};

class OfferedIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(OfferedIds, PersonalIdToOffer) {
    LocalBookManager book(speedDial(GetParam().preference));
    for (auto id : GetParam().used)
        ASSERT_TRUE(book.addAddressEntry(person(id)));
    EXPECT_EQ(book.identifierOfAvailble(ab::CatalogPersonal), GetParam().offered);
}

// With the preference the offer is the highest used ID plus one: 1 to 5 give 6, while 99 alone
// gives 0, although 1 to 98 are free. Without it the first gap is taken, so 1, 2 and 4 give 3.
INSTANTIATE_TEST_SUITE_P(
    Ids, OfferedIds,
    ::testing::Values(IdCase{"AboveTheHighestWithThePreference", 1, {1, 2, 3, 4, 5}, 6},
                      IdCase{"NoneWhenTheLastIsUsed", 1, {99}, 0},
                      IdCase{"LowestFreeWithoutThePreference", 0, {1, 2, 4}, 3},
                      IdCase{"EmptyBookWithThePreference", 1, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalBook, LimitsAndRoom) {
    LocalBookManager book(speedDial(0));
    // Fills the whole personal range. From here on a refusal can come from an ID in use, such as
    // 50, or from one past the limit, such as 100.
    for (std::uint16_t id = 1; id <= 99; ++id)
        ASSERT_TRUE(book.addAddressEntry(person(id)));
    EXPECT_FALSE(book.isEntryIdentifierUsable(50, ab::CatalogPersonal));
    EXPECT_FALSE(book.addAddressEntry(person(100)));
    EXPECT_EQ(book.identifierOfAvailble(ab::CatalogPersonal), 0);
    EXPECT_FALSE(book.canAddEntriesOfType(ab::CatalogPersonal, 1));
    // Room is counted per catalog, so the full personal range takes nothing away from the six fax
    // groups.
    EXPECT_TRUE(book.canAddEntriesOfType(ab::CatalogFaxGroup, 6));
    EXPECT_FALSE(book.canAddEntriesOfType(ab::CatalogFaxGroup, 7));
    // Fax groups take 1-6, e-mail groups 7-16.
    EXPECT_FALSE(book.addAddressEntry(group(7, true)));
    // The same ID 7 that was refused for a fax group is accepted here, so the range is chosen by
    // the group's kind.
    EXPECT_TRUE(book.addAddressEntry(group(7, false)));
    // The device-book catalog counts across the kinds: 99 personal entries and one e-mail group.
    EXPECT_EQ(book.getEntryCountOfType(ab::CatalogDeviceBook), 100u);
}

TEST(LocalBook, RemovingOneGroupKindKeepsTheOtherCounted) {
    LocalBookManager book(speedDial(0));
    ASSERT_TRUE(book.addAddressEntry(group(1, true)));
    ASSERT_TRUE(book.addAddressEntry(group(8, false)));
    // Both kinds are groups, so removal has to tell them apart by kind and lower only the counter
    // of the kind it removes.
    book.deleteEntriesByType(ab::CatalogFaxGroup);
    EXPECT_EQ(book.counterOfFaxGroup(), 0);
    EXPECT_EQ(book.counterOfEMailGroup(), 1);
    EXPECT_TRUE(book.isExistsOfEntryType(ab::CatalogEmailGroup));
}

TEST(LocalBook, EditsUndoAndTheIdMovesTheEntry) {
    LocalBookManager book(speedDial(0));
    UndoManager undo;
    // Without an event loop to close the groups, grouping by event would not split the changes.
    // Turned off, the ID edit and the new membership are separate steps, and the two undo() calls
    // below take them back one at a time.
    undo.setGroupsByEvent(false);
    auto p = person(3);
    auto g = group(2, true);
    ASSERT_TRUE(book.addAddressEntry(p));
    ASSERT_TRUE(book.addAddressEntry(g));
    // Changing the ID also files the entry anew: it is found under 9 and no longer under 3. An ID
    // set directly on a filed entry would go past the book and leave no undo step.
    EXPECT_TRUE(book.setEntryAsIntValue(p, 9, "ID", &undo));
    EXPECT_EQ(book.findAddressEntryByIdentifier(9, ab::CatalogPersonal), p);
    EXPECT_EQ(book.findAddressEntryByIdentifier(3, ab::CatalogPersonal), nullptr);
    book.addMember(p, g, &undo);
    ASSERT_TRUE(book.getMembersOfGroup(g));
    EXPECT_EQ(book.getMembersOfGroup(g)->size(), 1u);
    EXPECT_EQ(book.getOwnerGroupsOfPersonalEntry(p).size(), 1u);
    EXPECT_TRUE(undo.undo());
    // The membership was the last change, so it goes first. The entry still has ID 9 at this
    // point, which is why the group is asked about 9.
    EXPECT_FALSE(g->isOwnerGroupOfEntry(9));
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(book.findAddressEntryByIdentifier(3, ab::CatalogPersonal), p);
    // Drops the steps that are still aimed at the book, so that the checks below work with the
    // save counters alone.
    undo.removeAllActionsWithTarget(&book);

    // Save state from the undo count.
    book.undoStackIncrement();
    EXPECT_TRUE(book.isNeedToSave());
    book.updateSavedPosition();
    EXPECT_FALSE(book.isNeedToSave());
    // Say the book was saved at count n. The undo brings it to n-1, and the new edit drops the
    // redo step that led to the saved state. The count then reaches n again with different
    // content, so comparing the numbers alone would wrongly report nothing to save.
    book.undoStackDecrement();
    book.updateSavedPositionForBeginUndo();
    book.undoStackIncrement();
    EXPECT_TRUE(book.isNeedToSave()) << "a redo step past the saved position was dropped";
}

TEST(LocalBook, ClearingTheModifiedMarksClearsThem) {
    LocalBookManager book(speedDial(0));
    auto p = person(1);
    p->setDirty(true);
    ASSERT_TRUE(book.addAddressEntry(p));
    // A dirty entry is enough to mark the whole book as modified, and clearing has to reach the
    // entries to reset it.
    EXPECT_TRUE(book.isDeviceAddressBookModified());
    book.clearDeviceAddressBookModified();
    EXPECT_FALSE(book.isDeviceAddressBookModified());
}

TEST(LocalGroup, ShownIdAndTexts) {
    auto g = group(9, false, {3, 1});
    // E-mail group IDs start at 7 but are shown from 1, so ID 9 appears as 9 - 6 = 3, padded to
    // three digits.
    EXPECT_EQ(g->valueForKey("ID"), "003");
    EXPECT_EQ(g->valueForKey("Register"), "(2)");
    EXPECT_EQ(g->valueForKey("Desriptions for Membership"), "003.G9 ");
    // The members were given as 3, 1 and come back in ascending order.
    EXPECT_EQ(g->membersUID(), (std::vector<std::uint16_t>{1, 3}));
    EXPECT_EQ(g->typeOfCatalog(), ab::CatalogEmailGroup);
    UndoManager undo;
    undo.setGroupsByEvent(false);
    // Replaces member 3 by member 2 in one undo step. The last check of this test shows that
    // replacing an ID that isn't a member returns false, and that the undo manager may be null.
    EXPECT_TRUE(g->modefiedGroupMember(3, 2, &undo));
    EXPECT_EQ(g->membersUID(), (std::vector<std::uint16_t>{1, 2}));
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(g->membersUID(), (std::vector<std::uint16_t>{1, 3}));
    EXPECT_FALSE(g->modefiedGroupMember(5, 6, nullptr));
}

TEST(LocalGroup, FileRecordRoundTrip) {
    auto g = group(4, true, {1, 7, 30});
    // The time is given as the two 32-bit halves of a file time, and these are the last 8 bytes of
    // the size checked below.
    g->setUpdatedOn(ab::Utils::dateWithFileTime(0x12345678u, 0x01D9ABCDu));
    std::vector<std::uint8_t> bytes(g->sizeOfRiffFmtData());
    // The buffer must be sized by sizeOfRiffFmtData() first: 3 fixed bytes, the name as a record
    // string, 2 bytes for each of the three members and 8 for the time. Encoding returns the
    // number of bytes written.
    EXPECT_EQ(bytes.size(), 3 + ab::recordStringSize(g->name()) + 2 * 3 + 8);
    ASSERT_EQ(g->encodeRiffFmtData(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(bytes[0], 1);
    LocalGroupEntry back;
    ASSERT_EQ(back.decodeRiffFmtData(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(back.identifier(), 4);
    EXPECT_EQ(back.name(), g->name());
    EXPECT_EQ(back.membersUID(), g->membersUID());
    EXPECT_EQ(back.updatedOn(), g->updatedOn());
    EXPECT_TRUE(back.isFaxGroup());
    // A record cut inside its time, or with half a member, is refused.
    EXPECT_EQ(back.decodeRiffFmtData(bytes.data(), bytes.size() - 1), 0u);
}

struct SlotCase {
    const char* name;
    std::uint8_t byte34;
    std::vector<std::uint16_t> members;
};

class GroupSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(GroupSlots, MembersAreTheClearedBits) {
    // A slot is 48 bytes: the name length is in byte 1, the name starts at byte 2 and the member
    // bits start at byte 34. Unused bytes are 0xFF, which in the member area means no member.
    std::vector<std::uint8_t> slot(48, 0xFF);
    slot[0] = 1;
    slot[1] = 2;
    slot[2] = 'F';
    slot[3] = 'x';
    slot[34] = GetParam().byte34;
    LocalGroupEntry g;
    // The slot carries no ID of its own. It comes from the slot's position counted from 0, so
    // position 4 gives ID 5.
    ASSERT_TRUE(g.decodeDeviceFmtData(slot.data(), slot.size(), 4));
    EXPECT_EQ(g.identifier(), 5);
    EXPECT_EQ(g.name(), "Fx");
    // Bits count from the highest one, and a cleared bit is a member: 0x7F clears only the first,
    // member 1, while 0x3E is 00111110 and clears the first, second and eighth.
    EXPECT_EQ(g.membersUID(), GetParam().members);
    // The buffer starts as zeros, so equality with the slot also proves that encoding fills the
    // unused bytes with 0xFF.
    std::vector<std::uint8_t> again(48);
    ASSERT_TRUE(g.encodeDeviceFmtData(again.data(), again.size()));
    EXPECT_EQ(again, slot);
}

INSTANTIATE_TEST_SUITE_P(Slots, GroupSlots,
                         ::testing::Values(SlotCase{"NoMembers", 0xFF, {}}, SlotCase{"MemberOne", 0x7F, {1}},
                                           SlotCase{"OneTwoAndEight", 0x3E, {1, 2, 8}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalGroup, SlotWithABadNameLengthOrAnEmptyNameFails) {
    std::vector<std::uint8_t> slot(48, 0xFF);
    slot[0] = 2;
    LocalGroupEntry g;
    // Names take 1 to 32 bytes: from byte 2, a 32-byte name ends at byte 33, just before the
    // member bits. A length of 0, of 33 or of an unused slot's 0xFF is refused.
    for (std::uint8_t length : {0, 33, 0xFF}) {
        slot[1] = length;
        EXPECT_FALSE(g.decodeDeviceFmtData(slot.data(), slot.size(), 0)) << int(length);
    }
    EXPECT_FALSE(g.decodeDeviceFmtData(slot.data(), 47, 0));
    LocalGroupEntry unnamed;
    // A group without a name can't be written, just as a slot with name length 0 can't be read.
    EXPECT_FALSE(unnamed.encodeDeviceFmtData(slot.data(), slot.size()));
}

TEST(LocalBook, DeviceGroupListRoundTrip) {
    LocalBookManager book(speedDial(0));
    ASSERT_TRUE(book.addAddressEntry(person(1)));
    ASSERT_TRUE(book.addAddressEntry(group(2, true, {1})));
    ASSERT_TRUE(book.addAddressEntry(group(9, false, {1, 3})));
    // 768 bytes are 16 slots of 48, one for each group ID from 1 to 16, with both kinds in the
    // same table.
    std::vector<std::uint8_t> list(768, 0xFF);
    ASSERT_TRUE(book.encodeDeviceFmtData(list.data(), list.size(), ab::kCatalogGroups));
    LocalBookManager back(speedDial(0));
    ASSERT_TRUE(back.decodeDeviceFmtData(list.data(), list.size(), ab::kCatalogGroups));
    EXPECT_EQ(back.counterOfFaxGroup(), 1);
    EXPECT_EQ(back.counterOfEMailGroup(), 1);
    auto mail = back.findAddressEntryByIdentifier(9, ab::CatalogEmailGroup);
    ASSERT_TRUE(mail);
    // Member 3 has no entry in either book and still survives, because the slot stores member bits
    // without looking the entries up.
    EXPECT_EQ(dynamic_cast<LocalGroupEntry&>(*mail).membersUID(), (std::vector<std::uint16_t>{1, 3}));
    // ID 0 is never filed; an entry that came to it by an edit has no slot and fails the table
    // (and nothing is written in front of the table).
    LocalBookManager bad(speedDial(0));
    EXPECT_FALSE(bad.addAddressEntry(group(0, true)));
    auto moved = group(2, true, {1});
    ASSERT_TRUE(bad.addAddressEntry(moved));
    // The edit accepts the 0 that addAddressEntry() refuses, so the encoder has to check the IDs
    // itself.
    ASSERT_TRUE(bad.setEntryAsIntValue(moved, 0, "ID", nullptr));
    ASSERT_EQ(bad.findAddressEntryByIdentifier(0, ab::CatalogFaxGroup), moved);
    // A slot's offset is (ID - 1) * 48, so ID 0 would land 48 bytes before the table. The 48 guard
    // bytes in front would show such a write.
    std::vector<std::uint8_t> guarded(48 + 768, 0xAB);
    EXPECT_FALSE(bad.encodeDeviceFmtData(guarded.data() + 48, 768, ab::kCatalogGroups));
    EXPECT_EQ(std::count(guarded.begin(), guarded.begin() + 48, 0xAB), 48);
}

TEST(LocalBook, UndoingACreationOrAReleaseTakesTheEntryOutOrBringsItBack) {
    LocalBookManager book(speedDial(0));
    UndoManager undo;
    undo.setGroupsByEvent(false);
    // newEntry() registers the undo step but doesn't file the entry. The ID has to be set and
    // addAddressEntry() called before the book can find it.
    ab::EntryPtr created = book.newEntry(ab::CatalogPersonal, &undo);
    ASSERT_TRUE(created);
    created->setIdentifier(4);
    ASSERT_TRUE(book.addAddressEntry(created));
    // A weak pointer watches the entry's lifetime without prolonging it, which the last check
    // depends on.
    const std::weak_ptr<ab::BaseEntry> weak = created;
    ASSERT_TRUE(undo.canUndo());
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(book.findAddressEntryByIdentifier(4, ab::CatalogPersonal), nullptr) << "the creation undone";
    EXPECT_TRUE(undo.redo());
    EXPECT_EQ(book.findAddressEntryByIdentifier(4, ab::CatalogPersonal), created) << "and done again";

    // With the first pointer reset, the test's only strong reference is the one that
    // releaseEntry() clears. From then on the undo step alone keeps the entry alive.
    ab::EntryPtr held = created;
    created.reset();
    book.releaseEntry(held, &undo);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(book.findAddressEntryByIdentifier(4, ab::CatalogPersonal), nullptr);
    EXPECT_FALSE(weak.expired()) << "the undo step keeps the entry";
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(book.findAddressEntryByIdentifier(4, ab::CatalogPersonal), weak.lock()) << "the same entry is back";
    EXPECT_TRUE(undo.redo());
    EXPECT_EQ(book.findAddressEntryByIdentifier(4, ab::CatalogPersonal), nullptr);

    // No entry of that catalog, no step; and the steps go with the manager's actions.
    const size_t steps = undo.undoCount();
    // The book makes no entries of this catalog, so it returns null and must not leave an undo
    // step that would do nothing.
    EXPECT_EQ(book.newEntry(ab::CatalogLocalPersonal, &undo), nullptr);
    EXPECT_EQ(undo.undoCount(), steps);
    undo.removeAllActionsWithTarget(&book);
    // The redo took the entry out of the book again, so its undo steps were the last owners.
    // Removing them frees it.
    EXPECT_TRUE(weak.expired());
}

} // namespace
