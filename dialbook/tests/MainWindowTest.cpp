// The main window over a simulated book: search, sorting, command validation, status line,
// title, the column store and a picture of the window.
#include "DialbookFixture.h"
#include "Cells.h"
#include "Formatters.h"
#include "SmallWindows.h"
#include "addressbook/Log.h"
#include "addressbook/PersonalEntry.h"
#include "ui/Menus.h"

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QMainWindow>
#include <QMenuBar>
#include <QTreeView>

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QTableView>
#include <QTextEdit>
#include <fstream>
#include <set>

namespace velmora::dialbook::test {
namespace {

// Each test starts with a window whose device book has been read completely from its own
// simulator. The expected numbers follow from smallBook().
class MainWindowTest : public DialbookTest {
protected:
    void SetUp() override {
        // The base part comes first because openWindow() needs the context it creates.
        DialbookTest::SetUp();
        m_sim = std::make_unique<SimulatedDevice>(m_address, smallBook());
        m_window = openWindow(m_sim->uri);
        ASSERT_TRUE(m_window->isDeviceBookComplete());
        // Messages from opening the window are dropped, so a test sees only those it causes
        // itself.
        m_alerts->clear();
    }
    void search(const std::string& text) {
        // setText() emits textChanged but not textEdited, so a search connected to the latter
        // alone would not notice this.
        m_window->searchTextField()->setText(QString::fromStdString(text));
    }
    // The window title contains this address, and StatusLineAndTitleTexts compares it literally.
    // The parameterized tests below use other addresses for their simulators.
    std::string m_address = "127.0.7.40";
    std::unique_ptr<SimulatedDevice> m_sim;
    std::unique_ptr<MainWindowController> m_window;
};

TEST_F(MainWindowTest, SearchNarrowsTheShownRowsAndRefillsOnlyWhenWidened) {
    selectNode(*m_window, 7);
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 8); // 5 people, 2 fax groups, 1 e-mail group
    search("Person");
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 5);
    // An entry the rows do not hold yet: a narrowing search must not ask the manager again.
    auto extra = std::make_shared<ab::PersonalEntry>();
    // "Person 50" also contains "Person 5". If the narrowing search asked the manager again, two
    // rows would appear, so the single row below shows that only the rows already held were
    // filtered.
    extra->setIdentifier(50);
    extra->setName(std::string("Person 50"));
    ASSERT_TRUE(m_window->addressBookManager().addAddressEntry(extra));
    search("Person 5");
    EXPECT_EQ(column(*m_window, "Name"), std::vector<std::string>{"Person 5"});
    // "Person" is shorter than the previous text and can match rows that were filtered out, so the
    // manager has to be asked again: 5 people and the added one make 6.
    search("Person");
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 6) << "a widened text refills from the manager";
    // The added entry has a name but no e-mail address, so it drops out and the 5 generated people
    // remain.
    search("person");
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 5) << "case-sensitive: only the e-mail addresses match";
    // Without a search text the node shows 6 people and 3 groups, which the status line counts
    // separately.
    search("");
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 9);
    EXPECT_EQ(m_window->statusTextField()->text(), "Entry Data: 6, Group Data: 3");
}

TEST_F(MainWindowTest, SearchLooksOnlyAtShownColumnsAndLogsNoValues) {
    std::filesystem::path log = std::filesystem::path(getenv("HOME")) / "search.log";
    // The log goes to a file of its own while the searches run, so that its text can be examined
    // afterwards.
    ab::Log::setLogPathForTesting(log);
    selectNode(*m_window, 8);
    ASSERT_EQ(m_window->tableView()->numberOfRows(), 3);
    search("user2"); // the login name is not a shown column
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 0);
    // The same kind of search does find a row when the text stands in a shown column, so the empty
    // result before it comes from the column and not from the search.
    search("Server 2");
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 1);
    // Logging is turned away from the file before it is read back.
    ab::Log::setLogPathForTesting({});
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This text was searched for and matched a row, yet neither the search nor its result may put
    // it in the log.
    EXPECT_EQ(text.find("Server 2"), std::string::npos);
}

TEST_F(MainWindowTest, HeaderClicksSortAscendingThenDescendingAndPortsByValue) {
    // The column choice is stored first and then applied to the window that is already open.
    CustomizeViewController::updateSelectedItemsForDisplay({"ID", "Name", "Port Number"});
    m_window->customizeTableView();
    selectNode(*m_window, 8);
    auto* header = m_window->tableView()->view()->horizontalHeader();
    auto click = [&](const std::string& id) {
        auto ids = m_window->tableView()->columnIdentifiers();
        // The position in columnIdentifiers() is taken as the visual index. The header's viewport
        // position is asked for by logical index, so the click converts it first and still hits
        // the right section when the two differ.
        int visual = static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(header->logicalIndex(visual)) + 5, 5));
    };
    // The header needs its real layout before a click position can be computed, so the window is
    // shown and exposed first.
    m_window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window->window()));
    click("Port Number");
    // Sorted as text, "139" would come before "21". The order 21, 21, 139 shows that ports are
    // compared as numbers.
    EXPECT_EQ(column(*m_window, "Port Number"), (std::vector<std::string>{"21", "21", "139"}));
    EXPECT_EQ(m_window->tableView()->indicator("Port Number"), ui::SortIndicator::Ascending);
    click("Port Number");
    EXPECT_EQ(column(*m_window, "Port Number"), (std::vector<std::string>{"139", "21", "21"}));
    // A click on another column starts ascending again, and the indicator and the highlight move
    // away from the former one.
    click("Name");
    EXPECT_EQ(column(*m_window, "Name"), (std::vector<std::string>{"Server 1", "Server 2", "Server 3"}));
    EXPECT_EQ(m_window->tableView()->indicator("Port Number"), ui::SortIndicator::None);
    EXPECT_EQ(m_window->tableView()->highlightedColumn(), "Name");
}

