// The main window: catalog tree, entry table, details pane, status line, toolbar and search,
// command validation, new / edit / delete, and the device book's read and write.
#pragma once

#include "TreeNode.h"
#include "addressbook/AddressBookManager.h"
#include "foundation/UndoManager.h"
#include "ui/MainThreadQt.h"
#include "ui/TableView.h"
#include "ui/Toolbar.h"
#include "ui/WindowController.h"

#include <QIcon>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QMainWindow;
class QMenu;
class QLabel;
class QTextEdit;

namespace velmora::ab {
class Printer;
}

namespace velmora::dialbook {

class AppContext;
class ProgressWindowController;

struct _DeviceTimestamp {
    std::uint32_t dwDate = 0;
    std::uint32_t dwTime = 0;
    bool operator==(const _DeviceTimestamp&) const = default;
};

// What an entry dialog reports back.
struct EntryDialogResult {
    bool accepted = false;
    ab::EntryPtr entry;          // the new entry (new-entry dialogs)
    bool isOverwrite = false;    // the dialog wrote into the entry that held the chosen ID
    ab::EntryPtr reservedEntryForOverwrite; // edits: the displaced entry, which the window deletes
};

// The entry dialogs, which arrive separately: the window opens them through this hook.
class EntryDialogs {
public:
    virtual ~EntryDialogs() = default;
    // A new entry of the catalog (1, 2, 4, 8, 32 or 64).
    virtual EntryDialogResult newEntry(std::uint32_t catalog, ab::AddressBookManager& manager, UndoManager& undo) = 0;
    // Edits the entry itself.
    virtual EntryDialogResult editEntry(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager& undo) = 0;
    // The column chooser; true after OK.
    virtual bool customizeView() { return false; }
};

// Commands that arrive separately (the file commands, copy and paste): the window asks it
// first, before its own handling and validation.
class CommandExtension {
public:
    virtual ~CommandExtension() = default;
    // True when the command was carried out.
    virtual bool perform(const std::string& selector, int tag) = 0;
    // The command's enabled state; nothing leaves it to the window.
    virtual std::optional<bool> validate(const std::string& selector, int tag) = 0;
    // The current PC-fax book's file name (empty: a new book).
    virtual std::string pcFaxFileName() = 0;
    // At the end of the window's set-up (the PC-fax book is loaded here).
    virtual void windowDidLoad() {}
    // Before the close question: returns once no file command is running any more.
    virtual void waitUntilIdle() {}
};

// The column store: the shown and available columns in the user defaults, with defaults from
// AddressBook.plist. "Password" is never offered.
class CustomizeViewController {
public:
    static std::vector<std::string> defaultItemsForDisplay();
    static std::vector<std::string> selectedItemsForDisplay();
    static PlistDictionary availableItemsForSelect();
    static void updateSelectedItemsForDisplay(const std::vector<std::string>& items);
    static void updateAvailableItemsForSelect(const PlistDictionary& items);
    static void makeSureUserDefaultAvailableExist();
};

// Answers of saveDeviceAddressBook().
enum SaveResult : int {
    SaveDone = 0,
    SaveNotSavedByChoice = 2,
    SaveCancelled = 3,
    SaveLinkFailed = 4,
    SaveBookInUse = 5,
    SaveLoginFailed = 6,
};

// The pasteboard type of the window's copied rows.
inline constexpr const char* kPasteboardType = "AddressBookPBoardTypeForCatalogType";
// A column that holds a secret is never shown or offered.
inline bool isOfferable(const std::string& identifier) { return identifier != "Password"; }

class MainWindowController : public ui::WindowController,
                             public ui::TableDataSource,
                             public ui::TableViewDelegate,
                             public ui::OutlineDataSource,
                             public ui::OutlineViewDelegate {
public:
    // An empty URI makes the window work offline. The window loads (and reads the device
    // book) on first use of window() or showWindow().
    MainWindowController(AppContext& context, std::string layoutName, std::string printerURI, std::string printerName);
    ~MainWindowController() override;

    QMainWindow* mainWindow();
    UndoManager& undoManager() { return m_undoManager; }
    ab::AddressBookManager& addressBookManager() { return *m_addressBookManager; }
    const std::string& printerURI() const { return m_printerURI; }
    const std::string& printerName() const { return m_printerName; }
    ui::TableView* tableView() const { return m_tableView.get(); }
    ui::OutlineView* outlineView() const { return m_outlineView.get(); }
    ui::Toolbar* toolbar() const { return m_toolbar; }
    QLineEdit* searchTextField() const { return m_searchTextField; }
    QLabel* statusTextField() const { return m_statusTextField; }
    QTextEdit* infoView() const { return m_infoView; }
    const std::vector<ab::EntryPtr>& addressEntries() const { return m_addressEntries; }
    const std::string& searchText() const { return m_searchText; }
    TreeNode* rootTreeNode() const { return m_rootTreeNode.get(); }
    _DeviceTimestamp deviceTimestamp() const { return m_DeviceTimestamp; }
    // False until a read of the whole device book completed; a cancelled or failed read sets
    // it back, and device writes are refused meanwhile.
    bool isDeviceBookComplete() const { return m_deviceBookComplete; }

    void setEntryDialogs(std::shared_ptr<EntryDialogs> dialogs) { m_entryDialogs = std::move(dialogs); }
    // Set before the window loads.
    void setCommandExtension(std::shared_ptr<CommandExtension> extension) { m_commandExtension = std::move(extension); }
    // Saving the PC-fax book (the file commands arrive separately); answers success.
    std::function<bool()> savePCAddressHook;
    // The application's Quit (the "terminate:" command); without one it closes the window.
    std::function<void()> terminateHandler;

    // Device operations.
    bool authority(ab::Printer& link);
    void reloadAddressBookFromDevice(bool fromUser);
    int saveDeviceAddressBook(bool askFirst);
    int saveAddressBookToDevice();
    bool saveChangesToDevice();
    void saveAll();
    bool windowShouldClose();
    bool isPasswordAccepted() const { return m_bAuthoritySuccess; }

    // Window parts.
    void refreshTitle();
    // The title without Qt's modified-mark placeholder.
    QString titleText();
    void updateCurrentInfo();
    void setInfoViewWithEntry(const ab::EntryPtr& entry);
    void customizeTableView();
    void setupToolbar();
    void setupSortMenu();
    void setupTreeCtrl();
    void rebuildRows(); // outlineViewSelectionDidChange: with nil
    bool searchByText(const std::string& text);
    void searchUsingToolbarSearchField();
    void resort();
    void sortByColumn(const std::string& identifier, bool ascending);
    void clickColumn(const std::string& identifier);
    static std::string identifierForTag(int tag);
    std::int32_t selectedMask() const;

    // Commands.
    void newRecordByTag(int tag);
    void editRecord();
    void deleteRecords();
    void selectAllRecords();
    void sortByTag(int tag);
    void emailMessageSetting();
    void environmentalSettings();
    void about();
    bool help();
    void customizeView();
    void addEntry(const ab::EntryPtr& entry);
    void addEntryEx(const ab::EntryPtr& entry, bool show);
    void deleteEntry(const ab::EntryPtr& entry);
    // The enabled state of a command (`selector` with the item's tag); nothing: the default.
    std::optional<bool> validateUserInterfaceItem(const std::string& selector, int tag);
    bool validateToolbarItem(const std::string& identifier);
    // Validates every menu action and toolbar item now.
    void validateAll();
    QAction* actionForSelector(const std::string& selector, int tag = -1);

    // Data sources and delegates.
    int numberOfRowsInTableView(const ui::TableView&) const override;
    QString objectValue(const ui::TableView&, const std::string& column, int row) const override;
    QIcon imageValue(const ui::TableView&, const std::string& column, int row) const override;
    bool isModifiedRow(const ui::TableView&, int row) const override;
    bool tableViewMouseDown(ui::TableView&) override;
    bool tableViewKeyDown(ui::TableView&, int key) override;
    void tableViewEditRecord(ui::TableView&) override;
    void tableViewDeleteRecords(ui::TableView&) override;
    void tableViewSelectionDidChange(ui::TableView&) override;
    void tableViewDidClickTableColumn(ui::TableView&, const std::string& identifier) override;
    void tableViewDidDragTableColumn(ui::TableView&) override;
    int numberOfChildrenOfItem(const void* item) const override;
    const void* childOfItem(int index, const void* item) const override;
    bool isItemExpandable(const void* item) const override;
    QString labelOfItem(const void* item) const override;
    QIcon iconOfItem(const void* item) const override;
    void outlineViewSelectionDidChange(ui::OutlineView&) override { rebuildRows(); }
    bool outlineViewDoubleClick(ui::OutlineView&, const void* item) override;
    QMenu* outlineViewContextMenu(ui::OutlineView&, const void* item) override;

protected:
    void windowDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct WorkerArgs;
    void windowWillClose();
    void dispatchSelector(const std::string& selector, QAction* action);
    QMenu* menuNamed(const char* name);
    void applySearchMode();
    // One step of a book transfer: the bar's position before it (negative: no move), whether a
    // Cancel pressed by then ends the transfer, and the table it sends or takes.
    struct TransferStep {
        double progress;
        bool cancelPoint;
        int table;
    };
    bool transferTables(WorkerArgs& args, const TransferStep (&steps)[4],
                        bool (ab::Printer::*transfer)(int, ab::AddressBookManager*));
    void readAddressBookFromPrinter(const std::shared_ptr<WorkerArgs>& args);
    void writeAddressBookToPrinter(const std::shared_ptr<WorkerArgs>& args);
    int runDeviceWorker(const std::shared_ptr<ab::Printer>& link, const QString& title, bool writing);
    void refilterAfterEdit(bool resortFirst);
    QIcon iconForType(std::uint32_t catalog) const;

    AppContext& m_context;
    std::string m_printerURI, m_printerName;
    UndoManager m_undoManager;
    std::unique_ptr<ab::AddressBookManager> m_addressBookManager;
    std::unique_ptr<TreeNode> m_rootTreeNode;
    std::vector<ab::EntryPtr> m_addressEntries;
    std::string m_searchText;
    std::map<std::uint32_t, QIcon> m_icons;
    std::shared_ptr<EntryDialogs> m_entryDialogs;
    std::shared_ptr<CommandExtension> m_commandExtension;

    std::unique_ptr<ui::TableView> m_tableView;
    std::unique_ptr<ui::OutlineView> m_outlineView;
    ui::Toolbar* m_toolbar = nullptr;
    QLineEdit* m_searchTextField = nullptr;
    QTextEdit* m_infoView = nullptr;
    QLabel* m_statusTextField = nullptr;
    std::unique_ptr<ui::IdleUndoGroupCloser> m_undoCloser;
    std::vector<UndoManager::ObserverToken> m_undoObservers;
    std::uint64_t m_addEntryObserver = 0;
    QMetaObject::Connection m_searchConnection;

    bool bConnected = false;
    bool m_bAuthoritySuccess = false;
    std::string m_password; // in memory only, never logged or stored
    bool isClosing = false;
    bool isShouldClose = false;
    bool m_firstReload = true;
    bool m_offlineAtFirstReload = false;
    bool m_deviceBookComplete = false;
    _DeviceTimestamp m_DeviceTimestamp;
    std::string pcFaxFile_;
};

} // namespace velmora::dialbook
