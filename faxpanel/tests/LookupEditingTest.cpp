// The lookup window's edits over a loaded PC-fax book: which rows the book gives, group
// expansion, duplicates and Yes to all, the recipient limit, delete, escaping, search and
// sort.
#include "addrBookLookup.h"
#include "Property.h"
#include "ProgressWindowController.h"

#include "support/RecordingHost.h"
#include "support/ScriptedAlertsTest.h"

#include "addressbook/LocalPersonalEntry.h"
#include "foundation/MainThread.h"
#include "ui/Alert.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::faxpane;

namespace {

// Plays the lookup window without a user. A test fills the manager and the entry list through
// person() and group(), queues its alert answers, and calls run(), which opens the window on that
// book and lets a script press the controls while the window is modal. Start then ends the window
// and its recipient list comes back for checking. Answers are taken in the order the alerts
// appear, so they must be queued before run().
class LookupEditingTest : public faxtest::ScriptedAlertsTest {
protected:

    // Puts the same entry into the manager and the list, because bIsVaild takes both. Passing
    // std::nullopt as the fax leaves the person without a number, and an empty company is not set
    // at all. Rows appear in the order of these calls.
    ab::EntryPtr person(uint16_t id, const std::string& name, ab::Text fax, const std::string& company = {}) {
        auto e = std::make_shared<ab::LocalPersonalEntry>();
        e->setIdentifier(id);
        e->setName(name);
        e->setFaxNumber(std::move(fax));
        if (!company.empty())
            e->setCompany(company);
        EXPECT_TRUE(manager.addAddressEntry(e));
        entries.push_back(e);
        return e;
    }
    // The member ids are stored as given, without looking them up here. A test can therefore name
    // persons it adds later, or an id that has no entry. A group and a person may carry the same
    // id, as group 1 and person 1 do in several tests.
    std::shared_ptr<ab::GroupEntry> group(uint16_t id, const std::string& name, std::vector<uint16_t> members) {
        auto g = std::make_shared<ab::GroupEntry>();
        g->setAsPCFaxGroup();
        g->setIdentifier(id);
        g->setName(name);
        for (uint16_t m : members)
            g->addGroupMember(m);
        EXPECT_TRUE(manager.addAddressEntry(g));
        entries.push_back(g);
        return g;
    }
    static RecipientRecord recipient(const QString& name, const QString& number) {
        RecipientRecord r;
        r.set(kRecipientName, name);
        r.set(kRecipientPhoneNumber, number);
        return r;
    }
    // Runs the window on the local tab; `script` acts once it is up, then Start.
    RecipientList run(const std::function<void(addrBookLookup&)>& script, RecipientList start = {}) {
        lookup = std::make_unique<addrBookLookup>(*Bundle::withPath(faxtest::stagedFaxpaneBundle()));
        // The observer runs while the window is modal, which is the one moment the script can act
        // on it. The modal code still reads ModalResponseAbort if nothing has ended the window,
        // and Start is pressed then so that bIsVaild can return.
        ui::WindowController::setModalObserver([script](ui::WindowController& c) {
            if (auto* l = dynamic_cast<addrBookLookup*>(&c)) {
                script(*l);
                if (l->modalCode() == ui::ModalResponseAbort)  // the script did not end it
                    l->startBtnClick();
            }
        });
        // True is what Start gives, so a script that closes the window would fail here. The
        // printer is null because these tests stay on the local book.
        EXPECT_TRUE(lookup->bIsVaild(entries, manager, QString(), nullptr, start));
        return lookup->getRecipentInfoArray();
    }
    // The row of the local address table holding this name.
    static int rowOf(addrBookLookup& l, const QString& name) {
        // Searches the rows as they are shown now, so an index is good only until the next sort or
        // search. With equal names the first row wins. A missing name records a failure and gives
        // -1.
        const auto& rows = l.addressBookInfoArray();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].value(kRecipientName) == name)
                return int(i);
        ADD_FAILURE() << "no row " << name.toStdString();
        return -1;
    }
    static void add(addrBookLookup& l, std::vector<QString> names) {
        std::vector<int> rows;
        for (const QString& n : names)
            rows.push_back(rowOf(l, n));
        // The rows are selected from top to bottom whatever order the names were given in. Calling
        // add with "Mixed" and "Bad" therefore selects the same rows as "Bad" and "Mixed".
        std::sort(rows.begin(), rows.end());
        l.addressTable(addrBookLookup::LocalTab)->selectRows(rows);
        l.addBtnClick(addrBookLookup::LocalTab);
    }
    static std::vector<std::string> names(const RecipientList& list) {
        std::vector<std::string> out;
        for (const auto& r : list)
            out.push_back(r.value(kRecipientName).toStdString());
        return out;
    }
    std::vector<std::string> informatives() const {
        std::vector<std::string> out;
        for (const auto& s : alerts->shown())
            out.push_back(s.alert.informative);
        return out;
    }
    size_t alertsContaining(const std::string& part) const {
        size_t n = 0;
        // Both texts of an alert are joined before the search, so an alert counts once even when
        // the part stands in each of them.
        for (const auto& s : alerts->shown())
            n += (s.alert.informative + s.alert.message).find(part) != std::string::npos;
        return n;
    }

    // Stays alive after run() has returned, until the next run or the end of the test, since the
    // result is read from it once the modal loop is over.
    std::unique_ptr<addrBookLookup> lookup;
    ab::AddressBookManager manager;
    ab::EntryList entries;
};

