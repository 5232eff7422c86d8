// The manager: ID offers and limits, queries, membership, save state and undoable edits.
#include "TestSupport.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"

#include <gtest/gtest.h>

namespace velmora::ab::test {
namespace {
using velmora::ab::test::PrintTo;

// Exercises an AddressBookManager held in memory: which IDs it offers and accepts, how it lists
// entries and finds group members, and how edits are recorded, undone and flagged for saving.
// Every test gets a fresh fixture whose manager reads its preferences through a store over
// m_userDefaults, so a number set by setSpeedDial counts from the next question on. Entries are
// filed either with addAddressEntry, which leaves nothing to save, or through the edit calls that
// take an undo manager. Those edits mostly run inside step(), which closes one undo group, so that
// a single undo() takes back all of it.
class ManagerTest : public ::testing::Test {
protected:
    // The store gets no second layer, so a preference that a test has not set reads as 0.
    // m_userDefaults has to stay declared before m_manager: members are initialized in the order
    // of declaration, and the manager's store shares that layer.
    ManagerTest()
        : m_userDefaults(std::make_shared<MemoryPreferenceLayer>()),
          m_manager(std::make_shared<LayeredPreferencesStore>(m_userDefaults, nullptr)) {
        // The tests open and close their own groups in step(), and compare undoCount() between
        // steps, so automatic grouping has to be off.
        m_undo.setGroupsByEvent(false);
    }
    // Writes to the layer below the manager's store without telling the manager. With 0 the device
    // catalogs offer the lowest free ID, with 1 the ID after the highest one filed.
    void setSpeedDial(int value) { m_userDefaults->setInteger(value, kSpeedDialPreference); }
    // ASSERT_TRUE returns from this helper only: a refused entry ends the loop, but the calling
    // test goes on. ID 5 gets the name "P5"; tests further down rely on these names and on the
    // number 0311.
    void addPeople(std::initializer_list<std::uint16_t> ids) {
        for (auto id : ids)
            ASSERT_TRUE(m_manager.addAddressEntry(person(id, "P" + std::to_string(id), "0311")));
    }
    // One user action: the records it makes are one undo step.
    template <typename F>
    void step(F&& action) {
        m_undo.beginUndoGrouping();
        // An ASSERT that fails inside the action returns from the lambda alone, so the group
        // opened above is still closed.
        action();
        // A group in which nothing was recorded must not count as an undo step; several tests
        // check this by comparing undoCount() before and after.
        m_undo.endUndoGrouping();
    }
    // Keeps the order of the query. IDs are unique only within a catalog, so a mask of several
    // catalogs can give the same number more than once.
    std::vector<std::uint16_t> ids(std::uint32_t mask) const {
        std::vector<std::uint16_t> out;
        for (const auto& e : m_manager.addressEntriesOfType(mask))
            out.push_back(e->identifier());
        return out;
    }

