// Import, export, backup, restore and the PC-fax book files.
#include "edit/FileCommands.h"

#include "addressbook/AddressBookFile.h"
#include "addressbook/CSVFile.h"
#include "edit/EditCommon.h"
#include "edit/MyFaxControllers.h"
#include "foundation/MainThread.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "ui/Alert.h"
#include "ui/Panels.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace velmora::dialbook::edit {

namespace {

// Every entry of the maps named by the mask, in the manager's order of catalogs and IDs. The
// maps are read directly: the listing query leaves out PC-fax persons without a fax number,
// which a book file or an export must not lose.
ab::EntryList entriesOf(const ab::AddressBookManager& manager, std::uint32_t mask) {
    ab::EntryList out;
    auto append = [&](const ab::EntryMap& map, std::uint32_t catalogs) {
        for (const auto& [id, entry] : map)
            if (entry->typeOfCatalog() & catalogs)
                out.push_back(entry);
    };
    // Each map is visited only if the mask asks for it. The order of these blocks is the order in
    // which entries land in a written file.
    if (mask & ab::CatalogPersonal)
        append(manager.personalEntriesDict(), ab::CatalogPersonal);
    if (mask & ab::CatalogLocalPersonal)
        append(manager.localFaxEntriesDict(), ab::CatalogLocalPersonal);
    if (mask & ab::CatalogLocalGroup)
        append(manager.localGroupEntriesDict(), ab::CatalogLocalGroup);
    // Fax and e-mail groups share one map, so the mask is narrowed to the group bits that were
    // asked for and the filter in append leaves out the other kind.
    if (mask & ab::CatalogGroups)
        append(manager.groupEntriesDict(), mask & ab::CatalogGroups);
    if (mask & ab::CatalogServer)
        append(manager.serverEntriesDict(), ab::CatalogServer);
    return out;
}

// A record that is not a BaseEntry answers false, so it is not refused here and the callers deal
// with it by its type.
bool hasNameWithoutASCIIForm(const std::shared_ptr<ab::RiffRecord>& record) {
    auto entry = std::dynamic_pointer_cast<ab::BaseEntry>(record);
    return entry && entry->nameWithoutASCIIForm();
}

} // namespace

FileCommands::FileCommands(FileCommandHost& host) : m_host(host) {}

// The worker uses this object through its captured pointer, so it must have ended before the
// members go. Destroying a std::thread that is still joinable would also terminate the program.
FileCommands::~FileCommands() {
    waitForWorker();
    if (m_worker.joinable())
        m_worker.join();
}

void FileCommands::waitForWorker() {
    // The worker waits for the main thread at each step, so the main thread keeps serving its
    // events (the worker's last act wakes it) instead of blocking on a join.
    while (m_busy.load()) {
        // Only the main thread of a running application can serve events; any other caller just
        // yields until the flag drops. User input is held back, so a click cannot start another
        // command while the wait goes on.
        if (QCoreApplication::instance() && isMainThread())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        else
            std::this_thread::yield();
    }
    // The flag drops shortly before the thread function returns, so the thread still has to be
    // joined after the loop.
    if (m_worker.joinable())
        m_worker.join();
}

// False disables a command while a worker runs. No value means that this class has no objection,
// and the decision stays with the caller.
std::optional<bool> FileCommands::validateCommand(const std::string& selector) const {
    static const std::set<std::string, std::less<>> held = {
        "import:",        "export:",          "backup:",           "restore:",        "openPCFaxFile:",
        "newPCFaxFile:",  "savePCAddress:",   "savePCAddressAs:",  "saveAll:",        "newRecordByTag:",
        "editRecord:",    "deleteRecords:",   "paste:",            "cut:",            "undo:",
        "redo:",          "emailMessageSetting:", "reloadAddressBookFromDevice:", "saveAddressBookToDevice:",
        "customizeView:",
    };
    if (isBusy() && held.count(selector))
        return false;
    return std::nullopt;
}

