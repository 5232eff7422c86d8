// The main window controller: catalogs, entry table, search, sorting, commands, title and status.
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

constexpr const char* kPasteboardType = "AddressBookPBoardTypeForCatalogType";
constexpr const char* kAscending = "NSAscendingSortIndicator";
constexpr const char* kDescending = "NSDescendingSortIndicator";
// Sent as the login of a device that needs no password.
constexpr const char* kNoPasswordFiller = "0000";

// Runs of digits compare by their value, everything else character by character.
int compareNumerically(const std::string& a, const std::string& b) {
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
            ra.erase(0, std::min(ra.find_first_not_of('0'), ra.size()));
            rb.erase(0, std::min(rb.find_first_not_of('0'), rb.size()));
            if (ra.size() != rb.size())
                return ra.size() < rb.size() ? -1 : 1;
            if (int c = ra.compare(rb))
                return c < 0 ? -1 : 1;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i, ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

std::vector<std::string> stringsOf(const PlistValue* value) {
    std::vector<std::string> out;
    if (value && value->array())
        for (const PlistValue& item : *value->array())
            if (item.string())
                out.push_back(*item.string());
    return out;
}

const PlistDictionary* tableViewDefaults() {
    const PlistValue* v = AppContext::shared().addressBookPlist().find("TableView");
    return v ? v->dictionary() : nullptr;
}

// A column that holds a secret is never shown or offered.
bool isOfferable(const std::string& identifier) { return identifier != "Password"; }

// Writes the entry's details-pane lines into a text view.
class InfoViewWriter : public ab::EntryTextView {
public:
    explicit InfoViewWriter(QTextEdit* view) : m_view(view) {}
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
    auto stored = AppContext::shared().defaults().arrayForKey("SelectedColumns");
    if (!stored)
        return defaultItemsForDisplay();
    PlistValue value(*stored);
    auto items = stringsOf(&value);
    std::erase_if(items, [](const std::string& id) { return !isOfferable(id); });
    return items;
}

PlistDictionary CustomizeViewController::availableItemsForSelect() {
    PlistDictionary items;
    if (auto stored = AppContext::shared().defaults().dictionaryForKey("AvailableColumns")) {
        items = *stored;
    } else if (const PlistDictionary* table = tableViewDefaults()) {
        if (const PlistValue* v = table->find("AvailableColumns"); v && v->dictionary())
            items = *v->dictionary();
    }
    items.remove("Password");
    return items;
}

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
    setupTreeCtrl();
    m_addressBookManager = std::make_unique<ab::AddressBookManager>(context.preferences());
    const std::pair<std::uint32_t, const char*> icons[] = {
        {ab::CatalogPersonal, "usercard16x16.ico"},  {ab::CatalogFaxGroup, "Faxgroup.ico"},
        {ab::CatalogEmailGroup, "Mailgroup.ico"},    {ab::CatalogServer, "server16x16.ico"},
        {ab::CatalogLocalPersonal, "Myfax16x16.ico"}, {ab::CatalogLocalGroup, "Myfaxgroup.ico"}};
    for (auto [catalog, name] : icons)
        m_icons[catalog] = QIcon(context.imageNamed(name).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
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
    for (auto token : m_undoObservers)
        m_undoManager.removeObserver(token);
    if (m_addEntryObserver)
        NotificationCenter::defaultCenter().removeObserver(m_addEntryObserver);
    m_undoManager.removeAllActions();
    // Our private data leaves the pasteboard with us.
    ui::pasteboard().clearType(kPasteboardType);
    m_tableView.reset();
    m_outlineView.reset();
}

QMainWindow* MainWindowController::mainWindow() { return qobject_cast<QMainWindow*>(window()); }

QMenu* MainWindowController::menuNamed(const char* name) { return outlet<QMenu>(name); }

void MainWindowController::setupTreeCtrl() {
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
        splitter->setSizes({220, std::max(300, w->width() - 240)});
    }
    if (auto* splitter = outlet<QSplitter>("rightSplitter")) {
        splitter->setStretchFactor(0, 1);
        splitter->setSizes({std::max(200, w->height() - 300), 140});
    }

    // 2. Toolbar and sort menu.
    setupToolbar();
    setupSortMenu();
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
    m_addEntryObserver = NotificationCenter::defaultCenter().addObserver(
        std::string(ab::kAddEntryChangedNotification), nullptr, [this](const Notification&) {
            performOnMainThread([this] { rebuildRows(); }, true);
        });
    m_undoCloser = std::make_unique<ui::IdleUndoGroupCloser>(m_undoManager);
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
    CustomizeViewController::makeSureUserDefaultAvailableExist();
    PlistDictionary available = CustomizeViewController::availableItemsForSelect();
    if (m_tableView) {
        for (const auto& id : m_tableView->columnIdentifiers()) {
            PlistValue* entry = available.find(id);
            if (entry && entry->dictionary())
                entry->dictionary()->set("Width", PlistValue(m_tableView->columnWidth(id)));
        }
        CustomizeViewController::updateAvailableItemsForSelect(available);
        std::string sortItem = m_tableView->highlightedColumn();
        if (!sortItem.empty()) {
            m_context.defaults().setString("Sort Item", sortItem);
            m_context.defaults().setString("Sort Type", m_tableView->indicator(sortItem) == ui::SortIndicator::Descending
                                                            ? kDescending
                                                            : kAscending);
        }
    }
}