    std::shared_ptr<MemoryPreferenceLayer> m_userDefaults;
    AddressBookManager m_manager;
    UndoManager m_undo;
};

struct OfferCase {
    // Used as the test's name by the generator at the end of the table, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    int speedDial;
    std::uint32_t catalog;
    // Filed before the offer is asked for. Each add is asserted, so the IDs must lie in the
    // catalog's range and must not repeat.
    std::vector<std::uint16_t> taken;
    // 0 means that no ID is offered.
    std::uint16_t expected;
};

// ManagerTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class IdOffer : public ManagerTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(IdOffer, FollowsTheSpeedDialPreference) {
    const auto& c = GetParam();
    setSpeedDial(c.speedDial);
    for (auto id : c.taken) {
        // The branches are converted to EntryPtr because the conditional operator needs one common
        // type. The last branch makes a device group for whatever catalog is left, kind 1 for fax
        // and kind 2 otherwise, so a row for some other catalog must leave its taken list empty,
        // as UnknownCatalog does.
        EntryPtr e = c.catalog == CatalogPersonal      ? EntryPtr(person(id, "P", "1"))
                     : c.catalog == CatalogLocalPersonal ? EntryPtr(localPerson(id, "L", "1"))
                     : c.catalog == CatalogServer        ? EntryPtr(server(id, "S"))
                                                         : EntryPtr(group(c.catalog == CatalogFaxGroup ? 1 : 2, id, "G"));
        ASSERT_TRUE(m_manager.addAddressEntry(e)) << id;
    }
    EXPECT_EQ(m_manager.identifierOfAvailble(c.catalog), c.expected);
}

// Both ends are included, and a first above last gives an empty list. last must stay below 65535,
// since the 16-bit counter would wrap to 0 there and the loop would not end.
std::vector<std::uint16_t> range(std::uint16_t first, std::uint16_t last) {
    std::vector<std::uint16_t> v;
    for (std::uint16_t i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// With 1, 2 and 5 taken, the lowest free ID is 3 and the one after the highest is 6. After the
// highest means just that: with only 99 taken nothing is offered, although 1 to 98 are free.
// E-mail groups start at 7 in both modes, and the local persons ignore the preference, giving 3
// even with 1 set.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdOffer,
    ::testing::Values(OfferCase{"LowestFree", 0, CatalogPersonal, {1, 2, 5}, 3},
                      OfferCase{"AfterHighest", 1, CatalogPersonal, {1, 2, 5}, 6},
                      OfferCase{"AfterHighestOnceFiveIsGone", 1, CatalogPersonal, {1, 2}, 3},
                      OfferCase{"TopTakenOffersNothing", 1, CatalogPersonal, {99}, 0},
                      OfferCase{"EmptyBookAfterHighest", 1, CatalogPersonal, {}, 1},
                      OfferCase{"FullBook", 0, CatalogPersonal, range(1, 99), 0},
                      OfferCase{"FirstEmailGroupIsSeven", 0, CatalogEmailGroup, {}, 7},
                      OfferCase{"FirstEmailGroupAfterHighest", 1, CatalogEmailGroup, {}, 7},
                      OfferCase{"EmailGroupsFull", 0, CatalogEmailGroup, range(7, 16), 0},
                      OfferCase{"FaxGroupAfterHighest", 1, CatalogFaxGroup, {2}, 3},
                      OfferCase{"ServerTop", 1, CatalogServer, {32}, 0},
                      OfferCase{"LocalAlwaysLowest", 1, CatalogLocalPersonal, {1, 2, 5}, 3},
                      OfferCase{"UnknownCatalog", 0, 16, {}, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(ManagerTest, RoomForNewEntries) {
    setSpeedDial(1);
    addPeople({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The highest ID is 10, and only the IDs after it count in this mode: 99 - 10 = 89.
    EXPECT_TRUE(m_manager.canAddEntriesOfType(CatalogPersonal, 89));
    EXPECT_FALSE(m_manager.canAddEntriesOfType(CatalogPersonal, 90));
    addPeople({99});
    // 99 is now the highest ID, so there is no room for even one entry, though 11 to 98 are free.
    EXPECT_FALSE(m_manager.canAddEntriesOfType(CatalogPersonal, 1));
    setSpeedDial(0);
    // In the other mode gaps count as well: eleven of the 99 IDs are taken, which leaves 88.
    EXPECT_TRUE(m_manager.canAddEntriesOfType(CatalogPersonal, 88));
    EXPECT_FALSE(m_manager.canAddEntriesOfType(CatalogPersonal, 89));
    EXPECT_TRUE(m_manager.canAddEntriesOfType(CatalogLocalGroup, 500));
    EXPECT_FALSE(m_manager.canAddEntriesOfType(CatalogLocalGroup, 501));
    // E-mail settings are not filed by ID, so their catalog has no room at all.
    EXPECT_FALSE(m_manager.canAddEntriesOfType(CatalogEMail, 1));
}

// Each catalog has its own range: persons 1 to 99, fax groups 1 to 6, e-mail groups 7 to 16,
// servers up to 32 and the local book up to 500. Most probes take the number next to a limit.
TEST_F(ManagerTest, IdsOutsideTheCatalogRangeAreNeverFiled) {
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(0, CatalogPersonal));
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(100, CatalogPersonal));
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(7, CatalogFaxGroup));
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(6, CatalogEmailGroup));
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(17, CatalogEmailGroup));
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(33, CatalogServer));
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(501, CatalogLocalPersonal));
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(1, CatalogEMail));
    EXPECT_TRUE(m_manager.isEntryIdentifierUsable(500, CatalogLocalGroup));
    EXPECT_FALSE(m_manager.addAddressEntry(person(100, "Damaged", "1")));
    // An e-mail group shows a number counted from 1, but is filed by its identifier: the one shown
    // as 003 has the ID 9. A 3 given as the identifier therefore falls outside 7 to 16.
    EXPECT_FALSE(m_manager.addAddressEntry(group(GroupEntry::EmailGroup, 3, "Shown id")));
    EXPECT_FALSE(m_manager.addAddressEntry(nullptr));
    EXPECT_EQ(m_manager.getEntryCountOfType(CatalogAll), 0u);
}

