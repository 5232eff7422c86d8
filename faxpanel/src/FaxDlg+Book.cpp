// The recipient dialog's local PC-fax books: the book-file pop-up, loading a book, copying
// recipients into it, and the lookup window over it.
#include "FaxDlg.h"

#include "SystemVersion.h"

#include "addressbook/CatalogType.h"
#include "addressbook/LocalPersonalEntry.h"
#include "ui/Alert.h"
#include "ui/Panels.h"

#include <QAbstractButton>
#include <QComboBox>

#include <algorithm>
#include <system_error>

namespace velmora::faxpane {

namespace fs = std::filesystem;

namespace {

// Lets the recipient dialog work with address books kept as .dma files: it lists them in a pop-up,
// loads the chosen one, opens a lookup window over it and adds selected recipients to it. The
// manager, m_addressEntries and m_unreadRecords together hold the loaded book, and each load
// empties them first. Lookup and adding both load the book from disk before using it. Adding then
// writes the whole book back, together with the records that did not become entries.
bool hasDmaExtension(const std::string& name, bool anyCase) {
    if (name.size() < 4)
        return false;
    const std::string tail = name.substr(name.size() - 4);
    return tail == ".dma" || (anyCase && tail == ".DMA");
}

// Bits 1, 2 and 6 of the type (0x46) must all be clear for an entry to count as a person; this
// count is what the limit on persons is checked against.
bool isPersonal(const ab::EntryPtr& entry) { return (entry->typeOfCatalog() & 0x46) == 0; }

// Every PC-fax entry of the manager, persons then groups, each in ascending ID order.
ab::EntryList localBookEntries(const ab::AddressBookManager& manager) {
    // The result is a separate list, so a caller can delete entries from the manager while going
    // through it.
    ab::EntryList list;
    for (const auto& [id, entry] : manager.localFaxEntriesDict())
        list.push_back(entry);
    for (const auto& [id, entry] : manager.localGroupEntriesDict())
        list.push_back(entry);
    return list;
}

} // namespace

bool FaxDlg::browseSelected() const {
    // The browse item stands right after the books, so its index equals their number: with three
    // books at 0 to 2 it is at 3.
    return RunningOn107OrLater() && m_myAddrBookFilePopUp &&
           m_myAddrBookFilePopUp->currentIndex() == m_numberOfLocalFiles;
}

fs::path FaxDlg::selectedBookPath() const {
    // The current item's text is taken as a file name, so this is meaningful only while a book,
    // not the browse item, is selected.
    const QString title = m_myAddrBookFilePopUp ? m_myAddrBookFilePopUp->currentText() : QString();
    return m_addressBookBackupPath / title.toStdString();
}

void FaxDlg::updateAddToBookButton() {
    if (!m_addToAddrBookButton)
        return;
    const bool rows = m_recipentTableView && m_recipentTableView->numberOfSelectedRows() > 0;
    m_addToAddrBookButton->setEnabled(!browseSelected() && rows);
}

void FaxDlg::refreshList(const fs::path& folder, bool listFolder) {
    if (!m_myAddrBookFilePopUp)
        return;
    m_myAddrBookFilePopUp->clear();
    // Without listing, no books are added here; dirBtnClick does this for a single chosen file and
    // then inserts that file's name itself.
    if (listFolder) {
        std::error_code ec;
        // With the error code passed, a folder that cannot be read gives an empty loop instead of
        // an exception, and the default name below is offered.
        for (const auto& item : fs::directory_iterator(folder, ec)) {
            const std::string name = item.path().filename().string();
            if (hasDmaExtension(name, false))
                m_myAddrBookFilePopUp->addItem(QString::fromStdString(name));
        }
        // The file need not exist: loading it then counts as an empty book, and adding recipients
        // writes it.
        if (m_myAddrBookFilePopUp->count() == 0)
            m_myAddrBookFilePopUp->addItem("Default.dma");
    }
    m_myAddrBookFilePopUp->setCurrentIndex(0);
    if (RunningOn107OrLater()) {
        // Counted before the browse item is appended, so the number is also that item's index.
        m_numberOfLocalFiles = m_myAddrBookFilePopUp->count();
        m_myAddrBookFilePopUp->addItem(msg("[Browse...]"));
        m_myAddrBookFilePopUp->setCurrentIndex(m_numberOfLocalFiles);
        if (m_addToAddrBookButton)
            m_addToAddrBookButton->setEnabled(false);
    }
}

void FaxDlg::myAddrBookFilePopUpPush() { updateAddToBookButton(); }

void FaxDlg::emptyLoadedBook() {
    for (const auto& entry : m_addressBookManager->addressEntriesOfType(ab::CatalogLocalBook))
        deleteEntry(entry);
    // Entries the query leaves out (persons without a number) go as well.
    for (const auto& entry : localBookEntries(*m_addressBookManager))
        deleteEntry(entry);
    m_addressEntries.clear();
    // Left in place, these records of the previous book would be written into the next one.
    m_unreadRecords.clear();
}

bool FaxDlg::myAddrBookFilePopUpClick() {
    if (!m_myAddrBookFilePopUp)
        return false;
    const fs::path path = selectedBookPath();
    PCFaxBookContents contents;
    // A missing file is a success with an empty book, so that a new book can be started. An
    // unreadable one answers false, which stops addToAddrBookBtnClick before it could overwrite
    // the file.
    switch (readPCFaxBook(path, &contents)) {
    case PCFaxBookRead::Read:
        readFromADDRFile(std::move(contents));
        return true;
    case PCFaxBookRead::Missing:
        emptyLoadedBook();
        return true;
    case PCFaxBookRead::Unreadable:
        break;
    }
    emptyLoadedBook();
    runFaxAlert(msg("Cannot read the file."), "", {}, window());
    return false;
}

void FaxDlg::readFromADDRFile(PCFaxBookContents contents) {
    emptyLoadedBook();
    for (PCFaxBookFrame& frame : contents.frames) {
        // Whatever does not become one of the book's entries is kept as it stood.
        if (frame.entry && (frame.entry->typeOfCatalog() & 0xF0) && addEntry(frame.entry))
            continue;
        // The frame is kept without its entry, in file order, for the next write of the book.
        frame.entry.reset();
        m_unreadRecords.frames.push_back(std::move(frame));
    }
    m_unreadRecords.tail = std::move(contents.tail);
}

void FaxDlg::deleteEntry(const ab::EntryPtr& entry) {
    // Group members and a person's relations are taken away first, while the entry is still in the
    // manager.
    const std::uint32_t catalog = entry->typeOfCatalog();
    if (catalog == ab::CatalogFaxGroup || catalog == ab::CatalogEmailGroup) {
        if (auto group = std::dynamic_pointer_cast<ab::GroupEntry>(entry))
            m_addressBookManager->removeAllMembersFromGroupEntry(group, m_undoManager.get());
    } else if (catalog == ab::CatalogPersonal) {
        m_addressBookManager->removeOwnedRelationsForPersonalEntry(entry, m_undoManager.get());
    }
    // The parameter is a reference, so a caller must not pass an element of m_addressEntries
    // itself: the erase would change it before the manager call below uses it.
    m_addressEntries.erase(std::remove(m_addressEntries.begin(), m_addressEntries.end(), entry), m_addressEntries.end());
    m_addressBookManager->deleteAddressEntry(entry);
}

bool FaxDlg::addEntry(const ab::EntryPtr& entry) {
    // An entry the manager refuses stays out of m_addressEntries too, which keeps the two in step;
    // readFromADDRFile then keeps its record as unread.
    if (!m_addressBookManager->addAddressEntry(entry))
        return false;
    m_addressEntries.push_back(entry);
    return true;
}

// Answers 1 only when a .dma file was chosen and made current. Cancelling, choosing a folder or
// choosing another kind of file gives 0.
int FaxDlg::dirBtnClick() {
    ui::PanelSpec spec;
    spec.title = msg("Choose a PC-fax book").toStdString();
    spec.directory = m_addressBookBackupPath;
    spec.fileTypes = {"dma", "DMA"};
    spec.canChooseDirectories = true;
    const auto chosen = ui::panelPresenter().runOpenPanel(spec, window());
    if (!chosen)
        return 0;
    const fs::path p = *chosen;
    std::error_code ec;
    const bool folder = fs::is_directory(p, ec);
    // Joining an empty name leaves a trailing separator: choosing /books/a.dma gives /books/.
    m_addressBookBackupPath = (folder ? p : p.parent_path()) / "";
    refreshList(m_addressBookBackupPath, folder);
    int answer = 0;
    const std::string name = p.filename().string();
    if (!folder && hasDmaExtension(name, true)) {
        const QString title = QString::fromStdString(name);
        int index = -1;
        for (int i = 0; i < m_numberOfLocalFiles; ++i)
            if (m_myAddrBookFilePopUp->itemText(i) == title)
                index = i;
        if (index < 0) {
            m_myAddrBookFilePopUp->insertItem(0, title);
            index = 0;
            // The insertion moved the browse item down by one, so the count must follow: with no
            // books listed, the new file is at 0 and the browse item goes from 0 to 1.
            ++m_numberOfLocalFiles;
        }
        m_myAddrBookFilePopUp->setCurrentIndex(index);
        answer = 1;
    }
    updateAddToBookButton();
    return answer;
}

void FaxDlg::lookupAddrBookBtnClick() {
    // With the browse item selected, a book file has to be chosen first; a folder only refreshes
    // the pop-up and ends the lookup here.
    if (RunningOn107OrLater() && browseSelected() && dirBtnClick() == 0)
        return;
    if (!recipientLookupFactory())
        return;
    m_addrBookLookup = recipientLookupFactory()(m_bundle);
    // The answer is not needed: a book that cannot be read has already been reported and leaves
    // m_addressEntries empty for the lookup.
    myAddrBookFilePopUpClick();
    if (!m_addrBookLookup)
        return;
    // The window receives the current recipients, and on success its list replaces them rather
    // than being appended.
    if (m_addrBookLookup->bIsVaild(m_addressEntries, *m_addressBookManager, QString(), m_printer, m_senderInfoArray)) {
        m_senderInfoArray = m_addrBookLookup->getRecipentInfoArray();
        reloadTable();
    }
    m_addrBookLookup->close();
    m_addrBookLookup.reset();
}

void FaxDlg::addToAddrBookBtnClick() {
    QWidget* w = window();
    if (!m_recipentTableView)
        return;
    const std::vector<int> rows = m_recipentTableView->selectedRows();
    // Loading again makes the additions start from what the file holds now, and a failed load has
    // already shown its alert.
    if (rows.empty() || !myAddrBookFilePopUpClick())
        return;
    // The book's records hold ASCII only: a name with other characters would be written as an
    // empty one. Such a name refuses the whole addition before anything is added.
    for (int row : rows)
        if (row < int(m_senderInfoArray.size()) &&
            !CustomTextFieldFormatter::IsAlphanumericAndSymbolsl(m_senderInfoArray[size_t(row)].value(kRecipientName))) {
            ShowCanOnlyUseAlphanumberAndSymbolsError("Name", w);
            return;
        }
    // Taken after the load, so that growth at the end shows whether anything was added.
    const size_t heldAtStart = localBookEntries(*m_addressBookManager).size();
    // A copy of the persons as loaded: the duplicate question below compares with these, not with
    // entries added during this call.
    const ab::EntryList personsAtStart = [&] {
        ab::EntryList list;
        for (const auto& e : m_addressEntries)
            if (isPersonal(e))
                list.push_back(e);
        return list;
    }();
    int room = kMaxLocalPersonalEntries - int(personsAtStart.size());
    // The selection is refused as a whole before anything is added: with three places left, four
    // selected rows add none.
    if (int(rows.size()) > room) {
        runFaxAlert("", msg("Cannot add to the file."), {}, w);
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] >= int(m_senderInfoArray.size()))
            continue;
        const RecipientRecord& recipient = m_senderInfoArray[size_t(rows[i])];
        const std::string name = recipient.value(kRecipientName).toStdString();
        const std::string number = recipient.value(kRecipientPhoneNumber).toStdString();
        if (name.empty()) {
            runFaxAlert("", msg("The Registered Name has not been specified. It cannot be registered."), {}, w);
            return;
        }
        bool skip = false, stop = false;
        for (const auto& e : personsAtStart) {
            auto person = std::dynamic_pointer_cast<ab::LocalPersonalEntry>(e);
            if (!person || person->name().value_or("") != name || person->faxNumber().value_or("") != number)
                continue;
            std::vector<QString> buttons = {msg("Cancel"), msg("Yes")};
            if (rows.size() > 1)
                buttons.push_back(msg("Cancel to all"));
            const QString text = fillTemplate(
                msg("The following recipient has been registered in the Recipient List.\r\nPhone Number : %@\r\nName : %@\r\nAdd the same recipient?"),
                {QString::fromStdString(number), QString::fromStdString(name)});
            const int answer = runFaxAlert("", text, buttons, w);
            // Only the second button, Yes, adds the recipient. Cancel skips this row, while
            // "Cancel to all" also ends the loop; rows added before it are still written below.
            skip = answer != ui::AlertSecondButtonReturn;
            stop = answer == ui::AlertThirdButtonReturn;
            // One question per recipient is enough, even if the book holds several equal entries.
            break;
        }
        if (stop)
            break;
        if (skip)
            continue;
        auto entry = std::make_shared<ab::LocalPersonalEntry>();
        m_addressBookManager->setEntryAsValue(entry, name, "Name", m_undoManager.get(), true);
        m_addressBookManager->setEntryAsValue(entry, number, "Phone Number", m_undoManager.get(), true);
        m_addressBookManager->setEntryAsValue(entry, std::string(), "E-Mail Address", m_undoManager.get(), true);
        std::uint16_t id = 0;
        // Takes the lowest free ID: with 1 and 2 in use, the new entry gets 3. If none is free, id
        // stays 0 and the entry is not added.
        for (std::uint16_t candidate = 1; candidate <= kMaxLocalPersonalEntries; ++candidate)
            if (m_addressBookManager->isEntryIdentifierUsable(candidate, ab::CatalogLocalPersonal)) {
                id = candidate;
                break;
            }
        m_addressBookManager->setEntryAsValue(entry, std::to_string(id), "ID", m_undoManager.get(), true);
        if (id != 0 && addEntry(entry))
            --room;
        if (i + 1 < rows.size() && room <= 0) {
            runFaxAlert("", msg("Cannot add to the file."), {}, w);
            break;
        }
    }

    const ab::EntryList book = localBookEntries(*m_addressBookManager);
    // Without growth no row was added, and the file is left untouched.
    if (book.size() > heldAtStart) {
        // The whole book again: every entry read and added, and the records it could not read.
        std::string error;
        if (!writePCFaxBook(selectedBookPath(), book, m_unreadRecords, &error))
            runFaxAlert(msg("Cannot write the file."), "", {}, w);
        else
            runFaxAlert("", msg("Added to Address Book"), {}, w);
    } else if (book.size() > kMaxLocalPersonalEntries - 1) {
        runFaxAlert("", msg("Cannot add to the file."), {}, w);
    }
}

} // namespace velmora::faxpane
