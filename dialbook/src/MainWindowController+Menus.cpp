// The main window's toolbar and menus: the toolbar and its search field, the sort menu, the
// selectors of menu items and toolbar buttons dispatched and validated, and the search.
#include "MainWindowController.h"

#include "AppContext.h"
#include "SmallWindows.h"
#include "foundation/SafeLog.h"
#include "ui/Menus.h"
#include "ui/Pasteboard.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <syslog.h>

namespace velmora::dialbook {

// Turns the "Toolbar" dictionary of the plist into item prototypes, then gives the toolbar its
// allowed items, stored configuration, texts, default set and validator. Without that dictionary
// the prototype list stays empty and the other steps still run.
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
            // A key that is absent or does not hold a string reads as an empty string, so the
            // plist may leave out what an item does not need.
            auto text = [&](const char* key) {
                const PlistValue* v = info->find(key);
                return v && v->string() ? *v->string() : std::string();
            };
            ui::ToolbarItem item;
            item.identifier = identifier;
            // The key is spelled "Lable" here; code and plist have to change together.
            item.label = m_context.text(text("Lable"), "Toolbar");
            item.paletteLabel = m_context.text(text("PaletteLabel"), "Toolbar");
            item.toolTip = m_context.text(text("ToolTip"), "Toolbar");
            QPixmap image = m_context.imageNamed(text("Image"));
            item.image = QIcon(image);
            std::string selector = text("Action");
            // An item gets one of three things: a menu, a view or an action. The two New buttons
            // open the submenu of the entry in menuForToolbar whose title is the plist's "Menu"
            // text; if no entry is found, the item has no menu.
            if (identifier == "NewPrinterAddressBookToolbarItemIdentifier" ||
                identifier == "NewPCFaxAddressBookToolbarItemIdentifier") {
                QAction* holder = ui::findItemWithTitle(menuNamed("menuForToolbar"), text("Menu"));
                item.menu = holder ? holder->menu() : nullptr;
            } else if (identifier == "SearchToolbarItemIdentifier") {
                // The item shows the search field itself, so the field has to exist before
                // setupToolbar runs: its size hint is read here without a check.
                item.view = m_searchTextField;
                item.minSize = QSize(100, m_searchTextField->sizeHint().height());
                item.maxSize = QSize(300, m_searchTextField->sizeHint().height());
            } else if (!selector.empty()) {
                // The selector is captured by value because the local string ends with this pass
                // of the loop. A button thus takes the same path as a menu command, but with no
                // QAction to read a tag from.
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
             // No stored array is reported as nullopt, which keeps it distinct from a stored array
             // that is empty.
             if (!stored)
                 return std::nullopt;
             std::vector<std::string> order;
             // Elements that are not strings are skipped, so a damaged array still yields its
             // readable identifiers in order.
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
    // Each pair joins a field's address with its English text, so one assignment through the
    // pointer fills every field in turn. A new text needs only another pair.
    for (auto [field, english] : {std::pair{&texts.title, "Customize Toolbar"}, std::pair{&texts.add, "Add"},
                                  std::pair{&texts.remove, "Remove"}, std::pair{&texts.up, "Move Up"},
                                  std::pair{&texts.down, "Move Down"}, std::pair{&texts.defaults, "Use Default Set"},
                                  std::pair{&texts.done, "Done"}, std::pair{&texts.separator, "Separator"},
                                  std::pair{&texts.space, "Space"}, std::pair{&texts.flexibleSpace, "Flexible Space"},
                                  std::pair{&texts.menuItem, "Customize Toolbar..."}})
        *field = m_context.text(english, "Toolbar");
    m_toolbar->setPaletteTexts(texts);
    // The prototypes are moved out here and must not be used afterwards. The list that follows is
    // the default order, while the allowed identifiers above also include the plain space.
    m_toolbar->setItems(std::move(prototypes),
                        {"NewPrinterAddressBookToolbarItemIdentifier", "NewPCFaxAddressBookToolbarItemIdentifier",
                         kToolbarSeparatorItem, "EditToolbarItemIdentifier", "SavePrinterAddressBookToolbarItemIdentifier",
                         kToolbarSeparatorItem, "CopyToolbarItemIdentifier", "PasteToolbarItemIdentifier",
                         "DeleteToolbarItemIdentifier", kToolbarSeparatorItem, "UndoToolbarItemIdentifier",
                         "RedoToolbarItemIdentifier", kToolbarFlexibleSpaceItem, "SearchToolbarItemIdentifier"});
    m_toolbar->setValidator([this](const std::string& id) { return validateToolbarItem(id); });
    // Makes the first connection of the search field; environmentalSettings calls the same method
    // again later.
    applySearchMode();
}

// Chooses what starts a search: with the preference at 1 it is the Return key, with any other
// value each change of the text.
void MainWindowController::applySearchMode() {
    if (!m_searchTextField)
        return;
    // The old connection goes first; otherwise both signals, or one signal twice, would start the
    // search. On the first call the handle is still empty, and disconnecting it does nothing.
    QObject::disconnect(m_searchConnection);
    if (PreferencesWindowController::preferenceForKey(ab::kSearchSetupPreference) == 1)
        m_searchConnection = QObject::connect(m_searchTextField, &QLineEdit::returnPressed, this,
                                              [this] { searchUsingToolbarSearchField(); });
    else
        m_searchConnection = QObject::connect(m_searchTextField, &QLineEdit::textChanged, this,
                                              [this] { searchUsingToolbarSearchField(); });
}

// Finds its place by position, not by title: the sort menu goes under the fourth item of the
// fourth menu of the menu bar. Whoever reorders those menus has to adapt the indexes here; with
// fewer than four of either, nothing is built.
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
        // An item with no tag, or with one that is not an integer, keeps -1.
        int tag = -1;
        if (const PlistValue* t = value.find("tag"))
            tag = static_cast<int>(t->integer().value_or(-1));
        action->setProperty("tag", tag);
        // Qt ignores setChecked on an action that is not checkable, so the mark set in
        // validateUserInterfaceItem depends on this.
        action->setCheckable(true);
    }
    items[3]->setMenu(sortMenu);
}