// Regression: every probe of an ID walk wrote its own console line (about 125,000 lines for
// one PC-fax import); one user action now writes one.
TEST_F(ManagerTest, IdProbesWriteOneConsoleLinePerUserAction) {
    int lines = 0;
    // Counts only the lines of the ID check, as other code may write to the same console sink.
    Log::setConsoleSinkForTesting([&](const std::string& line) {
        if (line.starts_with("isEntryIdentifierUsable"))
            ++lines;
    });
    for (std::uint16_t id = 1; id <= 300; ++id)
        ASSERT_TRUE(m_manager.addAddressEntry(localPerson(id, "L" + std::to_string(id), "1")));
    // A new action begins before the counter is reset, so whatever the 300 adds wrote stays out of
    // the count.
    Log::beginUserAction();
    lines = 0;
    // IDs 1 to 300 are taken, so each of these two calls has to pass 300 taken IDs before it
    // reaches 301.
    EXPECT_EQ(m_manager.identifierOfAvailble(CatalogLocalPersonal), 301);
    EXPECT_EQ(m_manager.identifierOfAvailble(CatalogLocalPersonal), 301);
    EXPECT_EQ(lines, 1) << "one action, hundreds of probes";
    Log::beginUserAction();
    EXPECT_FALSE(m_manager.isEntryIdentifierUsable(5, CatalogLocalPersonal));
    EXPECT_EQ(lines, 2) << "the next action writes its line";
    // The sink refers to the local counter, so it is taken out again at the end.
    Log::setConsoleSinkForTesting(nullptr);
}

TEST_F(ManagerTest, FullEmailGroupsRefuseEveryId) {
    for (std::uint16_t id = 7; id <= 16; ++id)
        ASSERT_TRUE(m_manager.addAddressEntry(group(GroupEntry::EmailGroup, id, "G")));
    // Runs from below the range to above it: 0 to 6 and 17 to 20 are refused for their range, 7 to
    // 16 because they are taken.
    for (std::uint16_t id = 0; id <= 20; ++id)
        EXPECT_FALSE(m_manager.isEntryIdentifierUsable(id, CatalogEmailGroup)) << id;
    // Both kinds of group fall under CatalogGroups, but their ID ranges are separate: ten e-mail
    // groups leave the fax groups' IDs free.
    EXPECT_TRUE(m_manager.isEntryIdentifierUsable(1, CatalogFaxGroup));
    EXPECT_EQ(m_manager.counterOfEMailGroup(), 10);
    EXPECT_EQ(m_manager.getEntryCountOfType(CatalogGroups), 10u);
}

TEST_F(ManagerTest, DuplicateIdLeavesTheBookUnchanged) {
    auto first = person(4, "First", "1");
    ASSERT_TRUE(m_manager.addAddressEntry(first));
    EXPECT_FALSE(m_manager.addAddressEntry(person(4, "Second", "2")));
    // Compares pointers, so a replacement by another object with the same ID would be noticed.
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(4, CatalogPersonal), first);
    EXPECT_EQ(m_manager.getEntryCountOfType(CatalogPersonal), 1u);
    // Removing another object with the same ID does not unfile the one filed.
    m_manager.deleteAddressEntry(person(4, "Other", "3"));
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(4, CatalogPersonal), first);
}