// Runs the work on the one worker thread and returns at once. A result of false means that another
// job is still running and this one was dropped, not queued.
bool FileCommands::startWorker(std::function<void()> work) {
    // The exchange tests and claims the flag in one step, so two callers cannot both start a
    // worker.
    if (m_busy.exchange(true))
        return false;
    // A finished worker stays joinable until it is joined, and assigning a new thread over a
    // joinable one terminates the program.
    if (m_worker.joinable())
        m_worker.join();
    m_worker = std::thread([this, work = std::move(work)] {
        work();
        // The flag is cleared before the wake-up call, so the main thread finds it false when it
        // wakes; the other way round it could go back to sleep.
        m_busy.store(false);
        // Wakes a main thread that waits for the worker's end.
        performOnMainThread([] {}, false);
    });
    return true;
}

void FileCommands::showInvalidNameSheet() {
    showSheet(invalidCharactersMessage(L("Name")),
              L("You can only use alphanumeric characters (a-z, A-Z, 0-9) and symbols."));
}

void FileCommands::showSheet(const std::string& message, const std::string& informative) {
    ui::AlertSpec spec{message, informative, {L("OK")}, ui::AlertStyle::Warning};
    ui::beginAlertSheet(spec, m_host.sheetWindow());
}

// ---- panels

void FileCommands::import() {
    // Checked before the panel opens, so the user is not asked to pick a file that startWorker
    // would then turn down.
    if (isBusy())
        return;
    ui::PanelSpec panel;
    panel.fileTypes = {"csv", "CSV"};
    panel.accessoryView = m_host.importAccessory();
    std::optional<std::filesystem::path> path = ui::panelPresenter().runOpenPanel(panel, m_host.sheetWindow());
    // Tag 1 stands for the device book. It is read after the panel has returned, so a choice made
    // while the panel was open counts.
    if (path)
        importFromFile(*path, m_host.importDestinationTag() == 1);
}

void FileCommands::exportFile() {
    if (isBusy())
        return;
    ui::PanelSpec panel;
    panel.fileTypes = {"csv"};
    panel.accessoryView = m_host.exportAccessory();
    std::optional<std::filesystem::path> path = ui::panelPresenter().runSavePanel(panel, m_host.sheetWindow());
    if (path)
        exportToFile(*path, m_host.exportSourceTag() == 1);
}

void FileCommands::backup() {
    // Pending changes go to the device first, and if that fails no backup is made. The order of
    // the test matters: a busy worker keeps the save from being started at all.
    if (isBusy() || !m_host.saveChangesToDevice())
        return;
    m_host.rebuildRows();
    ui::PanelSpec panel;
    panel.fileTypes = {"dmb"};
    std::optional<std::filesystem::path> path = ui::panelPresenter().runSavePanel(panel, m_host.sheetWindow());
    if (path)
        backupToFile(*path);
}

void FileCommands::restore() {
    if (isBusy())
        return;
    ui::PanelSpec panel;
    panel.fileTypes = {"dmb", "DMB"};
    std::optional<std::filesystem::path> path = ui::panelPresenter().runOpenPanel(panel, m_host.sheetWindow());
    if (path)
        restoreFromFile(*path);
}

// ---- workers