// Searches all actions below the window and answers the first match. A negative tag matches any
// tag; 0 and above must be equal.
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
    // Only an explicit false stops the command. An empty answer means that validation has no
    // opinion, and the command goes on.
    if (auto enabled = validateUserInterfaceItem(selector, tag); enabled && !*enabled)
        return;
    ab::Log::beginUserAction();
    // The extension gets each command first, and one it performs never reaches the chain below.
    // The states are refreshed here too, because this path returns early.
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
        // An installed terminateHandler takes the place of closing the window; it is not called in
        // addition.
        if (terminateHandler)
            terminateHandler();
        else if (QWidget* w = window())
            w->close();
    } else if (selector == "runToolbarCustomizationPalette:") {
        if (m_toolbar)
            m_toolbar->runCustomizationPalette();
    }
    // A command can change the selection, the undo history or the link state, so every item is
    // judged again. This also runs for a selector that nothing above recognised.
    validateAll();
}

// Answers true or false where a rule exists and nullopt where none does. The extension is asked
// first, and its answer, if it gives one, is final.
std::optional<bool> MainWindowController::validateUserInterfaceItem(const std::string& selector, int tag) {
    if (m_commandExtension)
        if (auto enabled = m_commandExtension->validate(selector, tag))
            return enabled;
    int rows = m_tableView ? m_tableView->numberOfRows() : 0;
    int selected = m_tableView ? m_tableView->numberOfSelectedRows() : 0;
    bool canCopy = selected > 0;
    // Pasting needs both data of this type on the pasteboard and a selected node with a nonzero
    // mask.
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
        // Sorting is offered only for a column that the table currently shows. Validation also
        // sets the check mark here, so the item of the highlighted column is checked and a hidden
        // column's item is cleared as well as disabled.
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
        // Offline, tags 0 to 4 are refused, while 5 and 6, the local catalogs, fall through to no
        // opinion and stay available.
        if (bOffline_ && tag >= 0 && tag <= 4)
            return false;
        return std::nullopt;
    }
    if (selector == "emailMessageSetting:" || selector == "backup:" || selector == "restore:")
        return !bOffline_;
    // These do not depend on the link: saveAll also saves the PC book, which needs no device.
    if (selector == "saveAll:" || selector == "savePCAddress:" || selector == "savePCAddressAs:")
        return g_bEnabled_;
    if (selector == "undo:")
        return m_undoManager.canUndo();
    if (selector == "redo:")
        return m_undoManager.canRedo();
    return std::nullopt;
}

