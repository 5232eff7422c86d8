// The file commands on their worker threads: import, export, backup and restore, and the
// PC-fax book files.
#include "EditTestSupport.h"

#include "addressbook/AddressBookFile.h"
#include "edit/FileCommands.h"
#include "edit/MyFaxControllers.h"
#include "foundation/UserDefaults.h"
#include "ui/WindowController.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <fstream>
#include <sstream>

namespace edittest {
namespace {

using velmora::dialbook::edit::FileCommandHost;
using velmora::dialbook::edit::FileCommands;
using velmora::dialbook::edit::fullPathName;
using velmora::dialbook::edit::NewMyFaxController;
using velmora::dialbook::edit::OpenMyFaxController;

// The main window as the commands see it: the book, its undo manager and counters of what
// the commands asked of the window.
class FakeWindow : public FileCommandHost {
public:
    // Keeps references, so the manager, undo manager and defaults must outlive the window; the
    // fixture owns all three.
    FakeWindow(ab::AddressBookManager& manager, UndoManager& undo, UserDefaults& defaults)
        : m_manager(manager), m_undo(undo), m_defaults(defaults) {}
    ab::AddressBookManager& addressBookManager() override { return m_manager; }
    UndoManager& undoManager() override { return m_undo; }
    QWidget* sheetWindow() override { return nullptr; }
    bool isOffline() const override { return offline; }
    // Goes through the undo manager, which lets the tests take back what a command added.
    void addEntry(const ab::EntryPtr& entry) override { m_manager.addEntry(entry, &m_undo, true); }
    // Adds like addEntry() and notes the identifier when the command asks for the row to be shown,
    // so shownAt tells at which entries an import refreshed the table.
    void addEntryEx(const ab::EntryPtr& entry, bool show) override {
        m_manager.addEntry(entry, &m_undo, true);
        if (show)
            shownAt.push_back(entry->identifier());
    }
    // The entry's modified flag is passed on as it is at the moment of deletion.
    void deleteEntry(const ab::EntryPtr& entry) override { m_manager.deleteEntry(entry, &m_undo, entry->isDirty()); }
    void reloadTable() override { ++reloads; }
    void rebuildRows() override { ++rebuilds; }
    void updateCurrentInfo() override {}
    // The answer is scripted by settleDevice; false stands for unsaved device changes that stay
    // unsettled.
    bool saveChangesToDevice() override { return settleDevice; }
    void setSavingEnabled(bool enabled) override { savingEnabled.push_back(enabled); }
    UserDefaults* defaults() override { return &m_defaults; }