TEST_F(ManagerTest, QueriesListCatalogsInOrderAndFilter) {
    // The entries go in out of ID order, so the ascending lists below cannot come from the order
    // of filing.
    m_manager.addAddressEntry(person(3, "C", "", "c@x"));
    m_manager.addAddressEntry(person(1, "A", "1"));
    m_manager.addAddressEntry(person(2, "B", "2", "b@x"));
    m_manager.addAddressEntry(group(GroupEntry::EmailGroup, 8, "M"));
    m_manager.addAddressEntry(group(GroupEntry::FaxGroup, 6, "F6"));
    m_manager.addAddressEntry(group(GroupEntry::FaxGroup, 1, "F1"));
    m_manager.addAddressEntry(server(2, "S"));
    m_manager.addAddressEntry(localPerson(5, "NoFax"));
    m_manager.addAddressEntry(localPerson(9, "L", "9"));
    m_manager.addAddressEntry(group(GroupEntry::PCFaxGroup, 3, "LG"));

    // The filter bit narrows the catalog bit beside it: person 3 has an empty phone number and
    // drops out here, person 1 has no e-mail address and drops out of the next list.
    EXPECT_EQ(ids(CatalogPersonal | CatalogWithFax), (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(ids(CatalogPersonal | CatalogWithEmail), (std::vector<std::uint16_t>{2, 3}));
    EXPECT_EQ(ids(CatalogGroups), (std::vector<std::uint16_t>{1, 6, 8}));
    EXPECT_EQ(ids(CatalogEmailGroup), (std::vector<std::uint16_t>{8}));
    // The order is device persons 1, 2, 3, local person 9, local group 3, fax groups 1 and 6,
    // e-mail group 8, server 2. Local person 5 has no phone number and is not listed, yet device
    // person 3 is; the count below still includes all ten entries.
    EXPECT_EQ(ids(CatalogAll), (std::vector<std::uint16_t>{1, 2, 3, 9, 3, 1, 6, 8, 2}));
    EXPECT_TRUE(m_manager.isExistsOfEntryType(CatalogPersonal | CatalogWithFax));
    EXPECT_TRUE(m_manager.isExistsOfEntryType(CatalogFaxGroup));
    EXPECT_FALSE(m_manager.isExistsOfEntryType(CatalogEMail));
    EXPECT_EQ(m_manager.getEntryCountOfType(CatalogAll), 10u);
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(8, CatalogGroups)->name(), Text("M"));
    EXPECT_EQ(m_manager.findAddressEntryByQueryDict({{"Name", "B"}}, CatalogPersonal)->identifier(), 2);
    EXPECT_FALSE(m_manager.findAddressEntryByQueryDict({{"Name", "B"}}, CatalogServer));
    // 128 belongs to no catalog, so the lookup finds nothing, even though there are entries with
    // the ID 1.
    EXPECT_FALSE(m_manager.findAddressEntryByIdentifier(1, 128));

    EntryList list;
    // This static helper inserts by ID and does not look for duplicates, so 5, 1, 9, 5 becomes 1,
    // 5, 5, 9. Refusing a taken ID is done by addAddressEntry.
    for (auto id : {5, 1, 9, 5})
        AddressBookManager::addEntryToMutableArray(person(static_cast<std::uint16_t>(id), "x"), list);
    std::vector<std::uint16_t> order;
    for (const auto& e : list)
        order.push_back(e->identifier());
    EXPECT_EQ(order, (std::vector<std::uint16_t>{1, 5, 5, 9}));
}

TEST_F(ManagerTest, MembersAndOwnersAreLookedUpInTheRightBook) {
    addPeople({1, 2});
    // The ID 1 stands for two persons in this test: members of the fax and e-mail groups are
    // looked up in the device book, members of the PC-fax group in the local book.
    auto fax = group(GroupEntry::FaxGroup, 1, "F", {2, 1, 50});
    auto mail = group(GroupEntry::EmailGroup, 7, "M", {2});
    auto local = group(GroupEntry::PCFaxGroup, 1, "L", {1});
    m_manager.addAddressEntry(fax);
    m_manager.addAddressEntry(mail);
    m_manager.addAddressEntry(local);
    m_manager.addAddressEntry(localPerson(1, "Lp", "1"));

    const auto members = m_manager.getMembersOfGroup(*fax);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 2u); // 50 has no entry
    EXPECT_EQ((*members)[0]->identifier(), 1);
    // A group without members gives no list instead of an empty one, so callers must test the
    // result before they use it.
    EXPECT_FALSE(m_manager.getMembersOfGroup(*group(GroupEntry::FaxGroup, 2, "Empty")));
    const auto localMembers = m_manager.getMembersOfGroup(*local);
    ASSERT_TRUE(localMembers);
    // The ID alone would not show a mix-up, since both books have a person 1; the catalog does.
    EXPECT_EQ((*localMembers)[0]->typeOfCatalog(), CatalogLocalPersonal);
    // Person 2 is in the fax group and in the e-mail group. The second argument, 1, is the code of
    // CatalogPersonal.
    EXPECT_EQ(m_manager.getOwnerGroupsOfPersonalEntry(*m_manager.findAddressEntryByIdentifier(2, 1)).size(), 2u);
    // The person passed in is not the one filed: owners are found by ID and book. The fax group
    // also holds a 1, but it belongs to the device book and is not counted.
    EXPECT_EQ(m_manager.getOwnerGroupsOfPersonalEntry(*localPerson(1, "x")).size(), 1u);
}