TEST_F(MainWindowTest, PasswordIsNeverAmongTheColumns) {
    // Both ways in are tried: the list of selected columns and the dictionary of available ones.
    // Each update has to drop "Password" while the remaining names keep their order.
    CustomizeViewController::updateSelectedItemsForDisplay({"Name", "Password", "Login Name"});
    PlistDictionary available = CustomizeViewController::availableItemsForSelect();
    available.set("Password", PlistDictionary{{"Width", PlistValue(80)}, {"tag", PlistValue(15)}});
    CustomizeViewController::updateAvailableItemsForSelect(available);
    EXPECT_EQ(CustomizeViewController::selectedItemsForDisplay(), (std::vector<std::string>{"Name", "Login Name"}));
    EXPECT_FALSE(CustomizeViewController::availableItemsForSelect().contains("Password"));
    // The stored choice is also applied to the table, to check that the column is missing there
    // and not just in the settings.
    m_window->customizeTableView();
    selectNode(*m_window, 8);
    EXPECT_FALSE(m_window->tableView()->hasColumn("Password"));
    search("pw1");
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 0) << "a password text finds nothing";
}

// One row describes one online state. Each pair is a selector and a tag; the tag tells apart items
// that share a selector, as the newRecordByTag: items do.
struct MenuCase {
    const char* name;
    bool offline;
    std::vector<std::pair<std::string, int>> enabled, disabled;
};

// The parameter comes from WithParamInterface because DialbookTest already derives from
// testing::Test. TestWithParam would bring in a second Test base.
class MenuValidation : public DialbookTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuValidation, FollowsTheOnlineState) {
    const MenuCase& c = GetParam();
    // Declared before the window, so that the window is destroyed first, while its device is still
    // being served.
    std::unique_ptr<SimulatedDevice> sim;
    if (!c.offline)
        sim = std::make_unique<SimulatedDevice>("127.0.7.41", smallBook());
    auto window = openWindow(c.offline ? "" : sim->uri);
    // A tree node is selected but no table row, which is why Edit, Delete and Copy are expected to
    // be disabled even online.
    selectNode(*window, 7);
    for (const auto& [selector, tag] : c.enabled) {
        // The answer is optional. An item counts as enabled when the answer is true or absent;
        // only an explicit false refuses it.
        EXPECT_NE(window->validateUserInterfaceItem(selector, tag), std::optional<bool>(false)) << selector << " " << tag;
        if (QAction* action = window->actionForSelector(selector, tag)) {
            EXPECT_TRUE(action->isEnabled()) << selector << " " << tag;
        }
    }
    for (const auto& [selector, tag] : c.disabled) {
        // Here an absent answer is not enough: the window itself has to say false. Where a menu
        // action exists, its state has to agree with the answer.
        EXPECT_EQ(window->validateUserInterfaceItem(selector, tag), std::optional<bool>(false)) << selector << " " << tag;
        if (QAction* action = window->actionForSelector(selector, tag)) {
            EXPECT_FALSE(action->isEnabled()) << selector << " " << tag;
        }
    }
    EXPECT_TRUE(window->validateToolbarItem("SavePrinterAddressBookToolbarItemIdentifier"))
        << "the toolbar's Save stays enabled, also offline";
}

