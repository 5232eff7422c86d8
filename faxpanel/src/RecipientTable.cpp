// Header clicks, sorting that keeps the selection, and deleting selected recipients.
#include "RecipientTable.h"

#include "CustomTextFieldFormatter.h"
#include "FaxBundle.h"

#include "ui/Alert.h"

#include <algorithm>
#include <numeric>

namespace velmora::faxpane {

// A header click settles the indicators and yields a direction, and the sort takes that direction
// to reorder list and table together. List and table are tied only by row number, so the sort
// orders an array of indices and carries the selected rows over to their new positions before it
// replaces the list. Deleting relies on the same row numbers, taken before the alert runs.
bool clickSortColumn(ui::TableView& table, const std::string& column) {
    for (const std::string& id : table.columnIdentifiers())
        if (id != column)
            table.setIndicator(id, ui::SortIndicator::None);
    table.setHighlightedColumn(column);
    // A column with no indicator counts as not ascending, so its first click sorts upwards.
    const bool ascending = table.indicator(column) != ui::SortIndicator::Ascending;
    table.setIndicator(column, ascending ? ui::SortIndicator::Ascending : ui::SortIndicator::Descending);
    return ascending;
}

void sortRecipientsKeepingSelection(RecipientList& list, const std::string& key, bool ascending, ui::TableView& table) {
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // With texts C, A, B in rows 0 to 2 the order becomes 1, 2, 0, so a selected row 0 ends up
    // selected as row 2.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = QString::compare(list[a].value(key), list[b].value(key), Qt::CaseSensitive);
        return ascending ? c < 0 : c > 0;
    });
    std::vector<bool> wasSelected(list.size(), false);
    for (int row : table.selectedRows())
        if (row >= 0 && row < int(list.size()))
            wasSelected[size_t(row)] = true;
    RecipientList sorted;
    sorted.reserve(list.size());
    std::vector<int> selected;
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(std::move(list[order[i]]));
        if (wasSelected[order[i]])
            selected.push_back(int(i));
    }
    list = std::move(sorted);
    table.clearSelection();
    table.reloadData();
    table.selectRows(selected);
}

bool deleteSelectedRecipients(RecipientList& list, ui::TableView& table, QWidget* parent) {
    std::vector<int> rows = table.selectedRows();
    if (rows.empty())
        return false;
    if (runFaxAlert("", localized("OK to delete this recipient?"), {localized("Cancel"), localized("Yes")}, parent) !=
        ui::AlertSecondButtonReturn)
        return false;
    // Highest row first: erasing row 1 before row 4 would shift the record meant by 4 down to 3.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows)
        if (row >= 0 && row < int(list.size()))
            list.erase(list.begin() + row);
    return true;
}

} // namespace velmora::faxpane
