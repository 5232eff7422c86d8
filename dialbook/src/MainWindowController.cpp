// The main window controller: creation, the column store, the catalog tree, the entry table
// and its sorting, the status line, details and title. Menus and toolbar, commands and the
// device book are in MainWindowController+*.cpp.
#include "MainWindowController.h"

#include "Alerts.h"
#include "Cells.h"
#include "AppContext.h"
#include "SmallWindows.h"
#include "addressbook/Log.h"
#include "foundation/MainThread.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SafeLog.h"
#include "ui/Alert.h"
#include "ui/Menus.h"
#include "ui/Pasteboard.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>

#include <algorithm>
#include <sstream>
#include <thread>
#include <syslog.h>

namespace velmora::dialbook {

namespace {

// Both strings are saved in the user defaults under "Sort Type" and compared on the next load. If
// kDescending changed, a descending sort saved earlier would come back as ascending.
constexpr const char* kAscending = "NSAscendingSortIndicator";
constexpr const char* kDescending = "NSDescendingSortIndicator";

// Runs of digits compare by their value, everything else character by character.
int compareNumerically(const std::string& a, const std::string& b) {
    // i and j move on their own, since equal numbers can have different lengths: "007" and "7"
    // consume three characters and one, then the comparison goes on behind both.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t si = i, sj = j;
            while (i < a.size() && a[i] >= '0' && a[i] <= '9')
                ++i;
            while (j < b.size() && b[j] >= '0' && b[j] <= '9')
                ++j;
            std::string ra = a.substr(si, i - si), rb = b.substr(sj, j - sj);
            // Leading zeros go before the lengths are compared. A run of zeros only gives npos,
            // which min() turns into the full length, so "000" becomes empty and equals "0".
            ra.erase(0, std::min(ra.find_first_not_of('0'), ra.size()));
            rb.erase(0, std::min(rb.find_first_not_of('0'), rb.size()));
            // Without leading zeros the longer run is the larger number, so no conversion is
            // needed and long runs can't overflow. "9100" against "10000" gives 4 < 5 and so -1,
            // where plain text order would put "10000" first.
            if (ra.size() != rb.size())
                return ra.size() < rb.size() ? -1 : 1;
            if (int c = ra.compare(rb))
                return c < 0 ? -1 : 1;
            continue;
        }
        // Compared as unsigned, so bytes above 127, as in UTF-8 text, sort after ASCII whether or
        // not char is signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i, ++j;
    }
    // One text ran out while all before it was equal, so the shorter one comes first: "80" against
    // "80a" gives -1.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// Null, or a value that isn't an array, gives an empty list, and items that aren't strings are
// skipped, so callers can pass the result of a find() unchecked.
std::vector<std::string> stringsOf(const PlistValue* value) {
    std::vector<std::string> out;
    if (value && value->array())
        for (const PlistValue& item : *value->array())
            if (item.string())
                out.push_back(*item.string());
    return out;
}

// Null when the plist has no "TableView" dictionary. The pointer is borrowed, and callers must
// test it before use.
const PlistDictionary* tableViewDefaults() {
    const PlistValue* v = AppContext::shared().addressBookPlist().find("TableView");
    return v ? v->dictionary() : nullptr;
}

// Writes the entry's details-pane lines into a text view.
class InfoViewWriter : public ab::EntryTextView {
public:
    // The view is borrowed, so the writer must not outlive it. setInfoViewWithEntry() keeps one on
    // the stack for a single fill.
    explicit InfoViewWriter(QTextEdit* view) : m_view(view) {}
    // Inserted as plain text, so an entry value that contains markup shows up literally and isn't
    // rendered.
    void insertText(const std::string& text) override { m_view->insertPlainText(QString::fromStdString(text)); }

private:
    QTextEdit* m_view;
};

} // namespace

// ---- Column store ----

std::vector<std::string> CustomizeViewController::defaultItemsForDisplay() {
    const PlistDictionary* table = tableViewDefaults();
    auto items = stringsOf(table ? table->find("DefaultColumns") : nullptr);
    std::erase_if(items, [](const std::string& id) { return !isOfferable(id); });
    return items;
}

