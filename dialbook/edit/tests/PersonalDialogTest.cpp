// The speed-dial entry dialog: the order of its checks, and the manager calls of Done.
#include "EditTestSupport.h"

#include "edit/EntryEditControllers.h"

#include <QCheckBox>
#include <QPushButton>

namespace edittest {
namespace {

using velmora::dialbook::edit::PersonalEditController;

// Drives the speed-dial entry dialog through its fields and Done, then checks the result in the
// dialog, the manager, the alerts and the undo stack. A test fills the manager, calls beginEdit
// with an entry or with null for a new one, types into named outlets and sets the alert answers
// before done() runs. The undo count tells how many changes Done recorded, and stepping back
// through them shows their order. GoogleTest builds a new fixture for each test, so each starts
// with its own dialog.
class PersonalDialog : public DialogTest {
protected:
    QLineEdit* f(const char* name) { return dialog.outlet<QLineEdit>(name); }
    void type(const std::string& id, const std::string& name, const std::string& fax, const std::string& mail) {
        fill(f("idTextField"), id);
        fill(f("nameTextField"), name);
        fill(f("phoneNumberTextField"), fax);
        fill(f("emailAddressTextField"), mail);
    }
    // The book's state as one line: every person with its fields and every group's members.
    std::string state() const {
        std::string out;
        // A missing field prints as empty text, so Ann with 123 under ID 5 reads 5:Ann/123. Mail
        // is left out, so a change of mail alone does not alter the line.
        for (const auto& [id, e] : manager.personalEntriesDict())
            out += std::to_string(id) + ":" + e->valueForKey("Name").value_or("") + "/" +
                   e->valueForKey("Phone Number").value_or("") + " ";
        for (const auto& [id, e] : manager.groupEntriesDict()) {
            out += "g" + std::to_string(id) + "[";
            // The cast is unchecked and holds only while the group dictionary contains nothing but
            // GroupEntry objects. Members print as IDs in stored order: group 1 holding 5 reads
            // g1[5,].
            for (auto m : std::static_pointer_cast<ab::GroupEntry>(e)->members())
                out += std::to_string(m) + ",";
            out += "] ";
        }
        return out;
    }
    // The states before each recorded step, oldest first, found by undoing step by step.
    std::vector<std::string> statesThroughUndo() {
        std::vector<std::string> states{state()};
        // This uses up the undo stack and leaves the book as it was before the first recorded
        // step, so checks on the final state must come before this call.
        while (undo.undo())
            states.push_back(state());
        return {states.rbegin(), states.rend()};
    }
    PersonalEditController dialog;
};

struct CheckCase {
    const char* name;
    const char* id;
    const char* person;
    const char* fax;
    const char* mail;
    const char* alert; // empty: Done goes through
    const char* field;
};

class PersonalChecks : public PersonalDialog, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PersonalChecks, FirstFailedCheckShowsItsAlertAndSelectsItsField) {
    const CheckCase& c = GetParam();
    ASSERT_TRUE(dialog.window()) << "the layout loads from the bundle";
    dialog.beginEdit(nullptr, manager, &undo);
    type(c.id, c.person, c.fax, c.mail);
    dialog.done();
    // Rows with an empty alert must get through. The return keeps the expectations for a refusal
    // from running on them, so their field value is not read.
    if (*c.alert == 0) {
        EXPECT_TRUE(alerts->shown().empty()) << lastAlert();
        EXPECT_TRUE(dialog.isClosed());
        EXPECT_TRUE(dialog.response());
        return;
    }
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(lastAlert(), c.alert);
    EXPECT_EQ(dialog.refusedField(), c.field);
    EXPECT_FALSE(dialog.isClosed()) << "a refusal leaves the dialog open";
    EXPECT_EQ(undo.undoCount(), 0u) << "nothing reaches the manager";
}

// Rows with two faults fix the order of the checks: empty fields, ID range, name, phone number,
// mail. With ID 100 and a bad name, for example, the ID alert wins. IDs 1 and 99 pass while 0 and
// 100 do not. The escaped bytes in the names are one UTF-8 letter outside ASCII, so both lie above
// 126. When only the name is missing the message ends in a line break, which is part of the
// compared text.
INSTANTIATE_TEST_SUITE_P(
    Rows, PersonalChecks,
    ::testing::Values(
        CheckCase{"AllEmpty", "1", "", "", "", "Fill in\n\nName\nPhone Number or E-Mail Address", "nameTextField"},
        CheckCase{"NoNumbers", "1", "Ann", "", "", "Fill in\n\nPhone Number or E-Mail Address", "phoneNumberTextField"},
        CheckCase{"EmptyBeforeRange", "0", "", "1", "", "Fill in\n\nName\n", "nameTextField"},
        CheckCase{"IdZero", "0", "Ann", "1", "", "The value of ID (Speed Dial Number) is illegal.", "idTextField"},
        CheckCase{"Id100", "100", "Ann", "1", "", "The value of ID (Speed Dial Number) is illegal.", "idTextField"},
        CheckCase{"RangeBeforeName", "100", "\xC3\x84nn", "1", "", "The value of ID (Speed Dial Number) is illegal.", "idTextField"},
        CheckCase{"NameAbove126", "1", "\xC3\x84nn", "1", "", "Invalid characters in Name.", "nameTextField"},
        CheckCase{"NameBeforeFax", "1", "\xC3\x84nn", "1=2", "", "Invalid characters in Name.", "nameTextField"},
        CheckCase{"FaxEquals", "1", "Ann", "12=3", "", "Invalid characters in Phone Number.", "phoneNumberTextField"},
        CheckCase{"FaxBlank", "1", "Ann", "12 3", "", "Invalid characters in Phone Number.", "phoneNumberTextField"},
        CheckCase{"FaxBeforeMail", "1", "Ann", "1 2", "x@@y", "Invalid characters in Phone Number.", "phoneNumberTextField"},
        CheckCase{"BadMail", "1", "Ann", "", "x@@y", "Incorrect settings.", "emailAddressTextField"},
        CheckCase{"DiallingSymbols", "1", "Ann", "*#:-09", "", "", ""},
        CheckCase{"EmptyMailWithFax", "99", "Ann", "123", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PersonalDialog, NewEntryProposesTheFreeIDAndTheCheckboxRestoresIt) {
    ASSERT_TRUE(manager.addAddressEntry(person(1, "A", "1")));
    ASSERT_TRUE(manager.addAddressEntry(person(2, "B", "2")));
    dialog.beginEdit(nullptr, manager, &undo);
    // IDs 1 and 2 are taken, so 3 is the first free one; the field shows it padded to three
    // digits.
    EXPECT_EQ(f("idTextField")->text(), "003");
    EXPECT_FALSE(f("idTextField")->isEnabled());
    auto* box = dialog.outlet<QCheckBox>("specifyIdCheckBox");
    box->setChecked(true);
    dialog.specifyAnAddressNumber();
    EXPECT_TRUE(f("idTextField")->isEnabled());
    fill(f("idTextField"), "42");
    box->setChecked(false);
    dialog.specifyAnAddressNumber();
    // Unticking throws away the typed 42 and brings back the proposal, which the title below must
    // then carry too.
    EXPECT_EQ(f("idTextField")->text(), "003");
    fill(f("nameTextField"), "Zed");
    EXPECT_EQ(dialog.window()->windowTitle(), "Speed Dial - 003 : Zed");
}

TEST_F(PersonalDialog, UnchangedDoneClosesWithNoAndNameChangeIsOneCall) {
    auto ann = person(5, "Ann", "123");
    ASSERT_TRUE(manager.addAddressEntry(ann));
    dialog.beginEdit(ann, manager, &undo);
    // Nothing was typed, so Done records no step, and the false response tells the caller that
    // there is nothing to take over.
    dialog.done();
    EXPECT_TRUE(dialog.isClosed());
    EXPECT_FALSE(dialog.response());
    EXPECT_EQ(undo.undoCount(), 0u);

    PersonalEditController again;
    again.beginEdit(ann, manager, &undo);
    fill(again.outlet<QLineEdit>("nameTextField"), "Anna");
    again.done();
    EXPECT_TRUE(again.response());
    EXPECT_EQ(undo.undoCount(), 1u) << "only the name is handed over";
    EXPECT_EQ(ann->name(), ab::Text("Anna"));
}

// Moves Ann from ID 5 to the free ID 7 while two fax groups hold her. Groups store members by ID,
// so Done takes 5 out of both groups, changes the entry and then puts 7 into both. If the ID moved
// first, the groups would for a time point to an ID no longer in the book.
TEST_F(PersonalDialog, IDChangeLeavesTheGroupsThenMovesThenJoinsThemAgain) {
    auto ann = person(5, "Ann", "123");
    ASSERT_TRUE(manager.addAddressEntry(ann));
    ASSERT_TRUE(manager.addAddressEntry(group(ab::CatalogFaxGroup, 1, "F1", {5})));
    ASSERT_TRUE(manager.addAddressEntry(group(ab::CatalogFaxGroup, 2, "F2", {5})));
    dialog.beginEdit(ann, manager, &undo);
    fill(f("idTextField"), "7");
    dialog.done();
    ASSERT_TRUE(dialog.response()) << lastAlert();
    EXPECT_FALSE(dialog.isOverwrite());
    std::vector<std::string> states = statesThroughUndo();
    // Five recorded steps give six states. The first equals the setup, which shows that adding the
    // entries above left nothing on the undo stack.
    std::vector<std::string> expected = {
        "5:Ann/123 g1[5,] g2[5,] ", "5:Ann/123 g1[] g2[5,] ", "5:Ann/123 g1[] g2[] ",
        "7:Ann/123 g1[] g2[] ",     "7:Ann/123 g1[7,] g2[] ", "7:Ann/123 g1[7,] g2[7,] ",
    };
    EXPECT_EQ(states, expected);
}

// The edited entry asks for an ID that another entry holds. The first Done is cancelled and the
// second accepted on the same dialog, which keeps the typed 7 after the refusal.
TEST_F(PersonalDialog, OverwriteOfAnExistingIDFromAnEditedEntry) {
    auto five = person(5, "Five", "5");
    auto seven = person(7, "Seven", "7");
    ASSERT_TRUE(manager.addAddressEntry(five));
    ASSERT_TRUE(manager.addAddressEntry(seven));
    dialog.beginEdit(five, manager, &undo);
    dialog.outlet<QCheckBox>("specifyIdCheckBox")->setChecked(true);
    dialog.specifyAnAddressNumber();
    fill(f("idTextField"), "7");
    alerts->answer(1); // Cancel: the ID field is selected and the dialog stays
    dialog.done();
    EXPECT_EQ(lastAlert(), "The specified ID already exists. Do you want to overwrite?");
    EXPECT_EQ(dialog.refusedField(), "idTextField");
    EXPECT_FALSE(dialog.isClosed());
    alerts->answer(0);
    dialog.done();
    ASSERT_TRUE(dialog.response());
    EXPECT_TRUE(dialog.isOverwrite());
    // Done writes to the holder of ID 7 and leaves the edited entry at ID 5; the caller can reach
    // that one through reservedEntryForOverwrite.
    EXPECT_EQ(dialog.reservedEntryForOverwrite(), five);
    EXPECT_EQ(dialog.newEntry(), seven);
    EXPECT_EQ(seven->name(), ab::Text("Five")) << "the values went into the entry that holds the ID";
    EXPECT_EQ(five->identifier(), 5);
}

TEST_F(PersonalDialog, OverwriteFromANewEntryChangesTheHolderAndAddsNothing) {
    auto seven = person(7, "Seven", "7");
    ASSERT_TRUE(manager.addAddressEntry(seven));
    dialog.beginEdit(nullptr, manager, &undo);
    type("7", "New", "99", "");
    alerts->answer(0);
    dialog.done();
    ASSERT_TRUE(dialog.response());
    EXPECT_TRUE(dialog.isOverwrite());
    // No existing entry was being edited, so there is none to hand back; newEntry is the holder
    // itself, not a new object.
    EXPECT_EQ(dialog.reservedEntryForOverwrite(), nullptr);
    EXPECT_EQ(dialog.newEntry(), seven);
    EXPECT_EQ(seven->faxNumber(), ab::Text("99"));
    EXPECT_EQ(manager.personalEntriesDict().size(), 1u);
}

TEST_F(PersonalDialog, ANewEntryIsMadeButNotAddedAndJoinsItsGroups) {
    auto fax = group(ab::CatalogFaxGroup, 3, "F3");
    ASSERT_TRUE(manager.addAddressEntry(fax));
    dialog.beginEdit(nullptr, manager, &undo);
    type("4", "Neu", "44", "");
    dialog.groupTable().setItems({fax});
    dialog.done();
    ASSERT_TRUE(dialog.response());
    ASSERT_TRUE(dialog.newEntry());
    EXPECT_EQ(dialog.newEntry()->identifier(), 4);
    EXPECT_TRUE(manager.personalEntriesDict().empty()) << "the caller adds the new entry";
    // The group already lists ID 4 although the book has no such person yet. Unless the caller
    // adds newEntry, that membership points to nothing.
    EXPECT_TRUE(fax->isOwnerGroupOfEntry(4));
}

TEST_F(PersonalDialog, ClearedFaxNumberAsksBeforeLeavingTheFaxGroups) {
    auto ann = person(5, "Ann", "123", "ann@example.com");
    auto fax = group(ab::CatalogFaxGroup, 1, "F", {5});
    auto mail = group(ab::CatalogEmailGroup, 7, "M", {5});
    for (const ab::EntryPtr& e : std::vector<ab::EntryPtr>{ann, fax, mail})
        ASSERT_TRUE(manager.addAddressEntry(e));
    dialog.beginEdit(ann, manager, &undo);
    EXPECT_TRUE(dialog.outlet<QPushButton>("addOrDeleteButton")->isEnabled());
    // The mail address stays, so the entry still passes the check that wants a phone number or a
    // mail address, and Done gets as far as the question about groups.
    fill(f("phoneNumberTextField"), "");
    ASSERT_TRUE(dialog.needUpdateOwnersArray());
    alerts->answer(1);
    dialog.done();
    EXPECT_EQ(lastAlert(), "The personal address is removed from Fax group because there is no phone number.");
    EXPECT_FALSE(dialog.isClosed());
    // The fax group leaves the list only on consent, so both groups are still there for the second
    // Done.
    EXPECT_EQ(dialog.ownedGroups().size(), 2u) << "Cancel keeps the list";
    alerts->answer(0);
    dialog.done();
    ASSERT_TRUE(dialog.response());
    EXPECT_FALSE(fax->isOwnerGroupOfEntry(5));
    EXPECT_TRUE(mail->isOwnerGroupOfEntry(5));
}

TEST_F(PersonalDialog, HeaderClicksSortAscendingDescendingAscendingKeepingTheSelection) {
    auto a = group(ab::CatalogFaxGroup, 1, "Bravo");
    auto b = group(ab::CatalogFaxGroup, 2, "Alpha");
    auto c = group(ab::CatalogFaxGroup, 3, "Charlie");
    dialog.beginEdit(nullptr, manager, &undo);
    auto& table = dialog.groupTable();
    table.setItems({a, b, c});
    table.selectRows({0});
    auto names = [&] {
        std::string out;
        for (const auto& e : table.items())
            out += *e->name() + " ";
        return out;
    };
    table.sortByColumn("Name", true);
    EXPECT_EQ(names(), "Alpha Bravo Charlie ");
    // The same call turns the order round, because the table remembers its sorted column and
    // direction.
    table.sortByColumn("Name", true);
    EXPECT_EQ(names(), "Charlie Bravo Alpha ");
    table.sortByColumn("Name", true);
    EXPECT_EQ(names(), "Alpha Bravo Charlie ");
    // Bravo was selected at row 0 and now lies between Alpha and Charlie at row 1. The selection
    // follows the group, not the row number.
    ASSERT_EQ(table.selectedRows(), std::vector<int>{1});
    EXPECT_EQ(table.items()[1], a) << "the selected group stays selected";
    table.sortByColumn("Type", true);
    EXPECT_EQ(table.sortedColumn(), "Name") << "the type column does not sort";
}

} // namespace
} // namespace edittest
