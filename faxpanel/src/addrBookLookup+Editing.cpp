// The lookup window's edits: adding address rows (groups by their members) with the duplicate
// question and the recipient limit, deleting recipients, searching a tab's rows and sorting.
#include "addrBookLookup.h"

#include "CustomTextFieldFormatter.h"
#include "RecipientTable.h"

#include "ui/Alert.h"

#include <QLineEdit>

#include <algorithm>

namespace velmora::faxpane {

namespace {

// Changes the two lists behind the window: recipients are added to and deleted from the one list
// that both tabs show, and address rows are filtered and sorted in place. The handlers change a
// list first, then reload the tables that show it, and update the buttons last, since these depend
// on the selection that is left. Filtering erases rows for good, so a search that is not a
// refinement of the last one must start from the tab's cache. Sorting goes through
// sortWithDescriptor, which picks the list from the table it is given.
QString entryText(const ab::EntryPtr& entry, std::string_view key) {
    return QString::fromStdString(entry->valueForKey(key).value_or(std::string()));
}

} // namespace

// Name and number must both match exactly; the same number under another name is not a duplicate.
bool addrBookLookup::isRecipient(const QString& name, const QString& number) const {
    return std::any_of(m_recipentInfoArray.begin(), m_recipentInfoArray.end(), [&](const RecipientRecord& r) {
        return r.value(kRecipientName) == name && r.value(kRecipientPhoneNumber) == number;
    });
}

// The answer follows the order of the buttons: first is Yes, second Cancel, third "Yes to all".
// The third is offered only when more than one address row is selected, even if a single group
// brings several questions.
int addrBookLookup::askDuplicate(const QString& number, const QString& name, bool multipleSelected) {
    std::vector<QString> buttons = {msg("Yes"), msg("Cancel")};
    if (multipleSelected)
        buttons.push_back(msg("Yes to all"));
    const QString text = fillTemplate(
        msg("The following recipient has been registered in the Recipient List.\r\nPhone Number : %@\r\nName : %@\r\nAdd the same recipient?"),
        {number, name});
    return runFaxAlert("", text, buttons, window());
}

// Works in three passes: members without a number are marked, then the duplicate questions are
// asked, then the rest are added. All questions are thus answered before the list grows. yesToAll
// is shared with addBtnClick, so an answer given here also holds for the rows still to come.
void addrBookLookup::addGroupMembers(const RecipientRecord& row, Tab tab, bool multipleSelected, bool& yesToAll) {
    // A group's members are looked up in the manager its tab was read from.
    ab::AddressBookManager* manager = tab == LocalTab ? m_addressBookManager : m_RaddressBookManager.get();
    if (!manager || !row.groupEntry)
        return;
    const auto members = manager->getMembersOfGroup(*row.groupEntry);
    if (!members)
        return;
    std::vector<bool> skip(members->size(), false);
    for (size_t i = 0; i < members->size(); ++i)
        skip[i] = entryText((*members)[i], "Phone Number").isEmpty();
    if (!yesToAll) {
        for (size_t i = 0; i < members->size(); ++i) {
            if (skip[i])
                continue;
            const QString name = entryText((*members)[i], "Name");
            const QString number = entryText((*members)[i], "Phone Number");
            if (!isRecipient(name, number))
                continue;
            const int answer = askDuplicate(number, name, multipleSelected);
            // The members not yet asked about stay unmarked and will be added, while those already
            // declined stay out.
            if (answer == ui::AlertThirdButtonReturn) {
                yesToAll = true;
                break;
            }
            if (answer != ui::AlertFirstButtonReturn)
                skip[i] = true;
        }
    }
    QWidget* w = window();
    for (size_t i = 0; i < members->size(); ++i) {
        if (skip[i])
            continue;
        // The limit is tested for each member, so a group can go in partly: with two places left
        // and four valid members, two are added and the third brings the message.
        if (m_recipentInfoArray.size() >= size_t(kMaxRecipients)) {
            runFaxAlert("", msg("Cannot add to Recipient List.\r\nOnly up to 30 entries can be added to Recipient List."),
                        {}, w);
            return;
        }
        const ab::EntryPtr& member = (*members)[i];
        const QString number = entryText(member, "Phone Number");
        // A number with a character outside the table is reported and only its member is left out;
        // the loop goes on.
        if (!IsUsedFromStringTable(number, kPhoneCharacters)) {
            ShowFaxCheckError("Phone Number", w);
            continue;
        }
        RecipientRecord record;
        // Empty values are not set at all, so the record holds only the keys the member has a text
        // for.
        auto put = [&](const char* key, std::string_view entryKey) {
            const QString value = entryText(member, entryKey);
            if (!value.isEmpty())
                record.set(key, value);
        };
        put(kRecipientName, "Name");
        put(kRecipientPhoneNumber, "Phone Number");
        if (tab == DeviceTab) {
            put(kRecipientEmailAddress, "E-Mail Address");
        } else {
            put(kRecipientNote, "Note");
            put(kRecipientCompany, "Company");
        }
        m_recipentInfoArray.push_back(std::move(record));
    }
}

// Handles each selected row by itself: one that is empty, malformed or declined is passed over and
// the others still go in. Only a full list ends the loop early.
void addrBookLookup::addBtnClick(Tab tab) {
    ui::TableView* table = m_addressTables[tab].get();
    if (!table)
        return;
    QWidget* w = window();
    bool yesToAll = false;
    const std::vector<int> rows = table->selectedRows();
    const bool multiple = rows.size() > 1;
    for (int index : rows) {
        if (index >= int(m_addressBookInfoArray.size()))
            continue;
        const RecipientRecord row = m_addressBookInfoArray[size_t(index)];
        const QString number = row.value(kRecipientPhoneNumber);
        if (number.isEmpty())
            continue;
        // Groups are told apart before the character test, because their number field holds this
        // word and not a phone number.
        const bool group = number == "Group";
        if (!group && !IsUsedFromStringTable(number, kPhoneCharacters)) {
            ShowFaxCheckError("Phone Number", w);
            continue;
        }
        if (group) {
            addGroupMembers(row, tab, multiple, yesToAll);
            continue;
        }
        // Rows added earlier in this loop are already in the list, so two equal rows selected
        // together also bring the question.
        if (!yesToAll && isRecipient(row.value(kRecipientName), number)) {
            const int answer = askDuplicate(number, row.value(kRecipientName), multiple);
            if (answer == ui::AlertThirdButtonReturn)
                yesToAll = true;
            else if (answer != ui::AlertFirstButtonReturn)
                continue;
        }
        if (m_recipentInfoArray.size() >= size_t(kMaxRecipients)) {
            runFaxAlert("", msg("Cannot add to Recipient List.\r\nOnly up to 30 entries can be added to Recipient List."),
                        {}, w);
            // Leaving the loop and not the method lets the reloads below show what was added
            // before the limit.
            break;
        }
        m_recipentInfoArray.push_back(row);
    }
    for (auto& t : m_recipientTables)
        if (t)
            t->reloadData();
    table->reloadData();
    // With the selection gone, updateButtons disables Add and Property until a row is chosen
    // again.
    table->clearSelection();
    updateButtons(tab);
}

void addrBookLookup::deleteBtnClick() {
    ui::TableView* table = m_recipientTables[currentTab()].get();
    if (!table || !deleteSelectedRecipients(m_recipentInfoArray, *table, window()))
        return;
    // Both tables show the list that has just shrunk, so both are reloaded and lose their
    // selection; the old row numbers could now mean other recipients.
    for (auto& t : m_recipientTables)
        if (t) {
            t->reloadData();
            t->clearSelection();
        }
    updateButtons(currentTab());
}

// Puts a backslash before each of these characters, so "a+b" becomes "a\+b". searchByText treats
// the typed text and the cell texts alike, which keeps the two comparable.
QString addrBookLookup::stringWithSlashEscapes(const QString& text) {
    QString out = text;
    // The backslash goes first, so that the ones added later are not doubled.
    for (const char* c : {"\\", "+", "-", "&", "!", "(", ")", "{", "}", "[", "]", "^", "~", "*", "?", ":", "\""})
        out.replace(QString::fromLatin1(c), QString("\\") + QString::fromLatin1(c));
    return out;
}

// Decomposing splits an accented letter into its base and a mark, and the mark is dropped: "É"
// ends up as "e". The compatibility form also turns full-width digits into plain ones, so both
// spellings of a number match.
QString addrBookLookup::foldForSearch(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        out += c;
    }
    return out.toCaseFolded();
}