bool FileCommands::importFromFile(const std::filesystem::path& path, bool toDevice) {
    // Without a device the device book cannot be the target.
    if (m_host.isOffline())
        toDevice = false;
    // The path and the flag are captured by value, because the worker runs on after this method
    // has returned.
    return startWorker([this, path, toDevice] {
        std::unique_ptr<ab::CSVTextFile> reader;
        // The reader and the catalog follow from the same flag, so the entries that are parsed fit
        // the part of the book they are added to.
        if (toDevice)
            reader = std::make_unique<ab::CSVFile>();
        else
            reader = std::make_unique<ab::CSVPCFaxFile>();
        bool opened = reader->openFile(path, true);
        const std::uint32_t catalog = toDevice ? ab::CatalogPersonal : ab::CatalogLocalPersonal;
        // Undo belongs to the main thread, so the group is opened there and the worker waits for
        // it. It takes in every entry added below, which makes the import a single undo step. A
        // false result ends the work before any entry was added.
        if (!performOnMainThread([this] { m_host.undoManager().beginUndoGrouping(); }, true))
            return;
        bool full = false;
        bool noID = false;
        int added = 0;
        std::uint16_t lastID = 0;
        while (opened) {
            ab::EntryPtr entry = reader->readNextPersonalAddress();
            if (!entry)
                break;
            bool stop = false;
            // Each entry is added in its own step on the main thread, which can serve other events
            // in between. The locals can be captured by reference because the call waits for the
            // step to finish.
            bool ran = performOnMainThread(
                [&] {
                    ab::AddressBookManager& manager = m_host.addressBookManager();
                    // Room is asked for before an ID is looked up. When the book is full, the
                    // alert is shown here and the flag keeps the closing step from adding a second
                    // message.
                    if (!manager.canAddEntriesOfType(catalog, 1)) {
                        showSheet(L("Cannot add."), L("Exceeds the available number of registration."));
                        full = stop = true;
                        return;
                    }
                    // An ID of 0 means that none is free. The entry is not added and the loop
                    // ends.
                    std::uint16_t id = manager.identifierOfAvailble(catalog);
                    if (id == 0) {
                        noID = stop = true;
                        return;
                    }
                    // The ID comes from the book and replaces whatever the reader may have set, so
                    // an imported entry takes a free place instead of one in use.
                    entry->setIdentifier(id);
                    entry->setDirty(true);
                    if (toDevice) {
                        m_host.addEntry(entry);
                    } else {
                        // Saving is held off from the first PC-fax entry on and allowed again in
                        // the closing step.
                        if (added == 0)
                            m_host.setSavingEnabled(false);
                        // The flag is true for IDs that are multiples of 100, and the closing step
                        // makes up for the rest. With IDs 1 to 250 it is true at 100 and 200, and
                        // the table is reloaded at the end because 250 % 100 is 50; if the last ID
                        // were 200, that reload would be skipped.
                        m_host.addEntryEx(entry, id % 100 == 0);
                    }
                    lastID = id;
                    ++added;
                },
                true);
            if (!ran || stop)
                break;
        }
        // The import still stops at the first refused line, but says so: a bad line and the end
        // of the file are not the same outcome.
        const ab::CSVTextFile::ReadStatus status = reader->lastReadStatus();
        // What the messages need is copied out of the reader here, because it is destroyed before
        // the closing step runs.
        const int refusedLine = reader->lastLineNumber();
        const std::string refusedColumn = reader->lastRefusedColumn();
        reader.reset();
        performOnMainThread(
            [&] {
                // The closing step runs for every outcome that gets past the opening of the undo
                // group, including a file that could not be opened, so that the group and the
                // saving switch are put back.
                m_host.updateCurrentInfo();
                if (!toDevice && (added == 0 || lastID % 100 != 0))
                    m_host.reloadTable();
                // After the room alert no other message follows.
                if (full) {
                    // nothing
                } else if (!opened) {
                    showSheet(L("Cannot read the file."));
                } else if (!noID && status == ab::CSVTextFile::ReadStatus::Refused) {
                    // A field the book cannot hold is named as the entry dialog names it.
                    showSheet(refusedColumn.empty() ? L("Import has been stopped.")
                                                    : invalidCharactersMessage(L(refusedColumn, "CustomizeView")),
                              fillFormat(L("Line %d of the file is not an entry that can be imported. The entries "
                                           "above it have been imported."),
                                         {std::to_string(refusedLine)}));
                } else if (!noID && status == ab::CSVTextFile::ReadStatus::Unreadable) {
                    showSheet(L("Import has been stopped."), L("The file is not a text file that can be imported."));
                } else {
                    showSheet(L("Import has been completed."));
                }
                // Ends the group opened before the loop. It comes after all the additions, so none
                // of them falls outside the import's undo step.
                m_host.undoManager().endUndoGrouping();
                if (!toDevice)
                    m_host.setSavingEnabled(true);
            },
            true);
    });
}

bool FileCommands::exportToFile(const std::filesystem::path& path, bool fromDevice) {
    // startWorker would refuse a second job as well, but only after the file had been opened and
    // all entries encoded.
    if (isBusy())
        return false;
    // The entries are encoded here, on the main thread; the worker only writes the bytes.
    std::shared_ptr<ab::CSVTextFile> writer;
    // The shared pointer lets the lambda be copied, which std::function requires; a captured
    // unique_ptr would not compile.
    if (fromDevice)
        writer = std::make_shared<ab::CSVFile>();
    else
        writer = std::make_shared<ab::CSVPCFaxFile>();
    bool opened = writer->openFile(path, false);
    if (opened)
        for (const ab::EntryPtr& entry :
             entriesOf(m_host.addressBookManager(), fromDevice ? ab::CatalogPersonal : ab::CatalogLocalPersonal))
            writer->writePersonalAddress(*entry);
    return startWorker([this, writer, opened] {
        // A file that could not be opened counts as not written, and closeFile is then not called.
        // Its result decides which message the user sees.
        bool written = opened && writer->closeFile();
        performOnMainThread(
            [this, written] { showSheet(written ? L("Export has been completed.") : L("Cannot write the file.")); },
            true);
    });
}