std::vector<std::string> CustomizeViewController::selectedItemsForDisplay() {
    // Only a missing key falls back to the defaults. A stored array that is empty stays empty and
    // leaves the table with just the "Type" column that customizeTableView() adds.
    auto stored = AppContext::shared().defaults().arrayForKey("SelectedColumns");
    if (!stored)
        return defaultItemsForDisplay();
    PlistValue value(*stored);
    auto items = stringsOf(&value);
    // Filtered on reading as well, so a "Password" identifier in the stored list never becomes a
    // column.
    std::erase_if(items, [](const std::string& id) { return !isOfferable(id); });
    return items;
}

PlistDictionary CustomizeViewController::availableItemsForSelect() {
    PlistDictionary items;
    // The stored dictionary replaces the one in the plist as a whole. The two aren't merged, so a
    // column added to the plist later doesn't appear here once a dictionary has been stored.
    if (auto stored = AppContext::shared().defaults().dictionaryForKey("AvailableColumns")) {
        items = *stored;
    } else if (const PlistDictionary* table = tableViewDefaults()) {
        if (const PlistValue* v = table->find("AvailableColumns"); v && v->dictionary())
            items = *v->dictionary();
    }
    // Done after the choice of source, so it holds for the stored dictionary and the plist alike.
    items.remove("Password");
    return items;
}

// The order of the items is the order of the columns: customizeTableView() builds them from left
// to right out of this list.
void CustomizeViewController::updateSelectedItemsForDisplay(const std::vector<std::string>& items) {
    PlistArray array;
    for (const auto& id : items)
        array.emplace_back(id);
    AppContext::shared().defaults().setArray("SelectedColumns", std::move(array));
    AppContext::shared().defaults().synchronize();
}

void CustomizeViewController::updateAvailableItemsForSelect(const PlistDictionary& items) {
    AppContext::shared().defaults().setDictionary("AvailableColumns", items);
    AppContext::shared().defaults().synchronize();
}

// Copies the plist's columns into the user defaults once. An existing dictionary is left alone,
// because it carries the column widths that windowWillClose() saved.
void CustomizeViewController::makeSureUserDefaultAvailableExist() {
    if (AppContext::shared().defaults().dictionaryForKey("AvailableColumns"))
        return;
    if (const PlistDictionary* table = tableViewDefaults())
        if (const PlistValue* v = table->find("AvailableColumns"); v && v->dictionary())
            updateAvailableItemsForSelect(*v->dictionary());
}

// ---- Creation ----