// Narrows the rows on show and answers whether any went. It can't bring rows back, so the caller
// restores the full rows first where that is needed. An empty text removes nothing.
bool addrBookLookup::searchByText(const QString& text, Tab tab) {
    if (text.isEmpty())
        return false;
    ui::TableView* table = m_addressTables[tab].get();
    // Erasing shifts the rows below, so a selection kept by row number would move to other people.
    if (table)
        table->clearSelection();
    m_slashedSearchText = stringWithSlashEscapes(text);
    const QString wanted = foldForSearch(m_slashedSearchText);
    const std::vector<std::string> columns =
        table ? table->columnIdentifiers() : std::vector<std::string>{kRecipientName, kRecipientPhoneNumber};
    bool removed = false;
    // Running from the end keeps the rows still to be visited in place. The test comes before the
    // decrement, so an empty list ends at once and the unsigned index is never used after
    // wrapping.
    for (size_t i = m_addressBookInfoArray.size(); i-- > 0;) {
        const RecipientRecord& row = m_addressBookInfoArray[i];
        const bool keep = std::any_of(columns.begin(), columns.end(), [&](const std::string& column) {
            return foldForSearch(stringWithSlashEscapes(row.value(column))).contains(wanted);
        });
        if (!keep) {
            m_addressBookInfoArray.erase(m_addressBookInfoArray.begin() + std::ptrdiff_t(i));
            removed = true;
        }
    }
    return removed;
}

