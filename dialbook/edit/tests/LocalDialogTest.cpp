// The PC-fax person and group dialogs.
#include "EditTestSupport.h"

#include "edit/LocalEditControllers.h"

#include <QPushButton>
#include <QTableView>

namespace edittest {
namespace {

using velmora::dialbook::edit::LocalGroupEditController;
using velmora::dialbook::edit::LocalPersonalEditController;

// The person dialog has no ID to type in these tests, so the fixture needs only the outlet
// shortcut; the book, the undo manager and the recorded alerts come from DialogTest.
class LocalPersonDialog : public DialogTest {
protected:
    QLineEdit* f(const char* name) { return dialog.outlet<QLineEdit>(name); }
    LocalPersonalEditController dialog;
};

// One set of typed values with the expected first alert and the field it points at. An empty alert
// marks a row that must be accepted.
struct LocalCase {
    const char* name;
    const char* person;
    const char* fax;
    const char* company;
    const char* alert;
    const char* field;
};

class LocalChecks : public LocalPersonDialog, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalChecks, RefusalsInOrder) {
    const LocalCase& c = GetParam();
    dialog.beginEdit(nullptr, manager, &undo);
    fill(f("nameTextField"), c.person);
    fill(f("phoneNumberTextField"), c.fax);
    fill(f("companyTextField"), c.company);
    dialog.done();
    // Accepted rows leave here, since the checks below demand exactly one alert and an open
    // dialog.
    if (*c.alert == 0) {
        EXPECT_TRUE(dialog.response()) << lastAlert();
        return;
    }
    // Exactly one alert: the checks stop at the first refusal instead of reporting each fault in
    // turn.
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(lastAlert(), c.alert);
    EXPECT_EQ(dialog.refusedField(), c.field);
    EXPECT_FALSE(dialog.isClosed());
}

// Empty fields are gathered into one alert, and the focus goes to the first of them. A filled name
// leaves its line blank, so NumberMissing has three line breaks before Phone Number, while
// NameMissing has nothing after Name. An empty company is no fault, as DiallingSymbols shows, but
// a typed one must pass the character check. The number refuses a blank and an equals sign yet
// takes *, #, colon and hyphen.
INSTANTIATE_TEST_SUITE_P(
    Rows, LocalChecks,
    ::testing::Values(LocalCase{"BothEmpty", "", "", "", "Fill in\n\nName\nPhone Number", "nameTextField"},
                      LocalCase{"NumberMissing", "Ann", "", "", "Fill in\n\n\nPhone Number", "phoneNumberTextField"},
                      LocalCase{"NameMissing", "", "12", "", "Fill in\n\nName", "nameTextField"},
                      LocalCase{"FaxEquals", "Ann", "1=2", "", "Invalid characters in Phone Number.", "phoneNumberTextField"},
                      LocalCase{"FaxBlank", "Ann", "1 2", "", "Invalid characters in Phone Number.", "phoneNumberTextField"},
                      LocalCase{"NameAbove126", "Jos\xC3\xA9", "12", "", "Invalid characters in Name.", "nameTextField"},
                      LocalCase{"CompanyAbove126", "Ann", "12", "Caf\xC3\xA9", "Invalid characters in Company.", "companyTextField"},
                      LocalCase{"DiallingSymbols", "Ann", "*#:-1", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only ID 2 is taken, so the lowest free one is 1; counting on from the highest would give 3. The
// proposed identifier must also be the one the finished entry carries.
TEST_F(LocalPersonDialog, NewEntryTakesTheLowestFreeIdentifierWhateverThePreference) {
    ASSERT_TRUE(manager.addAddressEntry(pcPerson(2, "Two", "2")));
    dialog.beginEdit(nullptr, manager, &undo);
    EXPECT_EQ(dialog.defaultIdentifier(), 1);
    fill(f("nameTextField"), "One");
    fill(f("phoneNumberTextField"), "1");
    EXPECT_EQ(dialog.window()->windowTitle(), "PC Fax Speed Dial - One");
    EXPECT_FALSE(dialog.outlet<QTableView>("tableView")->isEnabled()) << "no PC-fax group in the book";
    EXPECT_FALSE(dialog.outlet<QPushButton>("addOrDeleteButton")->isEnabled());
    dialog.done();
    ASSERT_TRUE(dialog.response());
    EXPECT_EQ(dialog.newEntry()->identifier(), 1);
}

TEST_F(LocalPersonDialog, SameNameAndNumberIsSavedAfterYes) {
    auto first = pcPerson(1, "Ann", "12");
    ASSERT_TRUE(manager.addAddressEntry(first));
    dialog.beginEdit(nullptr, manager, &undo);
    fill(f("nameTextField"), "Ann");
    fill(f("phoneNumberTextField"), "12");
    // Answers are queued before done(), because the question is asked and answered inside that
    // call. Here 1 is No and keeps the dialog open with its input; 0 below is Yes.
    alerts->answer(1);
    dialog.done();
    EXPECT_EQ(lastAlert(), "The same Name and Phone Number have already existed. Do you want to save them?");
    EXPECT_FALSE(dialog.isClosed());
    alerts->answer(0);
    dialog.done();
    ASSERT_TRUE(dialog.response());
    // done() only hands the entry over, and the caller puts it in the book. Two entries afterwards
    // show that the duplicate stands beside the first instead of replacing it.
    EXPECT_TRUE(manager.addEntry(dialog.newEntry(), &undo, true));
    EXPECT_EQ(manager.localFaxEntriesDict().size(), 2u);
}

// Ann starts as a member of G1 only. The first dialog confirms without touching anything, so it
// must report no change and record no undo step; the second changes nothing but the group list,
// which alone has to count as a change.
TEST_F(LocalPersonDialog, UnchangedOKReturnsZeroAndGroupsFollowTheList) {
    auto ann = pcPerson(3, "Ann", "12");
    auto g1 = group(ab::CatalogLocalGroup, 1, "G1", {3});
    auto g2 = group(ab::CatalogLocalGroup, 2, "G2");
    for (const ab::EntryPtr& e : std::vector<ab::EntryPtr>{ann, g1, g2})
        ASSERT_TRUE(manager.addAddressEntry(e));
    dialog.beginEdit(ann, manager, &undo);
    dialog.done();
    EXPECT_FALSE(dialog.response());
    EXPECT_EQ(undo.undoCount(), 0u);

    // A second controller, because the first one has already closed.
    LocalPersonalEditController again;
    again.beginEdit(ann, manager, &undo);
    // The table is the full list of groups Ann shall belong to, not a list of additions: leaving
    // G1 out removes ID 3 from it, and naming G2 adds it there.
    again.groupTable().setItems({g2});
    again.done();
    ASSERT_TRUE(again.response());
    EXPECT_FALSE(g1->isOwnerGroupOfEntry(3));
    EXPECT_TRUE(g2->isOwnerGroupOfEntry(3));
}

// Without an outlet shortcut, since its one test reads outlets of several widget types.
class LocalGroupDialog : public DialogTest {
protected:
    LocalGroupEditController dialog;
};

// Walks one dialog through its refusals in order: empty name, bad characters, then the question
// about missing members. The second half opens an existing group and only reorders its members.
TEST_F(LocalGroupDialog, GroupWithoutMembersAfterOKAndReorderedMembersUnchanged) {
    dialog.beginEdit(nullptr, ab::CatalogLocalGroup, manager, &undo);
    EXPECT_FALSE(dialog.outlet<QPushButton>("addOrDeleteButton")->isEnabled()) << "no PC-fax person yet";
    dialog.done();
    EXPECT_EQ(lastAlert(), "Fill in\n\nGroup Name");
    // The first letter is two UTF-8 bytes above 126, so the name is filled but still refused.
    fill(dialog.outlet<QLineEdit>("nameTextField"), "\xC3\x89quipe");
    dialog.done();
    EXPECT_EQ(lastAlert(), "Invalid characters in Group Name.");
    EXPECT_FALSE(dialog.isClosed());
    fill(dialog.outlet<QLineEdit>("nameTextField"), "Team");
    EXPECT_EQ(dialog.window()->windowTitle(), "PC Fax Group Dial - Team");
    // Refusing the question keeps the dialog open, so the same input can be confirmed again
    // without retyping.
    alerts->answer(1);
    dialog.done();
    EXPECT_EQ(lastAlert(), "The members have not been selected.");
    EXPECT_FALSE(dialog.isClosed());
    dialog.done(); // default answer: OK
    ASSERT_TRUE(dialog.response());
    ASSERT_TRUE(dialog.groupEntry());
    EXPECT_EQ(dialog.groupEntry()->typeOfCatalog(), ab::CatalogLocalGroup);
    EXPECT_EQ(dialog.groupEntry()->identifier(), 1);

    auto a = pcPerson(1, "A", "1");
    auto b = pcPerson(2, "B", "2");
    auto g = group(ab::CatalogLocalGroup, 5, "G", {1, 2});
    for (const ab::EntryPtr& e : std::vector<ab::EntryPtr>{a, b, g})
        ASSERT_TRUE(manager.addAddressEntry(e));
    // The undo manager is shared with the dialog above, so the test compares with the count
    // reached so far instead of with zero.
    size_t recorded = undo.undoCount();
    LocalGroupEditController edit;
    edit.beginEdit(g, ab::CatalogLocalGroup, manager, &undo);
    // Stored {1, 2} against listed {2, 1}: the same set, hence no change and no new undo step.
    edit.memberTable().setItems({b, a});
    edit.done();
    EXPECT_FALSE(edit.response());
    EXPECT_EQ(undo.undoCount(), recorded);
}

} // namespace
} // namespace edittest

#include <QTest>

namespace edittest {
namespace {

// Return in a field is the dialog's OK once: the field's own action and the default button
// must not both run the checks (two alerts for one key, or a second OK on a closed dialog).
TEST_F(LocalPersonDialog, ReturnInAFieldRunsTheChecksOnce) {
    dialog.beginEdit(nullptr, manager, &undo);
    // A default button in a Qt dialog reacts to Return only while it is visible, so in a hidden
    // window one of the two routes to OK could go untested.
    dialog.window()->show();
    fill(f("nameTextField"), "Ann");
    fill(f("phoneNumberTextField"), "12ab");
    QTest::keyClick(f("phoneNumberTextField"), Qt::Key_Return);
    EXPECT_EQ(alerts->shown().size(), 1u) << "one alert for one key";
    // Emptied so that the last check counts only the alerts of the second Return.
    alerts->clear();
    // With the letters gone the input is valid, so this Return closes the dialog; a second OK on
    // it would show up as an alert.
    f("phoneNumberTextField")->setText("123");
    QTest::keyClick(f("phoneNumberTextField"), Qt::Key_Return);
    EXPECT_TRUE(dialog.response());
    EXPECT_TRUE(alerts->shown().empty()) << "no second OK after the dialog closed";
}

} // namespace
} // namespace edittest