// Offline, the New items with tags 5 and 6 stay enabled while tags 0 to 4 are refused together
// with reload, save, backup and restore. The names become part of the test names, so they have to
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, MenuValidation,
    ::testing::Values(
        MenuCase{"Online",
                 false,
                 {{"reloadAddressBookFromDevice:", 0}, {"saveAddressBookToDevice:", 0}, {"newRecordByTag:", 0},
                  {"newRecordByTag:", 3}, {"newRecordByTag:", 5}, {"emailMessageSetting:", 0}, {"selectAllRecords:", 0},
                  {"saveAll:", 0}, {"export:", 0}},
                 {{"editRecord:", 0}, {"deleteRecords:", 0}, {"copy:", 0}}},
        MenuCase{"Offline",
                 true,
                 {{"newRecordByTag:", 5}, {"newRecordByTag:", 6}, {"saveAll:", 0}, {"export:", 0}},
                 {{"reloadAddressBookFromDevice:", 0}, {"saveAddressBookToDevice:", 0}, {"newRecordByTag:", 0},
                  {"newRecordByTag:", 1}, {"newRecordByTag:", 2}, {"newRecordByTag:", 3}, {"newRecordByTag:", 4},
                  {"emailMessageSetting:", 0}, {"backup:", 0}, {"restore:", 0}, {"selectAllRecords:", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, SelectionDrivesEditDeleteAndTheDetailsPane) {
    selectNode(*m_window, 7);
    // One selected row allows editing and fills the details pane. With two rows, editing is
    // refused and the pane is emptied, but deleting stays possible.
    m_window->tableView()->selectRows({0});
    EXPECT_EQ(m_window->validateUserInterfaceItem("editRecord:", 0), true);
    EXPECT_FALSE(m_window->infoView()->toPlainText().isEmpty());
    m_window->tableView()->selectRows({0, 1});
    EXPECT_EQ(m_window->validateUserInterfaceItem("editRecord:", 0), false);
    EXPECT_EQ(m_window->validateUserInterfaceItem("deleteRecords:", 0), true);
    EXPECT_TRUE(m_window->infoView()->toPlainText().isEmpty());

    // Delete two rows after OK: both go, from the bottom up, and one undo step brings them back.
    auto names = column(*m_window, "Name");
    // The answer is queued beforehand because deleteRecords() asks its question during the call.
    m_alerts->answer(0);
    m_window->deleteRecords();
    // Closing the group by hand ends the undo step here, so one undo() covers both deletions.
    m_window->undoManager().closeImplicitGroup();
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 6);
    EXPECT_TRUE(m_window->window()->isWindowModified());
    m_window->undoManager().undo();
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 8) << "undoing rebuilds the rows from the manager";
    // Compared as multisets, since the rebuilt rows may stand in another order while equal names
    // still have to occur equally often.
    std::multiset<std::string> after;
    for (auto& n : column(*m_window, "Name"))
        after.insert(n);
    EXPECT_EQ(after, std::multiset<std::string>(names.begin(), names.end()));
}

TEST_F(MainWindowTest, StatusLineAndTitleTexts) {
    EXPECT_EQ(m_window->titleText(), "Dialbook - K305fw (127.0.7.40)");
    // The group count is left out for a node that holds servers only, while the PC book shows its
    // counts even at 0 and adds the DMA file name.
    selectNode(*m_window, 8);
    EXPECT_EQ(m_window->statusTextField()->text(), "Entry Data: 3");
    selectNode(*m_window, 240);
    EXPECT_EQ(m_window->statusTextField()->text(), "Entry Data: 0, Group Data: 0, DMA File Name: New");
    // Mask 15 joins 7 and 8: the 8 entries are 5 people and 3 servers, the 3 groups are 2 for fax
    // and 1 for e-mail.
    selectNode(*m_window, 15);
    EXPECT_EQ(m_window->statusTextField()->text(), "Entry Data: 8, Group Data: 3");
    EXPECT_FALSE(m_window->window()->isWindowModified());
    // Tag 4 of the New menu does nothing, and without dialogs no other tag opens anything.
    m_window->newRecordByTag(4);
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(MainWindowTest, WindowRendersTheSimulatedBook) {
    QWidget* w = m_window->window();
    w->resize(960, 600);
    m_window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QImage picture = w->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // grab() delivers device pixels. A window of 960 by 600 gives a picture of 1920 by 1200 at a
    // pixel ratio of 2.
    EXPECT_EQ(picture.size(), w->size() * w->devicePixelRatio());
    std::set<QRgb> colours;
    // Every seventh pixel in both directions is enough: 960 by 600 pixels give 138 by 86 samples.
    // A blank window would yield only a few colours.
    for (int y = 0; y < picture.height(); y += 7)
        for (int x = 0; x < picture.width(); x += 7)
            colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 20u) << "the window drew more than a blank area";
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 11); // the whole book
    EXPECT_NE(m_window->toolbar()->actionFor("SearchToolbarItemIdentifier"), nullptr);
    // The picture is kept only when the variable is set, and its value is the path to write to.
    if (const char* keep = getenv("DIALBOOK_SCREENSHOT"))
        picture.save(keep);
}

// Stands for the entry dialogs: records what was opened and answers like an OK.
struct FakeDialogs : EntryDialogs {
    // Holds the catalogs passed to newEntry(), in order, so a test can tell which kind of entry a
    // command asked for.
    std::vector<std::uint32_t> opened;
    std::vector<ab::EntryPtr> edited;
    // Builds the entry with an identifier obtained from the manager but does not add it. That is
    // left to the window, as the additional table row in the test below shows.
    EntryDialogResult newEntry(std::uint32_t catalog, ab::AddressBookManager& manager, UndoManager&) override {
        opened.push_back(catalog);
        auto entry = ab::BaseEntry::createEntry(catalog);
        entry->setIdentifier(manager.identifierOfAvailble(catalog));
        entry->setName(std::string("Newcomer"));
        return {true, entry, false, nullptr};
    }
    EntryDialogResult editEntry(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager& undo) override {
        edited.push_back(entry);
        // The change goes through the manager with the undo manager passed along, so undo can take
        // it back. The result carries no entry because nothing is to be added.
        manager.setEntryAsValue(entry, std::string("Edited"), "Name", &undo, true);
        return {true, nullptr, false, nullptr};
    }
};

TEST_F(MainWindowTest, NewAndEditGoThroughTheDialogsAndMarkTheRows) {
    auto dialogs = std::make_shared<FakeDialogs>();
    m_window->setEntryDialogs(dialogs);
    selectNode(*m_window, 7);
    m_window->newRecordByTag(0);
    // Ends the undo step of the addition, so that the edit further down does not join it.
    m_window->undoManager().closeImplicitGroup();
    EXPECT_EQ(dialogs->opened, std::vector<std::uint32_t>{1});
    ASSERT_EQ(m_window->tableView()->numberOfRows(), 9);
    auto names = column(*m_window, "Name");
    int row = static_cast<int>(std::find(names.begin(), names.end(), "Newcomer") - names.begin());
    // When the name is missing, find() returns the end and row becomes 9, one past the last row.
    // The test then stops before using it.
    ASSERT_LT(row, 9);
    EXPECT_TRUE(m_window->isModifiedRow(*m_window->tableView(), row)) << "a new entry is drawn as modified";
    EXPECT_TRUE(m_window->window()->isWindowModified());

    // Return on the selected row opens the edit dialog for its entry.
    m_window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window->window()));
    m_window->tableView()->selectRows({row});
    m_window->tableView()->view()->setFocus();
    QTest::keyClick(m_window->tableView()->view(), Qt::Key_Return);
    ASSERT_EQ(dialogs->edited.size(), 1u);
    // The recorded pointer is the entry that was edited, so its name already shows the change.
    EXPECT_EQ(dialogs->edited[0]->name(), std::optional<std::string>("Edited"));

    // The first undo takes back the edit and the second the addition, which leads from 9 rows back
    // to 8.
    m_window->undoManager().undo();
    m_window->undoManager().undo();
    EXPECT_EQ(m_window->tableView()->numberOfRows(), 8) << "undoing the addition rebuilds the rows";
}