TEST_F(ManagerTest, DetailsPaneAddsMembershipLines) {
    addPeople({1, 2});
    m_manager.addAddressEntry(group(GroupEntry::FaxGroup, 1, "Sales", {1}));
    m_manager.addAddressEntry(group(GroupEntry::FaxGroup, 2, "Night", {1}));
    m_manager.addAddressEntry(group(GroupEntry::EmailGroup, 8, "News", {1, 2, 77}));
    auto localGroup = group(GroupEntry::PCFaxGroup, 4, "Branch", {6});
    m_manager.addAddressEntry(localGroup);
    m_manager.addAddressEntry(localPerson(6, "Lee", "06"));

    CollectingTextView personView, groupView, localView;
    ASSERT_TRUE(m_manager.fillInfoView(&personView, m_manager.findAddressEntryByIdentifier(1, 1)));
    // Further groups of one kind follow on lines of their own that start with a tab. The e-mail
    // group with the ID 8 is shown as 002, because e-mail groups are numbered from 7: 8 - 6 = 2.
    EXPECT_EQ(personView.text(), "ID :\t001\nName :\tP1\n\nPhone Number :\t0311\nE-Mail Address :\t\n"
                                 "A Fax Group Member of:\t001.Sales \n\t002.Night \n"
                                 "A Mail Group Member of:\t002.News \n");
    ASSERT_TRUE(m_manager.fillInfoView(&groupView, m_manager.findAddressEntryByIdentifier(8, CatalogGroups)));
    // Member 77 has no entry, so the pane leaves it out without a gap or a placeholder.
    EXPECT_EQ(groupView.text(), "ID :\t002\nName :\tNews\n\nMembers in Group:\t001.P1 (0311)\n\t002.P2 (0311)\n");
    ASSERT_TRUE(m_manager.fillInfoView(&localView, m_manager.findAddressEntryByIdentifier(6, CatalogLocalPersonal)));
    // Owner groups of the local book are listed by name, without a number in front.
    EXPECT_NE(localView.text().find("A Member of:\tBranch\n"), std::string::npos);
    CollectingTextView serverView;
    m_manager.addAddressEntry(server(1, "S"));
    ASSERT_TRUE(m_manager.fillInfoView(&serverView, m_manager.findAddressEntryByIdentifier(1, CatalogServer)));
    EXPECT_EQ(serverView.text().find("Member"), std::string::npos);
    EXPECT_FALSE(m_manager.fillInfoView(nullptr, localGroup));
    EXPECT_FALSE(m_manager.fillInfoView(&serverView, nullptr));
}

TEST_F(ManagerTest, UndoAndRedoOfADeleteWithMemberships) {
    addPeople({5, 6});
    auto person5 = m_manager.findAddressEntryByIdentifier(5, CatalogPersonal);
    auto g1 = group(GroupEntry::FaxGroup, 1, "A", {5, 6});
    auto g2 = group(GroupEntry::FaxGroup, 2, "B", {5});
    m_manager.addAddressEntry(g1);
    m_manager.addAddressEntry(g2);
    // Filing with addAddressEntry is not an edit: four entries are in the book and there is still
    // nothing to save.
    EXPECT_FALSE(m_manager.isNeedToSave());

    // One call both unfiles the person and takes 5 out of each group that holds it; all of it must
    // land in the same undo step.
    step([&] { m_manager.deleteEntry(person5, &m_undo, true); });
    EXPECT_FALSE(m_manager.findAddressEntryByIdentifier(5, CatalogPersonal));
    EXPECT_EQ(g1->members(), (std::vector<std::uint16_t>{6}));
    EXPECT_TRUE(g2->members().empty());
    EXPECT_TRUE(m_manager.isDeviceNeedToSave());
    EXPECT_FALSE(m_manager.isPCNeedToSave());

    ASSERT_TRUE(m_undo.undo());
    // Undo files the same object again, not a copy, so pointers held elsewhere stay good.
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(5, CatalogPersonal), person5);
    EXPECT_EQ(g1->members(), (std::vector<std::uint16_t>{5, 6}));
    EXPECT_EQ(g2->members(), (std::vector<std::uint16_t>{5}));

    // Redo works only if undoing recorded the opposite edits in turn, memberships included; the
    // undo after it checks the same once more.
    ASSERT_TRUE(m_undo.redo());
    EXPECT_FALSE(m_manager.findAddressEntryByIdentifier(5, CatalogPersonal));
    EXPECT_EQ(g1->members(), (std::vector<std::uint16_t>{6}));
    EXPECT_TRUE(g2->members().empty());
    ASSERT_TRUE(m_undo.undo());
    EXPECT_EQ(m_manager.getEntryCountOfType(CatalogPersonal), 2u);
}