bool FileCommands::backupToFile(const std::filesystem::path& path) {
    if (isBusy())
        return false;
    auto writer = std::make_shared<ab::AddressBookFile>();
    bool opened = writer->openFile(path, false);
    if (opened) {
        // The entries are collected on the main thread before the worker starts, so later edits
        // cannot change what goes into the backup.
        for (const ab::EntryPtr& entry : entriesOf(m_host.addressBookManager(), ab::CatalogDeviceBook))
            writer->writeEntry(*entry);
        // The e-mail subject and content are not part of the entry maps, so they are written as a
        // record of their own when the book has one.
        if (std::shared_ptr<ab::EMail> email = m_host.addressBookManager().email())
            writer->writeEntry(*email);
    }
    return startWorker([this, writer, opened] {
        bool written = opened && writer->closeFile();
        performOnMainThread(
            [this, written] { showSheet(written ? L("Backup has been completed.") : L("Cannot write the file.")); },
            true);
    });
}

bool FileCommands::restoreFromFile(const std::filesystem::path& path) {
    // The work has two halves: reading and checking happen on the worker without touching the
    // book, and the replacement is one single step on the main thread.
    return startWorker([this, path] {
        // The whole file is read before the book changes, so that a damaged backup changes
        // nothing instead of leaving the book half restored.
        ab::AddressBookFile reader;
        std::vector<std::shared_ptr<ab::RiffRecord>> records;
        bool readable = reader.openFile(path, true);
        if (readable) {
            // A null record ends the loop both at the end of the file and at damage, so only the
            // status read after it tells the two apart.
            while (std::shared_ptr<ab::RiffRecord> record = reader.readNextEntry())
                records.push_back(std::move(record));
            readable = reader.lastReadStatus() == ab::EntryRecordFile::ReadStatus::End;
            reader.closeFile();
        }
        if (!readable) {
            performOnMainThread([this] { showSheet(L("Cannot read the file.")); }, true);
            return;
        }
        // A name the book cannot hold would come back empty: the backup is refused whole, as
        // the entry dialog refuses such a name, and the book stays as it is.
        if (std::any_of(records.begin(), records.end(), hasNameWithoutASCIIForm)) {
            performOnMainThread([this] { showInvalidNameSheet(); }, true);
            return;
        }
        performOnMainThread(
            [this, &records] {
                ab::AddressBookManager& manager = m_host.addressBookManager();
                UndoManager& undo = m_host.undoManager();
                undo.beginUndoGrouping();
                // entriesOf returns a list of its own, so entries can leave the maps while the
                // loop runs. The old entries must go before the new ones are checked, or their IDs
                // would still count as taken.
                for (const ab::EntryPtr& entry : entriesOf(manager, ab::CatalogDeviceBook))
                    m_host.deleteEntry(entry);
                // A record whose ID the book cannot take (outside its catalog's range, or one
                // that an earlier record holds) is left out, and the user is told how many.
                int dropped = 0;
                for (const std::shared_ptr<ab::RiffRecord>& record : records) {
                    if (record->typeOfCatalog() == ab::CatalogEMail) {
                        auto email = std::static_pointer_cast<ab::EMail>(record);
                        // Compared before the two setters run, because afterwards the book would
                        // hold the new texts and no difference would be found.
                        bool changed = manager.getEmailSubject() != email->subject() ||
                                       manager.getEmailContent() != email->content();
                        manager.setEmailSubject(email->subject(), &undo);
                        manager.setEmailContent(email->content(), &undo);
                        // Settings that changed must reach the device on the next write.
                        if (changed && manager.email())
                            manager.email()->setDirty(true);
                    } else if (auto entry = std::dynamic_pointer_cast<ab::BaseEntry>(record)) {
                        // The check is made against the book as it fills up. If two records of one
                        // catalog both carry ID 12, the first is added and the second is then
                        // counted as dropped.
                        if (!manager.isEntryIdentifierUsable(entry->identifier(), entry->typeOfCatalog())) {
                            ++dropped;
                            continue;
                        }
                        m_host.addEntry(entry);
                    } else {
                        // A record that is neither e-mail settings nor an address entry is counted
                        // along with the refused IDs.
                        ++dropped;
                    }
                }
                undo.endUndoGrouping();
                m_host.rebuildRows();
                m_host.updateCurrentInfo();
                showSheet(L("Restore has been completed."),
                          dropped == 0 ? std::string()
                                       : fillFormat(L("%d entries of the backup could not be restored: their IDs are "
                                                      "outside the range of their catalog or used twice."),
                                                    {std::to_string(dropped)}));
            },
            true);
    });
}

