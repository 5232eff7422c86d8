// The recipient dialog: the list's limit, number and name checks, duplicates, Start with the
// delay bounds on an injected clock, and the PC-fax book files it reads and rewrites.
#include "FaxDlg.h"
#include "PCFaxBook.h"
#include "PasswordWnd.h"

#include "support/RecordingHost.h"

#include "addressbook/AddressBookFile.h"
#include "addressbook/LocalPersonalEntry.h"
#include "pde/HelpBook.h"
#include "ui/Alert.h"
#include "ui/Panels.h"

#include <testsupport/TempDir.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QTableView>
#include <QItemSelectionModel>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

using namespace velmora;
using namespace velmora::faxpane;
using velmora::testing::TempDir;

namespace {

// The dialog's clock is fixed to this time, so the delay checks do not depend on when the tests
// run. The picker times below are counted from it.
const QDateTime kNow(QDate(2026, 3, 2), QTime(10, 15, 0));

// Works the recipient dialog through its own widgets, with scripted alerts and file panels in
// place of the real ones and a temporary folder for the books. Most tests type recipients through
// add(), select rows and a book, call the button's handler and then look at the list, the alerts
// shown or the bytes on disk. Alert answers are queued before the press that needs them. After
// changing the files that the book pop-up should list, a test calls reopen() to get a dialog that
// has seen them.
class RecipientDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        alerts = std::make_shared<ui::ScriptedAlertPresenter>();
        ui::setAlertPresenter(alerts);
        panels = std::make_shared<ui::ScriptedPanelPresenter>();
        // The presenters are process-wide and are replaced before the dialog is built, so no real
        // alert or panel can come up.
        ui::setPanelPresenter(panels);
        reopen();
    }
    // A new dialog over the books folder as it stands now.
    void reopen() {
        // The old dialog is destroyed before the new one is built, so two never exist side by
        // side.
        dialog.reset();
        dialog = std::make_unique<FaxDlg>(*Bundle::withPath(faxtest::stagedFaxpaneBundle()));
        // Clock and folder are set before a test touches the dialog, so that neither the real time
        // nor the user's own books come into play.
        dialog->setClock([] { return kNow; });
        dialog->setAddressBookBackupPath(books.path());
        ASSERT_NE(dialog->window(), nullptr);
    }
    void TearDown() override {
        // The dialog goes first, while the scripted presenters are still in place. The Qt
        // presenters are then put back for whatever test runs next in this process.
        dialog.reset();
        ui::setAlertPresenter(std::make_shared<ui::QtAlertPresenter>());
        ui::setPanelPresenter(std::make_shared<ui::QtPanelPresenter>());
    }
    QLineEdit* edit(const char* name) { return dialog->window()->findChild<QLineEdit*>(name); }
    template <typename T>
    T* widget(const char* name) {
        // Gives null when no child has both this type and this object name. The callers use the
        // result unchecked, so renaming a widget in the layout breaks the tests here.
        return dialog->window()->findChild<T*>(name);
    }
    // Goes the way of a user, through the two fields and the Add button, so the dialog's checks
    // apply and the call may add nothing.
    void add(const QString& name, const QString& number) {
        edit("senderNameTextField")->setText(name);
        edit("phoneNumberTextField")->setText(number);
        dialog->addBtnClick(FaxDlg::Sender::AddButton);
    }
    std::vector<std::string> informatives() const {
        std::vector<std::string> texts;
        for (const auto& s : alerts->shown())
            texts.push_back(s.alert.informative);
        return texts;
    }
    void selectRows(std::vector<int> rows) {
        auto* table = widget<QTableView>("recipentTableView");
        // The selection is cleared once and the rows are then added to it one by one. The Rows
        // flag widens the cell in column 0 to its whole row.
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void selectBook(const QString& name) {
        auto* popUp = widget<QComboBox>("myAddrBookFilePopUp");
        // findText gives -1 for a name that is not listed, and that leaves the pop-up without a
        // selection.
        popUp->setCurrentIndex(popUp->findText(name));
    }

    TempDir books{"faxdlg-books-"};
    std::shared_ptr<ui::ScriptedAlertPresenter> alerts;
    std::shared_ptr<ui::ScriptedPanelPresenter> panels;
    std::unique_ptr<FaxDlg> dialog;
};

