// Table and outline views over data-source and delegate interfaces, with sort indicators.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QTableView;
class QTreeView;

namespace velmora::ui {

class TableView;
class OutlineView;

enum class SortIndicator { None, Ascending, Descending };

struct TableColumn {
    std::string identifier;
    QString title;
    int width = 100;
    Qt::Alignment alignment = Qt::AlignCenter;
    QIcon headerImage;       // shown in the header beside (or instead of) the title
    bool elideTail = false;  // long texts end in "..."; otherwise they are cut in the middle
};

class TableDataSource {
public:
    virtual ~TableDataSource() = default;
    virtual int numberOfRowsInTableView(const TableView& table) const = 0;
    // The cell's text.
    virtual QString objectValue(const TableView& table, const std::string& column, int row) const = 0;
    // The cell's image (shown left of the text), if any.
    virtual QIcon imageValue(const TableView&, const std::string&, int) const { return {}; }
    // Modified rows are painted yellow while they are not selected.
    virtual bool isModifiedRow(const TableView&, int) const { return false; }
};

// Each call that answers bool says whether the delegate took the event.
class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual bool tableViewMouseDown(TableView&) { return false; }    // a double click
    virtual bool tableViewKeyDown(TableView&, int) { return false; } // Return or Enter only
    virtual void tableViewEditRecord(TableView&) {}
    virtual void tableViewDeleteRecords(TableView&) {}
    virtual void tableViewCopy(TableView&) {}
    virtual void tableViewSelectionDidChange(TableView&) {}
    virtual void tableViewDidClickTableColumn(TableView&, const std::string&) {}
    virtual void tableViewDidDragTableColumn(TableView&) {}
};

// The controller a table's "content" binding names: it holds the rows the table shows (in
// their arranged order) and removes them when asked.
class ArrayController {
public:
    virtual ~ArrayController() = default;
    virtual void removeObjectsAtArrangedObjectIndexes(const std::vector<int>& rows) = 0;
};

// Drives a QTableView of a layout. The view keeps no data of its own: every cell is asked of
// the data source at paint time, so reloadData() only tells it the row count changed.
class TableView : public QObject {
public:
    TableView(QTableView* view, TableDataSource* dataSource, TableViewDelegate* delegate, int tag = 0);
    ~TableView() override;

    QTableView* view() const { return m_view; }
    int tag() const { return m_tag; }

    void setColumns(std::vector<TableColumn> columns);
    void addColumn(TableColumn column);
    void removeColumn(const std::string& identifier);
    // Identifiers in the order the user sees them (after any header drag).
    std::vector<std::string> columnIdentifiers() const;
    bool hasColumn(const std::string& identifier) const;
    int columnWidth(const std::string& identifier) const;
    const TableColumn* column(const std::string& identifier) const;

    void reloadData();
    int numberOfRows() const;

    // Selected rows, ascending.
    std::vector<int> selectedRows() const;
    int numberOfSelectedRows() const { return static_cast<int>(selectedRows().size()); }
    void selectRows(const std::vector<int>& rows);
    void clearSelection();
    void selectAll();
    void setAllowsMultipleSelection(bool allow);

    // Columns sized to the view: whenever the view's width changes, the columns share it in the
    // proportion of their set widths, so that no column runs past the view.
    void setSizesColumnsToFit(bool on);

    void setIndicator(const std::string& identifier, SortIndicator indicator);
    SortIndicator indicator(const std::string& identifier) const;
    void setHighlightedColumn(const std::string& identifier); // empty: none
    const std::string& highlightedColumn() const { return m_highlighted; }

    // The context menu a right press shows (not owned; may be null).
    void setContextMenu(QMenu* menu) { m_contextMenu = menu; }
    QMenu* contextMenu() const { return m_contextMenu; }

    // The table's own command validation: "selectAll:", "editRecord:", "deleteRecords:",
    // "copy:", "cut:"; nothing for other commands.
    std::optional<bool> validateCommand(const std::string& selector) const;
    // Commands handed to the delegate.
    void editRecord();
    void deleteRecords();
    void copy();

    // Bindings: "content" keeps the controller (not owned) and its key path; the Delete key
    // then removes the selected rows through it. Other bindings are not kept.
    void bind(const std::string& binding, ArrayController* controller, const std::string& keyPath);
    void unbind(const std::string& binding);
    ArrayController* tableContentController() const { return m_contentController; }
    const std::string& tableContentKey() const { return m_contentKey; }
    // The Delete key (Backspace or Delete, no modifier): a beep with no selected row, else the
    // selected rows removed through the bound controller (nothing when the table is not bound).
    void deleteKeyPressed();

    class Model;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyHeader();
    void fitColumns();

    QTableView* m_view;
    TableDataSource* m_dataSource;
    TableViewDelegate* m_delegate;
    int m_tag;
    std::unique_ptr<Model> m_model;
    std::vector<TableColumn> m_columns; // in model order
    std::map<std::string, SortIndicator> m_indicators;
    std::string m_highlighted;
    QMenu* m_contextMenu = nullptr;
    bool m_moving = false;
    bool m_fitColumns = false;
    ArrayController* m_contentController = nullptr;
    std::string m_contentKey;
};

// Items are opaque pointers the data source hands out; null stands for the invisible root.
class OutlineDataSource {
public:
    virtual ~OutlineDataSource() = default;
    virtual int numberOfChildrenOfItem(const void* item) const = 0;
    virtual const void* childOfItem(int index, const void* item) const = 0;
    virtual bool isItemExpandable(const void* item) const = 0;
    virtual QString labelOfItem(const void* item) const = 0;
    virtual QIcon iconOfItem(const void*) const { return {}; }
};

class OutlineViewDelegate {
public:
    virtual ~OutlineViewDelegate() = default;
    virtual void outlineViewSelectionDidChange(OutlineView&) {}
    // A double click on the selected item: answer false to swallow the click entirely.
    virtual bool outlineViewDoubleClick(OutlineView&, const void*) { return true; }
    // The context menu for the item (not owned), or null for none.
    virtual QMenu* outlineViewContextMenu(OutlineView&, const void*) { return nullptr; }
};

// Drives a QTreeView of a layout over a snapshot of the data source's tree taken by
// reloadData(), so that the items may be plain pointers without parent links.
class OutlineView : public QObject {
public:
    OutlineView(QTreeView* view, OutlineDataSource* dataSource, OutlineViewDelegate* delegate);
    ~OutlineView() override;

    QTreeView* view() const { return m_view; }
    void reloadData();
    // Redraws labels and icons without touching the tree's shape or selection.
    void refreshItems();
    void expandAll();
    int numberOfRows() const; // visible rows
    void selectRow(int row);
    int selectedRow() const;
    const void* selectedItem() const;
    const void* itemAtRow(int row) const;
    // Pops the selected item's context menu up at `globalPos` (nothing without a menu).
    void showContextMenu(const QPoint& globalPos);

    class Model;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* m_view;
    OutlineDataSource* m_dataSource;
    OutlineViewDelegate* m_delegate;
    std::unique_ptr<Model> m_model;
};

} // namespace velmora::ui