// ---- Toolbar, menus ----

void MainWindowController::setupToolbar() {
    QMainWindow* w = mainWindow();
    if (!w)
        return;
    m_toolbar = new ui::Toolbar(w, "DialbookToolbarIdentifier");
    std::vector<ui::ToolbarItem> prototypes;
    const PlistValue* toolbar = m_context.addressBookPlist().find("Toolbar");
    if (toolbar && toolbar->dictionary()) {
        for (const auto& [identifier, value] : *toolbar->dictionary()) {
            const PlistDictionary* info = value.dictionary();
            if (!info)
                continue;
            auto text = [&](const char* key) {
                const PlistValue* v = info->find(key);
                return v && v->string() ? *v->string() : std::string();
            };
            ui::ToolbarItem item;
            item.identifier = identifier;
            item.label = m_context.text(text("Lable"), "Toolbar");
            item.paletteLabel = m_context.text(text("PaletteLabel"), "Toolbar");
            item.toolTip = m_context.text(text("ToolTip"), "Toolbar");
            QPixmap image = m_context.imageNamed(text("Image"));
            item.image = QIcon(image);
            std::string selector = text("Action");
            if (identifier == "NewPrinterAddressBookToolbarItemIdentifier" ||
                identifier == "NewPCFaxAddressBookToolbarItemIdentifier") {
                QAction* holder = ui::findItemWithTitle(menuNamed("menuForToolbar"), text("Menu"));
                item.menu = holder ? holder->menu() : nullptr;
            } else if (identifier == "SearchToolbarItemIdentifier") {
                item.view = m_searchTextField;
                item.minSize = QSize(100, m_searchTextField->sizeHint().height());
                item.maxSize = QSize(300, m_searchTextField->sizeHint().height());
            } else if (!selector.empty()) {
                item.action = [this, selector] { dispatchSelector(selector, nullptr); };
            }
            prototypes.push_back(std::move(item));
        }
    }
    using namespace ui;
    // The user may rearrange the bar; its configuration is kept in the defaults under the
    // toolbar's identifier and saved on every change.
    m_toolbar->setAllowedItemIdentifiers(
        {"NewPrinterAddressBookToolbarItemIdentifier", "NewPCFaxAddressBookToolbarItemIdentifier",
         "EditToolbarItemIdentifier", "SavePrinterAddressBookToolbarItemIdentifier", "CopyToolbarItemIdentifier",
         "PasteToolbarItemIdentifier", "DeleteToolbarItemIdentifier", "UndoToolbarItemIdentifier",
         "RedoToolbarItemIdentifier", "SearchToolbarItemIdentifier", kToolbarSeparatorItem, kToolbarFlexibleSpaceItem,
         kToolbarSpaceItem});
    m_toolbar->setAllowsUserCustomization(true);
    const std::string key = m_toolbar->identifier();
    m_toolbar->setConfigurationStore(
        {[this, key]() -> std::optional<std::vector<std::string>> {
             auto stored = m_context.defaults().arrayForKey(key);
             if (!stored)
                 return std::nullopt;
             std::vector<std::string> order;
             for (const PlistValue& v : *stored)
                 if (const std::string* id = v.string())
                     order.push_back(*id);
             return order;
         },
         [this, key](const std::vector<std::string>& order) {
             PlistArray array;
             for (const auto& id : order)
                 array.emplace_back(id);
             m_context.defaults().setArray(key, std::move(array));
         }});
    ui::ToolbarPaletteTexts texts;
    for (auto [field, english] : {std::pair{&texts.title, "Customize Toolbar"}, std::pair{&texts.add, "Add"},
                                  std::pair{&texts.remove, "Remove"}, std::pair{&texts.up, "Move Up"},
                                  std::pair{&texts.down, "Move Down"}, std::pair{&texts.defaults, "Use Default Set"},
                                  std::pair{&texts.done, "Done"}, std::pair{&texts.separator, "Separator"},
                                  std::pair{&texts.space, "Space"}, std::pair{&texts.flexibleSpace, "Flexible Space"},
                                  std::pair{&texts.menuItem, "Customize Toolbar..."}})
        *field = m_context.text(english, "Toolbar");
    m_toolbar->setPaletteTexts(texts);
    m_toolbar->setItems(std::move(prototypes),
                        {"NewPrinterAddressBookToolbarItemIdentifier", "NewPCFaxAddressBookToolbarItemIdentifier",
                         kToolbarSeparatorItem, "EditToolbarItemIdentifier", "SavePrinterAddressBookToolbarItemIdentifier",
                         kToolbarSeparatorItem, "CopyToolbarItemIdentifier", "PasteToolbarItemIdentifier",
                         "DeleteToolbarItemIdentifier", kToolbarSeparatorItem, "UndoToolbarItemIdentifier",
                         "RedoToolbarItemIdentifier", kToolbarFlexibleSpaceItem, "SearchToolbarItemIdentifier"});
    m_toolbar->setValidator([this](const std::string& id) { return validateToolbarItem(id); });
    applySearchMode();
}