// A PC-fax book file: the magic, then the given records as they stand.
std::string bookBytes(const std::vector<std::vector<std::uint8_t>>& records, const char* magic = kPCFaxBookMagic) {
    // Takes exactly eight bytes, so a magic passed in must be at least that long. The terminating
    // zero is not copied.
    std::string bytes(magic, 8);
    for (const auto& r : records)
        bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
    return bytes;
}

std::vector<std::uint8_t> personRecord(std::uint16_t id, const std::string& name, const std::string& number) {
    // Uses the address book's own encoder, so these records have the layout that the reader
    // expects.
    ab::LocalPersonalEntry entry;
    entry.setIdentifier(id);
    entry.setName(name);
    entry.setFaxNumber(number);
    return ab::encodeEntryFileRecord(entry);
}

// A record whose catalog no entry class has: the reader cannot make anything of it.
std::vector<std::uint8_t> foreignRecord() { return {4, 0, 0, 0, 0x99, 0, 0, 0, 'a', 'b', 'c', 'd'}; }

} // namespace

TEST_F(RecipientDialogTest, ListStopsAtThirtyWhileEditKeepsThirty) {
    // Fills the list to its limit with R0 to R29 and numbers from 1000 up.
    for (int i = 0; i < 30; ++i)
        add(QString("R%1").arg(i), QString::number(1000 + i));
    ASSERT_EQ(dialog->recipients().size(), 30u);
    // Recipient 31 is refused with one alert, and the list stays as it was.
    add("One", "2000");
    EXPECT_EQ(dialog->recipients().size(), 30u);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_NE(alerts->shown()[0].alert.informative.find("30 entries"), std::string::npos);

    // Edit with a pending recipient: it joins, the edited row leaves.
    edit("senderNameTextField")->setText("Pending");
    edit("phoneNumberTextField")->setText("3000");
    // Edit on a full list: Pending joins as the last row and R4 moves into the fields, so the
    // count goes from 30 to 31 and back to 30. The limit must not stop this exchange.
    selectRows({4});
    dialog->editBtnClick();
    ASSERT_EQ(dialog->recipients().size(), 30u);
    EXPECT_EQ(dialog->recipients().back().value("Name"), "Pending");
    EXPECT_EQ(edit("senderNameTextField")->text(), "R4");
    EXPECT_EQ(edit("phoneNumberTextField")->text(), "1004");
    EXPECT_TRUE(widget<QPushButton>("addButton")->isEnabled());
}

TEST_F(RecipientDialogTest, NumberWithOtherCharactersIsCleanedAndRefused) {
    // The last character is a digit from another script. It is dropped like the letter, since only
    // ASCII digits and signs such as the hyphen may stay, which leaves "555-0".
    add("Ann", QString::fromUtf8("55a5-0\xD9\xA3"));
    EXPECT_TRUE(dialog->recipients().empty());
    // The cleaned number stays in the field but is not added, so the user sees what was removed
    // and has to press Add again.
    EXPECT_EQ(edit("phoneNumberTextField")->text(), "555-0");
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.message, "Invalid characters in Phone Number.");
    add("Ann", "");
    EXPECT_TRUE(dialog->recipients().empty()) << "an empty number is refused too";
}

TEST_F(RecipientDialogTest, SameRecipientTwiceAsksAndYesAddsItAgain) {
    add("Ann", "555");
    // The duplicate question of the dialog has Yes at position 0 and Cancel at position 1.
    alerts->answer(1); // Cancel
    add("Ann", "555");
    EXPECT_EQ(dialog->recipients().size(), 1u);
    alerts->answer(0); // Yes
    add("Ann", "555");
    EXPECT_EQ(dialog->recipients().size(), 2u);
    // The same name with another number is not a duplicate, so there is no third question.
    add("Ann", "556");
    EXPECT_EQ(dialog->recipients().size(), 3u);
    EXPECT_EQ(alerts->shown().size(), 2u);
    EXPECT_NE(alerts->shown()[0].alert.informative.find("Phone Number : 555\r\nName : Ann"), std::string::npos);
}