TEST_F(ManagerTest, DeletingAGroupStripsOnlyMembersWithEntries) {
    addPeople({1});
    auto g = group(GroupEntry::EmailGroup, 7, "G", {1, 40});
    m_manager.addAddressEntry(g);
    step([&] { m_manager.deleteEntry(g, &m_undo, true); });
    // The group object is changed by its own deletion: member 1 has an entry and is taken out, 40
    // has none and stays. Undo has to bring back both the filing and the full list.
    EXPECT_EQ(g->members(), (std::vector<std::uint16_t>{40}));
    EXPECT_EQ(m_manager.counterOfEMailGroup(), 0);
    ASSERT_TRUE(m_undo.undo());
    EXPECT_EQ(g->members(), (std::vector<std::uint16_t>{1, 40}));
    EXPECT_EQ(m_manager.counterOfEMailGroup(), 1);
    // Deleting an entry that is not filed records nothing.
    const auto before = m_undo.undoCount();
    step([&] { m_manager.deleteEntry(person(3, "loose"), &m_undo, true); });
    EXPECT_EQ(m_undo.undoCount(), before);
}

TEST_F(ManagerTest, UndoneAddLeavesNothingToSave) {
    int changes = 0;
    auto& center = NotificationCenter::defaultCenter();
    // Observes only notifications sent by this manager, as the default center is shared by the
    // whole process.
    const auto token = center.addObserver(std::string(kAddEntryChangedNotification), &m_manager,
                                          [&](const Notification&) { ++changes; });
    auto entry = localPerson(1, "New", "1");
    step([&] { ASSERT_TRUE(m_manager.addEntry(entry, &m_undo, true)); });
    EXPECT_EQ(changes, 0); // the user's own edit: the window updates itself
    EXPECT_TRUE(m_manager.isPCNeedToSave());
    ASSERT_TRUE(m_undo.undo());
    EXPECT_FALSE(m_manager.isLocalFaxEntryExists());
    // Undo brings back the save state as well as the book, so with its only edit taken back the
    // book has nothing to write.
    EXPECT_FALSE(m_manager.isNeedToSave());
    ASSERT_TRUE(m_undo.redo());
    // The center outlives the test and the observer refers to the local counter, so it has to be
    // removed.
    center.removeObserver(token);
    EXPECT_EQ(changes, 2); // undo removed it, redo added it back
    EXPECT_TRUE(m_manager.isLocalFaxEntryExists());
    EXPECT_TRUE(entry->isDirty());
    // An entry that cannot be filed is neither filed nor recorded.
    const auto before = m_undo.undoCount();
    // Redo has filed the entry with the ID 1 again, so this second one is refused.
    EXPECT_FALSE(m_manager.addEntry(localPerson(1, "Same id"), &m_undo, true));
    EXPECT_EQ(m_undo.undoCount(), before);
}

TEST_F(ManagerTest, ChangingAnIdMovesTheEntryAndNeverUnfilesAnother) {
    addPeople({5, 9});
    auto moved = m_manager.findAddressEntryByIdentifier(5, CatalogPersonal);
    auto other = m_manager.findAddressEntryByIdentifier(9, CatalogPersonal);
    // The book files by ID, so a new ID means refiling the same object: 5 must stop finding it and
    // 7 must start to.
    step([&] { EXPECT_TRUE(m_manager.setEntryAsIntValue(moved, 7, "ID", &m_undo, true)); });
    EXPECT_FALSE(m_manager.findAddressEntryByIdentifier(5, CatalogPersonal));
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(7, CatalogPersonal), moved);
    EXPECT_TRUE(moved->isDirty());

    // A taken ID, one above the range and, as text, one below it: the edit is refused before
    // anything moves, so entry 9 keeps its place.
    EXPECT_FALSE(m_manager.setEntryAsIntValue(moved, 9, "ID", &m_undo, true));
    EXPECT_FALSE(m_manager.setEntryAsIntValue(moved, 100, "ID", &m_undo, true));
    EXPECT_FALSE(m_manager.setEntryAsValue(moved, Text("0"), "ID", &m_undo, true));
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(9, CatalogPersonal), other);
    EXPECT_EQ(m_manager.getEntryCountOfType(CatalogPersonal), 2u);

    // The refused edits recorded nothing, so this single undo takes back the move from 5 to 7 and
    // leaves the stack empty.
    ASSERT_TRUE(m_undo.undo());
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(5, CatalogPersonal), moved);
    EXPECT_FALSE(moved->isDirty());
    EXPECT_EQ(m_undo.undoCount(), 0u);
}

