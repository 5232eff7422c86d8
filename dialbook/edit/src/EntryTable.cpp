// Entry lists of the dialogs with per-column sort directions.
#include "edit/EntryTable.h"

#include "edit/EditCommon.h"
#include "foundation/Root.h"
#include "ui/Images.h"

#include <QTableView>

#include <algorithm>
#include <map>

namespace velmora::dialbook::edit {

// Each case matches one catalog value exactly, so a mask that combines several catalogs, or a
// catalog without a case, gets an empty icon and the cell stays blank.
QIcon iconForCatalog(std::uint32_t catalog) {
    const char* name = nullptr;
    switch (catalog) {
    case ab::CatalogPersonal: name = "usercard16x16.ico"; break;
    case ab::CatalogFaxGroup: name = "Faxgroup.ico"; break;
    case ab::CatalogEmailGroup: name = "Mailgroup.ico"; break;
    case ab::CatalogServer: name = "server16x16.ico"; break;
    default: return {};
    }
    // Cells ask at every paint: each image is read once per folder.
    static std::map<std::string, QIcon> cache;
    // The full path is the cache key, so a different layout folder leads to its own images instead
    // of ones read from another folder.
    std::string file = (layoutFolder() / name).string();
    auto it = cache.find(file);
    if (it == cache.end()) {
        QPixmap image = ui::loadImage(file);
        // An image that cannot be loaded is cached as an empty icon too, so a missing file costs
        // one read and not one per paint.
        it = cache.emplace(file, image.isNull() ? QIcon() : QIcon(ui::resizedImage(image, QSize(16, 16)))).first;
    }
    return it->second;
}

// Without a view m_table stays null and the object works as a plain list with its own selection,
// which is why the other methods test m_table first. The column names double as the keys that
// valueForKey is asked for.
EntryTable::EntryTable(QTableView* view, std::vector<std::string> columns, int tag)
    : m_columns(std::move(columns)), m_tag(tag) {
    if (view) {
        m_table = std::make_unique<ui::TableView>(view, this, this, tag);
        std::vector<ui::TableColumn> specs;
        for (const std::string& id : m_columns) {
            ui::TableColumn column;
            column.identifier = id;
            column.title = id == "Type" ? QString() : QString::fromStdString(L(id, "CustomizeView"));
            column.width = id == "Type" ? 32 : 120;
            specs.push_back(std::move(column));
        }
        m_table->setColumns(std::move(specs));
        m_table->setAllowsMultipleSelection(true);
    }
}

EntryTable::~EntryTable() = default;

void EntryTable::setItems(ab::EntryList items) {
    m_items = std::move(items);
    reload();
}

void EntryTable::removeFirstColumn() {
    if (m_columns.empty())
        return;
    // The view needs the name of the column, so it is told before the name leaves m_columns.
    if (m_table)
        m_table->removeColumn(m_columns.front());
    m_columns.erase(m_columns.begin());
}

std::vector<std::string> EntryTable::columns() const { return m_columns; }

void EntryTable::reload() {
    // The stored selection is a list of row numbers, which may point at other entries once the
    // items have changed.
    m_selectionWithoutView.clear();
    if (m_table)
        m_table->reloadData();
}

std::vector<int> EntryTable::selectedRows() const {
    return m_table ? m_table->selectedRows() : m_selectionWithoutView;
}

// Rows outside the list are dropped and the rest sorted without duplicates: with 5 items, {3, 1,
// 3, 9} becomes {1, 3}.
void EntryTable::selectRows(const std::vector<int>& rows) {
    std::vector<int> valid;
    for (int row : rows)
        if (row >= 0 && row < static_cast<int>(m_items.size()))
            valid.push_back(row);
    std::sort(valid.begin(), valid.end());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    if (m_table)
        m_table->selectRows(valid);
    else
        m_selectionWithoutView = valid;
    // With a view the callback is left to tableViewSelectionDidChange; without one, nothing else
    // would report the change.
    if (!m_table && onSelectionChange)
        onSelectionChange(*this);
}

void EntryTable::clearSelection() { selectRows({}); }

bool EntryTable::isReversed(const std::string& identifier) const {
    auto it = m_reverse.find(identifier);
    return it != m_reverse.end() && it->second;
}

void EntryTable::sortByColumn(const std::string& identifier, bool modifyDirection) {
    // The type column has no sort key.
    if (identifier.empty() || identifier == "Type")
        return;
    // A column starts ascending, flips only when it is clicked while already the sorted one, and
    // otherwise keeps its last direction. Clicking Name, Name, ID, Name gives ascending,
    // descending, ascending, then descending again, because Name still remembers its direction.
    bool reversed = false;
    auto it = m_reverse.find(identifier);
    if (it != m_reverse.end()) {
        reversed = it->second;
        if (modifyDirection && identifier == m_sortedColumn)
            reversed = !reversed;
    }
    m_reverse[identifier] = reversed;
    m_sortedColumn = identifier;
    if (m_table) {
        // All arrows are cleared first, so that the column sorted before does not keep its own.
        for (const std::string& id : m_columns)
            m_table->setIndicator(id, ui::SortIndicator::None);
        m_table->setIndicator(identifier, reversed ? ui::SortIndicator::Descending : ui::SortIndicator::Ascending);
    }
    sortItems(identifier, reversed);
}

// Repeats the last sort in its direction, for example after setItems, which takes the new items in
// the order given. Nothing happens before a first sort.
void EntryTable::resort() {
    if (!m_sortedColumn.empty())
        sortByColumn(m_sortedColumn, false);
}

void EntryTable::sortItems(const std::string& identifier, bool reversed) {
    if (m_items.size() < 2)
        return;
    // The selected entries are remembered by pointer, because their row numbers no longer fit
    // after the sort.
    ab::EntryList selected;
    for (int row : selectedRows())
        selected.push_back(m_items[static_cast<size_t>(row)]);
    clearSelection();
    // Values compare as strings and a missing value counts as empty, so it comes first in
    // ascending order. Entries with equal values keep their earlier order in both directions:
    // descending swaps the operands instead of negating the result, which would break the strict
    // ordering the sort requires.
    std::stable_sort(m_items.begin(), m_items.end(), [&](const ab::EntryPtr& a, const ab::EntryPtr& b) {
        std::string va = a->valueForKey(identifier).value_or(std::string());
        std::string vb = b->valueForKey(identifier).value_or(std::string());
        return reversed ? vb < va : va < vb;
    });
    // The reload empties the selection kept without a view, so the rows can only be selected again
    // after it.
    reload();
    std::vector<int> rows;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (std::find(selected.begin(), selected.end(), m_items[i]) != selected.end())
            rows.push_back(static_cast<int>(i));
    selectRows(rows);
}

int EntryTable::numberOfRowsInTableView(const ui::TableView&) const { return static_cast<int>(m_items.size()); }

// The Type column shows an image and no text, so it is answered by imageValue and stays empty
// here.
QString EntryTable::objectValue(const ui::TableView&, const std::string& column, int row) const {
    if (row < 0 || row >= static_cast<int>(m_items.size()) || column == "Type")
        return {};
    return QString::fromStdString(m_items[static_cast<size_t>(row)]->valueForKey(column).value_or(std::string()));
}

QIcon EntryTable::imageValue(const ui::TableView&, const std::string& column, int row) const {
    if (row < 0 || row >= static_cast<int>(m_items.size()) || column != "Type")
        return {};
    const ab::BaseEntry& entry = *m_items[static_cast<size_t>(row)];
    // An owner that sets iconFor decides every icon itself, including the choice to show none; the
    // catalog icon is used only when it is unset.
    return iconFor ? iconFor(entry) : iconForCatalog(entry.typeOfCatalog());
}

bool EntryTable::tableViewMouseDown(ui::TableView&) {
    if (onDoubleClick)
        onDoubleClick(*this);
    return true;
}

void EntryTable::tableViewSelectionDidChange(ui::TableView&) {
    if (onSelectionChange)
        onSelectionChange(*this);
}

void EntryTable::tableViewDidClickTableColumn(ui::TableView&, const std::string& column) { sortByColumn(column, true); }

} // namespace velmora::dialbook::edit