TEST_F(RecipientDialogTest, NamesFromElsewhereAreCutToWholeCharactersOf32Bytes) {
    const QString three = QString::fromUtf8("\xE6\x97\xA5");
    // This call bypasses the text fields, so the limits have to be applied on the way into the
    // list. The name has 11 three-byte characters and one letter, 34 bytes. Ten characters make 30
    // bytes and an eleventh would make 33, over the limit of 32, so ten are kept.
    dialog->addItmeToTableView(three.repeated(11) + "x", QString(60, '5'));
    ASSERT_EQ(dialog->recipients().size(), 1u);
    EXPECT_EQ(dialog->recipients()[0].value("Name"), three.repeated(10));
    EXPECT_EQ(dialog->recipients()[0].value("Phone Number"), QString(50, '5'));
    EXPECT_EQ(dialog->getSenderName(), ";" + three.repeated(10));
}

TEST_F(RecipientDialogTest, ListsPutASeparatorBeforeEveryItemAndNameTheNameless) {
    add("Ann", "1");
    add("", "2");
    // A semicolon inside a name would read as a separator in the joined list, so it comes out as a
    // comma.
    add("Lee;Bo", "3");
    EXPECT_EQ(dialog->getPhoneNumber(), ";1;2;3");
    // The nameless recipient keeps its place with a placeholder, so the names stay in step with
    // the numbers above.
    EXPECT_EQ(dialog->getSenderName(), ";Ann;<NONAME>;Lee,Bo");
}

TEST_F(RecipientDialogTest, StartChecksNumberListAndDelayBounds) {
    auto* delay = widget<QCheckBox>("delaySendButton");
    auto* picker = widget<QDateTimeEdit>("timeDatePicker");
    struct Case {
        const char* name;
        qint64 secondsAhead;
        bool starts;
        bool delayed;
        const char* alert;
    } cases[] = {
        {"a minute ahead", 60, true, true, nullptr},
        {"just under the bound", kMaxDelaySeconds - 60, true, true, nullptr},
        {"at the bound", kMaxDelaySeconds, false, true, "Invalid delay"},
        {"a minute ago", -60, true, false, nullptr},
        {"now", 0, true, false, nullptr},
    };
    // The list must not be empty, or Start would stop at that check before it reaches the delay.
    add("Ann", "555");
    for (const Case& c : cases) {
        alerts->clear();
        delay->setChecked(true);
        // Called by hand because setChecked does not send Qt's clicked signal.
        dialog->delaySendBtnClick();
        EXPECT_TRUE(picker->isEnabled());
        picker->setDateTime(kNow.addSecs(c.secondsAhead));
        bool stopped = false;
        // Runs inside bIsVaild below. A refused Start leaves the dialog open, so it is closed here
        // to let the call return.
        ui::WindowController::setModalObserver([&](ui::WindowController&) {
            dialog->startBtnClick();
            stopped = dialog->answer();
            if (!stopped)
                dialog->closeBtnClick();
        });
        const bool started = dialog->bIsVaild("", "", nullptr);
        // The observer refers to a local of this loop turn, so it is removed before that goes
        // away.
        ui::WindowController::setModalObserver({});
        // The result of the modal call and the answer read right after Start have to agree.
        EXPECT_EQ(started, c.starts) << c.name;
        EXPECT_EQ(stopped, c.starts) << c.name;
        if (c.starts) {
            EXPECT_EQ(dialog->isDelay(), c.delayed) << c.name;
        }
        if (c.alert) {
            ASSERT_EQ(alerts->shown().size(), 1u) << c.name;
            EXPECT_EQ(alerts->shown()[0].alert.message, c.alert) << c.name;
        } else {
            EXPECT_TRUE(alerts->shown().empty()) << c.name;
        }
    }
    picker->setDateTime(QDateTime(kNow.date(), QTime(21, 30)));
    // The delay is given as hours and minutes of the chosen time, not as a span from now.
    EXPECT_EQ(dialog->getDelay(), "21:30");
}