TEST_F(ManagerTest, ValueEditsRecordTheOldValueAndDirtyFlag) {
    // Starts with neither a name nor a number, so undo has to restore absent values and not just
    // earlier texts.
    auto entry = person(1, std::nullopt, std::nullopt, "a@x");
    m_manager.addAddressEntry(entry);
    // Two edits in one step: a single undo must take back both, ending with the dirty flag as it
    // was before the first.
    step([&] {
        m_manager.setEntryAsValue(entry, Text("0311"), "Phone Number", &m_undo, true);
        m_manager.setEntryAsValue(entry, Text("Ann"), "Name", &m_undo, true);
    });
    const auto steps = m_undo.undoCount();
    step([&] { m_manager.setEntryAsValue(entry, Text("Ann"), "Name", &m_undo, false); }); // same: nothing
    EXPECT_EQ(m_undo.undoCount(), steps);
    EXPECT_TRUE(entry->isDirty());
    EXPECT_EQ(entry->faxNumber(), Text("0311"));
    ASSERT_TRUE(m_undo.undo());
    EXPECT_FALSE(entry->name()); // a name that was none is none again
    EXPECT_EQ(entry->valueForKey("Phone Number"), Text(""));
    EXPECT_FALSE(entry->isDirty());
    ASSERT_TRUE(m_undo.redo());
    EXPECT_EQ(entry->faxNumber(), Text("0311"));
    EXPECT_EQ(entry->name(), Text("Ann"));

    // Integer columns go through their integer, so undo restores the integer.
    auto s = server(1, "S", ServerEntry::FTPServer, 21);
    m_manager.addAddressEntry(s);
    step([&] {
        // The text is read as an integer, and 2 is the number of SMBComputer, as the check after
        // this step shows.
        m_manager.setEntryAsValue(s, Text("2"), "Server Type", &m_undo, true);
        m_manager.setEntryAsValue(s, Text("139"), "Port Number", &m_undo, true);
    });
    EXPECT_EQ(s->typeOfServer(), ServerEntry::SMBComputer);
    ASSERT_TRUE(m_undo.undo());
    EXPECT_EQ(s->typeOfServer(), ServerEntry::FTPServer);
    EXPECT_EQ(s->portNumber(), 21);
}

TEST_F(ManagerTest, MembershipEditsAndTheirDirtyFlags) {
    addPeople({3});
    auto member = m_manager.findAddressEntryByIdentifier(3, CatalogPersonal);
    auto g = group(GroupEntry::FaxGroup, 1, "G");
    m_manager.addAddressEntry(g);
    step([&] { m_manager.addMember(member, g, &m_undo, true, false); });
    EXPECT_TRUE(g->isOwnerGroupOfEntry(3));
    // Membership is stored in the group's record, so it is the group that becomes dirty.
    EXPECT_TRUE(g->isDirty());
    const auto steps = m_undo.undoCount();
    step([&] { m_manager.addMember(member, g, &m_undo, true, true); }); // already in: nothing
    EXPECT_EQ(m_undo.undoCount(), steps);
    ASSERT_TRUE(m_undo.undo());
    EXPECT_FALSE(g->isOwnerGroupOfEntry(3));
    EXPECT_FALSE(g->isDirty());
}

