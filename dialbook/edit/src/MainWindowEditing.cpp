// The main window's side of the editing dialogs, copy and paste and the file commands.
#include "edit/MainWindowEditing.h"

#include "AppContext.h"
#include "edit/CustomizeViewController.h"
#include "edit/EditCommon.h"
#include "edit/EntryEditControllers.h"
#include "edit/LocalEditControllers.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

namespace velmora::dialbook::edit {

namespace {

// Runs one dialog and copies its outcome out before the dialog, a local object, is destroyed. The
// entry and the overwrite details are read after a cancelled run too, so callers must look at
// accepted first.
template <typename Dialog, typename Run>
EntryDialogResult runEntryDialog(Run run) {
    Dialog dialog;
    EntryDialogResult result;
    result.accepted = run(dialog);
    result.entry = dialog.resultEntry();
    result.isOverwrite = dialog.isOverwrite();
    result.reservedEntryForOverwrite = dialog.reservedEntryForOverwrite();
    return result;
}

// The dialog of the catalog, for `entry` or (null) a new entry.
EntryDialogResult openDialog(const ab::EntryPtr& entry, std::uint32_t catalog, ab::AddressBookManager& manager,
                             UndoManager& undo) {
    // The device's fax and email groups share one controller, so the catalog is passed on to tell
    // them apart. A catalog without a dialog yields a default result and opens nothing. The
    // lambdas may capture by reference because they are run before this function returns.
    switch (catalog) {
    case ab::CatalogPersonal:
        return runEntryDialog<PersonalEditController>([&](auto& d) { return d.edit(entry, manager, &undo); });
    case ab::CatalogFaxGroup:
    case ab::CatalogEmailGroup:
        return runEntryDialog<GroupEditController>([&](auto& d) { return d.edit(entry, catalog, manager, &undo); });
    case ab::CatalogServer:
        return runEntryDialog<ServerEditController>([&](auto& d) { return d.edit(entry, manager, &undo); });
    case ab::CatalogLocalPersonal:
        return runEntryDialog<LocalPersonalEditController>([&](auto& d) { return d.edit(entry, manager, &undo); });
    case ab::CatalogLocalGroup:
        return runEntryDialog<LocalGroupEditController>([&](auto& d) { return d.edit(entry, catalog, manager, &undo); });
    default:
        return {};
    }
}

} // namespace

// Keeps a reference to the window, which must therefore outlive this object. FileCommands is
// handed *this while construction is still going on.
MainWindowEditing::MainWindowEditing(MainWindowController& window)
    : m_window(window), m_files(std::make_unique<FileCommands>(*this)) {}

MainWindowEditing::~MainWindowEditing() = default;

// The null entry is what tells openDialog() that a new one is to be made.
EntryDialogResult MainWindowEditing::newEntry(std::uint32_t catalog, ab::AddressBookManager& manager, UndoManager& undo) {
    return openDialog(nullptr, catalog, manager, undo);
}

// The entry's own catalog chooses the dialog. A null entry gives a default result without opening
// anything, because openDialog() would take null as a request for a new entry.
EntryDialogResult MainWindowEditing::editEntry(const ab::EntryPtr& entry, ab::AddressBookManager& manager,
                                               UndoManager& undo) {
    return entry ? openDialog(entry, entry->typeOfCatalog(), manager, undo) : EntryDialogResult{};
}

bool MainWindowEditing::customizeView() {
    // Two classes are called CustomizeViewController: the one in dialbook supplies the column
    // settings, the one in edit is the dialog. The qualifiers are needed because the bare name in
    // this namespace means the dialog. The store joins the two through callbacks, so the dialog is
    // given functions and not the settings class.
    ColumnStore store;
    store.defaultItemsForDisplay = [] { return dialbook::CustomizeViewController::defaultItemsForDisplay(); };
    store.selectedItemsForDisplay = [] { return dialbook::CustomizeViewController::selectedItemsForDisplay(); };
    store.availableItemsForSelect = [] { return dialbook::CustomizeViewController::availableItemsForSelect().keys(); };
    store.updateSelectedItemsForDisplay = [](const std::vector<std::string>& items) {
        dialbook::CustomizeViewController::updateSelectedItemsForDisplay(items);
    };
    edit::CustomizeViewController dialog(std::move(store));
    return dialog.customizeView() == 1;
}

// Turns selected row numbers into entries, in the order the table reports them. Numbers outside
// the list are skipped: with three entries, a selection of 1 and 5 gives just the entry at index
// 1. Without a table the result is empty.
ab::EntryList MainWindowEditing::selectedEntries() const {
    ab::EntryList out;
    if (!m_window.tableView())
        return out;
    const auto& rows = m_window.addressEntries();
    for (int row : m_window.tableView()->selectedRows())
        if (row >= 0 && row < static_cast<int>(rows.size()))
            out.push_back(rows[static_cast<size_t>(row)]);
    return out;
}

// The return value says whether the selector belongs here, not whether the command succeeded: a
// file command that was cancelled or failed still gives true. False leaves the selector to the
// caller.
bool MainWindowEditing::perform(const std::string& selector, int) {
    if (selector == "import:")
        m_files->import();
    else if (selector == "export:")
        m_files->exportFile();
    else if (selector == "backup:")
        m_files->backup();
    else if (selector == "restore:")
        m_files->restore();
    else if (selector == "openPCFaxFile:")
        m_files->openPCFaxFile();
    else if (selector == "newPCFaxFile:")
        m_files->newPCFaxFile();
    else if (selector == "savePCAddress:")
        m_files->savePCAddress();
    else if (selector == "savePCAddressAs:")
        m_files->savePCAddressAs();
    else if (selector == "copy:")
        m_pasteboard.copy(selectedEntries());
    else if (selector == "cut:") {
        // Cut is Copy and then Delete without its question: one Undo brings the rows back.
        ab::EntryList entries = selectedEntries();
        // The copy is taken while the entries are still in the book. The loop then walks the
        // collected entries and not the selection, so rows that shift during deletion do not
        // change what is deleted.
        m_pasteboard.copy(entries);
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            m_window.deleteEntry(*it);
        // Refreshed once after the loop, not for each deleted entry.
        m_window.updateCurrentInfo();
    }
    else if (selector == "paste:") {
        // The selected catalog mask goes to paste() just as it goes to canPaste() in validate(),
        // so the menu state and the command judge by the same value. Sorting and the info refresh
        // wait until the paste is over.
        m_pasteboard.paste(static_cast<std::uint32_t>(m_window.selectedMask()), m_window.addressBookManager(),
                           [this](const ab::EntryPtr& entry) { m_window.addEntry(entry); });
        m_window.resort();
        m_window.updateCurrentInfo();
    } else
        return false;
    return true;
}

// Three answers are possible: enabled, disabled, or an empty optional when this class has no say.
// The test on held asks whether there is an answer at all, so a held false is returned as a
// refusal and does not fall through to the paste case.
std::optional<bool> MainWindowEditing::validate(const std::string& selector, int) {
    if (auto held = m_files->validateCommand(selector))
        return held;
    if (selector == "paste:")
        return m_pasteboard.canPaste(static_cast<std::uint32_t>(m_window.selectedMask()));
    return std::nullopt;
}

std::string MainWindowEditing::pcFaxFileName() { return m_files->pcFaxFile(); }

void MainWindowEditing::windowDidLoad() { m_files->loadStartupBook(); }

void MainWindowEditing::waitUntilIdle() { m_files->waitForWorker(); }

ab::AddressBookManager& MainWindowEditing::addressBookManager() { return m_window.addressBookManager(); }
UndoManager& MainWindowEditing::undoManager() { return m_window.undoManager(); }
// Null until the window has been loaded, so users of this must cope with having no window.
QWidget* MainWindowEditing::sheetWindow() { return m_window.isWindowLoaded() ? m_window.window() : nullptr; }
// The qualifier is required: the bare name would find this member function and recurse without
// end.
bool MainWindowEditing::isOffline() const { return dialbook::isOffline(); }
void MainWindowEditing::addEntry(const ab::EntryPtr& entry) { m_window.addEntry(entry); }
void MainWindowEditing::addEntryEx(const ab::EntryPtr& entry, bool show) { m_window.addEntryEx(entry, show); }
void MainWindowEditing::deleteEntry(const ab::EntryPtr& entry) { m_window.deleteEntry(entry); }

void MainWindowEditing::reloadTable() {
    if (m_window.tableView())
        m_window.tableView()->reloadData();
}

void MainWindowEditing::rebuildRows() { m_window.rebuildRows(); }
void MainWindowEditing::updateCurrentInfo() { m_window.updateCurrentInfo(); }
bool MainWindowEditing::saveChangesToDevice() { return m_window.saveChangesToDevice(); }

void MainWindowEditing::setSavingEnabled(bool enabled) {
    // Set before validateAll(), so that the commands are judged by the new value.
    g_bEnabled_ = enabled;
    m_window.validateAll();
}

UserDefaults* MainWindowEditing::defaults() { return &AppContext::shared().defaults(); }

// Builds the two-button panel on first use and hands out the same one afterwards, so the choice
// survives between calls. The holder keeps ownership and the caller gets a plain pointer. Layout,
// buttons and group are children of the panel and go when it goes, so the group pointer is valid
// only as long as the holder keeps it.
QWidget* MainWindowEditing::makeAccessory(std::unique_ptr<QWidget>& holder, QButtonGroup*& group) {
    if (!holder) {
        holder = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(holder.get());
        group = new QButtonGroup(holder.get());
        auto* device = new QRadioButton(QString::fromStdString(L("Printer Address Book")), holder.get());
        auto* pc = new QRadioButton(QString::fromStdString(L("PC Fax Address Book")), holder.get());
        // The ids 1 for the device and 0 for the PC-fax book are what checkedId() returns, and
        // they match the values importDestinationTag() and exportSourceTag() use when there is no
        // panel.
        group->addButton(device, 1);
        group->addButton(pc, 0);
        layout->addWidget(device);
        layout->addWidget(pc);
    }
    // Without a device only the PC-fax book can be chosen.
    QAbstractButton* device = group->button(1);
    // Done on each call because the connection can change between two uses. Offline, button 0 is
    // forced; online, an earlier choice stays and button 1 is the default. So a first use online
    // checks 1, a later one offline switches to 0, and going online again leaves 0 checked.
    device->setEnabled(!isOffline());
    (isOffline() || !group->checkedButton() ? group->button(isOffline() ? 0 : 1) : group->checkedButton())->setChecked(true);
    return holder.get();
}

// Before the panel exists there is no group to ask, so the answer is the one the panel would start
// with: 0 offline, 1 otherwise.
int MainWindowEditing::importDestinationTag() { return m_dest ? m_dest->checkedId() : (isOffline() ? 0 : 1); }
int MainWindowEditing::exportSourceTag() { return m_src ? m_src->checkedId() : (isOffline() ? 0 : 1); }
// Import and export each have a panel and group of their own, so a choice in one does not alter
// the other.
QWidget* MainWindowEditing::importAccessory() { return makeAccessory(m_importPanel, m_dest); }
QWidget* MainWindowEditing::exportAccessory() { return makeAccessory(m_exportPanel, m_src); }

// Gives the window one object in two roles, dialogs and command extension. The local pointer ends
// with this function, so afterwards the object lives only through what the window keeps.
void attachEditing(MainWindowController& window) {
    auto editing = std::make_shared<MainWindowEditing>(window);
    window.setEntryDialogs(editing);
    window.setCommandExtension(editing);
    // The hook holds a weak pointer so that it does not keep the object alive by itself. If the
    // object is gone the hook reports true, as there is then nothing to save; otherwise it passes
    // on the result of savePCAddress().
    std::weak_ptr<MainWindowEditing> weak = editing;
    window.savePCAddressHook = [weak] {
        auto self = weak.lock();
        return !self || self->fileCommands().savePCAddress();
    };
}

} // namespace velmora::dialbook::edit