// Only two buttons have a rule of their own here. The others stay enabled, and for those with an
// action dispatchSelector validates the selector again on a click.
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

// Answers 0 when there is no outline or no selected node. Callers rely on that: 0 shares no bit
// with any type, so addEntryEx appends no row and pasting is disabled.
std::int32_t MainWindowController::selectedMask() const {
    if (!m_outlineView)
        return 0;
    const void* item = m_outlineView->selectedItem();
    // The cast is unchecked, so every item given to the outline must be a pointer to a TreeNode.
    return item ? static_cast<const TreeNode*>(item)->nodeMask() : 0;
}

// Removes from m_addressEntries the entries that do not contain the text; the manager's book is
// untouched. Answers true only when something was removed. An empty text filters nothing and
// leaves the selection alone.
bool MainWindowController::searchByText(const std::string& text) {
    if (text.empty())
        return false;
    // The selection is kept as row numbers, which would point at other entries once rows are
    // erased.
    if (m_tableView)
        m_tableView->clearSelection();
    std::vector<std::string> columns = m_tableView ? m_tableView->columnIdentifiers() : std::vector<std::string>{};
    bool removed = false;
    // Matches are not logged: the values are the user's address book.
    for (size_t i = m_addressEntries.size(); i-- > 0;) {
        // Running from the last index down keeps the indexes still to come valid after an erase:
        // of four entries, 3, 2, 1 and 0 are visited. The reference points into the vector and
        // must not be used after the erase below.
        const ab::EntryPtr& entry = m_addressEntries[i];
        bool keep = false;
        for (const auto& column : columns) {
            // Only columns the table has are searched, without "Type" and those that isOfferable
            // refuses. If none remains, no entry can match and the list ends up empty.
            if (column == "Type" || !isOfferable(column))
                continue;
            // The comparison is case-sensitive: "ann" finds "Joanna" but not "Anna". A missing
            // value counts as empty and never matches, as the text is not empty here.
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
    // A longer text that contains the old one only narrows the result, so the present rows
    // suffice: "an" to "ann" filters further. From "ann" to "an", or to an empty field, dropped
    // entries may match again, so the list is first refilled from the manager.
    if (!m_searchText.empty() && text.find(m_searchText) == std::string::npos) {
        m_addressEntries = m_addressBookManager->addressEntriesOfType(static_cast<std::uint32_t>(selectedMask()));
        refilled = true;
    }
    // Kept for the next comparison and for refilterAfterEdit, which searches with it again.
    m_searchText = text;
    bool removed = searchByText(text);
    // If nothing was removed or refilled, the rows are the same and keep their order, so reload
    // and sort are skipped. A refilled list has to be sorted again.
    if (removed || refilled) {
        if (m_tableView)
            m_tableView->reloadData();
        resort();
    }
    // Needed even when the rows stay the same, because searchByText has cleared the selection.
    updateCurrentInfo();
}

} // namespace velmora::dialbook