// ---- PC-fax book

std::string FileCommands::dmaFromDefualt() const {
    // The stored name is used only while it still leads to a regular file; a deleted book, an
    // empty name or missing defaults all fall back to default.dma. The error code overload makes a
    // failing file check count as no file instead of throwing.
    if (UserDefaults* defaults = m_host.defaults()) {
        std::optional<std::string> name = defaults->stringForKey(kCurrentDmaKey);
        std::error_code ec;
        if (name && !name->empty() && std::filesystem::is_regular_file(fullPathName(*name), ec))
            return *name;
    }
    return "default.dma";
}

void FileCommands::dmaToDefault(const std::string& name) {
    if (UserDefaults* defaults = m_host.defaults())
        defaults->setString(kCurrentDmaKey, name);
}

// A book file that does not exist yet is no error: the name is kept for the next save, the book
// stays empty and no message appears.
void FileCommands::loadStartupBook() {
    m_pcFaxFile = dmaFromDefualt();
    std::error_code ec;
    std::filesystem::path path = fullPathName(m_pcFaxFile);
    if (std::filesystem::exists(path, ec))
        loadPCAddressFromFile(path);
}

// Adds the entries of the file to the PC-fax book without emptying it first, so a caller that
// wants to replace the book has to clear it before. Refused names bring up a message but still
// count as success; only an unreadable or damaged file returns false.
bool FileCommands::loadPCAddressFromFile(const std::filesystem::path& path) {
    ab::LocalBookFile reader;
    if (!reader.openFile(path, true)) {
        // The caller may have emptied the PC-fax book already: the rows must not keep
        // showing entries that are gone.
        m_host.rebuildRows();
        m_host.updateCurrentInfo();
        showSheet(L("Cannot read the file."));
        return false;
    }
    ab::AddressBookManager& manager = m_host.addressBookManager();
    // An entry whose name the book cannot hold is left out rather than kept with an empty name.
    bool refusedName = false;
    while (std::shared_ptr<ab::RiffRecord> record = reader.readNextEntry()) {
        if (hasNameWithoutASCIIForm(record))
            refusedName = true;
        else if (auto entry = std::dynamic_pointer_cast<ab::BaseEntry>(record))
            manager.addAddressEntry(entry);
    }
    bool clean = reader.lastReadStatus() == ab::EntryRecordFile::ReadStatus::End;
    reader.closeFile();
    m_host.rebuildRows();
    m_host.updateCurrentInfo();
    // What was read stays, but a damaged book is said to be one.
    if (!clean)
        showSheet(L("Cannot read the file."));
    else if (refusedName)
        showInvalidNameSheet();
    return clean;
}