TEST_F(LookupEditingTest, RowsKeepTheLimitsAndLeaveOutWhatCannotBeFaxed) {
    // Both fields are over their limit: 40 letters are cut to 32 and 60 digits to 50.
    person(1, std::string(40, 'N'), std::string(60, '5'));
    person(2, "No number", std::nullopt);
    // The name limit counts bytes and the cut falls between characters. 30 letters and one
    // two-byte character make exactly 32 bytes, while the second one would make 34.
    person(3, std::string(30, 'a') + "\xC3\xA9\xC3\xA9", "123");  // 34 bytes: loses one character
    group(1, "Empty group", {});
    group(2, "Team", {1, 3});
    run([](addrBookLookup& l) {
        const auto& rows = l.addressBookInfoArray();
        // Five entries give three rows: the person without a number and the group without members
        // are left out. The check also guards the indexes below, and its failure leaves just the
        // script, so Start still follows.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].value(kRecipientName), QString(32, 'N'));
        EXPECT_EQ(rows[0].value(kRecipientPhoneNumber), QString(50, '5'));
        EXPECT_EQ(rows[1].value(kRecipientName), QString(30, 'a') + QString::fromUtf8("\xC3\xA9"));
        // A group has no number of its own. Its row shows the word "Group" in that column and
        // carries the group entry, which tells it apart from a person.
        EXPECT_EQ(rows[2].value(kRecipientPhoneNumber), "Group");
        EXPECT_TRUE(rows[2].groupEntry);
        EXPECT_TRUE(l.localFlag());
    });
}

TEST_F(LookupEditingTest, GroupAsksForEachMemberAlreadyThereAndCancelAddsOnlyTheOthers) {
    for (uint16_t id = 1; id <= 5; ++id)
        person(id, "P" + std::to_string(id), "10" + std::to_string(id));
    person(6, "No fax", std::nullopt);
    group(1, "Five", {1, 2, 3, 4, 5, 6});
    // One Cancel for each member that is already in the list: P1, P3 and P5. In this alert Cancel
    // is the button at position 1; the delete question has it at position 0.
    for (int i = 0; i < 3; ++i)
        alerts->answer(1);  // Cancel
    const RecipientList result =
        run([](addrBookLookup& l) { add(l, {"Five"}); },
            {recipient("P1", "101"), recipient("P3", "103"), recipient("P5", "105")});
    // The starting recipients keep their places and the new ones follow in member order. P6 has no
    // fax number and is passed over without an alert, which is why the count below is three and
    // not four.
    EXPECT_EQ(names(result), (std::vector<std::string>{"P1", "P3", "P5", "P2", "P4"}));
    ASSERT_EQ(alerts->shown().size(), 3u);
    // One row selected: no "Yes to all".
    EXPECT_EQ(alerts->shown()[0].alert.buttons.size(), 2u);
    EXPECT_NE(alerts->shown()[0].alert.informative.find("Phone Number : 101"), std::string::npos);
}