void MainWindowController::applySearchMode() {
    if (!m_searchTextField)
        return;
    QObject::disconnect(m_searchConnection);
    if (PreferencesWindowController::preferenceForKey(ab::kSearchSetupPreference) == 1)
        m_searchConnection = QObject::connect(m_searchTextField, &QLineEdit::returnPressed, this,
                                              [this] { searchUsingToolbarSearchField(); });
    else
        m_searchConnection = QObject::connect(m_searchTextField, &QLineEdit::textChanged, this,
                                              [this] { searchUsingToolbarSearchField(); });
}

void MainWindowController::setupSortMenu() {
    QMainWindow* w = mainWindow();
    if (!w || !w->menuBar())
        return;
    auto menus = w->menuBar()->actions();
    if (menus.size() < 4 || !menus[3]->menu())
        return;
    auto items = menus[3]->menu()->actions();
    if (items.size() < 4)
        return;
    auto* sortMenu = new QMenu(m_context.text("Sort", "CustomizeView"), w);
    for (const auto& [identifier, value] : CustomizeViewController::availableItemsForSelect()) {
        QAction* action = sortMenu->addAction(m_context.text(identifier, "CustomizeView"));
        action->setProperty("selector", "sortByTag:");
        int tag = -1;
        if (const PlistValue* t = value.find("tag"))
            tag = static_cast<int>(t->integer().value_or(-1));
        action->setProperty("tag", tag);
        action->setCheckable(true);
    }
    items[3]->setMenu(sortMenu);
}

QAction* MainWindowController::actionForSelector(const std::string& selector, int tag) {
    QWidget* w = window();
    if (!w)
        return nullptr;
    for (QAction* action : w->findChildren<QAction*>())
        if (ui::selectorOf(action) == selector && (tag < 0 || ui::tagOf(action) == tag))
            return action;
    return nullptr;
}

void MainWindowController::dispatchSelector(const std::string& selector, QAction* action) {
    // A command reaches us only while its validation allows it (menus validate on show, key
    // equivalents and toolbar buttons on each state change; this covers a stale state).
    int tag = ui::tagOf(action);
    if (auto enabled = validateUserInterfaceItem(selector, tag); enabled && !*enabled)
        return;
    ab::Log::beginUserAction();
    if (m_commandExtension && m_commandExtension->perform(selector, tag)) {
        validateAll();
        return;
    }
    if (selector == "newRecordByTag:")
        newRecordByTag(tag);
    else if (selector == "editRecord:")
        editRecord();
    else if (selector == "deleteRecords:")
        deleteRecords();
    else if (selector == "selectAllRecords:" || selector == "selectAll:")
        selectAllRecords();
    else if (selector == "sortByTag:")
        sortByTag(tag);
    else if (selector == "customizeView:")
        customizeView();
    else if (selector == "emailMessageSetting:")
        emailMessageSetting();
    else if (selector == "environmentalSettings:")
        environmentalSettings();
    else if (selector == "about:")
        about();
    else if (selector == "help:")
        help();
    else if (selector == "reloadAddressBookFromDevice:")
        reloadAddressBookFromDevice(true);
    else if (selector == "saveAddressBookToDevice:")
        saveAddressBookToDevice();
    else if (selector == "saveAll:")
        saveAll();
    else if (selector == "undo:")
        m_undoManager.undo();
    else if (selector == "redo:")
        m_undoManager.redo();
    else if (selector == "performClose:") {
        if (QWidget* w = window())
            w->close();
    } else if (selector == "terminate:") {
        if (terminateHandler)
            terminateHandler();
        else if (QWidget* w = window())
            w->close();
    } else if (selector == "runToolbarCustomizationPalette:") {
        if (m_toolbar)
            m_toolbar->runCustomizationPalette();
    }
    validateAll();
}

std::optional<bool> MainWindowController::validateUserInterfaceItem(const std::string& selector, int tag) {
    if (m_commandExtension)
        if (auto enabled = m_commandExtension->validate(selector, tag))
            return enabled;
    int rows = m_tableView ? m_tableView->numberOfRows() : 0;
    int selected = m_tableView ? m_tableView->numberOfSelectedRows() : 0;
    bool canCopy = selected > 0;
    bool canPaste = ui::pasteboard().hasType(kPasteboardType) && selectedMask() != 0;
    if (selector == "editRecord:")
        return selected == 1;
    if (selector == "reloadAddressBookFromDevice:")
        return !bOffline_;
    if (selector == "deleteRecords:")
        return selected > 0;
    if (selector == "selectAllRecords:")
        return rows > 0;
    if (selector == "copy:" || selector == "cut:")
        return canCopy;
    if (selector == "paste:")
        return canPaste;
    if (selector == "export:")
        return true;
    if (selector == "sortByTag:") {
        std::string id = identifierForTag(tag);
        bool shown = !id.empty() && m_tableView && m_tableView->hasColumn(id);
        if (QAction* action = actionForSelector(selector, tag))
            action->setChecked(shown && m_tableView->highlightedColumn() == id);
        return shown;
    }
    if (selector == "saveAddressBookToDevice:")
        return !bOffline_ && g_bEnabled_;
    if (selector == "newRecordByTag:") {
        systemLog(LOG_DEBUG, "%d | %d", bOffline_ ? 0 : 1, tag);
        if (bOffline_ && tag >= 0 && tag <= 4)
            return false;
        return std::nullopt;
    }
    if (selector == "emailMessageSetting:" || selector == "backup:" || selector == "restore:")
        return !bOffline_;
    if (selector == "saveAll:" || selector == "savePCAddress:" || selector == "savePCAddressAs:")
        return g_bEnabled_;
    if (selector == "undo:")
        return m_undoManager.canUndo();
    if (selector == "redo:")
        return m_undoManager.canRedo();
    return std::nullopt;
}