MainWindowController::MainWindowController(AppContext& context, std::string layoutName, std::string printerURI,
                                           std::string printerName)
    : WindowController(context.resourcesPath(), std::move(layoutName)), m_context(context) {
    m_undoManager.setLevelsOfUndo(9);
    // The tree is built here, before the window loads, because windowDidLoad() has the outline
    // view read its nodes at once. It needs m_context, which the initializer list has already set.
    setupTreeCtrl();
    m_addressBookManager = std::make_unique<ab::AddressBookManager>(context.preferences());
    const std::pair<std::uint32_t, const char*> icons[] = {
        {ab::CatalogPersonal, "usercard16x16.ico"},  {ab::CatalogFaxGroup, "Faxgroup.ico"},
        {ab::CatalogEmailGroup, "Mailgroup.ico"},    {ab::CatalogServer, "server16x16.ico"},
        {ab::CatalogLocalPersonal, "Myfax16x16.ico"}, {ab::CatalogLocalGroup, "Myfaxgroup.ico"}};
    // Scaled once here, so drawing a row costs only a map lookup in iconForType(). A catalog that
    // isn't in this table gets an empty icon.
    for (auto [catalog, name] : icons)
        m_icons[catalog] = QIcon(context.imageNamed(name).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // The printer's URI and name are kept only when there is a URI. With an empty one both members
    // stay empty and a printerName passed along is dropped.
    if (printerURI.empty()) {
        bOffline_ = true;
    } else {
        bOffline_ = false;
        m_printerURI = std::move(printerURI);
        m_printerName = std::move(printerName);
    }
    m_bAuthoritySuccess = false;
    bConnected = false;
    g_bEnabled_ = true;
}

MainWindowController::~MainWindowController() {
    // The callbacks capture this object, so they are unregistered before anything else is taken
    // down. Otherwise a later undo event or notification would call into a destroyed window.
    for (auto token : m_undoObservers)
        m_undoManager.removeObserver(token);
    if (m_addEntryObserver)
        NotificationCenter::defaultCenter().removeObserver(m_addEntryObserver);
    m_undoManager.removeAllActions();
    // Our private data leaves the pasteboard with us.
    ui::pasteboard().clearType(kPasteboardType);
    // Both views were given this object as data source and delegate, so they go first, while the
    // rows and tree nodes they ask for still exist.
    m_tableView.reset();
    m_outlineView.reset();
}

// Null when there is no window or when it isn't a QMainWindow. windowDidLoad() then gives up
// without setting anything up.
QMainWindow* MainWindowController::mainWindow() { return qobject_cast<QMainWindow*>(window()); }

QMenu* MainWindowController::menuNamed(const char* name) { return outlet<QMenu>(name); }

void MainWindowController::setupTreeCtrl() {
    // The root is created before the plist is examined, so the tree callbacks have a node to
    // answer for even when "TreeCtrl" is missing. The tree is then simply empty.
    m_rootTreeNode = std::make_unique<TreeNode>();
    const PlistValue* tree = m_context.addressBookPlist().find("TreeCtrl");
    if (!tree || !tree->array())
        return;
    for (const PlistValue& node : *tree->array())
        if (node.dictionary())
            m_rootTreeNode->addChildNode(TreeNode::treeNodeWithDictinary(*node.dictionary(), m_context));
}

void MainWindowController::windowDidLoad() {
    QMainWindow* w = mainWindow();
    if (!w)
        return;
    // 1. The frame of the last run.
    if (auto frame = m_context.defaults().stringForKey("LastFrame")) {
        std::istringstream in(*frame);
        int x, y, width, height;
        // All four numbers must parse, and a width or height of 100 or less is refused. "40 60 900
        // 600" is applied, while "40 60 80 600" or a cut-off text leaves the layout's own frame.
        // windowWillClose() writes the same order.
        if (in >> x >> y >> width >> height && width > 100 && height > 100)
            w->setGeometry(x, y, width, height);
    }
    m_infoView = outlet<QTextEdit>("infoView");
    if (m_infoView)
        m_infoView->setReadOnly(true);
    m_statusTextField = outlet<QLabel>("statusTextField");
    m_searchTextField = new QLineEdit(w);
    m_searchTextField->setObjectName("searchTextField");
    m_searchTextField->setClearButtonEnabled(true);
    m_searchTextField->setPlaceholderText(m_context.text("Search"));
    if (auto* hidden = outlet<QWidget>("hiddenMenus"))
        hidden->hide();
    if (auto* splitter = outlet<QSplitter>("splitter")) {
        splitter->setStretchFactor(1, 1);
        // The tree starts with 220 and the right side with the rest, but at least 300: a window
        // 1000 wide asks for 760, one 500 wide would leave 260 and asks for 300. Later resizing
        // goes to the right side through the stretch factor.
        splitter->setSizes({220, std::max(300, w->width() - 240)});
    }
    if (auto* splitter = outlet<QSplitter>("rightSplitter")) {
        splitter->setStretchFactor(0, 1);
        // The upper part gets the height less 300 but at least 200, so 700 gives 400 and 400 gives
        // 200. The lower part asks for 140.
        splitter->setSizes({std::max(200, w->height() - 300), 140});
    }

    // 2. Toolbar and sort menu.
    setupToolbar();
    setupSortMenu();
    // Wired after the toolbar and the sort menu have been set up. Commands arrive as selector
    // strings, so menu items need no slots of their own and all of them go through
    // dispatchSelector().
    ui::connectSelectors(w, [this](const std::string& selector, QAction* action) { dispatchSelector(selector, action); });
    ui::installMenuValidation(w, [this](const std::string& selector, QAction* action) {
        return validateUserInterfaceItem(selector, ui::tagOf(action));
    });

    // The table exists before the tree selects its first node, which fills the rows.
    if (auto* table = outlet<QTableView>("tableView")) {
        m_tableView = std::make_unique<ui::TableView>(table, this, this);
        table->setItemDelegate(new TextFieldCell(table));
        // "Type" is always the first column.
        table->setItemDelegateForColumn(0, new ImageAndTextCell(table));
        table->verticalHeader()->setDefaultSectionSize(table->verticalHeader()->defaultSectionSize() + 5);
    }
    // 3. The tree, all expanded, first row selected.
    if (auto* tree = outlet<QTreeView>("outlineTreeView")) {
        m_outlineView = std::make_unique<ui::OutlineView>(tree, this, this);
        tree->setIconSize(QSize(32, 32));
        auto* cell = new ImageAndTextCell(tree);
        cell->setExtraRowHeight(24);
        tree->setItemDelegate(cell);
        m_outlineView->reloadData();
        m_outlineView->selectRow(0);
    }
    // 4-5. Multiple selection and the columns.
    if (m_tableView) {
        m_tableView->setAllowsMultipleSelection(true);
        // Must follow the creation of m_tableView, since without a table it returns at once. It
        // restores the columns, their widths and the sort mark from the user defaults.
        customizeTableView();
    }
    // 6. No search.
    m_searchText.clear();
    // 7. Undo and entry notifications.
    auto afterReplay = [this](UndoManager&) {
        if (m_tableView)
            m_tableView->reloadData();
        updateCurrentInfo();
        resort();
    };
    m_undoObservers.push_back(m_undoManager.addObserver(UndoManager::Event::DidUndo, afterReplay));
    m_undoObservers.push_back(m_undoManager.addObserver(UndoManager::Event::DidRedo, afterReplay));
    // rebuildRows() touches widgets, so it is handed to the main thread whichever thread posts the
    // notification.
    m_addEntryObserver = NotificationCenter::defaultCenter().addObserver(
        std::string(ab::kAddEntryChangedNotification), nullptr, [this](const Notification&) {
            performOnMainThread([this] { rebuildRows(); }, true);
        });
    m_undoCloser = std::make_unique<ui::IdleUndoGroupCloser>(m_undoManager);
    // Lets eventFilter() see the window's Close event, which is where the question about unsaved
    // changes and the saving of the layout start.
    w->installEventFilter(this);
    // 9. The device book, without a question.
    reloadAddressBookFromDevice(false);
    // 10. The PC-fax book.
    if (m_commandExtension)
        m_commandExtension->windowDidLoad();
    validateAll();
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Close) {
        // A refused close is both ignored and swallowed with true, so the window stays open. An
        // accepted one saves the layout first and returns false, so that Qt carries on with the
        // close.
        if (!windowShouldClose()) {
            event->ignore();
            return true;
        }
        windowWillClose();
        return false;
    }
    return false;
}