// The catalogs in opened are those the dialogs have to be asked for, in order; an empty list means
// that the double click opens no dialog.
struct TreeClickCase {
    const char* name;
    bool offline;
    int mask;
    std::vector<std::uint32_t> opened;
};

class TreeDoubleClick : public DialbookTest, public ::testing::WithParamInterface<TreeClickCase> {};

TEST_P(TreeDoubleClick, RunsTheNodesFirstCommand) {
    const TreeClickCase& c = GetParam();
    std::unique_ptr<SimulatedDevice> sim;
    if (!c.offline)
        sim = std::make_unique<SimulatedDevice>("127.0.7.42", smallBook());
    auto window = openWindow(c.offline ? "" : sim->uri);
    auto dialogs = std::make_shared<FakeDialogs>();
    window->setEntryDialogs(dialogs);
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    selectNode(*window, c.mask);
    auto* tree = window->outlineView()->view();
    // selectNode() has made the row current, so its rectangle can be taken from the tree. This
    // only works once the window is laid out, hence the wait above.
    QPoint at = tree->visualRect(tree->currentIndex()).center();
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(dialogs->opened, c.opened);
}

// Mask 7 leads to catalog 1, mask 8 to catalog 8 and mask 240 to catalog 32. The nodes 15 and 255,
// which combine several books or kinds, open nothing. Offline, the servers open nothing either,
// while the PC book still does.
INSTANTIATE_TEST_SUITE_P(Rows, TreeDoubleClick,
                         ::testing::Values(TreeClickCase{"ServersOnline", false, 8, {8}},
                                           TreeClickCase{"FaxEmailOnline", false, 7, {1}},
                                           TreeClickCase{"DeviceBookDoesNothing", false, 15, {}},
                                           TreeClickCase{"AllBooksDoesNothing", false, 255, {}},
                                           TreeClickCase{"ServersOffline", true, 8, {}},
                                           TreeClickCase{"PCBookOffline", true, 240, {32}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Describes one edit: the text before it with the selection, the complete text and caret it would
// lead to, and whether the formatter should let it through.
struct EditCase {
    const char* name;
    std::shared_ptr<ui::TextFormatter> formatter;
    QString oldText;
    int selectionStart, selectionLength;
    QString proposed;
    int caret;
    bool accepted;
};

// Formatters are judged without a window or a bundle, so the plain test base is enough.
class FormatterEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(FormatterEdits, JudgeEachEdit) {
    const EditCase& c = GetParam();
    ui::TextEdit edit{c.oldText, c.selectionStart, c.selectionLength, c.proposed, c.caret};
    EXPECT_EQ(c.formatter->isPartialStringValid(edit), c.accepted);
}

// The limit counts UTF-8 bytes, and 0 means no limit.
auto limited(int n) { return std::make_shared<Formatter>(n); }
auto ranged() {
    auto f = std::make_shared<NumberFormatter>();
    f->setValueRange(1, 99);
    return f;
}

// In LimitCountsUtf8Bytes the text has four characters but 2 + 2 * 2 = 6 bytes, which exceeds 4.
// With the range 1 to 99, 999 is still accepted while typing and 1000 is not; without a range 1000
// passes too. U+0663 is a digit in Unicode but not in ASCII, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatterEdits,
    ::testing::Values(
        EditCase{"NameAt32Bytes", limited(32), QString(31, 'a'), 31, 0, QString(32, 'a'), 32, true},
        EditCase{"NameRefusesThe33rd", limited(32), QString(32, 'a'), 32, 0, QString(33, 'a'), 33, false},
        EditCase{"PastedFortyRefusedWhole", limited(32), "", 0, 0, QString(40, 'b'), 40, false},
        EditCase{"LimitCountsUtf8Bytes", limited(4), "ab", 2, 0, QString::fromUtf8("ab\u00e9\u00e9"), 4, false},
        EditCase{"NoLimit", limited(0), "", 0, 0, QString(500, 'c'), 500, true},
        EditCase{"IdRefusesLetter", ranged(), "1", 1, 0, "1a", 2, false},
        EditCase{"IdTakes999", ranged(), "99", 2, 0, "999", 3, true},
        EditCase{"IdRefuses1000WithRange", ranged(), "100", 3, 0, "1000", 4, false},
        EditCase{"IdTakes1000WithoutRange", std::make_shared<NumberFormatter>(), "100", 3, 0, "1000", 4, true},
        EditCase{"IdRefusesNonAsciiDigit", ranged(), "", 0, 0, QString::fromUtf8("\u0663"), 1, false},
        EditCase{"PortTakesDigit", std::make_shared<PortFormatter>(), "2", 1, 0, "28", 2, true},
        EditCase{"PortRefusesLetter", std::make_shared<PortFormatter>(), "2", 1, 0, "2x", 2, false},
        EditCase{"PortTakesDeletion", std::make_shared<PortFormatter>(), "21", 2, 0, "2", 1, true},
        EditCase{"PortReplacesSelection", std::make_shared<PortFormatter>(), "21", 0, 2, "80", 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberFormatterShow, ThreeDigitsOrNothing) {
    NumberFormatter f;
    // Numbers are padded with zeros to three places; text that is not a number gives an empty
    // string.
    EXPECT_EQ(f.stringForObjectValue("7"), "007");
    EXPECT_EQ(f.stringForObjectValue("abc"), "");
}

TEST_F(DialbookTest, PreferencesOkStoresTheRowsAndCancelStoresNothing) {
    // Makes a script that clicks one radio button and then OK or Cancel. The arguments are
    // captured by value because the script runs later.
    auto pick = [](const char* row, bool ok) {
        return [row, ok](ui::WindowController& c) {
            c.outlet<QRadioButton>(row)->click();
            QTest::mouseClick(c.outlet<QPushButton>(ok ? "okButton" : "cancelButton"), Qt::LeftButton);
        };
    };
    onNextModal("Preferences", pick("speedDialMatrix_1", true));
    // The script has to be queued before this call, which runs the dialog to its end. It returns 1
    // after OK and 0 after Cancel.
    EXPECT_EQ(PreferencesWindowController(*m_context).showPreferences(), 1);
    EXPECT_EQ(m_context->defaults().integerForKey("Speed Dial Preference"), 1);
    EXPECT_EQ(PreferencesWindowController::preferenceForKey("Speed Dial Preference"), 1);
    onNextModal("Preferences", pick("searchSetupMatrix_1", false));
    EXPECT_EQ(PreferencesWindowController(*m_context).showPreferences(), 0);
    // SetUp removed the stored value and Cancel wrote none, so the preference reads as 0 although
    // the other row had been clicked.
    EXPECT_EQ(PreferencesWindowController::preferenceForKey("Search Setup Preference"), 0);
}

TEST_F(DialbookTest, HelpOpensThePageAsOneArgument) {
    ASSERT_TRUE(WebHelpController::help(*m_context));
    // Exactly one path arrives, so it was neither split nor opened twice.
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_TRUE(m_opened[0].ends_with("Resources/WebHelp/welcome.htm"));
    EXPECT_TRUE(std::filesystem::exists(m_opened[0]));
}

TEST_F(DialbookTest, AboutBoxIsFilledFromTheBundle) {
    AboutWindowController about(*m_context);
    // The checks sit in the script because isVisible() is true only while the box is on the
    // screen.
    onNextModal("About", [](ui::WindowController& c) {
        EXPECT_EQ(c.outlet<QLabel>("versionTextField")->text(), "Dialbook Version 1.0.0");
        EXPECT_TRUE(c.outlet<QPushButton>("websiteButton")->isVisible());
        QTest::mouseClick(c.outlet<QPushButton>("okButton"), Qt::LeftButton);
    });
    about.showAbout();
    // Without this count, a box that did not open would pass unnoticed, since the checks in the
    // script would not have run.
    EXPECT_EQ(modalRunsOf("About"), 1);
}

} // namespace
} // namespace velmora::dialbook::test

namespace velmora::dialbook::test {
namespace {

TEST(CellGeometry, TextIsCentredVerticallyAndRoundedUp) {
    // One line of 17 in a row of 34: 8.5 rounds up to 9 below the top.
    EXPECT_EQ(TextFieldCell::titleRectForBounds(QRect(10, 100, 80, 34), 17), QRect(10, 109, 80, 17));
    // Text of 30 in a row of 10 would be centred at -10. Its height is cut to 10 instead and it
    // starts at the top.
    EXPECT_EQ(TextFieldCell::titleRectForBounds(QRect(0, 0, 50, 10), 30), QRect(0, 0, 50, 10)) << "never taller";
}

TEST(CellGeometry, IconThenTextAndTextAloneStartsFiveIn) {
    QRect frame(0, 0, 200, 40);
    EXPECT_EQ(ImageAndTextCell::imageRectForBounds(frame, QSize(32, 32)), QRect(3, -1, 32, 32));
    EXPECT_EQ(ImageAndTextCell::imageDrawRect(frame, QSize(32, 32)), QRect(3, 3, 32, 32));
    // The text starts at 3 + 32 + 2 = 37, after the margin, the icon and the text offset.
    // Vertically it is centred at (40 - 16) / 2 = 12.
    EXPECT_EQ(ImageAndTextCell::titleRectForBounds(frame, QSize(32, 32), QSize(60, 16)), QRect(37, 12, 60, 16));
    QRect textOnly = ImageAndTextCell::titleRectForBounds(frame, QSize(), QSize(60, 16));
    EXPECT_EQ(textOnly.x(), 5) << "3 of the empty slice and 2 of the text offset";
    // The size is cut to what the icon leaves: 200 - 3 - 32 = 165 wide and the full 40 high.
    EXPECT_EQ(ImageAndTextCell::titleRectForBounds(frame, QSize(32, 32), QSize(500, 80)).size(), QSize(165, 40))
        << "no larger than the rest of the frame";
    // Without any text size the result is an empty rectangle.
    EXPECT_TRUE(ImageAndTextCell::titleRectForBounds(frame, QSize(), QSize()).isEmpty());
}

} // namespace
} // namespace velmora::dialbook::test

namespace velmora::dialbook::test {
namespace {

TEST_F(MainWindowTest, SearchWaitsForReturnWhenThePreferenceSaysSo) {
    // The preference is stored before the second window is opened; m_window was opened while it
    // was still absent. The value 1 selects searching on Return.
    PreferencesWindowController::updatePreferenceAsNewVal(1, "Search Setup Preference");
    auto window = openWindow(m_sim->uri);
    selectNode(*window, 8);
    window->searchTextField()->setText("Server 1");
    EXPECT_EQ(window->tableView()->numberOfRows(), 3) << "typing alone does not search";
    QTest::keyClick(window->searchTextField(), Qt::Key_Return);
    EXPECT_EQ(window->tableView()->numberOfRows(), 1);
}

TEST_F(MainWindowTest, ToolbarCustomisationIsSavedUnderItsIdentifierAndComesBack) {
    ui::Toolbar& bar = *m_window->toolbar();
    EXPECT_TRUE(bar.allowsUserCustomization());
    EXPECT_EQ(bar.allowedItemIdentifiers().size(), 13u);
    int runs = 0;
    // The observer works on the palette while it is open. It captures local variables by
    // reference, so it is removed again right after the palette has closed.
    ui::Toolbar::setPaletteObserver([&](QWidget& palette) {
        ++runs;
        auto* current = palette.findChild<QListWidget*>("currentItems");
        auto* available = palette.findChild<QListWidget*>("availableItems");
        ASSERT_TRUE(current && available);
        // Take "Copy" off the bar, then put a space after the first item.
        for (int row = 0; row < current->count(); ++row)
            if (current->item(row)->data(Qt::UserRole).toString() == "CopyToolbarItemIdentifier")
                current->setCurrentRow(row);
        QTest::mouseClick(palette.findChild<QPushButton*>("removeButton"), Qt::LeftButton);
        // The current row decides where Add inserts: with row 0 selected, the space becomes the
        // second item.
        current->setCurrentRow(0);
        for (int row = 0; row < available->count(); ++row)
            if (available->item(row)->data(Qt::UserRole).toString() == ui::kToolbarSpaceItem)
                available->setCurrentRow(row);
        QTest::mouseClick(palette.findChild<QPushButton*>("addButton"), Qt::LeftButton);
        // Escape closes the palette, which lets the trigger() call below return.
        QTest::keyClick(&palette, Qt::Key_Escape);
    });
    m_window->actionForSelector("runToolbarCustomizationPalette:")->trigger();
    ui::Toolbar::setPaletteObserver(nullptr);
    // Shows that the palette really opened, since otherwise none of the steps above would have
    // run.
    EXPECT_EQ(runs, 1);
    auto order = bar.itemIdentifiers();
    EXPECT_EQ(std::count(order.begin(), order.end(), "CopyToolbarItemIdentifier"), 0);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[1], ui::kToolbarSpaceItem);
    EXPECT_EQ(bar.actionFor("CopyToolbarItemIdentifier"), nullptr);
    auto stored = m_context->defaults().arrayForKey("DialbookToolbarIdentifier");
    ASSERT_TRUE(stored) << "saved without being asked to";
    // Each item on the bar has its own element in the stored array, the space included.
    EXPECT_EQ(stored->size(), order.size());

    // A second window reads the stored bar and has to show the same items in the same order.
    auto next = openWindow(m_sim->uri);
    EXPECT_EQ(next->toolbar()->itemIdentifiers(), order);
    EXPECT_NE(next->toolbar()->actionFor("SearchToolbarItemIdentifier"), nullptr) << "the search field survives rebuilds";
    next->toolbar()->setItemIdentifiers(next->toolbar()->defaultItemIdentifiers());
    EXPECT_EQ(next->toolbar()->itemIdentifiers().size(), 14u);
    // Leaves no stored toolbar behind in the settings.
    m_context->defaults().removeObject("DialbookToolbarIdentifier");
}

TEST_F(MainWindowTest, TreeRowsAre24HigherThanTextRows) {
    auto* tree = m_window->outlineView()->view();
    // The expected height comes from the tree's own font metrics, so the test does not depend on
    // the installed font.
    int expected = ImageAndTextCell::plainRowHeight(tree->fontMetrics()) + 24;
    EXPECT_EQ(tree->visualRect(tree->model()->index(0, 0)).height(), expected);
}

TEST_F(MainWindowTest, CloseStoresSortColumnFrameAndWidthsForTheNextWindow) {
    selectNode(*m_window, 8);
    // The first click sorts ascending and the second turns the order round, as a click on the
    // header does.
    m_window->clickColumn("Name");
    m_window->clickColumn("Name"); // descending
    m_window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window->window()));
    m_window->window()->setGeometry(40, 50, 900, 620);
    m_window->tableView()->view()->horizontalHeader()->resizeSection(2, 222); // "Name", after "Type" and "ID"
    // Makes sure that the new width has taken effect, so that closing stores 222 and not the
    // earlier width.
    ASSERT_EQ(m_window->tableView()->columnWidth("Name"), 222);
    // The settings checked below are written when the window closes, so this has to come before
    // reading them.
    ASSERT_TRUE(m_window->window()->close()) << "nothing unsaved: the window closes without a question";
    EXPECT_EQ(m_context->defaults().stringForKey("Sort Item"), "Name");
    EXPECT_EQ(m_context->defaults().stringForKey("Sort Type"), "NSDescendingSortIndicator");
    auto available = CustomizeViewController::availableItemsForSelect();
    ASSERT_TRUE(available.contains("Name"));
    // Widths are kept in the dictionary of available columns, under the column's own name.
    EXPECT_EQ(available.find("Name")->find("Width")->integer(), 222);

    auto next = openWindow(m_sim->uri);
    EXPECT_EQ(next->tableView()->highlightedColumn(), "Name");
    EXPECT_EQ(next->tableView()->indicator("Name"), ui::SortIndicator::Descending);
    EXPECT_EQ(next->tableView()->columnWidth("Name"), 222);
    // Only the size is compared, because the window system may place the window elsewhere.
    EXPECT_EQ(next->window()->geometry().size(), QSize(900, 620));
}

TEST_F(MainWindowTest, EmailSettingsDialogEditsThroughTheManager) {
    auto& manager = m_window->addressBookManager();
    // Makes a script that replaces the subject and presses Done. A refused text leaves the dialog
    // open, so the script then presses Cancel to end the modal run.
    auto type = [](const char* subject, bool refused) {
        return [subject, refused](ui::WindowController& c) {
            auto* field = c.outlet<QLineEdit>("subjectTextField");
            field->selectAll();
            field->insert(QString::fromUtf8(subject)); // as typed, through the formatter
            QTest::mouseClick(c.outlet<QPushButton>("doneButton"), Qt::LeftButton);
            if (refused)
                QTest::mouseClick(c.outlet<QPushButton>("cancelButton"), Qt::LeftButton);
        };
    };
    EXPECT_EQ(manager.getEmailSubject(), std::optional<std::string>("Scanned document"));
    // A character above U+007E is refused with the field's name.
    onNextModal("Email", type("Caf\u00e9", true));
    m_window->emailMessageSetting();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Invalid characters in Subject Line."});
    // The refused text has not reached the manager, and Cancel has kept the earlier subject.
    EXPECT_EQ(manager.getEmailSubject(), std::optional<std::string>("Scanned document"));
    onNextModal("Email", type("Weekly report", false));
    m_window->emailMessageSetting();
    EXPECT_EQ(manager.getEmailSubject(), std::optional<std::string>("Weekly report"));
    EXPECT_TRUE(manager.email()->isDirty());
    EXPECT_TRUE(m_window->window()->isWindowModified());
    // Ends the undo step, so that the undo() below takes back the whole change made in the dialog.
    m_window->undoManager().closeImplicitGroup();
    m_window->undoManager().undo();
    EXPECT_EQ(manager.getEmailSubject(), std::optional<std::string>("Scanned document"));
}

} // namespace
} // namespace velmora::dialbook::test