bool MainWindowController::validateToolbarItem(const std::string& identifier) {
    if (identifier == "SavePrinterAddressBookToolbarItemIdentifier")
        return g_bEnabled_;
    if (identifier == "PasteToolbarItemIdentifier")
        return validateUserInterfaceItem("paste:", 0).value_or(true);
    return true;
}

void MainWindowController::validateAll() {
    if (QWidget* w = window())
        ui::validateActions(w, [this](const std::string& selector, QAction* action) {
            return validateUserInterfaceItem(selector, ui::tagOf(action));
        });
    if (m_toolbar)
        m_toolbar->validateItems();
}

// ---- Tree ----

static const TreeNode* nodeOf(const void* item, const TreeNode* root) {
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
    bool device = mask == 15 || mask == 7 || mask == 8;
    return QIcon(bOffline_ && device ? node->nodeDisableIcon() : node->nodeIcon());
}

QMenu* MainWindowController::outlineViewContextMenu(ui::OutlineView&, const void* item) {
    if (!item)
        return nullptr;
    const char* title = nullptr;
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
    auto submenuOf100 = [&](QMenu* menu) -> QMenu* {
        if (!menu)
            return nullptr;
        for (QAction* a : menu->actions())
            if (a->menu() && a->menu()->property("tag").toInt() == 100)
                return a->menu();
        return nullptr;
    };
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

std::int32_t MainWindowController::selectedMask() const {
    if (!m_outlineView)
        return 0;
    const void* item = m_outlineView->selectedItem();
    return item ? static_cast<const TreeNode*>(item)->nodeMask() : 0;
}

// ---- Rows ----

void MainWindowController::rebuildRows() {
    m_addressEntries.clear();
    std::int32_t mask = selectedMask();
    if (m_tableView) {
        const char* menu = mask == 240 ? "menuPCListView" : mask == 255 ? "menuAllListView" : "menuListView";
        m_tableView->setContextMenu(menuNamed(menu));
    }
    m_addressEntries = m_addressBookManager->addressEntriesOfType(static_cast<std::uint32_t>(mask));
    if (!m_searchText.empty())
        searchByText(m_searchText);
    if (m_tableView) {
        m_tableView->reloadData();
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
    if (column == "ID" && entry->typeOfCatalog() > 15)
        return {};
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
    setInfoViewWithEntry(rows.size() == 1 && rows[0] < static_cast<int>(m_addressEntries.size())
                             ? m_addressEntries[static_cast<size_t>(rows[0])]
                             : nullptr);
    validateAll();
}

void MainWindowController::customizeTableView() {
    if (!m_tableView)
        return;
    std::vector<ui::TableColumn> columns;
    columns.push_back({"Type", QString(), 40, Qt::AlignCenter, QIcon(m_context.imageNamed("TypeHeader.tiff")), false});
    PlistDictionary available = CustomizeViewController::availableItemsForSelect();
    for (const auto& id : CustomizeViewController::selectedItemsForDisplay()) {
        if (id == "Type")
            continue;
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
    if (!m_tableView->hasColumn(sortItem))
        sortItem = "Type";
    std::string sortType = m_context.defaults().stringForKey("Sort Type").value_or(kAscending);
    m_tableView->setHighlightedColumn(sortItem);
    m_tableView->setIndicator(sortItem, sortType == kDescending ? ui::SortIndicator::Descending
                                                                : ui::SortIndicator::Ascending);
}

void MainWindowController::tableViewDidDragTableColumn(ui::TableView&) {
    CustomizeViewController::updateSelectedItemsForDisplay(m_tableView->columnIdentifiers());
    resort();
}

void MainWindowController::tableViewDidClickTableColumn(ui::TableView&, const std::string& identifier) {
    clickColumn(identifier);
}

void MainWindowController::clickColumn(const std::string& identifier) {
    if (!m_tableView || !m_tableView->hasColumn(identifier))
        return;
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
    const std::string& id = m_tableView->highlightedColumn();
    sortByColumn(id, m_tableView->indicator(id) == ui::SortIndicator::Ascending);
}

void MainWindowController::sortByColumn(const std::string& identifier, bool ascending) {
    std::vector<ab::EntryPtr> selected;
    if (m_tableView)
        for (int row : m_tableView->selectedRows())
            if (row < static_cast<int>(m_addressEntries.size()))
                selected.push_back(m_addressEntries[static_cast<size_t>(row)]);
    if (m_tableView)
        m_tableView->clearSelection();
    bool numeric = identifier == "Port Number";
    std::stable_sort(m_addressEntries.begin(), m_addressEntries.end(), [&](const ab::EntryPtr& a, const ab::EntryPtr& b) {
        std::string va = a->valueForKey(identifier).value_or(""), vb = b->valueForKey(identifier).value_or("");
        int c = numeric ? compareNumerically(va, vb) : va.compare(vb);
        return ascending ? c < 0 : c > 0;
    });
    if (!m_tableView)
        return;
    m_tableView->reloadData();
    std::vector<int> rows;
    for (size_t i = 0; i < m_addressEntries.size(); ++i)
        if (std::find(selected.begin(), selected.end(), m_addressEntries[i]) != selected.end())
            rows.push_back(static_cast<int>(i));
    m_tableView->selectRows(rows);
}

std::string MainWindowController::identifierForTag(int tag) {
    static const char* const ids[] = {"Type",       "Register",  "ID",         "Name",        "Phone Number",
                                      "E-Mail Address", "Server Type", "Server Name/IP Address", "Share Name", "Path",
                                      "Login Name", "Port Number", "Updated On", "Company",     "Note"};
    if (tag < 0 || tag >= static_cast<int>(std::size(ids)))
        return {};
    return ids[tag];
}

void MainWindowController::sortByTag(int tag) {
    std::string id = identifierForTag(tag);
    if (!id.empty() && m_tableView && m_tableView->hasColumn(id))
        clickColumn(id);
}

// ---- Search ----

bool MainWindowController::searchByText(const std::string& text) {
    if (text.empty())
        return false;
    if (m_tableView)
        m_tableView->clearSelection();
    std::vector<std::string> columns = m_tableView ? m_tableView->columnIdentifiers() : std::vector<std::string>{};
    bool removed = false;
    // Matches are not logged: the values are the user's address book.
    for (size_t i = m_addressEntries.size(); i-- > 0;) {
        const ab::EntryPtr& entry = m_addressEntries[i];
        bool keep = false;
        for (const auto& column : columns) {
            if (column == "Type" || !isOfferable(column))
                continue;
            if (entry->valueForKey(column).value_or("").find(text) != std::string::npos) {
                keep = true;
                break;
            }
        }
        if (!keep) {
            m_addressEntries.erase(m_addressEntries.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    return removed;
}

void MainWindowController::searchUsingToolbarSearchField() {
    std::string text = m_searchTextField ? m_searchTextField->text().toStdString() : std::string();
    bool refilled = false;
    if (!m_searchText.empty() && text.find(m_searchText) == std::string::npos) {
        m_addressEntries = m_addressBookManager->addressEntriesOfType(static_cast<std::uint32_t>(selectedMask()));
        refilled = true;
    }
    m_searchText = text;
    bool removed = searchByText(text);
    if (removed || refilled) {
        if (m_tableView)
            m_tableView->reloadData();
        resort();
    }
    updateCurrentInfo();
}

// ---- Status, details, title ----

void MainWindowController::updateCurrentInfo() {
    int entries = 0, groups = 0;
    for (const auto& e : m_addressEntries)
        (e->typeOfCatalog() & (6 | 64)) ? ++groups : ++entries;
    std::int32_t mask = selectedMask();
    QString text = m_context.text("Entry Data") + ": " + QString::number(entries);
    if (mask & (6 | 64))
        text += ", " + m_context.text("Group Data") + ": " + QString::number(groups);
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
    if (QWidget* w = window())
        w->setWindowTitle(title + "[*]");
    if (m_outlineView)
        m_outlineView->refreshItems();
    validateAll();
}

QString MainWindowController::titleText() {
    QWidget* w = window();
    QString title = w ? w->windowTitle() : QString();
    title.remove(QStringLiteral("[*]"));
    return title;
}

} // namespace velmora::dialbook

namespace velmora::dialbook {

// ---- Commands ----

void MainWindowController::refilterAfterEdit(bool resortFirst) {
    if (searchByText(m_searchText) && m_tableView)
        m_tableView->reloadData();
    if (resortFirst) {
        resort();
        updateCurrentInfo();
    } else {
        updateCurrentInfo();
        resort();
    }
}

void MainWindowController::newRecordByTag(int tag) {
    static const std::map<int, std::uint32_t> catalogs = {{0, ab::CatalogPersonal},      {1, ab::CatalogFaxGroup},
                                                          {2, ab::CatalogEmailGroup},    {3, ab::CatalogServer},
                                                          {5, ab::CatalogLocalPersonal}, {6, ab::CatalogLocalGroup}};
    auto it = catalogs.find(tag);
    if (it == catalogs.end())
        return;
    if (!m_addressBookManager->canAddEntriesOfType(it->second, 1)) {
        runLocalizedAlert("Cannot add.", "Reached to the maximum number of members.");
        return;
    }
    if (!m_entryDialogs)
        return;
    EntryDialogResult result = m_entryDialogs->newEntry(it->second, *m_addressBookManager, m_undoManager);
    if (result.accepted) {
        if (result.isOverwrite) {
            if (m_tableView)
                m_tableView->reloadData();
        } else if (result.entry) {
            addEntry(result.entry);
        }
    }
    refilterAfterEdit(true);
}

void MainWindowController::editRecord() {
    if (!m_tableView)
        return;
    auto rows = m_tableView->selectedRows();
    if (rows.size() != 1 || rows[0] >= static_cast<int>(m_addressEntries.size()))
        return;
    ab::EntryPtr entry = m_addressEntries[static_cast<size_t>(rows[0])];
    std::uint32_t type = entry->typeOfCatalog();
    if (type != 1 && type != 2 && type != 4 && type != 8 && type != 32 && type != 64)
        return;
    if (!m_entryDialogs)
        return;
    EntryDialogResult result = m_entryDialogs->editEntry(entry, *m_addressBookManager, m_undoManager);
    if (result.accepted) {
        if (result.isOverwrite && result.reservedEntryForOverwrite)
            deleteEntry(result.reservedEntryForOverwrite);
        m_tableView->reloadData();
    }
    refilterAfterEdit(false);
}

void MainWindowController::deleteRecords() {
    if (!m_tableView)
        return;
    auto rows = m_tableView->selectedRows();
    if (rows.empty())
        return;
    if (runLocalizedAlert("Do you want to delete the selected data?", {}, {"OK", "Cancel"}) != ui::AlertFirstButtonReturn)
        return;
    // From the bottom up, so that each selected entry goes exactly once.
    std::vector<ab::EntryPtr> doomed;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it < static_cast<int>(m_addressEntries.size()))
            doomed.push_back(m_addressEntries[static_cast<size_t>(*it)]);
    for (const auto& entry : doomed)
        deleteEntry(entry);
    updateCurrentInfo();
}

void MainWindowController::selectAllRecords() {
    if (m_tableView)
        m_tableView->selectAll();
}

void MainWindowController::addEntry(const ab::EntryPtr& entry) { addEntryEx(entry, true); }

void MainWindowController::addEntryEx(const ab::EntryPtr& entry, bool show) {
    if (!entry || !m_addressBookManager->addEntry(entry, &m_undoManager, true))
        return;
    if (static_cast<std::uint32_t>(selectedMask()) & entry->typeOfCatalog()) {
        m_addressEntries.push_back(entry);
        if (show && m_tableView)
            m_tableView->reloadData();
    }
}

void MainWindowController::deleteEntry(const ab::EntryPtr& entry) {
    if (!entry)
        return;
    m_addressBookManager->deleteEntry(entry, &m_undoManager, entry->isDirty());
    std::erase(m_addressEntries, entry);
    if ((static_cast<std::uint32_t>(selectedMask()) & entry->typeOfCatalog()) && m_tableView)
        m_tableView->reloadData();
}

void MainWindowController::emailMessageSetting() {
    EMailWindowController dialog(m_context);
    if (dialog.editWithAdressBookManager(*m_addressBookManager, &m_undoManager))
        updateCurrentInfo();
}

void MainWindowController::environmentalSettings() {
    PreferencesWindowController dialog(m_context);
    if (dialog.showPreferences() == 1)
        applySearchMode();
}

void MainWindowController::about() {
    AboutWindowController dialog(m_context);
    dialog.showAbout();
}

bool MainWindowController::help() { return WebHelpController::help(m_context); }

void MainWindowController::customizeView() {
    if (m_entryDialogs && m_entryDialogs->customizeView()) {
        customizeTableView();
        rebuildRows();
    }
}

// ---- Device book ----

bool MainWindowController::authority(ab::Printer& link) {
    if (bOffline_) {
        systemLog(LOG_INFO, "authority: Offline");
        return true;
    }
    bool notNeeded = false;
    if (!link.isPasswordNotNeeded(&notNeeded)) {
        showDeviceDisconnectErrMsg();
        return false;
    }
    if (notNeeded) {
        link.login(kNoPasswordFiller);
        return true;
    }
    // A password the device took before is tried silently; only a refusal asks again.
    if (m_bAuthoritySuccess && link.login(m_password) == 0)
        return true;
    m_bAuthoritySuccess = false;
    PasswordWindowController prompt(m_context);
    int refusals = 0;
    while (true) {
        m_password.clear();
        if (prompt.showPasswordWindow() != 1)
            return false;
        int answer = link.login(prompt.password());
        if (answer == 0) {
            m_password = prompt.password();
            m_bAuthoritySuccess = true;
            return true;
        }
        if (answer == 2) {
            if (++refusals >= 3) {
                bOffline_ = true;
                return false;
            }
            runLocalizedAlert("Invalid Password.", "Please re-enter.");
            continue;
        }
        showDeviceDisconnectErrMsg();
        return false;
    }
}

struct MainWindowController::WorkerArgs {
    ProgressWindowController* progress = nullptr;
    std::shared_ptr<ab::Printer> link;
    std::atomic<int> result{-1};

    // The worker's way out: the link is released before the progress window is told to close.
    void end(int value) {
        link.reset();
        result = value;
        ProgressWindowController* window = progress;
        performOnMainThread([window] { if (window) window->terminateProgressWindow(); }, true);
    }
    // Moves the bar on the main thread; answers false once the user has pressed Cancel.
    bool step(double value) {
        ProgressWindowController* window = progress;
        performOnMainThread([window, value] { window->setProgressValue(value); }, true);
        return !progress->isCancelled();
    }
    // A transfer that failed because Cancel ended it is a cancel, not a link failure.
    void failed() { end(progress->isCancelled() ? 0 : -1); }
};

int MainWindowController::runDeviceWorker(const std::shared_ptr<ab::Printer>& link, const QString& title, bool writing) {
    ProgressWindowController progress(m_context);
    progress.setActDesc(title);
    auto args = std::make_shared<WorkerArgs>();
    args->progress = &progress;
    args->link = link;
    // Cancel also ends the transfer the worker waits on; the link may already be gone.
    std::weak_ptr<ab::Printer> weak = link;
    progress.setCancelHandler([weak] {
        if (auto l = weak.lock())
            l->cancel();
    });
    std::thread worker([this, args, writing] {
        if (writing)
            writeAddressBookToPrinter(args);
        else
            readAddressBookFromPrinter(args);
    });
    progress.showProgress();
    worker.join();
    progress.close();
    return args->result.load();
}

void MainWindowController::readAddressBookFromPrinter(const std::shared_ptr<WorkerArgs>& args) {
    ProgressWindowController* progress = args->progress;
    if (!progress || !args->link)
        return args->end(-1);
    auto end = [&](int result) { args->end(result); };
    auto step = [&](double value) { return args->step(value); };
    auto failed = [&] { args->failed(); };
    ab::Printer& link = *args->link;
    ab::AddressBookManager* manager = m_addressBookManager.get();
    if (!step(0))
        return end(0);
    if (!link.readAddressBookFromPrinter(1, manager) || !link.readAddressBookFromPrinter(6, manager))
        return failed();
    if (!step(60))
        return end(0);
    if (!link.readAddressBookFromPrinter(8, manager))
        return failed();
    if (!step(100))
        return end(0);
    if (!link.readAddressBookFromPrinter(16, manager))
        return failed();
    std::uint32_t date = 0, time = 0;
    link.getTimestampDate(&date, &time);
    m_DeviceTimestamp = {date, time};
    args->link.reset();
    performOnMainThread([this] { rebuildRows(); }, true);
    args->result = 1;
    performOnMainThread([progress] { progress->terminateProgressWindow(); }, true);
}

void MainWindowController::writeAddressBookToPrinter(const std::shared_ptr<WorkerArgs>& args) {
    ProgressWindowController* progress = args->progress;
    if (!progress || !args->link)
        return args->end(-1);
    auto end = [&](int result) { args->end(result); };
    auto step = [&](double value) { return args->step(value); };
    auto failed = [&] { args->failed(); };
    ab::Printer& link = *args->link;
    ab::AddressBookManager* manager = m_addressBookManager.get();
    step(0);
    if (!link.writeAddressBookToPrinter(1, manager))
        return failed();
    if (!step(40))
        return end(0);
    if (!link.writeAddressBookToPrinter(6, manager))
        return failed();
    if (!step(60))
        return end(0);
    if (!link.writeAddressBookToPrinter(8, manager))
        return failed();
    step(100);
    if (!link.writeAddressBookToPrinter(16, manager))
        return failed();
    std::uint32_t date = 0, time = 0;
    link.getTimestampDate(&date, &time);
    m_DeviceTimestamp = {date, time};
    end(1);
}

void MainWindowController::reloadAddressBookFromDevice(bool fromUser) {
    if (m_firstReload) {
        m_firstReload = false;
        m_offlineAtFirstReload = bOffline_;
    }
    if (m_offlineAtFirstReload) {
        systemLog(LOG_INFO, "reload from device error: Offline");
        refreshTitle();
        return;
    }
    if (fromUser && m_addressBookManager->isNeedToSave() &&
        runLocalizedAlert("Do you want to cancel changes and retrieve updated device information?", {},
                          {"Yes", "Cancel"}) != ui::AlertFirstButtonReturn) {
        refreshTitle();
        return;
    }
    std::shared_ptr<ab::Printer> link = m_context.makePrinter();
    if (!link->openPrinter(m_printerURI)) {
        showDeviceDisconnectErrMsg();
        bOffline_ = true;
        refreshTitle();
        return;
    }
    bOffline_ = false;
    if (!authority(*link)) {
        link.reset();
        bOffline_ = true;
        refreshTitle();
        return;
    }
    m_undoManager.removeAllActionsWithTarget(m_addressBookManager->deviceTarget());
    m_addressBookManager->deleteEntriesByType(ab::CatalogDeviceBook);
    m_deviceBookComplete = false;
    int result = runDeviceWorker(std::move(link), m_context.text("Retrieving status..."), false);
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
    if (result == 1) {
        m_deviceBookComplete = true;
        ui::beginAlertSheet({m_context.localized("Retrieval successful"), {}, {m_context.localized("OK")},
                             ui::AlertStyle::Informational},
                            window());
    } else {
        // The rows of the removed entries must not linger: show what the manager holds now.
        rebuildRows();
        if (result == -1)
            showDeviceDisconnectErrMsg();
    }
    refreshTitle();
}

int MainWindowController::saveDeviceAddressBook(bool askFirst) {
    {
        auto probe = m_context.makePrinter();
        bOffline_ = !probe->openPrinter(m_printerURI);
    }
    ab::AddressBookManager& manager = *m_addressBookManager;
    if (bOffline_) {
        if (manager.isDeviceNeedToSave()) {
            showDeviceDisconnectErrMsg();
            return SaveCancelled;
        }
        return SaveDone;
    }
    auto stampDiffers = [this](ab::Printer& link) {
        std::uint32_t date = 0, time = 0;
        return link.getTimestampDate(&date, &time) && _DeviceTimestamp{date, time} != m_DeviceTimestamp;
    };
    if (!manager.isDeviceNeedToSave()) {
        bool changed = false;
        {
            auto link = m_context.makePrinter();
            if (link->openPrinter(m_printerURI))
                changed = stampDiffers(*link);
        }
        if (changed)
            reloadAddressBookFromDevice(false);
        return SaveDone;
    }
    if (askFirst) {
        int answer = runLocalizedAlert("Address Book has been updated.\nDo you want to save changes?", {},
                                       {"Save", "Don't Save", "Cancel"});
        if (answer == ui::AlertSecondButtonReturn)
            return SaveNotSavedByChoice;
        if (answer != ui::AlertFirstButtonReturn)
            return SaveCancelled;
    }
    // Writing a book that was read only in part would wipe the device's other lists.
    if (!m_deviceBookComplete) {
        runLocalizedAlert("The address book was not read completely from the device.",
                          "Read it from the device again before saving.");
        return SaveCancelled;
    }
    std::shared_ptr<ab::Printer> link = m_context.makePrinter();
    if (!link->openPrinter(m_printerURI)) {
        showDeviceDisconnectErrMsg();
        return SaveLinkFailed;
    }
    bool changed = stampDiffers(*link);
    bool locked = false;
    if (link->readAddressBookLocked(&locked) && locked) {
        runLocalizedAlert("Cannot save because Address Book is being used by the device.",
                          "Wait a while and then try again.");
        return SaveBookInUse;
    }
    if (changed && runLocalizedAlert("The device will be overwritten. Are you sure?", {}, {"Yes", "Cancel"}) !=
                       ui::AlertFirstButtonReturn)
        return SaveCancelled;
    if (!authority(*link))
        return SaveLoginFailed;
    int result = runDeviceWorker(std::move(link), m_context.text("Updating..."), true);
    if (result == 1)
        return SaveDone;
    if (result == -1) {
        showDeviceDisconnectErrMsg();
        return SaveLinkFailed;
    }
    return SaveCancelled;
}

int MainWindowController::saveAddressBookToDevice() {
    int result = saveDeviceAddressBook(false);
    if (result != SaveDone)
        return result;
    m_undoManager.removeAllActionsWithTarget(m_addressBookManager->deviceTarget());
    m_addressBookManager->clearDeviceAddressBookModified();
    if (m_tableView)
        m_tableView->reloadData();
    updateCurrentInfo();
    return result;
}

bool MainWindowController::saveChangesToDevice() {
    int result = saveDeviceAddressBook(true);
    return result == SaveDone || result == SaveNotSavedByChoice;
}

void MainWindowController::saveAll() {
    if (!g_bEnabled_)
        return;
    int device = saveAddressBookToDevice();
    bool pcSaved = savePCAddressHook ? savePCAddressHook() : true;
    if (m_tableView)
        m_tableView->reloadData();
    updateCurrentInfo();
    // The history stays while anything is still unsaved: a failed or cancelled device save
    // keeps every step, so the user can still undo what did not reach the device.
    if (device == SaveDone && pcSaved)
        m_undoManager.removeAllActions();
    else if (pcSaved)
        m_undoManager.removeAllActionsWithTarget(m_addressBookManager->localTarget());
}

void MainWindowController::tableViewEditRecord(ui::TableView&) {
    ab::Log::beginUserAction();
    editRecord();
}

void MainWindowController::tableViewDeleteRecords(ui::TableView&) {
    ab::Log::beginUserAction();
    deleteRecords();
}

bool MainWindowController::windowShouldClose() {
    if (isClosing)
        return false;
    if (isShouldClose)
        return true;
    isClosing = true;
    // A running file command ends before the book is judged.
    if (m_commandExtension)
        m_commandExtension->waitUntilIdle();
    ab::AddressBookManager& manager = *m_addressBookManager;
    if (manager.isNeedToSave()) {
        int answer = runLocalizedAlert("Address Book has been updated.\nDo you want to save changes?", {},
                                       {"Save", "Don't Save", "Cancel"});
        if (answer == ui::AlertFirstButtonReturn) {
            if (manager.isDeviceNeedToSave() && saveDeviceAddressBook(false) != SaveDone) {
                isClosing = isShouldClose = false;
                return false;
            }
            // A PC-fax book that did not reach its file keeps the window open: its save has
            // shown why, and closing would lose the changes.
            if (manager.isPCNeedToSave() && savePCAddressHook && !savePCAddressHook()) {
                isClosing = isShouldClose = false;
                return false;
            }
        } else if (answer != ui::AlertSecondButtonReturn) {
            isClosing = isShouldClose = false;
            return false;
        }
    }
    isClosing = false;
    isShouldClose = true;
    return true;
}

} // namespace velmora::dialbook