TEST_F(RecipientDialogTest, StartWithATypedNumberAddsItAndStaysOpenThenAnEmptyListIsRefused) {
    edit("phoneNumberTextField")->setText("777");
    // A number typed but not yet added is put into the list, and the dialog stays open with an
    // alert, so that the user sees the new recipient before anything is sent.
    dialog->startBtnClick();
    ASSERT_EQ(dialog->recipients().size(), 1u);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_NE(alerts->shown()[0].alert.informative.find("added"), std::string::npos);
    EXPECT_FALSE(dialog->answer());

    selectRows({0});
    // In the delete question Yes is at position 1, unlike in the duplicate question.
    alerts->answer(1); // Yes
    dialog->deleteBtnClick();
    EXPECT_TRUE(dialog->recipients().empty());
    // Dropped so that the one alert expected below is that of the empty list.
    alerts->clear();
    dialog->startBtnClick();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.message, "No recipient");
}

TEST_F(RecipientDialogTest, EmptyFolderOffersDefaultBookAndAddToBookCreatesIt) {
    auto* popUp = widget<QComboBox>("myAddrBookFilePopUp");
    ASSERT_EQ(popUp->count(), 2);
    // The default book is offered although no such file exists yet. It is not preselected: the
    // pop-up stands on the browse item.
    EXPECT_EQ(popUp->itemText(0), "Default.dma");
    EXPECT_EQ(popUp->itemText(1), "[Browse...]");
    EXPECT_EQ(popUp->currentIndex(), 1);
    add("Ann", "555");
    add("Bo", "556");
    selectRows({0, 1});
    EXPECT_FALSE(widget<QPushButton>("addToAddrBookButton")->isEnabled()) << "[Browse...] is selected";
    selectBook("Default.dma");
    // This press creates the file. Selecting the book beforehand did not need it to exist.
    dialog->addToAddrBookBtnClick();
    EXPECT_EQ(informatives(), std::vector<std::string>{"Added to the PC-fax book."});

    // Read back with the address book's own reader.
    ab::LocalBookFile file;
    ASSERT_TRUE(file.openFile(books / "Default.dma", true));
    std::vector<std::pair<std::string, std::string>> read;
    while (auto record = file.readNextEntry()) {
        // A record of another kind would make this cast null and fail the test, so the book holds
        // persons and nothing else.
        auto person = std::dynamic_pointer_cast<ab::LocalPersonalEntry>(record);
        ASSERT_NE(person, nullptr);
        read.emplace_back(person->name().value_or(""), person->faxNumber().value_or(""));
    }
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{{"Ann", "555"}, {"Bo", "556"}}));
    // Exactly read and write for the owner: a book with names and numbers is not to be readable by
    // other users.
    EXPECT_EQ(std::filesystem::status(books / "Default.dma").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(RecipientDialogTest, AddToBookKeepsRecordsItCannotReadAndEntriesAlreadyThere) {
    const auto clash = personRecord(1, "Clash", "222");
    // Three records the add must not harm: a normal one, one of an unknown catalog, and one whose
    // id 1 is already taken by the first.
    const auto before = bookBytes({personRecord(1, "Old", "111"), foreignRecord(), clash});
    // The length is given because the text contains zero bytes and would otherwise end after its
    // first one.
    books.write("Default.dma", before + std::string("\x09\x00\x00", 3)); // a cut-off last record
    reopen();
    add("New", "333");
    selectRows({0});
    selectBook("Default.dma");
    dialog->addToAddrBookBtnClick();
    ASSERT_EQ(informatives(), std::vector<std::string>{"Added to the PC-fax book."});

    PCFaxBookContents contents;
    // This reader is used because it keeps the raw bytes of every record and the cut-off tail,
    // which the checks below compare.
    ASSERT_EQ(readPCFaxBook(books / "Default.dma", &contents), PCFaxBookRead::Read);
    std::vector<std::string> names;
    std::vector<std::vector<std::uint8_t>> raw;
    for (const auto& frame : contents.frames) {
        if (frame.entry && frame.entry->identifier() != 1 && frame.entry->name() == std::optional<std::string>("Clash"))
            ADD_FAILURE() << "the clashing entry was renumbered";
        names.push_back(frame.entry ? frame.entry->name().value_or("") : "<raw>");
        raw.push_back(frame.bytes);
    }
    // The new person stands after the entry that was readable and ahead of the records carried
    // over as bytes.
    EXPECT_EQ(names, (std::vector<std::string>{"Old", "New", "<raw>", "Clash"}));
    EXPECT_EQ(raw[2], foreignRecord());
    // The clashing entry keeps its id and its bytes, and the unreadable record is not dropped.
    // Rewriting the book must not lose what the dialog itself does not understand.
    EXPECT_EQ(raw[3], clash);
    EXPECT_EQ(contents.tail, (std::vector<std::uint8_t>{9, 0, 0}));
}

TEST_F(RecipientDialogTest, BookOfAnotherKindIsReportedAndLeftAlone) {
    // A valid person record behind another magic, so the first eight bytes alone make the book
    // unreadable.
    const std::string other = bookBytes({personRecord(1, "Old", "111")}, "CVRN0100");
    books.write("Other.dma", other);
    reopen();
    add("New", "333");
    selectRows({0});
    selectBook("Other.dma");
    dialog->addToAddrBookBtnClick();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.message, "The PC-fax book cannot be read.");
    // The file is compared byte for byte: a book that could not be read must not be rewritten, or
    // its contents would be lost.
    EXPECT_EQ(velmora::testing::readFile(books / "Other.dma"), other);
}