void MainWindowController::windowWillClose() {
    if (QWidget* w = window()) {
        QRect g = w->geometry();
        m_context.defaults().setString("LastFrame", std::to_string(g.x()) + " " + std::to_string(g.y()) + " " +
                                                        std::to_string(g.width()) + " " + std::to_string(g.height()));
    }
    // Makes sure there is a stored dictionary before the widths are merged into it. The next line
    // reads it back without "Password".
    CustomizeViewController::makeSureUserDefaultAvailableExist();
    PlistDictionary available = CustomizeViewController::availableItemsForSelect();
    if (m_tableView) {
        // Only columns now in the table get a new width. Hidden ones keep their stored entry and
        // so return at their former width, and a column without a dictionary entry is skipped.
        for (const auto& id : m_tableView->columnIdentifiers()) {
            PlistValue* entry = available.find(id);
            if (entry && entry->dictionary())
                entry->dictionary()->set("Width", PlistValue(m_tableView->columnWidth(id)));
        }
        CustomizeViewController::updateAvailableItemsForSelect(available);
        // customizeTableView() reads this pair on the next load. Only an explicit Descending is
        // saved as such; other indicator states count as ascending.
        std::string sortItem = m_tableView->highlightedColumn();
        if (!sortItem.empty()) {
            m_context.defaults().setString("Sort Item", sortItem);
            m_context.defaults().setString("Sort Type", m_tableView->indicator(sortItem) == ui::SortIndicator::Descending
                                                            ? kDescending
                                                            : kAscending);
        }
    }
}

// ---- Tree ----