TEST_F(LookupEditingTest, YesToAllAddsEveryDuplicateWithoutAskingAgain) {
    person(1, "A", "1");
    person(2, "B", "2");
    person(3, "No fax", std::nullopt);
    group(1, "Both", {1, 2, 3});
    // Position 2 exists because three rows are selected, which adds the third button. With a
    // single row the alert has two.
    alerts->answer(2);  // Yes to all
    const RecipientList result =
        run([](addrBookLookup& l) { add(l, {"A", "B", "Both"}); }, {recipient("A", "1"), recipient("B", "2")});
    // The question comes up at row "A". The answer then covers row "B" and both members of the
    // group as well, so one alert serves four duplicates.
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.buttons.size(), 3u);
    // A and B again, then both members; the member without a fax number never.
    EXPECT_EQ(names(result), (std::vector<std::string>{"A", "B", "A", "B", "A", "B"}));
}

TEST_F(LookupEditingTest, MemberWithALetterIsRefusedAndTheOthersGoOn) {
    person(1, "Good", "123");
    person(2, "Bad", "12a");
    group(1, "Mixed", {1, 2});
    // "Bad" is reached twice, once as its own row and once as a member of "Mixed", and each time
    // it is refused with an alert. A number with a letter does not keep the person out of the
    // address table; the check comes when the row is added.
    const RecipientList result = run([](addrBookLookup& l) { add(l, {"Mixed", "Bad"}); });
    EXPECT_EQ(names(result), (std::vector<std::string>{"Good"}));
    EXPECT_EQ(alertsContaining("Invalid characters in"), 2u);
}

TEST_F(LookupEditingTest, RecipientLimit) {
    // The group is added before its members so that it becomes row 0 and is handled ahead of
    // "Two".
    group(1, "Trio", {1, 2, 3});  // the first row
    person(1, "One", "1");
    person(2, "Two", "2");
    person(3, "Three", "3");
    RecipientList full;
    // R0 to R28 share no name with the book's persons, so no duplicate question mixes with the
    // limit alerts counted below.
    for (int i = 0; i < 29; ++i)
        full.push_back(recipient("R" + QString::number(i), QString::number(i)));
    // 29 recipients and a group of three: one member, one limit alert for that group, and the
    // next selected row shows it again.
    RecipientList result = run([](addrBookLookup& l) { add(l, {"Trio", "Two"}); }, full);
    EXPECT_EQ(result.size(), 30u);
    // "One" is recipient 30. Member "Two" then meets the limit and ends the group, so "Three"
    // raises no alert of its own. The selected row "Two" is still tried and gives the second
    // alert.
    EXPECT_EQ(result.back().value(kRecipientName), "One");
    EXPECT_EQ(alertsContaining("30"), 2u);

    // A full list takes no personal row and asks only once in that press.
    alerts->clear();
    full.push_back(recipient("R29", "29"));
    // Now the list is full from the start. Row "One" is refused and the press ends there, so row
    // "Two" is not tried, unlike after a group that met the limit.
    result = run([](addrBookLookup& l) { add(l, {"One", "Two"}); }, full);
    EXPECT_EQ(result.size(), 30u);
    EXPECT_EQ(alertsContaining("30"), 1u);
}

