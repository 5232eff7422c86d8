// The member picker: what it offers, its capacity rule, moves and drops.
#include "EditTestSupport.h"

#include "AppContext.h"
#include "addressbook/Log.h"
#include "edit/MemberRelationshipEditController.h"

#include <QDragMoveEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace edittest {
namespace {

using Picker = velmora::dialbook::edit::MemberRelationshipEditController;
using velmora::dialbook::edit::RowDragData;

// Exercises the picker that moves entries between a selectable and a chosen list. The picker tests
// fill the manager, call begin with the chosen entries and a catalog mask, then move rows by
// selection, by row number or by a drop, and read both lists back. Moves work on row numbers, so
// the expected values depend on the order the lists have at that moment. The codec test checks the
// byte form of a drag without a picker.
class PickerTest : public DialogTest {};

std::vector<std::uint16_t> ids(const ab::EntryList& list) {
    std::vector<std::uint16_t> out;
    for (const auto& e : list)
        out.push_back(e->identifier());
    return out;
}

TEST_F(PickerTest, OffersOnlyEntriesWithTheNumberAndDropsChosenOnesThatLostIt) {
    auto withFax = person(1, "A", "1");
    auto lostFax = person(2, "B", "", "b@example.com");
    auto other = person(3, "C", "3");
    for (const ab::EntryPtr& e : std::vector<ab::EntryPtr>{withFax, lostFax, other})
        ASSERT_TRUE(manager.addAddressEntry(e));
    Picker picker("Member");
    // The mask asks for persons with a fax number. Entry 2 has only a mail address, so it ends up
    // in neither list; entry 3 is already chosen, so it is not offered again.
    picker.begin({lostFax, other}, ab::CatalogPersonal | ab::CatalogWithFax, "Group Dial - 001 : G", manager);
    EXPECT_EQ(ids(picker.itemsOfSelectable()), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(ids(picker.itemsOfSeleted()), (std::vector<std::uint16_t>{3})) << "the member without a fax number is dropped";
    EXPECT_EQ(picker.window()->windowTitle(), "Group Dial - 001 : G");
}

TEST_F(PickerTest, MembersStopAtFifty) {
    ab::EntryList chosen;
    for (std::uint16_t id = 1; id <= 52; ++id) {
        auto p = person(id, "P" + std::to_string(id), "1");
        ASSERT_TRUE(manager.addAddressEntry(p));
        if (id <= 49)
            chosen.push_back(p);
    }
    Picker picker("Member");
    picker.begin(chosen, ab::CatalogPersonal | ab::CatalogWithFax, "", manager);
    ASSERT_EQ(picker.itemsOfSelectable().size(), 3u);
    // 49 are chosen and 3 are left. Two more would make 51, over the limit of 50, while one more
    // makes exactly 50. checkCanAddItems only tests; the lists change with addItem.
    EXPECT_FALSE(picker.checkCanAddItems({0, 1}));
    EXPECT_EQ(lastAlert(), "Cannot add.");
    EXPECT_EQ(alerts->shown().back().alert.informative, "Exceeds the available number of registration.");
    EXPECT_TRUE(picker.checkCanAddItems({0}));
    picker.list(Picker::Selectable).selectRows({0});
    picker.addItem();
    EXPECT_EQ(picker.itemsOfSeleted().size(), 50u);
    picker.list(Picker::Selectable).selectRows({0});
    picker.addItem();
    EXPECT_EQ(picker.itemsOfSeleted().size(), 50u) << "the 51st member is refused";
    // The text depends on the room left: a full list reports the maximum, a list with too little
    // room reports the excess.
    EXPECT_EQ(alerts->shown().back().alert.informative, "Reached to the maximum number of members.");
}

// The chosen rows are groups here, so the limit applies to the members of each group. Group 1
// already holds IDs 1 to 50. Entry 60 would be its 51st member and is refused; entry 7 is among
// the 50, so adding it leaves the count alone.
TEST_F(PickerTest, AFullGroupIsRefusedUnlessItAlreadyHoldsTheEntry) {
    std::vector<std::uint16_t> fifty;
    for (std::uint16_t id = 1; id <= 50; ++id)
        fifty.push_back(id);
    auto full = group(ab::CatalogFaxGroup, 1, "Full", fifty);
    auto open = group(ab::CatalogFaxGroup, 2, "Open");
    ASSERT_TRUE(manager.addAddressEntry(full));
    ASSERT_TRUE(manager.addAddressEntry(open));
    Picker stranger("Membership");
    stranger.setEditedEntry(person(60, "New", "1"));
    stranger.begin({}, ab::CatalogFaxGroup, "", manager);
    EXPECT_FALSE(stranger.checkCanAddItems({0})) << "row 0 is the full group";
    EXPECT_TRUE(stranger.checkCanAddItems({1}));

    Picker member("Membership");
    member.setEditedEntry(person(7, "Member", "1"));
    member.begin({}, ab::CatalogFaxGroup, "", manager);
    EXPECT_TRUE(member.checkCanAddItems({0})) << "taking the group back does not add a member";
}

TEST_F(PickerTest, MovedRowsArriveHighestFirstAndTheSourceKeepsASelection) {
    for (std::uint16_t id = 1; id <= 5; ++id)
        ASSERT_TRUE(manager.addAddressEntry(person(id, "P" + std::to_string(id), "1")));
    Picker picker("Member");
    picker.begin({}, ab::CatalogPersonal | ab::CatalogWithFax, "", manager);
    EXPECT_FALSE(picker.moveItems({1, 3}, Picker::Selectable, Picker::Selectable));
    EXPECT_FALSE(picker.moveItems({}, Picker::Selectable, Picker::Chosen));
    ASSERT_TRUE(picker.moveItems({1, 3}, Picker::Selectable, Picker::Chosen));
    // Rows 1 and 3 are IDs 2 and 4. They are taken from the highest row down, so removing one does
    // not shift the rows still to be taken, and they arrive as 4, 2.
    EXPECT_EQ(ids(picker.itemsOfSeleted()), (std::vector<std::uint16_t>{4, 2}));
    EXPECT_EQ(picker.list(Picker::Chosen).selectedRows(), (std::vector<int>{0, 1}));
    // IDs 1, 3 and 5 remain, and the selection settles on row 1, where the first of the moved rows
    // was.
    EXPECT_EQ(picker.list(Picker::Selectable).selectedRows(), (std::vector<int>{1}));
    // A sorted chosen list is sorted again after each move.
    picker.list(Picker::Chosen).sortByColumn("Name", true);
    ASSERT_TRUE(picker.moveItems({2}, Picker::Selectable, Picker::Chosen));
    EXPECT_EQ(ids(picker.itemsOfSeleted()), (std::vector<std::uint16_t>{2, 4, 5}));
}

TEST_F(PickerTest, DropsFromItsOwnListOrAnotherPickerAreRefused) {
    for (std::uint16_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(manager.addAddressEntry(person(id, "P", "1")));
    Picker picker("Member");
    Picker other("Member");
    picker.begin({}, ab::CatalogPersonal | ab::CatalogWithFax, "", manager);
    other.begin({}, ab::CatalogPersonal | ab::CatalogWithFax, "", manager);
    ASSERT_NE(picker.dragOwner(), other.dragOwner());
    // The owner in the drag data must match the picker that receives the drop, since row numbers
    // from another picker could mean other entries here.
    EXPECT_FALSE(picker.acceptDrop({other.dragOwner(), Picker::Selectable, {0}}, Picker::Chosen));
    EXPECT_FALSE(picker.acceptDrop({picker.dragOwner(), Picker::Selectable, {0}}, Picker::Selectable));
    EXPECT_FALSE(picker.acceptDrop({picker.dragOwner(), Picker::Selectable, {}}, Picker::Chosen));
    EXPECT_FALSE(picker.acceptDrop({picker.dragOwner(), 5, {0}}, Picker::Chosen));
    EXPECT_TRUE(picker.itemsOfSeleted().empty());
    EXPECT_TRUE(picker.acceptDrop({picker.dragOwner(), Picker::Selectable, {0, 2}}, Picker::Chosen));
    EXPECT_EQ(picker.itemsOfSeleted().size(), 2u);
}

TEST_F(PickerTest, EachDropValidationIsLoggedAndHelpOpensTheBundlePage) {
    ASSERT_TRUE(manager.addAddressEntry(person(1, "P", "1")));
    Picker picker("Member");
    picker.begin({}, ab::CatalogPersonal | ab::CatalogWithFax, "", manager);
    int validations = 0;
    ab::Log::setConsoleSinkForTesting([&](const std::string& line) { validations += line == "validate Drop"; });
    auto* chosen = picker.outlet<QTableView>("tableViewForSeletedList");
    ASSERT_NE(chosen, nullptr);
    QMimeData mime;
    mime.setData("application/x-velmora-MemberRelationshipTableViewDataType", QByteArray("x"));
    // The events go to the viewport, where a Qt item view receives its drag events. One enter and
    // two moves must give three log lines; the one-byte payload is no complete row data, yet each
    // validation is logged.
    for (QEvent::Type type : {QEvent::DragEnter, QEvent::DragMove, QEvent::DragMove}) {
        QDragMoveEvent move(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier, type);
        QCoreApplication::sendEvent(chosen->viewport(), &move);
    }
    ab::Log::setConsoleSinkForTesting(nullptr);
    EXPECT_EQ(validations, 3);

    auto& context = velmora::dialbook::AppContext::shared();
    std::vector<std::string> opened;
    // The context is shared, so the hook is saved here and put back before the assertion on the
    // opened paths, which could end the test early.
    auto keep = context.openDocument;
    context.openDocument = [&](const std::string& path) {
        opened.push_back(path);
        return true;
    };
    QTest::mouseClick(picker.outlet<QPushButton>("helpButton"), Qt::LeftButton);
    context.openDocument = keep;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].ends_with("WebHelp/welcome.htm"));
    EXPECT_TRUE(std::filesystem::exists(opened[0]));
}

TEST(RowDragCodec, RoundTripAndMalformedData) {
    using velmora::dialbook::edit::decodeRowDragData;
    using velmora::dialbook::edit::encodeRowDragData;
    // All eight bytes of the owner differ, so a lost or swapped byte would show up in the
    // comparison.
    RowDragData data{0x1234'5678'9ABC'DEF0ULL, 1, {0, 2, 7}};
    auto bytes = encodeRowDragData(data);
    auto back = decodeRowDragData(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->owner, data.owner);
    EXPECT_EQ(back->sourceTag, 1);
    EXPECT_EQ(back->rows, data.rows);
    EXPECT_FALSE(decodeRowDragData({1, 2, 3}));
    auto lying = bytes;
    // Three rows were encoded, but the count now claims far more, so the decoder has to compare it
    // with the bytes present.
    lying[12] = 200; // a row count the bytes do not hold
    EXPECT_FALSE(decodeRowDragData(lying));
    auto cut = bytes;
    // One byte short, the last row is incomplete, and the whole record is refused instead of
    // yielding the first two rows.
    cut.pop_back();
    EXPECT_FALSE(decodeRowDragData(cut));
}

} // namespace
} // namespace edittest