static const TreeNode* nodeOf(const void* item, const TreeNode* root) {
    // The outline view passes null for the invisible top level, which stands for the root node
    // here. Other items are the TreeNode pointers that childOfItem() handed out, so the nodes must
    // live as long as the view uses them.
    return item ? static_cast<const TreeNode*>(item) : root;
}

int MainWindowController::numberOfChildrenOfItem(const void* item) const {
    const TreeNode* node = nodeOf(item, m_rootTreeNode.get());
    return node ? node->numberOfChildren() : 0;
}

const void* MainWindowController::childOfItem(int index, const void* item) const {
    const TreeNode* node = nodeOf(item, m_rootTreeNode.get());
    return node ? node->childAtIndex(index) : nullptr;
}

bool MainWindowController::isItemExpandable(const void* item) const {
    const TreeNode* node = nodeOf(item, m_rootTreeNode.get());
    return node && node->isItemExpandable();
}

QString MainWindowController::labelOfItem(const void* item) const {
    return item ? static_cast<const TreeNode*>(item)->nodeLable() : QString();
}

QIcon MainWindowController::iconOfItem(const void* item) const {
    if (!item)
        return {};
    auto* node = static_cast<const TreeNode*>(item);
    int mask = node->nodeMask();
    // 15 is 7 and 8 together. These three nodes get the disabled icon while offline, but 240 and
    // 255 keep the normal one. As the icon depends on bOffline_, refreshTitle() has the tree items
    // refreshed.
    bool device = mask == 15 || mask == 7 || mask == 8;
    return QIcon(bOffline_ && device ? node->nodeDisableIcon() : node->nodeIcon());
}

QMenu* MainWindowController::outlineViewContextMenu(ui::OutlineView&, const void* item) {
    if (!item)
        return nullptr;
    const char* title = nullptr;
    // The titles serve as lookup keys into "menuForOutlineView", so a title changed in the layout
    // must be changed here too. Other masks have no context menu.
    switch (static_cast<const TreeNode*>(item)->nodeMask()) {
    case 15: title = "For Printer Address Book"; break;
    case 7: title = "For Fax/E-Mail"; break;
    case 8: title = "For Server"; break;
    case 240: title = "For PC Address Book"; break;
    case 255: title = "For Address Books"; break;
    default: return nullptr;
    }
    QAction* holder = ui::findItemWithTitle(menuNamed("menuForOutlineView"), title);
    return holder ? holder->menu() : nullptr;
}

bool MainWindowController::outlineViewDoubleClick(ui::OutlineView& view, const void* item) {
    if (!item)
        return false;
    int mask = static_cast<const TreeNode*>(item)->nodeMask();
    auto firstOf = [](QMenu* menu) -> QAction* {
        if (!menu)
            return nullptr;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                return a;
        return nullptr;
    };
    // Finds the submenu by its "tag" property, so it doesn't depend on its title or position in
    // the context menu.
    auto submenuOf100 = [&](QMenu* menu) -> QMenu* {
        if (!menu)
            return nullptr;
        for (QAction* a : menu->actions())
            if (a->menu() && a->menu()->property("tag").toInt() == 100)
                return a->menu();
        return nullptr;
    };
    // A double click runs the first command of the node's own context menu. For 7 and 240 it comes
    // from the submenu tagged 100, for 8 from the menu itself. While offline, 7 and 8 match no
    // branch, so nothing runs but the click still counts as handled; 15 and 255 return false.
    QAction* command = nullptr;
    if (mask == 7 && !isOffline())
        command = firstOf(submenuOf100(outlineViewContextMenu(view, item)));
    else if (mask == 8 && !isOffline())
        command = firstOf(outlineViewContextMenu(view, item));
    else if (mask == 240)
        command = firstOf(submenuOf100(outlineViewContextMenu(view, item)));
    else if (mask != 7 && mask != 8)
        return false; // ignored entirely
    if (command)
        dispatchSelector(ui::selectorOf(command), command);
    return true;
}

// ---- Rows ----

