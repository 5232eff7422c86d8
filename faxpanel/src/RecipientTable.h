// What the recipient tables of the recipient dialog, the lookup window and the property window
// share: sorting by a column header and deleting the selected recipients.
#pragma once

#include "RecipientRecord.h"

#include "ui/TableView.h"

#include <string>

class QWidget;

namespace velmora::faxpane {

// A header click: the other columns lose their indicator, the clicked one is highlighted and
// flips to descending when it showed ascending, else to ascending. Answers whether ascending.
bool clickSortColumn(ui::TableView& table, const std::string& column);

// Sorts `list` (shown by `table`) by the key's texts, case-sensitively and stably; the rows
// selected stay selected, followed by position rather than by value. Reloads the table.
void sortRecipientsKeepingSelection(RecipientList& list, const std::string& key, bool ascending, ui::TableView& table);

// Asks "OK to delete this recipient?" (Cancel first) and on Yes removes the rows selected in
// `table` from `list`; false with nothing selected or after Cancel. The caller reloads.
bool deleteSelectedRecipients(RecipientList& list, ui::TableView& table, QWidget* parent);

} // namespace velmora::faxpane
