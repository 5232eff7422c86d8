// The fax and e-mail group dialog: shown and stored IDs, the order of its checks, overwrite.
#include "EditTestSupport.h"

#include "edit/EntryEditControllers.h"

#include <QCheckBox>
#include <QTest>

namespace edittest {
namespace {

using velmora::dialbook::edit::GroupEditController;

// Holds one controller per test, since GoogleTest builds the fixture anew each time. A test opens
// the dialog with beginEdit(), fills its outlets by name, queues an answer for any question, and
// calls done(). The outcome is then read from three places: response() for an accepted result,
// isClosed() for whether the dialog went away, and refusedField() for the field a refusal points
// at.
class GroupDialog : public DialogTest {
protected:
    QLineEdit* f(const char* name) { return dialog.outlet<QLineEdit>(name); }
    // setChecked() does not emit clicked(), so the checkbox's action is called by hand. It runs
    // before the text goes in, as a user would tick the box before typing an ID.
    void typeID(const std::string& id) {
        dialog.outlet<QCheckBox>("specifyIdCheckBox")->setChecked(true);
        dialog.specifyAnAddressNumber();
        fill(f("idTextField"), id);
    }
    GroupEditController dialog;
};

// The shown and the stored ID of a mail group differ by six in both directions: the first free
// stored ID 7 appears as 001, and a typed 3 is stored as 3 + 6 = 9. Ann is in the book but not in
// the group, so done() still asks about missing members.
TEST_F(GroupDialog, NewMailGroupShowsTheStoredIDLessSixAndStoresTypedPlusSix) {
    ASSERT_TRUE(manager.addAddressEntry(person(1, "Ann", "", "ann@example.com")));
    dialog.beginEdit(nullptr, ab::CatalogEmailGroup, manager, &undo);
    EXPECT_EQ(f("idTextField")->text(), "001") << "stored 7 is shown as 1";
    typeID("3");
    fill(f("nameTextField"), "Mail");
    EXPECT_EQ(dialog.window()->windowTitle(), "Group Address - 003 : Mail");
    alerts->answer(0); // register without members
    dialog.done();
    ASSERT_TRUE(dialog.response()) << lastAlert();
    EXPECT_EQ(lastAlert(), "The members have not been selected.");
    ASSERT_TRUE(dialog.groupEntry());
    EXPECT_EQ(dialog.groupEntry()->identifier(), 9);
    EXPECT_EQ(dialog.groupEntry()->typeOfCatalog(), ab::CatalogEmailGroup);
    EXPECT_EQ(dialog.groupEntry()->getMemberCount(), 0);
}

// Regression: the ID field's formatter never got its range, so any number of digits went in.
TEST_F(GroupDialog, TheIDFieldTakesAtMostThreeDigits) {
    dialog.beginEdit(nullptr, ab::CatalogFaxGroup, manager, &undo);
    dialog.outlet<QCheckBox>("specifyIdCheckBox")->setChecked(true);
    dialog.specifyAnAddressNumber();
    QLineEdit* id = f("idTextField");
    // Selecting the default ID lets the first key replace it, so the limit is measured from an
    // empty field: 1, 2 and 3 go in, while 4, 5 and 6 are refused. Real key events are needed
    // because QLineEdit::setText() does not consult a validator.
    id->selectAll();
    QTest::keyClicks(id, "123456");
    EXPECT_EQ(id->text(), "123");
}

// One refused input and what the user sees for it. The id is the typed number, not the stored one,
// and informative stays empty when the alert has no second text.
struct GroupCase {
    const char* name;
    std::uint32_t catalog;
    const char* id;
    const char* group;
    const char* alert;
    const char* informative;
    const char* field;
};

class GroupChecks : public GroupDialog, public ::testing::WithParamInterface<GroupCase> {};

// The two groups in the book occupy shown ID 2 of each kind (stored 8 for mail), which no row
// types, so an overwrite question cannot get in front of the refusal under test.
TEST_P(GroupChecks, RefusalsInOrder) {
    const GroupCase& c = GetParam();
    ASSERT_TRUE(manager.addAddressEntry(group(ab::CatalogEmailGroup, 8, "Mail2")));
    ASSERT_TRUE(manager.addAddressEntry(group(ab::CatalogFaxGroup, 2, "Fax2")));
    dialog.beginEdit(nullptr, c.catalog, manager, &undo);
    typeID(c.id);
    fill(f("nameTextField"), c.group);
    dialog.done();
    // An ASSERT, because front() on an empty list would be undefined behaviour.
    ASSERT_FALSE(alerts->shown().empty());
    EXPECT_EQ(alerts->shown().front().alert.message, c.alert);
    EXPECT_EQ(alerts->shown().front().alert.informative, c.informative);
    EXPECT_EQ(dialog.refusedField(), c.field);
    EXPECT_FALSE(dialog.isClosed());
}

// The rows with two faults fix the order. EmptyName also has ID 9, outside 1 to 6, yet the name is
// reported, so empty fields come first; IDCheckedBeforeName has ID 0 and a non-ASCII name, and the
// ID wins. The literal is split before the final e because a hex escape takes every hex digit that
// follows it.
INSTANTIATE_TEST_SUITE_P(
    Rows, GroupChecks,
    ::testing::Values(
        GroupCase{"EmptyName", ab::CatalogFaxGroup, "9", "", "Fill in\n\nGroup Name", "", "nameTextField"},
        GroupCase{"FaxGroupSeven", ab::CatalogFaxGroup, "7", "F", "The value of Group ID is illegal.",
                  "Please specify the number within the range from 1 to 6.", "idTextField"},
        GroupCase{"MailGroupEleven", ab::CatalogEmailGroup, "11", "M", "The value of Group ID is illegal.",
                  "Please specify the number within the range from 1 to 10.", "idTextField"},
        GroupCase{"NameAbove126", ab::CatalogFaxGroup, "1", "Gr\xC3\xBC\xC3\x9F""e", "Invalid characters in Group Name.",
                  "You can only use alphanumeric characters (a-z, A-Z, 0-9) and symbols.", "nameTextField"},
        GroupCase{"IDCheckedBeforeName", ab::CatalogEmailGroup, "0", "Gr\xC3\xBC\xC3\x9F""e",
                  "The value of Group ID is illegal.", "Please specify the number within the range from 1 to 10.",
                  "idTextField"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GroupDialog, OverwritingAnotherFaxGroupWritesIntoItAndReportsTheEditedOne) {
    auto one = group(ab::CatalogFaxGroup, 1, "One", {1});
    auto two = group(ab::CatalogFaxGroup, 2, "Two", {2});
    auto p1 = person(1, "P1", "1");
    auto p2 = person(2, "P2", "2");
    for (const ab::EntryPtr& e : std::vector<ab::EntryPtr>{one, two, p1, p2})
        ASSERT_TRUE(manager.addAddressEntry(e));
    dialog.beginEdit(one, ab::CatalogFaxGroup, manager, &undo);
    // The group stores member IDs while the table lists entries, so ID 1 has to be resolved to p1.
    EXPECT_EQ(dialog.memberTable().items(), (ab::EntryList{p1}));
    typeID("2");
    fill(f("nameTextField"), "Merged");
    alerts->answer(1); // No: nothing happens, the dialog stays
    dialog.done();
    EXPECT_FALSE(dialog.isClosed());
    EXPECT_EQ(dialog.refusedField(), "") << "No leaves the focus where it was";
    // Nothing is typed again: after No the dialog still holds ID 2 and the new name, so a second
    // done() asks the same question.
    alerts->answer(0);
    dialog.done();
    ASSERT_TRUE(dialog.response());
    EXPECT_TRUE(dialog.isOverwrite());
    EXPECT_EQ(dialog.reservedEntryForOverwrite(), one);
    // The result is the existing object that owned ID 2, not a new group; the edited one is only
    // reported as reserved.
    EXPECT_EQ(dialog.groupEntry(), two);
    EXPECT_EQ(two->name(), ab::Text("Merged"));
    EXPECT_EQ(two->members(), (std::vector<std::uint16_t>{1})) << "the listed members replace the old ones";
}

// A closed dialog with a false response means OK without a change, unlike a refusal, which leaves
// it open. Member order {2, 1} against the stored {1, 2} must not count as an edit, or an empty
// undo step would appear.
TEST_F(GroupDialog, SameMembersInAnotherOrderCountAsUnchanged) {
    auto g = group(ab::CatalogFaxGroup, 1, "G", {1, 2});
    auto p1 = person(1, "P1", "1");
    auto p2 = person(2, "P2", "2");
    for (const ab::EntryPtr& e : std::vector<ab::EntryPtr>{g, p1, p2})
        ASSERT_TRUE(manager.addAddressEntry(e));
    dialog.beginEdit(g, ab::CatalogFaxGroup, manager, &undo);
    dialog.memberTable().setItems({p2, p1});
    dialog.done();
    EXPECT_TRUE(dialog.isClosed());
    EXPECT_FALSE(dialog.response());
    EXPECT_EQ(undo.undoCount(), 0u);
}

} // namespace
} // namespace edittest