    bool offline = false;
    bool settleDevice = true;
    std::vector<int> shownAt;
    // Holds each call in order rather than the last state, so a test can see saving go off and
    // come back on.
    std::vector<bool> savingEnabled;
    int reloads = 0;
    int rebuilds = 0;

private:
    ab::AddressBookManager& m_manager;
    UndoManager& m_undo;
    UserDefaults& m_defaults;
};

// Runs FileCommands against the fake window, with the settings in a temporary folder and the
// PC-fax books in the documents folder of the test home. A test starts a command, calls
// waitForWorker(), and then compares the book, the undo state and the sheets shown.
class FileCommandsTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The folder is removed after each test, so it has to be made again here.
        std::filesystem::create_directories(documents());
        defaults = std::make_unique<UserDefaults>("com.velmora.Dialbook.test", dir.path());
        // The window refers to the defaults and the commands to the window, which fixes the order
        // of these three lines.
        window = std::make_unique<FakeWindow>(manager, undo, *defaults);
        commands = std::make_unique<FileCommands>(*window);
    }
    void TearDown() override {
        // The commands go first, while the window, the documents folder and the alert presenter
        // they work with are still there.
        commands.reset();
        std::error_code ec;
        std::filesystem::remove_all(documents(), ec);
        DialogTest::TearDown();
    }
    static std::filesystem::path documents() { return velmora::dialbook::edit::documentsFolder(); }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        std::filesystem::path p = dir.path() / name;
        // The temporary stream closes at the end of this statement, so the file is complete when a
        // command opens it. Binary mode keeps the CRLF bytes as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the bytes of a name written to a record file by others of the same length.
    static void renameInFile(const std::filesystem::path& p, const std::string& from, const std::string& to) {
        std::string bytes = read(p);
        const auto at = bytes.find(from);
        // An ASSERT in a helper returns from the helper only; the calling test is marked failed
        // but goes on.
        ASSERT_NE(at, std::string::npos);
        // Equal lengths leave the positions of all other bytes in the file unchanged.
        bytes.replace(at, from.size(), to);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Lists the messages of alerts shown as sheets, oldest first, and skips alerts shown in
    // another way.
    std::vector<std::string> sheets() const {
        std::vector<std::string> out;
        for (const auto& shown : alerts->shown())
            if (shown.sheet)
                out.push_back(shown.alert.message);
        return out;
    }
    // Flattens the book into one string so that two states can be compared at once. It covers
    // catalog, identifier and name of the entries plus the e-mail subject and content; a change to
    // a fax number alone does not show in it.
    std::string bookText() const {
        std::string out;
        for (auto mask : {ab::CatalogPersonal, ab::CatalogGroups, ab::CatalogServer, ab::CatalogLocalBook})
            for (const auto& e : manager.addressEntriesOfType(mask))
                out += std::to_string(e->typeOfCatalog()) + "/" + std::to_string(e->identifier()) + ":" +
                       e->valueForKey("Name").value_or("") + " ";
        return out + "|" + manager.getEmailSubject().value_or("") + "|" + manager.getEmailContent().value_or("");
    }

    TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<FakeWindow> window;
    std::unique_ptr<FileCommands> commands;
};

TEST_F(FileCommandsTest, ImportFillsTheRoomLeftThenStopsAsOneUndoStep) {
    // Fills IDs 1 to 96. The book takes 99 persons, so three of the five lines fit and the fourth
    // raises the room alert.
    for (std::uint16_t id = 1; id <= 96; ++id)
        ASSERT_TRUE(manager.addAddressEntry(person(id, "Old", "1")));
    std::string csv;
    for (int i = 1; i <= 5; ++i)
        csv += std::to_string(50 + i) + ",New" + std::to_string(i) + ",55" + std::to_string(i) + ",\r\n";
    ASSERT_TRUE(commands->importFromFile(write("in.csv", csv), true));
    // The checks from here to waitForWorker() look at the time between start and finish.
    EXPECT_TRUE(commands->isBusy());
    EXPECT_EQ(commands->validateCommand("import:"), std::optional<bool>(false)) << "file commands wait for the worker";
    EXPECT_EQ(commands->validateCommand("editRecord:"), std::optional<bool>(false));
    // No value means that the command is not one FileCommands decides on, unlike false, which
    // disables it.
    EXPECT_EQ(commands->validateCommand("about:"), std::nullopt);
    EXPECT_FALSE(commands->importFromFile(dir.path() / "in.csv", true)) << "one worker at a time";
    commands->waitForWorker();
    EXPECT_FALSE(commands->isBusy());

    EXPECT_EQ(manager.personalEntriesDict().size(), 99u);
    auto first = manager.findAddressEntryByIdentifier(97, ab::CatalogPersonal);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), ab::Text("New1")) << "the file's IDs are not used; free IDs go in line order";
    EXPECT_TRUE(first->isDirty());
    EXPECT_EQ(sheets(), std::vector<std::string>{"Cannot add."}) << "no completion message after the room alert";
    // The import's additions form one group, so a single undo goes from 99 back to 96.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(manager.personalEntriesDict().size(), 96u) << "one undo takes all three back";
}