void MainWindowController::rebuildRows() {
    m_addressEntries.clear();
    // The selected tree node decides both which entries are listed and which context menu the
    // table shows.
    std::int32_t mask = selectedMask();
    if (m_tableView) {
        const char* menu = mask == 240 ? "menuPCListView" : mask == 255 ? "menuAllListView" : "menuListView";
        m_tableView->setContextMenu(menuNamed(menu));
    }
    m_addressEntries = m_addressBookManager->addressEntriesOfType(static_cast<std::uint32_t>(mask));
    // The list was just fetched in full, so the current search text has to be applied again before
    // the table is reloaded.
    if (!m_searchText.empty())
        searchByText(m_searchText);
    if (m_tableView) {
        m_tableView->reloadData();
        // The selection is kept as row numbers, which would point at other entries in the new
        // list. It is cleared before updateCurrentInfo() derives the details pane from it.
        m_tableView->clearSelection();
    }
    updateCurrentInfo();
    resort();
}

int MainWindowController::numberOfRowsInTableView(const ui::TableView&) const {
    return static_cast<int>(m_addressEntries.size());
}

QString MainWindowController::objectValue(const ui::TableView&, const std::string& column, int row) const {
    if (row < 0 || row >= static_cast<int>(m_addressEntries.size()))
        return {};
    const ab::EntryPtr& entry = m_addressEntries[static_cast<size_t>(row)];
    if (column == "Type")
        return {}; // the icon says it
    // Catalogs above 15, such as 32 and 64, show no ID, even if the entry has a value for it.
    if (column == "ID" && entry->typeOfCatalog() > 15)
        return {};
    // A key the entry has no value for shows as an empty cell.
    return QString::fromStdString(entry->valueForKey(column).value_or(""));
}

QIcon MainWindowController::iconForType(std::uint32_t catalog) const {
    auto it = m_icons.find(catalog);
    return it == m_icons.end() ? QIcon() : it->second;
}

QIcon MainWindowController::imageValue(const ui::TableView&, const std::string& column, int row) const {
    if (column != "Type" || row < 0 || row >= static_cast<int>(m_addressEntries.size()))
        return {};
    return iconForType(m_addressEntries[static_cast<size_t>(row)]->typeOfCatalog());
}

bool MainWindowController::isModifiedRow(const ui::TableView&, int row) const {
    // Lets the table mark rows whose entry has changes. The range check comes first, so a row
    // beyond the current list is just unmodified.
    return row >= 0 && row < static_cast<int>(m_addressEntries.size()) && m_addressEntries[static_cast<size_t>(row)]->isDirty();
}

bool MainWindowController::tableViewMouseDown(ui::TableView&) {
    editRecord();
    return true;
}

bool MainWindowController::tableViewKeyDown(ui::TableView&, int) {
    editRecord();
    return true;
}

void MainWindowController::tableViewSelectionDidChange(ui::TableView&) {
    auto rows = m_tableView->selectedRows();
    // Details are shown for exactly one selected row. With none or several, or a row past the end
    // of the list, null empties the pane.
    setInfoViewWithEntry(rows.size() == 1 && rows[0] < static_cast<int>(m_addressEntries.size())
                             ? m_addressEntries[static_cast<size_t>(rows[0])]
                             : nullptr);
    validateAll();
}

void MainWindowController::customizeTableView() {
    if (!m_tableView)
        return;
    std::vector<ui::TableColumn> columns;
    // "Type" is put in front here and skipped in the loop below, so it appears once and stays
    // first wherever the stored list has it. The item delegate for column 0 relies on that.
    columns.push_back({"Type", QString(), 40, Qt::AlignCenter, QIcon(m_context.imageNamed("TypeHeader.tiff")), false});
    PlistDictionary available = CustomizeViewController::availableItemsForSelect();
    for (const auto& id : CustomizeViewController::selectedItemsForDisplay()) {
        if (id == "Type")
            continue;
        // 100 applies when the column has no entry, no "Width", or a width that isn't an integer.
        int width = 100;
        if (const PlistValue* entry = available.find(id))
            if (const PlistValue* w = entry->find("Width"))
                width = static_cast<int>(w->integer().value_or(100));
        columns.push_back({id, m_context.text(id, "CustomizeView"), width, Qt::AlignCenter, {}, id == "Updated On"});
    }
    for (const auto& c : columns)
        m_tableView->setIndicator(c.identifier, ui::SortIndicator::None);
    m_tableView->setColumns(std::move(columns));
    std::string sortItem = m_context.defaults().stringForKey("Sort Item").value_or("Type");
    // The saved sort column may have been hidden since. Falling back to "Type", which is always
    // there, keeps the highlight on an existing column.
    if (!m_tableView->hasColumn(sortItem))
        sortItem = "Type";
    std::string sortType = m_context.defaults().stringForKey("Sort Type").value_or(kAscending);
    // Only the highlight and the arrow are set here. The rows keep their order until resort()
    // reads these two back and sorts by them.
    m_tableView->setHighlightedColumn(sortItem);
    m_tableView->setIndicator(sortItem, sortType == kDescending ? ui::SortIndicator::Descending
                                                                : ui::SortIndicator::Ascending);
}