TEST_F(ManagerTest, EmailTextsAreMadeOnDemandAndUndone) {
    EXPECT_FALSE(m_manager.email());
    // While there is no e-mail object the subject reads as an empty text, so callers need no check
    // of their own.
    EXPECT_EQ(m_manager.getEmailSubject(), Text(""));
    step([&] { m_manager.setEmailSubject(Text("Scan"), &m_undo); });
    ASSERT_TRUE(m_manager.email());
    // Setting a text does not mark the object dirty; a test that needs the flag sets it itself.
    EXPECT_FALSE(m_manager.email()->isDirty());
    EXPECT_EQ(m_manager.getEmailSubject(), Text("Scan"));
    ASSERT_TRUE(m_undo.undo());
    // The subject is now none, not the empty text read before the first edit.
    EXPECT_FALSE(m_manager.getEmailSubject());
}

TEST_F(ManagerTest, EachBookHasItsOwnUndoTarget) {
    addPeople({1});
    m_manager.addAddressEntry(localPerson(1, "L", "1"));
    // One step holds an action for each book, so the part of one target can be dropped while the
    // other stays.
    step([&] {
        m_manager.setEntryAsValue(m_manager.findAddressEntryByIdentifier(1, CatalogPersonal), Text("X"), "Name", &m_undo,
                                  true);
        m_manager.setEntryAsValue(m_manager.findAddressEntryByIdentifier(1, CatalogLocalPersonal), Text("Y"), "Name",
                                  &m_undo, true);
    });
    // E-mail settings count as part of the device book, so their edits are recorded for the device
    // target.
    EXPECT_EQ(m_manager.invTarget(EMail()), m_manager.deviceTarget());
    EXPECT_EQ(m_manager.invTarget(*localPerson(1, "x")), m_manager.localTarget());
    // Takes only the local book's rename out of the step. The undo that follows restores "P1" on
    // the device person and leaves "Y" on the local one.
    m_undo.removeAllActionsWithTarget(m_manager.localTarget());
    ASSERT_TRUE(m_undo.undo());
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(1, CatalogPersonal)->name(), Text("P1"));
    EXPECT_EQ(m_manager.findAddressEntryByIdentifier(1, CatalogLocalPersonal)->name(), Text("Y"));
}

TEST_F(ManagerTest, ClearingTheDeviceBookKeepsEmailAndLocalBook) {
    m_manager.addAddressEntry(person(1, "P", "1"));
    m_manager.addAddressEntry(group(GroupEntry::FaxGroup, 1, "F"));
    m_manager.addAddressEntry(group(GroupEntry::EmailGroup, 7, "M"));
    m_manager.addAddressEntry(server(1, "S"));
    m_manager.addAddressEntry(localPerson(1, "L", "1"));
    m_manager.setEmailSubject(Text("keep"), nullptr);

    // Clears one kind of group; the two counters must not affect each other.
    m_manager.deleteEntriesByType(CatalogFaxGroup);
    EXPECT_EQ(m_manager.counterOfFaxGroup(), 0);
    EXPECT_EQ(m_manager.counterOfEMailGroup(), 1);
    m_manager.deleteEntriesByType(CatalogDeviceBook);
    EXPECT_EQ(m_manager.getEntryCountOfType(CatalogDeviceBook), 0u);
    EXPECT_EQ(m_manager.getEmailSubject(), Text("keep"));
    EXPECT_TRUE(m_manager.isLocalFaxEntryExists());
    // Clearing by type is not a user's edit, so it leaves nothing to save.
    EXPECT_FALSE(m_manager.isNeedToSave());
    m_manager.removeAllPCEntry();
    EXPECT_FALSE(m_manager.isLocalFaxEntryExists());
}

TEST_F(ManagerTest, ClearingSaveStateAfterWriteOrSave) {
    auto p = person(1, "P", "1");
    // Makes several marks at once: an entry added and deleted again, e-mail texts flagged dirty,
    // and a new entry in the local book. Clearing the device state must reset everything on the
    // device side and leave the local mark alone.
    m_manager.addEntry(p, &m_undo, true);
    m_manager.addEntry(localPerson(2, "L", "1"), nullptr, true);
    m_manager.setEmailSubject(Text("s"), nullptr);
    m_manager.email()->setDirty(true);
    m_manager.deleteEntry(p, nullptr, false);
    EXPECT_TRUE(m_manager.isDeviceNeedToSave());
    m_manager.clearDeviceAddressBookModified();
    EXPECT_FALSE(m_manager.isDeviceNeedToSave());
    EXPECT_TRUE(m_manager.isPCNeedToSave());
    m_manager.clearLocalAddressBookModified();
    EXPECT_FALSE(m_manager.isNeedToSave());
}

} // namespace
} // namespace velmora::ab::test