TEST_F(FileCommandsTest, PCFaxImportOf250LinesReloadsAtHundredsAndOnceAtTheEnd) {
    std::string csv;
    for (int i = 1; i <= 250; ++i)
        csv += std::to_string(i) + ",Name" + std::to_string(i) + ",0" + std::to_string(i) + ",Acme,Note\r\n";
    ASSERT_TRUE(commands->importFromFile(write("pc.csv", csv), false));
    commands->waitForWorker();
    EXPECT_EQ(manager.localFaxEntriesDict().size(), 250u);
    // Entries 100 and 200 are shown as they go in; the 50 after them are covered by the one reload
    // counted below.
    EXPECT_EQ(window->shownAt, (std::vector<int>{100, 200}));
    EXPECT_EQ(window->reloads, 1);
    EXPECT_EQ(window->savingEnabled, (std::vector<bool>{false, true})) << "saving is off while the import runs";
    EXPECT_EQ(sheets(), std::vector<std::string>{"Import has been completed."});
}

TEST_F(FileCommandsTest, OfflineImportGoesToThePCFaxBook) {
    window->offline = true;
    // The flag asks for the device book, but offline the import goes to the PC-fax book instead.
    ASSERT_TRUE(commands->importFromFile(write("in.csv", "1,Ann,123,Acme,\r\n"), true));
    commands->waitForWorker();
    EXPECT_TRUE(manager.personalEntriesDict().empty());
    EXPECT_EQ(manager.localFaxEntriesDict().size(), 1u);
}

TEST_F(FileCommandsTest, ExportWritesOnlyPersonsAndReportsAnUnwritableFile) {
    ASSERT_TRUE(manager.addAddressEntry(person(1, "Ann", "123")));
    ASSERT_TRUE(manager.addAddressEntry(person(2, "Bob", "", "bob@example.com")));
    ASSERT_TRUE(manager.addAddressEntry(group(ab::CatalogFaxGroup, 1, "Team", {1})));
    ASSERT_TRUE(manager.addAddressEntry(server(1, "Files", ab::ServerEntry::FTPServer, 21, "pw")));
    std::filesystem::path out = dir.path() / "out.csv";
    ASSERT_TRUE(commands->exportToFile(out, true));
    commands->waitForWorker();
    // IDs are padded to three digits and a missing fax number leaves an empty field, so the commas
    // stay in place. The group and the server do not appear.
    EXPECT_EQ(read(out), "001,Ann,123,\r\n002,Bob,,bob@example.com\r\n");
    // The parent folder does not exist. The call still returns true because the worker has
    // started; the failure arrives later as a sheet.
    ASSERT_TRUE(commands->exportToFile(dir.path() / "missing" / "out.csv", true));
    commands->waitForWorker();
    EXPECT_EQ(sheets(), (std::vector<std::string>{"Export has been completed.", "Cannot write the file."}));
}

