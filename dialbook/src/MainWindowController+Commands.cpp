// The main window's entry and window commands: new, edit and delete of entries, select all,
// and the settings, about, help and column windows.
#include "MainWindowController.h"

#include "Alerts.h"
#include "AppContext.h"
#include "SmallWindows.h"
#include "ui/Alert.h"

namespace velmora::dialbook {

// Applies the current search text again after an entry dialog, since a new or changed entry may
// not match it. The table reloads here only when searchByText answers true, that is, when it
// dropped rows.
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

// The tag picks the catalog of the new entry: 5 gives ab::CatalogLocalPersonal, for example. A tag
// outside the map, such as 4, ends the command without a message.
void MainWindowController::newRecordByTag(int tag) {
    static const std::map<int, std::uint32_t> catalogs = {{0, ab::CatalogPersonal},      {1, ab::CatalogFaxGroup},
                                                          {2, ab::CatalogEmailGroup},    {3, ab::CatalogServer},
                                                          {5, ab::CatalogLocalPersonal}, {6, ab::CatalogLocalGroup}};
    auto it = catalogs.find(tag);
    if (it == catalogs.end())
        return;
    // The limit is checked before the dialog opens, so the user does not fill in an entry that
    // cannot be added.
    if (!m_addressBookManager->canAddEntriesOfType(it->second, 1)) {
        runLocalizedAlert("Cannot add.", "Reached to the maximum number of members.");
        return;
    }
    if (!m_entryDialogs)
        return;
    EntryDialogResult result = m_entryDialogs->newEntry(it->second, *m_addressBookManager, m_undoManager);
    // An overwrite adds no row, so a reload is enough; a new entry goes through addEntry, which
    // registers it with the manager before it can appear in the list.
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
    // A copy of the pointer, not a reference into m_addressEntries, because deleteEntry below may
    // erase from that vector.
    ab::EntryPtr entry = m_addressEntries[static_cast<size_t>(rows[0])];
    std::uint32_t type = entry->typeOfCatalog();
    // Exactly one of these bits must be set: a value of 16, or a combination such as 3, is not
    // edited.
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
    // The entries are collected before the first deletion because deleteEntry shifts the rows
    // behind it. With rows 1 and 3 selected, doomed holds entry 3, then entry 1.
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
    // A row is added only when the selected node covers the entry's type: type 4 shows under mask
    // 6 (6 & 4 = 4) but not under mask 3. The manager holds the entry either way.
    if (static_cast<std::uint32_t>(selectedMask()) & entry->typeOfCatalog()) {
        m_addressEntries.push_back(entry);
        if (show && m_tableView)
            m_tableView->reloadData();
    }
}

// Pass a pointer held outside m_addressEntries: std::erase moves elements while it compares, and
// the entry is still read afterwards.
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
    // Only an answer of 1 reconnects the search field, as the preference that applySearchMode
    // reads may have changed.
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

// Table callbacks do not pass through dispatchSelector, so they begin the user action in the log
// themselves.
void MainWindowController::tableViewEditRecord(ui::TableView&) {
    ab::Log::beginUserAction();
    editRecord();
}

void MainWindowController::tableViewDeleteRecords(ui::TableView&) {
    ab::Log::beginUserAction();
    deleteRecords();
}

} // namespace velmora::dialbook
