// The column chooser: which columns the entry table shows, in which order. The list logic is
// ColumnChooserModel (no widgets); CustomizeViewController is the modal dialog over the layout
// "CustomizeView" that drives it with buttons, double clicks and drags between the lists.
#pragma once

#include "edit/EditDialog.h"
#include "edit/RowDrag.h"
#include "ui/TableView.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::dialbook::edit {

// Where the choice is kept (the application's user defaults with AddressBook.plist defaults).
struct ColumnStore {
    std::function<std::vector<std::string>()> defaultItemsForDisplay;
    std::function<std::vector<std::string>()> selectedItemsForDisplay;
    // The keys of the available-columns dictionary, in the dictionary's order.
    std::function<std::vector<std::string>()> availableItemsForSelect;
    std::function<void(const std::vector<std::string>&)> updateSelectedItemsForDisplay;
};

class ColumnChooserModel {
public:
    enum List { Available = 0, Shown = 1 };

    // The shown list without "Type"; the available list: every available key that is neither
    // "Type" nor shown, in the store's order; row 0 of the available list selected.
    void fill(const ColumnStore& store);
    // The shown list becomes the defaults as they stand (a "Type" in them stays); nothing is
    // stored.
    void reset(const ColumnStore& store);

    const std::vector<std::string>& items(List list) const { return m_items[list]; }
    const std::vector<int>& selection(List list) const { return m_selection[list]; }
    void select(List list, std::vector<int> rows);

    // Moves the rows (in their order) to `position` of the other list, or to its end when the
    // position is past it; the moved items end up selected there.
    bool moveItems(const std::vector<int>& rows, List from, List to, int position);
    bool add();    // the available list's selection to the end of the shown list
    bool remove(); // the shown list's selection to the end of the available list
    bool doubleClick(List list);
    bool up();
    bool down();

    bool canAdd() const { return !m_selection[Available].empty(); }
    bool canRemove() const { return !m_selection[Shown].empty(); }
    bool canMoveUp() const;
    bool canMoveDown() const;

private:
    bool contiguousShownSelection() const;
    std::array<std::vector<std::string>, 2> m_items;
    std::array<std::vector<int>, 2> m_selection;
};

class CustomizeViewController : public EditDialog, public ui::TableDataSource, public ui::TableViewDelegate {
public:
    static constexpr const char* kDragType = "CustomizeTableViewDataType";

    explicit CustomizeViewController(ColumnStore store);
    ~CustomizeViewController() override;

    // 1 after OK (the shown list stored), 0 after Cancel (nothing stored).
    int customizeView();
    void begin();

    ColumnChooserModel& model() { return m_model; }
    void ok();
    void reset();
    // A drop of drag data on a list at a row; false when refused.
    bool acceptDrop(const RowDragData& data, ColumnChooserModel::List destination, int row);
    std::uint64_t dragOwner() const { return m_drag ? m_drag->owner() : 0; }

    int numberOfRowsInTableView(const ui::TableView& table) const override;
    QString objectValue(const ui::TableView& table, const std::string& column, int row) const override;
    bool tableViewMouseDown(ui::TableView& table) override;
    void tableViewSelectionDidChange(ui::TableView& table) override;

protected:
    void windowDidLoad() override;

private:
    void showModel();
    void updateButtons();

    ColumnStore m_store;
    ColumnChooserModel m_model;
    std::array<std::unique_ptr<ui::TableView>, 2> m_tables;
    std::unique_ptr<RowDrag> m_drag;
    bool m_syncing = false;
};

} // namespace velmora::dialbook::edit