namespace velmora::dialbook::test {
namespace {

TEST_F(MainWindowTest, SortMenuSitsInTheViewMenuAndChecksTheSortColumn) {
    // Menus are found by position: the fourth menu of the bar and the fourth item in it. Adding an
    // item before either of them shifts the index.
    QMenu* view = m_window->mainWindow()->menuBar()->actions()[3]->menu();
    ASSERT_NE(view, nullptr);
    QMenu* sort = view->actions()[3]->menu();
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort->title(), "Sort By");
    EXPECT_EQ(sort->actions().size(), 15) << "one item per available column";
    m_window->clickColumn("Name");
    // The menu is not opened here, so its items are validated by hand with the window's own rules
    // before their state is read.
    ui::validateMenu(sort, [&](const std::string& selector, QAction* action) {
        return m_window->validateUserInterfaceItem(selector, ui::tagOf(action));
    });
    QAction* byName = ui::findItemWithTag(sort, 3);
    QAction* byPath = ui::findItemWithTag(sort, 9);
    ASSERT_TRUE(byName && byPath);
    EXPECT_TRUE(byName->isEnabled());
    EXPECT_TRUE(byName->isChecked());
    EXPECT_FALSE(byPath->isEnabled()) << "the table does not show that column";
    // The table is already sorted by this column, so choosing it again reverses the order, like a
    // second click on its header.
    byName->trigger();
    EXPECT_EQ(m_window->tableView()->indicator("Name"), ui::SortIndicator::Descending);
}

TEST_F(MainWindowTest, PCFaxRowsShowNoIDAndEveryRowItsTypeIcon) {
    auto pc = ab::BaseEntry::createEntry(ab::CatalogLocalPersonal);
    // The identifier is set on purpose: the ID column has to stay empty below although the entry
    // has one.
    pc->setIdentifier(1);
    pc->setName(std::string("Local friend"));
    pc->setObject(ab::Text("0301111"), "Phone Number"); // PC-fax rows need a number
    ASSERT_TRUE(m_window->addressBookManager().addAddressEntry(pc));
    selectNode(*m_window, 240);
    ASSERT_EQ(m_window->tableView()->numberOfRows(), 1);
    EXPECT_EQ(column(*m_window, "ID"), std::vector<std::string>{""});
    EXPECT_EQ(column(*m_window, "Name"), std::vector<std::string>{"Local friend"});
    // Mask 255 shows the device book and the PC book together, so the loop meets people, both
    // kinds of groups, servers and the added PC entry.
    selectNode(*m_window, 255);
    for (int row = 0; row < m_window->tableView()->numberOfRows(); ++row)
        EXPECT_FALSE(m_window->imageValue(*m_window->tableView(), "Type", row).isNull()) << row;
}

} // namespace
} // namespace velmora::dialbook::test