// With overwrite the file is always written. Without it, changes are written, a new book without
// changes gets an empty file, and otherwise nothing is written and the result is still true.
bool FileCommands::savePCAddressToFile(const std::filesystem::path& path, bool overwrite) {
    ab::AddressBookManager& manager = m_host.addressBookManager();
    // The documents folder may not exist yet on a fresh account; it is private to the user.
    if (std::error_code ec; !path.parent_path().empty() && !std::filesystem::exists(path.parent_path(), ec)) {
        if (std::filesystem::create_directories(path.parent_path(), ec))
            std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
    }
    if (overwrite || manager.isPCNeedToSave()) {
        ab::LocalBookFile writer;
        bool written = writer.openFile(path, false);
        if (written) {
            // The call stands before the stored result, so every entry is tried even after a
            // failure, while one failure keeps the result false. The same order makes sure that
            // closeFile runs in any case.
            for (const ab::EntryPtr& entry : entriesOf(manager, ab::CatalogLocalBook))
                written = writer.writeEntry(*entry) && written;
            written = writer.closeFile() && written;
        }
        // On failure the method leaves before the modified mark, the undo actions and m_bNewFile
        // are cleared, so the changes still count as unsaved and a later save tries again.
        if (!written) {
            showSheet(L("Cannot write the file."));
            return false;
        }
        // Once the book is saved, its earlier changes can no longer be undone; undo actions with
        // other targets stay.
        m_host.undoManager().removeAllActionsWithTarget(manager.localTarget());
        manager.clearLocalAddressBookModified();
        m_bNewFile = false;
        m_host.reloadTable();
        m_host.updateCurrentInfo();
        return true;
    }
    // An unchanged new book has nothing to save, but without a file dmaFromDefualt would not
    // accept its name at the next start and would fall back to default.dma.
    if (m_bNewFile) {
        ab::LocalBookFile writer;
        bool written = writer.openFile(path, false) && writer.closeFile();
        if (!written) {
            showSheet(L("Cannot write the file."));
            return false;
        }
        m_bNewFile = false;
    }
    return true;
}

void FileCommands::openPCFaxFile() {
    if (isBusy())
        return;
    ab::AddressBookManager& manager = m_host.addressBookManager();
    // The question appears only when there are changes to lose. Button 0 is Yes, and any other
    // answer leaves the current book as it is.
    if (manager.isLocalAddressBookModified() &&
        showAlert(L("Do you want to cancel changes and open PC Fax Address Book file?", "LocalBook"), {},
                  {L("Yes"), L("No")}) != 0)
        return;
    OpenMyFaxController chooser;
    chooser.showWindow();
    if (chooser.isCancel())
        return;
    // Nothing has been touched up to this point, so cancelling the chooser keeps the current book,
    // its name and its undo actions.
    m_pcFaxFile = chooser.fileName();
    m_bNewFile = false;
    // The loader only adds entries, so the old ones must go first. Their undo actions go as well,
    // since they refer to a book that is no longer open.
    manager.removeAllPCEntry();
    m_host.undoManager().removeAllActionsWithTarget(manager.localTarget());
    loadPCAddressFromFile(fullPathName(m_pcFaxFile));
    dmaToDefault(m_pcFaxFile);
}

void FileCommands::newPCFaxFile() {
    if (isBusy())
        return;
    ab::AddressBookManager& manager = m_host.addressBookManager();
    if (manager.isLocalAddressBookModified() &&
        showAlert(L("Do you want to cancel changes and create new PC Fax Address Book file?", "LocalBook"), {},
                  {L("Yes"), L("No")}) != 0)
        return;
    NewMyFaxController prompt;
    prompt.showWindow();
    m_bNewFile = false;
    if (prompt.isCancel())
        return;
    manager.removeAllPCEntry();
    m_host.rebuildRows();
    m_host.undoManager().removeAllActionsWithTarget(manager.localTarget());
    m_pcFaxFile = prompt.newFileName();
    // No file is created here. The flag makes the next savePCAddress write one even if no entry
    // has been added by then.
    m_bNewFile = true;
    dmaToDefault(m_pcFaxFile);
    m_host.updateCurrentInfo();
}

bool FileCommands::savePCAddress() {
    // A book without a name cannot be saved in place, so the user is asked for one.
    if (m_pcFaxFile.empty())
        return savePCAddressAs();
    return savePCAddressToFile(fullPathName(m_pcFaxFile), false);
}

bool FileCommands::savePCAddressAs() {
    NewMyFaxController prompt;
    prompt.SetDialogTitle(L("Save PC Fax Address Book As"));
    prompt.showWindow();
    if (prompt.isCancel())
        return false;
    m_pcFaxFile = prompt.newFileName();
    // Overwrite is set because the target is a newly named file: an unchanged book must be written
    // there too, and with false it could be skipped.
    bool saved = savePCAddressToFile(fullPathName(m_pcFaxFile), true);
    dmaToDefault(m_pcFaxFile);
    return saved;
}

} // namespace velmora::dialbook::edit