// Going from "sm" to "smi" only narrows the rows on show; going back to "sm", or to an empty
// field, takes the full rows from the cache and filters those.
void addrBookLookup::searchUsingToolbarSearchField(Tab tab) {
    const QString text = m_searchBars[tab] ? m_searchBars[tab]->text() : QString();
    bool reset = false;
    // A text that does not hold the last one starts again from the tab's full rows.
    if (!m_searchText.isEmpty() && !text.contains(m_searchText, Qt::CaseSensitive)) {
        m_addressBookInfoArray = cache(tab);
        reset = true;
    }
    m_searchText = text;
    const bool removed = searchByText(text, tab);
    if ((reset || removed) && m_addressTables[tab]) {
        m_addressTables[tab]->reloadData();
        // The cached rows are in the order they were read, so the table's sorting has to be
        // applied again after a reset.
        resort(*m_addressTables[tab]);
    }
    updateButtons(tab);
}

void addrBookLookup::tableViewDidClickTableColumn(ui::TableView& table, const std::string& column) {
    const bool ascending = clickSortColumn(table, column);
    // Sorting comes before the indicators of the other table are set; it reloads both recipient
    // tables when one of them was clicked.
    sortWithDescriptor(column, ascending, table);
    if (!isRecipientTable(table))
        return;
    // Both recipient tables show the one list: the other shows the same order and indicator.
    ui::TableView* other = m_recipientTables[tabOfTable(table) == LocalTab ? DeviceTab : LocalTab].get();
    if (!other || !other->hasColumn(column))
        return;
    for (const std::string& id : other->columnIdentifiers())
        other->setIndicator(id, id != column        ? ui::SortIndicator::None
                                : ascending         ? ui::SortIndicator::Ascending
                                                    : ui::SortIndicator::Descending);
    other->setHighlightedColumn(column);
}

void addrBookLookup::sortWithDescriptor(const std::string& key, bool ascending, ui::TableView& table) {
    sortRecipientsKeepingSelection(listOfTable(table), key, ascending, table);
    // The shared helper reloads only the table it was given. The other recipient table shows the
    // same list and would keep the old order on screen.
    if (isRecipientTable(table))
        for (auto& t : m_recipientTables)
            if (t && t.get() != &table)
                t->reloadData();
}

// Applies the current column and direction again without flipping the direction, as a header click
// would. Without a highlighted column the names are used.
void addrBookLookup::resort(ui::TableView& table) {
    std::string column = table.highlightedColumn();
    if (column.empty()) {
        column = kRecipientName;
        table.setHighlightedColumn(column);
    }
    sortWithDescriptor(column, table.indicator(column) == ui::SortIndicator::Ascending, table);
}

} // namespace velmora::faxpane