TEST_F(RecipientDialogTest, AddToBookWithMoreRowsThanRoomAddsNothing) {
    std::vector<std::vector<std::uint8_t>> records;
    // 498 persons leave room for two, and three are selected: 501 is over the limit of 500.
    for (int i = 1; i <= 498; ++i)
        records.push_back(personRecord(std::uint16_t(i), "P" + std::to_string(i), std::to_string(i)));
    const std::string full = bookBytes(records);
    books.write("Default.dma", full);
    add("A", "1");
    add("B", "2");
    add("C", "3");
    selectRows({0, 1, 2});
    selectBook("Default.dma");
    dialog->addToAddrBookBtnClick();
    EXPECT_EQ(informatives(), std::vector<std::string>{"Cannot add to the PC-fax book: it holds up to 500 persons."});
    // Not even the two that would fit are added. The room is checked for the whole selection
    // before anything is written.
    EXPECT_EQ(velmora::testing::readFile(books / "Default.dma"), full);
}

TEST_F(RecipientDialogTest, AddToBookStopsAtANamelessRecipientWithoutWriting) {
    add("Ann", "1");
    add("", "2");
    selectRows({0, 1});
    selectBook("Default.dma");
    dialog->addToAddrBookBtnClick();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_NE(alerts->shown()[0].alert.informative.find("without a name"), std::string::npos);
    // Ann comes first and is valid, yet no file appears. Writing waits until all the selected rows
    // have passed.
    EXPECT_FALSE(std::filesystem::exists(books / "Default.dma"));
}

// Regression: a recipient name outside ASCII was written into the book as an empty name.
TEST_F(RecipientDialogTest, AddToBookRefusesANameTheBookCannotHoldBeforeAddingAny) {
    const auto old = personRecord(1, "Old", "111");
    const std::string before = bookBytes({old});
    books.write("Default.dma", before);
    reopen();
    add("Ann", "1");
    add("Jos\xC3\xA9", "2");
    // The dialog's own list accepts the name, so the refusal below comes from the step that adds
    // to the book.
    ASSERT_EQ(dialog->recipients().size(), 2u);
    selectRows({0, 1});
    selectBook("Default.dma");
    dialog->addToAddrBookBtnClick();
    ASSERT_EQ(alerts->shown().size(), 1u);
    // Ann is selected ahead of this name, so the unchanged file also shows that no part of the
    // selection was taken.
    EXPECT_EQ(alerts->shown()[0].alert.message, "Invalid characters in Name.");
    EXPECT_EQ(velmora::testing::readFile(books / "Default.dma"), before) << "nothing added, nothing written";
}

