// A list of entries in a table of a dialog: cells by the entries' column values, an icon per
// catalog, and sorting by a header click with a remembered direction per column.
#pragma once

#include "addressbook/AddressBookManager.h"
#include "ui/TableView.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTableView;

namespace velmora::dialbook::edit {

// The 16 x 16 icon of an entry's catalog ("usercard16x16.ico" and the group and server
// icons); null for the PC-fax catalogs and when the bundle has no such image.
QIcon iconForCatalog(std::uint32_t catalog);

class EntryTable : public ui::TableDataSource, public ui::TableViewDelegate {
public:
    // `columns` are entry value keys; "Type" shows the catalog icon and does not sort. The
    // table view belongs to the dialog's layout; a null view makes a list without a table.
    EntryTable(QTableView* view, std::vector<std::string> columns, int tag = 0);
    ~EntryTable() override;

    ab::EntryList& items() { return m_items; }
    const ab::EntryList& items() const { return m_items; }
    void setItems(ab::EntryList items);
    ui::TableView* table() const { return m_table.get(); }
    int tag() const { return m_tag; }

    // Columns, by identifier.
    void removeFirstColumn();
    std::vector<std::string> columns() const;
    // Which catalogs get an icon (empty: all that have one).
    std::function<QIcon(const ab::BaseEntry&)> iconFor;

    void reload();
    std::vector<int> selectedRows() const;
    void selectRows(const std::vector<int>& rows);
    void clearSelection();

    // A header click: sorts by the column, flipping its direction when it was the sorted one.
    void sortByColumn(const std::string& identifier, bool modifyDirection);
    // Sorts again by the sorted column with its stored direction (nothing without one).
    void resort();
    const std::string& sortedColumn() const { return m_sortedColumn; }
    bool isReversed(const std::string& identifier) const;

    // Delegate hooks.
    std::function<void(EntryTable&)> onDoubleClick;
    std::function<void(EntryTable&)> onSelectionChange;

    int numberOfRowsInTableView(const ui::TableView&) const override;
    QString objectValue(const ui::TableView&, const std::string& column, int row) const override;
    QIcon imageValue(const ui::TableView&, const std::string& column, int row) const override;
    bool tableViewMouseDown(ui::TableView&) override;
    void tableViewSelectionDidChange(ui::TableView&) override;
    void tableViewDidClickTableColumn(ui::TableView&, const std::string& column) override;

private:
    void sortItems(const std::string& identifier, bool reversed);

    ab::EntryList m_items;
    std::vector<std::string> m_columns;
    int m_tag;
    std::unique_ptr<ui::TableView> m_table;
    std::string m_sortedColumn;
    std::map<std::string, bool> m_reverse;
    std::vector<int> m_selectionWithoutView;
};

} // namespace velmora::dialbook::edit