void MainWindowController::tableViewDidDragTableColumn(ui::TableView&) {
    // The new order is stored at once, so it doesn't depend on a regular close. The list includes
    // "Type", which customizeTableView() skips when reading it.
    CustomizeViewController::updateSelectedItemsForDisplay(m_tableView->columnIdentifiers());
    resort();
}

void MainWindowController::tableViewDidClickTableColumn(ui::TableView&, const std::string& identifier) {
    clickColumn(identifier);
}

void MainWindowController::clickColumn(const std::string& identifier) {
    if (!m_tableView || !m_tableView->hasColumn(identifier))
        return;
    // A column that is now ascending turns descending; one that is descending or has no mark turns
    // ascending. So the first click on another column sorts upwards and a second click reverses
    // it.
    bool ascending = m_tableView->indicator(identifier) != ui::SortIndicator::Ascending;
    for (const auto& id : m_tableView->columnIdentifiers())
        if (id != identifier)
            m_tableView->setIndicator(id, ui::SortIndicator::None);
    m_tableView->setHighlightedColumn(identifier);
    m_tableView->setIndicator(identifier, ascending ? ui::SortIndicator::Ascending : ui::SortIndicator::Descending);
    sortByColumn(identifier, ascending);
}

void MainWindowController::resort() {
    if (!m_tableView || m_tableView->highlightedColumn().empty())
        return;
    // The table's highlight and indicator are the only record of the current sort, so whatever
    // changes the rows can call this without knowing the column.
    const std::string& id = m_tableView->highlightedColumn();
    sortByColumn(id, m_tableView->indicator(id) == ui::SortIndicator::Ascending);
}

void MainWindowController::sortByColumn(const std::string& identifier, bool ascending) {
    // The selection is remembered as entries, not row numbers, because sorting moves the rows. It
    // must be collected before the list is reordered.
    std::vector<ab::EntryPtr> selected;
    if (m_tableView)
        for (int row : m_tableView->selectedRows())
            if (row < static_cast<int>(m_addressEntries.size()))
                selected.push_back(m_addressEntries[static_cast<size_t>(row)]);
    if (m_tableView)
        m_tableView->clearSelection();
    // Port numbers are the one column compared by value, so "515" comes before "9100" and "9100"
    // before "10000". The others compare as plain text, byte by byte.
    bool numeric = identifier == "Port Number";
    // A stable sort keeps the former order among equal values: after sorting by "Name" and then by
    // "Company", names stay in order within each company. Missing values count as empty and come
    // first when ascending.
    std::stable_sort(m_addressEntries.begin(), m_addressEntries.end(), [&](const ab::EntryPtr& a, const ab::EntryPtr& b) {
        std::string va = a->valueForKey(identifier).value_or(""), vb = b->valueForKey(identifier).value_or("");
        int c = numeric ? compareNumerically(va, vb) : va.compare(vb);
        // Both directions use a strict comparison, as std::stable_sort requires. Negating the
        // ascending result instead would call equal values "less" and break that rule.
        return ascending ? c < 0 : c > 0;
    });
    // Without a table the entry list is still sorted; only the redraw and the selection are left
    // out.
    if (!m_tableView)
        return;
    m_tableView->reloadData();
    std::vector<int> rows;
    // Finds the new row of each remembered entry. The list is searched once per row, so the cost
    // grows with rows times selected entries.
    for (size_t i = 0; i < m_addressEntries.size(); ++i)
        if (std::find(selected.begin(), selected.end(), m_addressEntries[i]) != selected.end())
            rows.push_back(static_cast<int>(i));
    m_tableView->selectRows(rows);
}