TEST_F(RecipientDialogTest, BrowsingToABookElsewhereSelectsIt) {
    TempDir elsewhere("faxdlg-elsewhere-");
    elsewhere.write("Team.dma", bookBytes({personRecord(3, "Cy", "9")}));
    // The panel's answer is queued before the press, in the same way as alert answers.
    panels->answer(elsewhere / "Team.dma");
    EXPECT_EQ(dialog->dirBtnClick(), 1);
    auto* popUp = widget<QComboBox>("myAddrBookFilePopUp");
    EXPECT_EQ(popUp->currentText(), "Team.dma");
    // Appending an empty part gives the path a trailing separator, and the dialog keeps its folder
    // in that form.
    EXPECT_EQ(dialog->addressBookBackupPath(), elsewhere.path() / "");
    // This loads the selected book, which the entries checked below come from.
    EXPECT_TRUE(dialog->myAddrBookFilePopUpClick());
    ASSERT_EQ(dialog->addressEntries().size(), 1u);
    EXPECT_EQ(dialog->addressEntries()[0]->name(), std::optional<std::string>("Cy"));
    // No file stands for a cancelled panel, and the method then returns 0.
    panels->answer(std::nullopt);
    EXPECT_EQ(dialog->dirBtnClick(), 0);
}

TEST_F(RecipientDialogTest, ColumnClicksSortAndKeepTheSelection) {
    add("Cy", "3");
    add("Ann", "1");
    add("Bo", "2");
    // Cy starts at row 0 and is at row 2 after the ascending sort. The selection has to move with
    // the recipient, or a later Delete or Edit would hit someone else.
    selectRows({0}); // Cy
    dialog->sortWithDescriptor("Name", true);
    EXPECT_EQ(dialog->getSenderName(), ";Ann;Bo;Cy");
    auto rows = widget<QTableView>("recipentTableView")->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].row(), 2);
    dialog->sortWithDescriptor("Phone Number", false);
    EXPECT_EQ(dialog->getPhoneNumber(), ";3;2;1");
}

TEST_F(RecipientDialogTest, HeaderClicksSortAscendingThenDescendingWithoutSelectingTheColumn) {
    add("Bo", "2");
    add("Cy", "3");
    add("Ann", "1");
    dialog->window()->show();
    // The click positions are taken from the header's geometry, which is settled once the window
    // is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
    auto* table = widget<QTableView>("recipentTableView");
    QHeaderView* header = table->horizontalHeader();
    // Five pixels into the first section and halfway down, in the coordinates of the header's
    // viewport, which receives the clicks.
    const QPoint name(header->sectionViewportPosition(0) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(dialog->getSenderName(), ";Ann;Bo;Cy");
    // The second click on the same column turns the order round.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(dialog->getSenderName(), ";Cy;Bo;Ann");
    // A click on a header would normally select cells in a table view. Here it may only sort,
    // since selected rows are what Delete and Add to book act on.
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
}

TEST_F(RecipientDialogTest, HelpOpensTheExtensionsBook) {
    std::vector<std::string> opened;
    // Catches the address instead of opening a viewer, and reports success to the caller.
    pde::setHelpOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    widget<QPushButton>("helpButton")->click();
    // The opener writes into a local vector, so it is removed before the test ends.
    pde::setHelpOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("Faxpane.plugin/Contents/Resources/FaxpanePlugInHelp/index.html"), std::string::npos);
}

TEST_F(RecipientDialogTest, DuplicatesInTheBookAskRowByRow) {
    struct Case {
        const char* name;
        std::vector<int> answers; // button positions, one per question
        std::vector<std::string> expectedNames;
    } cases[] = {
        {"cancel skips the row", {0}, {"Ann", "Bo"}},
        {"yes adds it again", {1}, {"Ann", "Ann", "Bo"}},
        {"cancel to all ends the run", {2}, {"Ann"}},
    };
    for (const Case& c : cases) {
        // The book is written afresh for each case because the case before it may have added
        // persons.
        books.write("Default.dma", bookBytes({personRecord(1, "Ann", "1")}));
        reopen();
        add("Ann", "1");
        add("Bo", "2");
        for (int a : c.answers)
            alerts->answer(a);
        selectRows({0, 1});
        selectBook("Default.dma");
        dialog->addToAddrBookBtnClick();
        ASSERT_GE(alerts->shown().size(), 1u) << c.name;
        EXPECT_EQ(alerts->shown()[0].alert.buttons.size(), 3u) << c.name << ": several rows offer Cancel All";
        PCFaxBookContents contents;
        ASSERT_EQ(readPCFaxBook(books / "Default.dma", &contents), PCFaxBookRead::Read) << c.name;
        std::vector<std::string> names;
        for (const auto& frame : contents.frames)
            names.push_back(frame.entry ? frame.entry->name().value_or("") : "<raw>");
        EXPECT_EQ(names, c.expectedNames) << c.name;
        // The alerts outlive reopen(), so they are cleared for the checks of the next case.
        alerts->clear();
    }
}