TEST_F(LookupEditingTest, DeleteAsksAndCancelKeeps) {
    person(1, "A", "1");
    const RecipientList start = {recipient("X", "1"), recipient("Y", "2"), recipient("Z", "3")};
    // Here Cancel comes first and Yes second, so the positions differ from those of the duplicate
    // question.
    alerts->answer(0);  // Cancel
    alerts->answer(1);  // Yes
    const RecipientList result = run([](addrBookLookup& l) {
        // This press must not use up an answer. If it asked, it would take the Cancel, and the
        // later steps would get the wrong answers.
        l.deleteBtnClick();  // nothing selected: nothing asked
        l.recipientTable(addrBookLookup::LocalTab)->selectRows({0, 2});
        l.deleteBtnClick();
        EXPECT_EQ(l.getRecipentInfoArray().size(), 3u);
        // The rows are selected again so that the second press does not depend on what the
        // cancelled one left selected.
        l.recipientTable(addrBookLookup::LocalTab)->selectRows({0, 2});
        l.deleteBtnClick();
    }, start);
    // Rows 0 and 2 leave together. Removing row 0 must not shift the second index, or Z would
    // stay.
    EXPECT_EQ(names(result), (std::vector<std::string>{"Y"}));
    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(alerts->shown()[0].alert.buttons.front(), "Cancel");
}