#include "Alerts.h"

namespace velmora::dialbook::test {
namespace {

// show calls one alert function; the other fields hold the texts and the number of buttons it has
// to produce.
struct AlertCase {
    const char* name;
    std::function<void()> show;
    std::string message, informative;
    size_t buttons;
};

// The fixture is needed for its scripted presenter, which records the alerts instead of showing
// them.
class AlertFunctions : public DialbookTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertFunctions, ShowTheirTextsWithTheLabelFilledIn) {
    GetParam().show();
    auto shown = m_alerts->shown();
    // Stops here unless exactly one alert was shown, since the checks below read the first
    // element.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].alert.message, GetParam().message);
    EXPECT_EQ(shown[0].alert.informative, GetParam().informative);
    EXPECT_EQ(shown[0].alert.buttons.size(), GetParam().buttons);
}

// The label "%@ %s %n" has to appear unchanged, so it is inserted as text and not read as a
// format. For mail the label stands in the informative text and not in the message. The fax group
// question has two buttons and returns 1 without a scripted answer.
INSTANTIATE_TEST_SUITE_P(
    Rows, AlertFunctions,
    ::testing::Values(
        AlertCase{"Alphanumeric", [] { ShowCanOnlyUseAlphanumberAndSymbolsError("Name"); }, "Invalid characters in Name.",
                  "You can only use alphanumeric characters (a-z, A-Z, 0-9) and symbols.", 1},
        AlertCase{"LabelWithFormatCharacters", [] { ShowNetCheckError("%@ %s %n"); }, "Invalid characters in %@ %s %n.",
                  "You can only use alphanumeric characters and symbols (- . :).", 1},
        AlertCase{"Fax", [] { ShowFaxCheckError("Fax Number"); }, "Invalid characters in Fax Number.",
                  "You can only use numeric characters (0-9) and symbols (* # : -).", 1},
        AlertCase{"Mail", [] { ShowMailCheckError("E-Mail"); }, "Incorrect settings.",
                  "Please check the settings for following items.\nPersonal Address : E-Mail", 1},
        AlertCase{"RemoveFromFaxGroup", [] { EXPECT_EQ(ShowTipInformationForRemoveFromGroup(true), 1); },
                  "The personal address is removed from Fax group because there is no phone number.", "", 2},
        AlertCase{"Disconnected", [] { showDeviceDisconnectErrMsg(); }, "Unable to connect to the device.",
                  "The USB or Network may be disconnected, or the power may be off.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The bundle's images are drawings from the icon theme: shapes on a transparent ground (not
// filled squares), at the size the window uses, and the disabled forms grey.
TEST_F(DialbookTest, BundleImagesAreThemeIconsWithGreyDisabledForms) {
    // These names are listed by hand with the size 16. The walk below adds the images named in the
    // address book plist, which have to be 32.
    std::vector<std::pair<std::string, int>> images = {
        {"usercard16x16.ico", 16}, {"Faxgroup.ico", 16}, {"Mailgroup.ico", 16}, {"server16x16.ico", 16},
        {"Myfax16x16.ico", 16},    {"Myfaxgroup.ico", 16}, {"TypeHeader.tiff", 16}};
    std::vector<std::string> disabled;
    // A std::function is used because the lambda calls itself and needs a name it can capture.
    std::function<void(const PlistValue&)> walk = [&](const PlistValue& v) {
        if (const PlistDictionary* d = v.dictionary()) {
            if (const PlistValue* image = d->find("Image"); image && image->string())
                images.push_back({*image->string(), 32});
            if (const PlistValue* image = d->find("Image-disable"); image && image->string()) {
                images.push_back({*image->string(), 32});
                disabled.push_back(*image->string());
            }
            // Descends into each value, whatever its key, so images of nested children are found
            // at any depth.
            for (const auto& [key, child] : *d)
                walk(child);
        } else if (const PlistArray* a = v.array()) {
            for (const PlistValue& child : *a)
                walk(child);
        }
    };
    walk(PlistValue(m_context->addressBookPlist()));
    // Seven names are listed by hand, so at least 14 have to come from the plist. This keeps the
    // test from passing when the walk finds nothing.
    ASSERT_GT(images.size(), 20u);
    for (const auto& [name, size] : images) {
        SCOPED_TRACE(name);
        // Converted to a format with an alpha channel, so that transparent pixels can be counted
        // for each image.
        QImage image = m_context->imageNamed(name).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(size, size));
        int transparent = 0, coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QColor c = image.pixelColor(x, y);
                transparent += c.alpha() == 0;
                // A pixel counts as coloured when it is not fully transparent and its saturation
                // is above 60 of 255. Pure grey has a saturation of 0.
                coloured += c.alpha() > 0 && c.hsvSaturation() > 60;
            }
        // More than an eighth has to be transparent: over 32 pixels for an image of 16 by 16 and
        // over 128 for one of 32 by 32.
        EXPECT_GT(transparent, size * size / 8) << "a drawing, not a filled square";
        bool isDisabled = std::find(disabled.begin(), disabled.end(), name) != disabled.end();
        if (isDisabled) {
            EXPECT_EQ(coloured, 0) << "disabled forms are grey";
        }
    }
    EXPECT_TRUE(std::filesystem::exists(m_context->resourcesPath() / "Adwaita-icon-theme.copyright"))
        << "the theme's licence travels with its images";
}

TEST_F(DialbookTest, TreeNodesFromDictionaries) {
    // The leaf combines the odd inputs: a label without an entry in the table, a mask given as a
    // string, an image that does not exist and an empty list of children.
    PlistDictionary leaf{{"Lable", PlistValue("No such label")}, {"Mask", PlistValue("8")},
                         {"Image", PlistValue("missing.png")}, {"Children", PlistValue(PlistArray{})}};
    auto node = TreeNode::treeNodeWithDictinary(leaf, *m_context);
    EXPECT_EQ(node->nodeLable(), "No such label") << "a label the table lacks stands as it is";
    EXPECT_EQ(node->nodeMask(), 8) << "a numeric string counts";
    // A missing image gives a null icon and does not keep the node from being created.
    EXPECT_TRUE(node->nodeIcon().isNull());
    EXPECT_FALSE(node->isItemExpandable());
    // An index past the last child gives a null pointer.
    EXPECT_EQ(node->childAtIndex(0), nullptr);

    PlistDictionary parent{{"Lable", PlistValue("Printer Address Book")}, {"Mask", PlistValue(15)},
                           {"Image", PlistValue("Device.png")}, {"Image-disable", PlistValue("Device-disable.png")},
                           {"Children", PlistValue(PlistArray{PlistValue(leaf)})}};
    // The nested leaf becomes a node of its own, so the parent counts one child and can be
    // expanded.
    node = TreeNode::treeNodeWithDictinary(parent, *m_context);
    EXPECT_TRUE(node->isItemExpandable());
    EXPECT_EQ(node->numberOfChildren(), 1);
    EXPECT_EQ(node->nodeIcon().size(), QSize(32, 32));
    EXPECT_EQ(node->nodeDisableIcon().size(), QSize(32, 32));
}

} // namespace
} // namespace velmora::dialbook::test