namespace {
// A lookup window that answers a fixed list and records what it was given.
class FakeLookup : public RecipientLookup {
public:
    bool bIsVaild(ab::EntryList& entries, ab::AddressBookManager&, const QString& password, pde::PMPrinter*,
                  const RecipientList& senderInfo) override {
        // Keeps counts and a copy, not references, because the window is gone by the time the test
        // looks at them.
        seenEntries = entries.size();
        seenPassword = password;
        seenList = senderInfo.size();
        return take;
    }
    RecipientList getRecipentInfoArray() const override {
        RecipientRecord r;
        r.set("Name", "From Book");
        r.set("Phone Number", "42");
        return {r};
    }
    void close() override { closed = true; }
    // Static because the dialog gets the window from the factory and the test has no pointer to
    // it. The values also outlast the window.
    static inline size_t seenEntries = 0, seenList = 0;
    // Starts as a text the dialog would not pass, so that an empty password can be told from no
    // call at all.
    static inline QString seenPassword = "unset";
    static inline bool take = true, closed = false;
};
} // namespace

TEST_F(RecipientDialogTest, LookupWindowGetsTheLoadedBookAndHandsBackTheList) {
    books.write("Default.dma", bookBytes({personRecord(1, "Ann", "1"), personRecord(2, "Bo", "2")}));
    // Installed before reopen(), so that the dialog under test is built with a lookup window
    // available.
    setRecipientLookupFactory([](const Bundle&) { return std::make_unique<FakeLookup>(); });
    reopen();
    EXPECT_TRUE(widget<QPushButton>("lookupAddrBookButton")->isEnabled());
    add("Typed", "7");
    selectBook("Default.dma");
    // False comes first: the list must still hold "Typed" after a cancelled window, and the
    // accepted one then replaces it. In the other order "Typed" would be gone before it could be
    // checked.
    for (bool take : {false, true}) {
        FakeLookup::take = take;
        FakeLookup::closed = false;
        dialog->lookupAddrBookBtnClick();
        EXPECT_EQ(FakeLookup::seenEntries, 2u);
        EXPECT_EQ(FakeLookup::seenList, 1u);
        EXPECT_EQ(FakeLookup::seenPassword, "");
        // The window is closed whether its list was taken or not.
        EXPECT_TRUE(FakeLookup::closed);
        EXPECT_EQ(dialog->getSenderName(), take ? ";From Book" : ";Typed");
    }
    // Puts the factory back to empty so that later tests do not get the fake window.
    setRecipientLookupFactory({});
}

TEST(PasswordWindow, OkAnswersTheDigitsAndCancelAnswersNo) {
    auto bundle = *Bundle::withPath(faxtest::stagedFaxpaneBundle());
    struct Case {
        const char* typed;
        bool ok;
        // Typing "12a345" leaves "1234": the letter is dropped and the field ends at four digits.
        // An empty password is a valid answer. After Escape the typed text can still be read, so a
        // caller must go by the result of bIsVaild.
        QString password;
    } cases[] = {{"", true, ""}, {"12a345", true, "1234"}, {"99", false, "99"}};
    for (const Case& c : cases) {
        PasswordWnd window(bundle);
        ASSERT_NE(window.window(), nullptr);
        ui::WindowController::setModalObserver([&](ui::WindowController&) {
            auto* field = window.window()->findChild<QLineEdit*>("passwordSecureTextField");
            // Sent key by key, so each character passes the field's input check as it would for a
            // user.
            QTest::keyClicks(field, c.typed);
            if (c.ok)
                QTest::keyClick(field, Qt::Key_Return);
            else
                QTest::keyClick(window.window(), Qt::Key_Escape);
        });
        EXPECT_EQ(window.bIsVaild(), c.ok) << c.typed;
        EXPECT_EQ(window.getPassword(), c.password) << c.typed;
    }
    // The last observer refers to a window and a case that no longer exist.
    ui::WindowController::setModalObserver({});
}