TEST(LookupEscapes, SeventeenCharactersEachGetABackslash) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The backslash is one of the seventeen, and the added ones must not be escaped again. A
    // backslash followed by a plus, two characters, becomes four: each gets one backslash in
    // front. The percent sign is outside the set and stays as it is.
    for (const Case& c : {Case{"plain", "plain"}, Case{"a+b", "a\\+b"}, Case{"\\", "\\\\"}, Case{"\\+", "\\\\\\+"},
                          Case{"+-&!(){}[]^~*?:\"", "\\+\\-\\&\\!\\(\\)\\{\\}\\[\\]\\^\\~\\*\\?\\:\\\""},
                          Case{"50%", "50%"}})
        EXPECT_EQ(addrBookLookup::stringWithSlashEscapes(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST(LookupEscapes, FoldingDropsCaseAndMarks) {
    // Accented letters become their base letters and capitals become small, so a name can be found
    // by typing it without marks, as the search test does with "jose".
    EXPECT_EQ(addrBookLookup::foldForSearch(QString::fromUtf8("Jos\xC3\xA9 M\xC3\xBCLLER")), "jose muller");
    // Signs survive the folding, which the search for "c++ TEAM" relies on.
    EXPECT_EQ(addrBookLookup::foldForSearch("C++"), "c++");
}

TEST_F(LookupEditingTest, SearchNarrowsRestartsAndShowsAllReSortedWhenCleared) {
    person(1, "Anna", "1");
    person(2, "Hanna", "2");
    person(3, "Bert", "3");
    person(4, "C++ Team", "4");
    person(5, QString::fromUtf8("Jos\xC3\xA9").toStdString(), "5");
    run([](addrBookLookup& l) {
        auto* field = l.window()->findChild<QLineEdit*>("searchBar");
        // Reads the rows shown at the moment of the call. Setting the field's text runs the search
        // at once, so each check can follow directly.
        auto shown = [&] { return names(l.addressBookInfoArray()); };
        field->setText("nn");
        EXPECT_EQ(shown(), (std::vector<std::string>{"Hanna", "Anna"}));  // first search sorts by name, descending
        // The new text holds the old one, so the search can go on within the two rows already
        // found. Both names contain "nna".
        field->setText("nna");
        EXPECT_EQ(shown().size(), 2u);
        field->setText("Ann");  // not holding "nna": from the full rows again
        EXPECT_EQ(shown(), (std::vector<std::string>{"Hanna", "Anna"}));
        // The plus signs are matched as plain characters, and case does not matter on either side.
        field->setText("c++ TEAM");
        EXPECT_EQ(shown(), (std::vector<std::string>{"C++ Team"}));
        field->setText("jose");
        EXPECT_EQ(shown(), (std::vector<std::string>{QString::fromUtf8("Jos\xC3\xA9").toStdString()}));
        // Clearing the field brings back all five rows in the descending name order that the first
        // search set, not in the order of the book.
        field->setText("");
        EXPECT_EQ(shown(), (std::vector<std::string>{QString::fromUtf8("Jos\xC3\xA9").toStdString(), "Hanna",
                                                     "C++ Team", "Bert", "Anna"}));
        // A search changes the rows shown and leaves the cache whole, which is what lets a later
        // search start from the full book.
        EXPECT_EQ(l.cache(addrBookLookup::LocalTab).size(), 5u);
    });
}

TEST_F(LookupEditingTest, HeaderClicksSortBothWaysAndTheRecipientOrderShowsInBothTabs) {
    person(1, "b", "2");
    person(2, "a", "3");
    person(3, "c", "1");
    const RecipientList result = run([](addrBookLookup& l) {
        ui::TableView* table = l.addressTable(addrBookLookup::LocalTab);
        // "a" starts at row 1 of b, a, c. The sorts move it to row 0 and then to row 2, and the
        // selection has to follow the record and not the index.
        table->selectRows({rowOf(l, "a")});
        auto click = [&](ui::TableView* t, const std::string& column) {
            t->setIndicator(column, t->indicator(column));  // the header as the user sees it
            l.tableViewDidClickTableColumn(*t, column);
        };
        click(table, kRecipientName);
        EXPECT_EQ(names(l.addressBookInfoArray()), (std::vector<std::string>{"a", "b", "c"}));
        click(table, kRecipientName);
        EXPECT_EQ(names(l.addressBookInfoArray()), (std::vector<std::string>{"c", "b", "a"}));
        // The selected record stays selected where it went.
        EXPECT_EQ(table->selectedRows(), std::vector<int>{2});

        l.addressTable(addrBookLookup::LocalTab)->selectRows({0, 1, 2});
        // The rows are taken in the order shown after the second sort: c, b, a.
        l.addBtnClick(addrBookLookup::LocalTab);
        ui::TableView* local = l.recipientTable(addrBookLookup::LocalTab);
        // The numbers of c, b and a are 1, 2 and 3, so an ascending sort by number gives c, b, a,
        // which is the order handed back at the end.
        click(local, kRecipientPhoneNumber);
        // Both tabs show one recipient list, so a click in the local tab's table must also set the
        // arrow and the highlighted column in the device tab's table.
        ui::TableView* device = l.recipientTable(addrBookLookup::DeviceTab);
        EXPECT_EQ(device->indicator(kRecipientPhoneNumber), ui::SortIndicator::Ascending);
        EXPECT_EQ(device->indicator(kRecipientName), ui::SortIndicator::None);
        EXPECT_EQ(device->highlightedColumn(), kRecipientPhoneNumber);
    });
    EXPECT_EQ(names(result), (std::vector<std::string>{"c", "b", "a"}));
}

} // namespace

namespace {

TEST_F(LookupEditingTest, PropertyWindowsShowTheRowAndGroupMembersSortByTheirHeaders) {
    person(1, "Zed", "1", "Zed Corp");
    person(2, "Amy", "2");
    group(1, "Pair", {1, 2, 77});  // 77 has no entry: it is left out
    std::vector<std::string> shown;
    // This observer is entered again while it runs: propertyBtnClick opens the property windows
    // from within the lookup window's turn, and each of them arrives here as its own controller.
    ui::WindowController::setModalObserver([&](ui::WindowController& c) {
        if (auto* l = dynamic_cast<addrBookLookup*>(&c)) {
            l->addressTable(addrBookLookup::LocalTab)->selectRows({rowOf(*l, "Zed"), rowOf(*l, "Pair")});
            l->propertyBtnClick(addrBookLookup::LocalTab);
            l->startBtnClick();
        } else if (auto* p = dynamic_cast<Property*>(&c)) {
            if (p->layoutName() == "GroupProperty") {
                ASSERT_NE(p->memberTableView(), nullptr);
                // Of the three member ids two have entries, so the table has two rows.
                EXPECT_EQ(p->senderInfoArray().size(), 2u);
                // Zed is at row 0 in member order. The first click sorts ascending and moves it to
                // row 1 with its selection; the second click turns the order round.
                p->memberTableView()->selectRows({0});  // Zed
                p->tableViewDidClickTableColumn(*p->memberTableView(), kRecipientName);
                EXPECT_EQ(names(p->senderInfoArray()), (std::vector<std::string>{"Amy", "Zed"}));
                EXPECT_EQ(p->memberTableView()->selectedRows(), std::vector<int>{1});
                p->tableViewDidClickTableColumn(*p->memberTableView(), kRecipientName);
                EXPECT_EQ(names(p->senderInfoArray()), (std::vector<std::string>{"Zed", "Amy"}));
            }
            // Both layouts are asked for the same four fields, and those a layout lacks are
            // skipped. The group's window contributes its name alone, the person's window all
            // four, the empty note included.
            for (const char* field : {"name", "phoneNumber", "company", "note"})
                if (auto* edit = p->window()->findChild<QLineEdit*>(field))
                    shown.push_back(p->layoutName() + "." + field + "=" + edit->text().toStdString());
            // Escape is Close.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // sendEvent delivers the key before it returns. Closing this window lets
            // propertyBtnClick go on to the next selected row.
            QApplication::sendEvent(p->window(), &escape);
        }
    });
    // run() is not used because it would install its own observer, which has no branch for
    // property windows.
    lookup = std::make_unique<addrBookLookup>(*Bundle::withPath(faxtest::stagedFaxpaneBundle()));
    EXPECT_TRUE(lookup->bIsVaild(entries, manager, QString(), nullptr, {}));
    // From the last selected row to the first: the group, then the person.
    EXPECT_EQ(shown, (std::vector<std::string>{"GroupProperty.name=Pair", "Property.name=Zed",
                                               "Property.phoneNumber=1", "Property.company=Zed Corp",
                                               "Property.note="}));
}

TEST(FaxProgressWindow, DescriptionShowsTheIntegerPartAndEscapeOnlyAsksToCancel) {
    ProgressWindowController progress(*Bundle::withPath(faxtest::stagedFaxpaneBundle()));
    progress.setActDesc("Reading");
    std::atomic<bool> sawCancel{false};
    QString description;
    ui::WindowController::setModalObserver([&](ui::WindowController& c) {
        if (&c != &progress)
            return;
        // 33.33 must be shown without its fraction, so the label read next says "33%".
        progress.setProgressValue(100.0 / 3.0);
        description = progress.window()->findChild<QLabel*>("descriptTextField")->text();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(progress.window(), &escape);
        // Escape sets the cancelled flag but does not end the modal loop. Work in progress can
        // notice the flag and finish in its own time.
        sawCancel = progress.isCancelled();
        // Still up until the worker ends it.
        EXPECT_TRUE(progress.isRunningModal());
        // This ends the loop. Without it showProgress would not return, since Escape alone leaves
        // the window up.
        progress.terminateProgressWindow();
    });
    progress.showProgress();
    // The observer refers to locals of this test, so it is taken away before they go out of scope.
    ui::WindowController::setModalObserver({});
    EXPECT_EQ(description, "33%");
    EXPECT_TRUE(sawCancel);
}

TEST(FaxProgressWindow, WorkerThatEndsAtOnceReturnsTheShow) {
    ProgressWindowController progress(*Bundle::withPath(faxtest::stagedFaxpaneBundle()));
    // The worker asks for the end at once, possibly before the window is up. The call is run on
    // the main thread, so the show must return even when the request was there first.
    std::thread worker([&] { performOnMainThread([&] { progress.terminateProgressWindow(); }, true); });
    progress.showProgress();
    // Joined after the show and not before, because the main thread has to be free to run the
    // worker's call.
    worker.join();
    // Ending the window from the worker is not a cancel, so the flag stays false.
    EXPECT_FALSE(progress.isCancelled());
}

} // namespace