TEST_F(FileCommandsTest, BackupThenRestoreGivesTheBookBackAndOneUndoReturnsToBefore) {
    ASSERT_TRUE(manager.addAddressEntry(person(3, "Ann", "123")));
    ASSERT_TRUE(manager.addAddressEntry(group(ab::CatalogEmailGroup, 8, "Mail", {3})));
    ASSERT_TRUE(manager.addAddressEntry(server(2, "Files", ab::ServerEntry::SMBComputer, 139, "pw")));
    // The null undo manager keeps the preparation out of the undo stack, so that the restore is
    // the sole step on it later.
    manager.setEmailSubject(std::string("Scan"), nullptr);
    manager.setEmailContent(std::string("Attached"), nullptr);
    std::string saved = bookText();
    std::filesystem::path backup = dir.path() / "book.dmb";
    ASSERT_TRUE(commands->backupToFile(backup));
    commands->waitForWorker();
    // Compared over all permission bits, so a single extra right for group or others fails the
    // test.
    EXPECT_EQ(std::filesystem::status(backup).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Change the book, then restore.
    manager.deleteEntry(manager.findAddressEntryByIdentifier(3, ab::CatalogPersonal), nullptr, false);
    // A person the backup does not know: the restore must also remove what was added since, not
    // just bring Ann back.
    ASSERT_TRUE(manager.addAddressEntry(person(9, "Other", "9")));
    manager.setEmailSubject(std::string("Changed"), nullptr);
    // Clears the modified marks of the preparation, so the ones checked after the restore can only
    // come from the restore.
    manager.email()->setDirty(false);
    manager.clearDeviceAddressBookModified();
    // Taken after the changes: this is the state one undo must return to, while saved is the state
    // the restore must reach.
    std::string before = bookText();
    ASSERT_TRUE(commands->restoreFromFile(backup));
    commands->waitForWorker();
    EXPECT_EQ(bookText(), saved);
    EXPECT_TRUE(manager.findAddressEntryByIdentifier(3, ab::CatalogPersonal)->isDirty()) << "restored entries are modified";
    EXPECT_TRUE(manager.email()->isDirty()) << "changed e-mail settings must reach the device";
    EXPECT_EQ(sheets(), (std::vector<std::string>{"Backup has been completed.", "Restore has been completed."}));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(bookText(), before);
    EXPECT_FALSE(undo.canUndo()) << "the restore was one step";
}

TEST_F(FileCommandsTest, ADamagedBackupIsReportedAndChangesNothing) {
    ASSERT_TRUE(manager.addAddressEntry(person(1, "Ann", "1")));
    ASSERT_TRUE(manager.addAddressEntry(person(2, "Bob", "2")));
    std::filesystem::path backup = dir.path() / "book.dmb";
    ASSERT_TRUE(commands->backupToFile(backup));
    commands->waitForWorker();
    std::string bytes = read(backup);
    // Cutting only the last four bytes leaves the start of the file intact, so a restore that
    // applied records while reading would already have changed the book before it met the damage.
    write("cut.dmb", bytes.substr(0, bytes.size() - 4));
    // Added after the backup, so that the book differs from the file and a partial restore shows.
    ASSERT_TRUE(manager.addAddressEntry(person(5, "Kept", "5")));
    std::string before = bookText();
    ASSERT_TRUE(commands->restoreFromFile(dir.path() / "cut.dmb"));
    commands->waitForWorker();
    EXPECT_EQ(bookText(), before) << "not half restored";
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(sheets().back(), "Cannot read the file.");
}

// Regression: the import stopped silently at a refused line and still said it had completed.
TEST_F(FileCommandsTest, ImportStoppedByARefusedLineSaysWhichLine) {
    ASSERT_TRUE(commands->importFromFile(write("in.csv", "1,Ann,031,\r\n2,Bob,032,\r\n3,,,\r\n4,Dan,034,\r\n"), true));
    commands->waitForWorker();
    EXPECT_EQ(manager.personalEntriesDict().size(), 2u) << "the lines above the refused one are in";
    ASSERT_EQ(sheets(), std::vector<std::string>{"Import has been stopped."});
    EXPECT_NE(alerts->shown().back().alert.informative.find("Line 3 "), std::string::npos)
        << alerts->shown().back().alert.informative;
    // The start succeeds even for a missing file, since reading is left to the worker, which
    // reports the failure.
    ASSERT_TRUE(commands->importFromFile(dir.path() / "missing.csv", true));
    commands->waitForWorker();
    EXPECT_EQ(sheets().back(), "Cannot read the file.");
}

// Regression: a CSV line with a name the book cannot hold made the whole file "not a text
// file"; a name, fax number or company outside ASCII is now refused by its line, with the
// entry dialog's message, and the lines above it are in.
TEST_F(FileCommandsTest, ImportRefusesATextTheBookCannotHoldByItsLine) {
    // One file with one bad line: toDevice picks the book, line is the start of the detail text
    // and imported counts the good lines above the bad one.
    struct Case {
        const char* name;
        bool toDevice;
        std::string csv;
        std::string message;
        const char* line;
        std::size_t imported;
    } cases[] = {
        {"device name", true, "1,Ann,031,\r\n2,Jos\xC3\xA9,032,\r\n3,Dan,034,\r\n", "Invalid characters in Name.", "Line 2 ", 1},
        {"Latin-1 name", true, "1,Jos\xE9,031,\r\n", "Invalid characters in Name.", "Line 1 ", 0},
        {"device fax", true, "1,Ann,031,\r\n\r\n3,Bob,0\xEF\xBC\x91,\r\n", "Invalid characters in Phone Number.", "Line 3 ", 1},
        {"PC-fax name", false, "1,Ann,031,ACME\r\n2,Bj\xC3\xB6rn,032,ACME\r\n", "Invalid characters in Name.", "Line 2 ", 1},
        {"PC-fax company", false, "1,Ann,031,Caf\xC3\xA9\r\n", "Invalid characters in Company.", "Line 1 ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so both books and the alert list are emptied first;
        // otherwise the counts would include earlier cases.
        manager.removeAllPCEntry();
        for (const auto& e : manager.addressEntriesOfType(ab::CatalogPersonal))
            manager.deleteEntry(e, nullptr, false);
        alerts->clear();
        ASSERT_TRUE(commands->importFromFile(write("in.csv", c.csv), c.toDevice));
        commands->waitForWorker();
        const auto& held = c.toDevice ? manager.personalEntriesDict() : manager.localFaxEntriesDict();
        EXPECT_EQ(held.size(), c.imported);
        for (const auto& [id, entry] : held)
            EXPECT_FALSE(entry->name().value_or("").empty()) << "no entry with a name that became empty";
        ASSERT_EQ(sheets(), std::vector<std::string>{c.message});
        // rfind() with position 0 can match at the very start only, so this checks that the detail
        // text begins with the line number.
        EXPECT_EQ(alerts->shown().back().alert.informative.rfind(c.line, 0), 0u) << alerts->shown().back().alert.informative;
    }
}

// Regression: a restored record whose name held characters outside ASCII came back with an
// empty name; such a backup is now refused with the entry dialog's message, and the book stays.
TEST_F(FileCommandsTest, RestoreRefusesABackupWithANameTheBookCannotHold) {
    ASSERT_TRUE(manager.addAddressEntry(person(5, "Kept", "5")));
    const std::string before = bookText();
    std::filesystem::path backup = dir.path() / "named.dmb";
    {
        ab::AddressBookFile file;
        ASSERT_TRUE(file.openFile(backup, false));
        // Written with a plain ASCII name and altered in the file afterwards, since the point is a
        // record whose bytes hold a name the book does not accept.
        ASSERT_TRUE(file.writeEntry(*person(3, "Jxx", "123")));
        // Closed before the bytes are read back and replaced, so the whole record is in the file
        // by then.
        ASSERT_TRUE(file.closeFile());
    }
    // Both names take three bytes: J plus one two-byte character in place of Jxx.
    renameInFile(backup, "Jxx", "J\xC3\xA9");
    ASSERT_TRUE(commands->restoreFromFile(backup));
    commands->waitForWorker();
    // One bad name refuses the whole backup, while opening a PC-fax book leaves out just the bad
    // record.
    EXPECT_EQ(bookText(), before);
    EXPECT_FALSE(undo.canUndo());
    ASSERT_EQ(sheets(), std::vector<std::string>{"Invalid characters in Name."});
    EXPECT_EQ(alerts->shown().back().alert.informative,
              "You can only use alphanumeric characters (a-z, A-Z, 0-9) and symbols.");
}

// The same for a PC-fax book opened from its file: the record is left out, the others stay.
TEST_F(FileCommandsTest, OpeningABookLeavesOutANameTheBookCannotHold) {
    std::filesystem::path book = documents() / "names.dma";
    {
        ab::LocalBookFile file;
        ASSERT_TRUE(file.openFile(book, false));
        ASSERT_TRUE(file.writeEntry(*pcPerson(1, "Ann", "1")));
        ASSERT_TRUE(file.writeEntry(*pcPerson(2, "Jxx", "2")));
        ASSERT_TRUE(file.closeFile());
    }
    renameInFile(book, "Jxx", "J\xC3\xA9");
    // Counts as success although a record was left out; the sheet tells the user about it.
    EXPECT_TRUE(commands->loadPCAddressFromFile(book));
    EXPECT_TRUE(manager.findAddressEntryByIdentifier(1, ab::CatalogLocalPersonal));
    EXPECT_FALSE(manager.findAddressEntryByIdentifier(2, ab::CatalogLocalPersonal));
    EXPECT_EQ(sheets(), std::vector<std::string>{"Invalid characters in Name."});
}

// Regression: records the book could not take were dropped and the restore reported success.
TEST_F(FileCommandsTest, RestoreReportsTheRecordsItCouldNotTake) {
    std::filesystem::path backup = dir.path() / "odd.dmb";
    {
        ab::AddressBookFile file;
        ASSERT_TRUE(file.openFile(backup, false));
        // Of these three, 150 is outside the device book's range and ID 5 comes twice. One entry
        // gets in and two do not, which is the number the message must give.
        for (const auto& entry : {person(5, "Kept", "5"), person(150, "Out of range", "1"), person(5, "Twice", "2")})
            ASSERT_TRUE(file.writeEntry(*entry));
        ASSERT_TRUE(file.closeFile());
    }
    ASSERT_TRUE(commands->restoreFromFile(backup));
    commands->waitForWorker();
    EXPECT_EQ(manager.personalEntriesDict().size(), 1u);
    // The restore still counts as completed; the refused records are mentioned in the detail text.
    ASSERT_EQ(sheets(), std::vector<std::string>{"Restore has been completed."});
    EXPECT_EQ(alerts->shown().back().alert.informative.rfind("2 entries", 0), 0u) << alerts->shown().back().alert.informative;
}

// Regression: on an account without a documents folder every PC-fax save failed.
TEST_F(FileCommandsTest, FirstSaveMakesAPrivateDocumentsFolder) {
    // Undoes what SetUp() made, so that the save has to create the folder itself.
    std::filesystem::remove_all(documents());
    // The observer answers the name prompt from inside the modal call, as a user would. The cast
    // leaves other dialogs alone.
    ui::WindowController::setModalObserver([](ui::WindowController& c) {
        if (auto* p = dynamic_cast<NewMyFaxController*>(&c)) {
            p->outlet<QLineEdit>("file_")->setText("first");
            p->ok();
        }
    });
    manager.addEntry(pcPerson(1, "Ann", "1"), &undo, true);
    commands->savePCAddressAs();
    // The typed name has no extension; the prompt adds it.
    ASSERT_TRUE(std::filesystem::exists(fullPathName("first.dma")));
    // Full rights for the owner and none for others; the owner needs the execute bit to enter the
    // folder.
    EXPECT_EQ(std::filesystem::status(documents()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(sheets().empty());
}

// Regression: a book that could not be read left the rows of the entries just removed.
TEST_F(FileCommandsTest, AnUnreadableBookStillRebuildsTheRows) {
    // Compared as a difference, so rebuilds from earlier steps do not matter.
    int before = window->rebuilds;
    EXPECT_FALSE(commands->loadPCAddressFromFile(documents() / "gone.dma"));
    EXPECT_EQ(window->rebuilds, before + 1);
    EXPECT_EQ(sheets(), std::vector<std::string>{"Cannot read the file."});
}

TEST_F(FileCommandsTest, BackupStopsWhenUnsavedDeviceChangesAreNotSettled) {
    window->settleDevice = false;
    // The refusal by saveChangesToDevice() ends the command before a worker starts, so there is
    // nothing to wait for.
    commands->backup();
    EXPECT_FALSE(commands->isBusy());
    EXPECT_EQ(window->rebuilds, 0);
}

TEST_F(FileCommandsTest, NewBookIsWrittenOnceEvenEmptyAndPersonsWithoutNumberAreKept) {
    auto prompt = [](ui::WindowController& c) {
        if (auto* p = dynamic_cast<NewMyFaxController*>(&c)) {
            p->outlet<QLineEdit>("file_")->setText("mine");
            p->ok();
        }
    };
    ui::WindowController::setModalObserver(prompt);
    // Choosing a name only records it, in the commands and in the defaults; the file comes with
    // the first save.
    commands->newPCFaxFile();
    EXPECT_EQ(commands->pcFaxFile(), "mine.dma");
    EXPECT_TRUE(commands->isNewFile());
    EXPECT_EQ(defaults->stringForKey(FileCommands::kCurrentDmaKey), std::optional<std::string>("mine.dma"));
    std::filesystem::path book = fullPathName("mine.dma");
    EXPECT_FALSE(std::filesystem::exists(book)) << "nothing written yet";
    // The book has no entries and no changes, so it is the new-file state that makes this save
    // write.
    ASSERT_TRUE(commands->savePCAddress());
    ASSERT_TRUE(std::filesystem::exists(book)) << "an empty new book still gets its file";
    // With the file gone, a second save that wrote anything would be seen by the file coming back.
    std::filesystem::remove(book);
    ASSERT_TRUE(commands->savePCAddress());
    EXPECT_FALSE(std::filesystem::exists(book)) << "saving again without changes writes nothing";

    auto noNumber = pcPerson(4, "NoFax", "");
    manager.addEntry(noNumber, &undo, true);
    ASSERT_TRUE(commands->savePCAddress());
    EXPECT_EQ(std::filesystem::status(book).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Emptied first, so that person 4 can only come from the file.
    manager.removeAllPCEntry();
    ASSERT_TRUE(commands->loadPCAddressFromFile(book));
    EXPECT_TRUE(manager.findAddressEntryByIdentifier(4, ab::CatalogLocalPersonal)) << "a person without a fax number is saved";
}

TEST_F(FileCommandsTest, OpeningABookInASubfolderDropsOnlyThePCFaxUndo) {
    std::filesystem::create_directories(documents() / "books");
    {
        // A separate manager builds the entry, which keeps the book under test free of it until
        // the file is opened.
        ab::AddressBookManager other;
        ASSERT_TRUE(other.addAddressEntry(pcPerson(1, "Far", "7")));
        ab::LocalBookFile file;
        ASSERT_TRUE(file.openFile(documents() / "books" / "far.dma", false));
        ASSERT_TRUE(file.writeEntry(*other.findAddressEntryByIdentifier(1, ab::CatalogLocalPersonal)));
        ASSERT_TRUE(file.closeFile());
    }
    // Sits directly in the documents folder, so it is missing from the list because of its
    // extension and not its place.
    std::ofstream(documents() / "UPPER.DMA") << "x";
    // One device edit and one PC-fax edit give two undo steps; opening another book may drop only
    // the second.
    manager.addEntry(person(1, "Device", "1"), &undo, true);
    manager.addEntry(pcPerson(2, "Local", "2"), &undo, true);
    // Makes the PC-fax book count as unmodified when the open command starts.
    manager.clearLocalAddressBookModified();
    ASSERT_EQ(undo.undoCount(), 2u);

    std::vector<std::string> listed;
    // Captures listed by reference, which holds because the observer is cleared in TearDown() and
    // no dialog opens after this test body ends.
    ui::WindowController::setModalObserver([&](ui::WindowController& c) {
        if (auto* chooser = dynamic_cast<OpenMyFaxController*>(&c)) {
            listed = chooser->files();
            // Row 0 is the one book listed, and open() takes the selected row.
            chooser->table()->selectRows({0});
            chooser->open();
        }
    });
    commands->openPCFaxFile();
    EXPECT_EQ(listed, std::vector<std::string>{"books/far.dma"}) << "an upper-case extension is not listed";
    // The name is kept relative to the documents folder, including the subfolder.
    EXPECT_EQ(commands->pcFaxFile(), "books/far.dma");
    EXPECT_EQ(defaults->stringForKey(FileCommands::kCurrentDmaKey), std::optional<std::string>("books/far.dma"));
    EXPECT_TRUE(manager.findAddressEntryByIdentifier(1, ab::CatalogLocalPersonal));
    EXPECT_FALSE(manager.findAddressEntryByIdentifier(2, ab::CatalogLocalPersonal));
    EXPECT_EQ(undo.undoCount(), 1u) << "the device edit's undo stays";
    // The step that is left must be the device one: undoing it removes the person from the device
    // book.
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(manager.personalEntriesDict().empty());

    // The next start opens the book remembered, and falls back when it is gone.
    EXPECT_EQ(commands->dmaFromDefualt(), "books/far.dma");
    // The remembered name is still in the defaults, but its file is gone, so the lookup has to
    // fall back to the default book.
    std::filesystem::remove(documents() / "books" / "far.dma");
    EXPECT_EQ(commands->dmaFromDefualt(), "default.dma");
}

TEST_F(FileCommandsTest, WithoutBooksOpenEndsAsClose) {
    std::filesystem::remove_all(documents());
    OpenMyFaxController chooser;
    EXPECT_TRUE(chooser.files().empty()) << "a missing Documents folder lists nothing";
    // With no book to pick, open() closes the dialog as cancelled instead of leaving it open.
    chooser.open();
    EXPECT_TRUE(chooser.isCancel());
    EXPECT_TRUE(chooser.isClosed());
}

TEST_F(FileCommandsTest, NewNamePromptEnablesOKOnlyWithAName) {
    NewMyFaxController prompt;
    // begin() comes before the outlets are looked up, and the button must already be disabled
    // then.
    prompt.begin();
    auto* ok = prompt.outlet<QPushButton>("okButton");
    EXPECT_FALSE(ok->isEnabled());
    // QLineEdit emits textChanged but not textEdited for setText(), so the button has to follow
    // text set by code as well as typing.
    prompt.outlet<QLineEdit>("file_")->setText("a");
    EXPECT_TRUE(ok->isEnabled());
    prompt.outlet<QLineEdit>("file_")->clear();
    EXPECT_FALSE(ok->isEnabled());
}

TEST_F(FileCommandsTest, NewNamePromptRefusesEmptyExistingAndEscapingNames) {
    std::ofstream(documents() / "taken.dma") << "x";
    // Either sheet holds the expected refusal and name is unused, or sheet is empty and name is
    // the file name the prompt must return.
    struct Case {
        const char* typed;
        const char* sheet; // empty: accepted
        const char* name;
    };
    // A typed .dma is not doubled, so taken and taken.dma both meet the existing file. The check
    // is case-sensitive: Book.DMA becomes Book.DMA.dma. A name that leads out of the folder gets
    // the same message as an empty one.
    for (const Case& c : {Case{"", "Enter new file name.", ""}, Case{"taken", "The same file name already exists.", ""},
                          Case{"taken.dma", "The same file name already exists.", ""},
                          Case{"../out", "Enter new file name.", ""}, Case{"Book.DMA", "", "Book.DMA.dma"},
                          Case{"fresh", "", "fresh.dma"}}) {
        // Each case must see just its own sheet.
        alerts->clear();
        NewMyFaxController prompt;
        prompt.begin();
        prompt.outlet<QLineEdit>("file_")->setText(c.typed);
        prompt.ok();
        if (*c.sheet) {
            EXPECT_EQ(sheets(), std::vector<std::string>{c.sheet}) << c.typed;
            // A refused name keeps the prompt open for another try.
            EXPECT_FALSE(prompt.isClosed()) << c.typed;
        } else {
            EXPECT_TRUE(prompt.isClosed()) << c.typed;
            EXPECT_EQ(prompt.newFileName(), c.name);
        }
    }
}

} // namespace
} // namespace edittest