std::string MainWindowController::identifierForTag(int tag) {
    // The position in the array is the menu tag, so 0 is "Type" and 11 is "Port Number". Inserting
    // or moving a name would make existing sort commands pick another column.
    static const char* const ids[] = {"Type",       "Register",  "ID",         "Name",        "Phone Number",
                                      "E-Mail Address", "Server Type", "Server Name/IP Address", "Share Name", "Path",
                                      "Login Name", "Port Number", "Updated On", "Company",     "Note"};
    // Tags outside 0 to 14 give an empty name, which sortByTag() takes as nothing to do.
    if (tag < 0 || tag >= static_cast<int>(std::size(ids)))
        return {};
    return ids[tag];
}

void MainWindowController::sortByTag(int tag) {
    std::string id = identifierForTag(tag);
    // Goes through clickColumn(), so choosing the same command twice reverses the order, just like
    // clicking the header. Columns that aren't shown are ignored.
    if (!id.empty() && m_tableView && m_tableView->hasColumn(id))
        clickColumn(id);
}

// ---- Status, details, title ----

void MainWindowController::updateCurrentInfo() {
    int entries = 0, groups = 0;
    // 6 covers the bits 2 and 4, so catalogs 2, 4 and 64 count as groups and the rest, such as 1,
    // 8 and 32, as entries. The counts are of the listed rows, so an active search lowers them.
    for (const auto& e : m_addressEntries)
        (e->typeOfCatalog() & (6 | 64)) ? ++groups : ++entries;
    std::int32_t mask = selectedMask();
    QString text = m_context.text("Entry Data") + ": " + QString::number(entries);
    // The group count appears only if the node can contain groups: 7 & 70 is 6 and 240 & 70 is 64,
    // but 8 & 70 is 0.
    if (mask & (6 | 64))
        text += ", " + m_context.text("Group Data") + ": " + QString::number(groups);
    // Asked again on each update, so the status line follows a change of the PC-fax file. Without
    // an extension the last value stays, and an empty name shows as "New".
    if (m_commandExtension)
        pcFaxFile_ = m_commandExtension->pcFaxFileName();
    if (mask == 240)
        text += ", " + m_context.text("DMA File Name", "LocalBook") + ": " +
                (pcFaxFile_.empty() ? m_context.text("New") : QString::fromStdString(pcFaxFile_));
    if (m_statusTextField)
        m_statusTextField->setText(text);
    if (QWidget* w = window())
        w->setWindowModified(m_addressBookManager->isNeedToSave());
    auto rows = m_tableView ? m_tableView->selectedRows() : std::vector<int>{};
    setInfoViewWithEntry(rows.size() == 1 && rows[0] < static_cast<int>(m_addressEntries.size())
                             ? m_addressEntries[static_cast<size_t>(rows[0])]
                             : nullptr);
}

void MainWindowController::setInfoViewWithEntry(const ab::EntryPtr& entry) {
    if (!m_infoView)
        return;
    m_infoView->setReadOnly(false);
    // Cleared even when the entry is null, which is how callers empty the pane.
    m_infoView->clear();
    if (entry) {
        InfoViewWriter writer(m_infoView);
        m_addressBookManager->fillInfoView(&writer, entry);
    }
    m_infoView->setReadOnly(true);
}

void MainWindowController::refreshTitle() {
    QString title = m_context.text("Dialbook");
    if (bOffline_)
        title += "(" + m_context.text("Offline", "LocalBook") + ")";
    else
        title += " - " + QString::fromStdString(m_printerName) + " (" +
                 QString::fromStdString(ab::Printer::getPrinterPortDesc(m_printerURI)) + ")";
    // Qt replaces "[*]" with its modified mark or hides it, depending on setWindowModified().
    // windowTitle() still returns it, so titleText() strips it.
    if (QWidget* w = window())
        w->setWindowTitle(title + "[*]");
    if (m_outlineView)
        m_outlineView->refreshItems();
    // Run last, once the title and tree icons reflect the current connection state, so the
    // commands are validated against the same state.
    validateAll();
}

QString MainWindowController::titleText() {
    QWidget* w = window();
    QString title = w ? w->windowTitle() : QString();
    title.remove(QStringLiteral("[*]"));
    return title;
}

} // namespace velmora::dialbook
