// Table and outline views: Qt item models that ask a data source at paint time.
#include "ui/TableView.h"
#include "ui/Beep.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QBrush>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <set>

namespace velmora::ui {

// Backs a QTableView and a QTreeView with item models over a data source. The table model keeps
// only a row count and asks for cell values as Qt needs them, while the outline model keeps a tree
// of nodes and asks for labels and icons live; in both, reloadData must follow a change in the
// number or structure of items. The two wrappers also filter their views' events and turn keys and
// clicks into delegate calls. Table columns are named by identifier, since the header may show
// them in another order than m_columns.
class TableView::Model : public QAbstractTableModel {
public:
    explicit Model(TableView& owner) : m_owner(owner) {}

    int rowCount(const QModelIndex& parent) const override {
        // The count is the one taken at the last reload, so view and model agree between resets. A
        // valid parent has no rows because a table is flat.
        return parent.isValid() || !m_owner.m_dataSource ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_owner.m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // An index left from a longer or wider table gets an empty value and never reaches the
        // column list or the data source.
        if (!index.isValid() || index.column() >= columnCount({}) || index.row() >= m_rows)
            return {};
        const TableColumn& column = m_owner.m_columns[static_cast<size_t>(index.column())];
        switch (role) {
        case Qt::DisplayRole:
            return m_owner.m_dataSource->objectValue(m_owner, column.identifier, index.row());
        case Qt::DecorationRole: {
            QIcon icon = m_owner.m_dataSource->imageValue(m_owner, column.identifier, index.row());
            // An empty variant, unlike a null icon wrapped in one, tells the view that there is no
            // decoration to make room for.
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(column.alignment | Qt::AlignVCenter);
        case Qt::BackgroundRole:
            if (m_owner.m_dataSource->isModifiedRow(m_owner, index.row()))
                return QBrush(Qt::yellow);
            return {};
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount({}))
            return {};
        const TableColumn& column = m_owner.m_columns[static_cast<size_t>(section)];
        if (role == Qt::DisplayRole)
            return column.title;
        if (role == Qt::DecorationRole && !column.headerImage.isNull())
            return column.headerImage;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(column.alignment | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    void reload() {
        beginResetModel();
        // The count changes between the begin and end of the reset, as Qt requires, and a negative
        // answer is taken as 0.
        m_rows = m_owner.m_dataSource ? std::max(0, m_owner.m_dataSource->numberOfRowsInTableView(m_owner)) : 0;
        endResetModel();
    }
    // setColumns has replaced the column list by now; the reset makes the header ask for the new
    // count and titles.
    void columnsChanged() {
        beginResetModel();
        endResetModel();
    }

private:
    TableView& m_owner;
    int m_rows = 0;
};

TableView::TableView(QTableView* view, TableDataSource* dataSource, TableViewDelegate* delegate, int tag)
    : QObject(view), m_view(view), m_dataSource(dataSource), m_delegate(delegate), m_tag(tag),
      m_model(std::make_unique<Model>(*this)) {
    // setModel creates the selection model, so the selectionChanged connection below has to come
    // after it.
    m_view->setModel(m_model.get());
    m_view->setSortingEnabled(false);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setContextMenuPolicy(Qt::PreventContextMenu);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setSectionsMovable(true);
    m_view->horizontalHeader()->setSectionsClickable(true);
    // Key presses arrive at the view and mouse and resize events at its viewport, so both are
    // watched.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_delegate)
            m_delegate->tableViewSelectionDidChange(*this);
    });
    // The index is logical, so it matches m_columns wherever the user has dragged the section.
    connect(m_view->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
        if (m_delegate && logical >= 0 && logical < static_cast<int>(m_columns.size()))
            m_delegate->tableViewDidClickTableColumn(*this, m_columns[static_cast<size_t>(logical)].identifier);
    });
    // The moves that setColumns makes raise this signal too; m_moving keeps them from being
    // reported as a user's drag.
    connect(m_view->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] {
        if (m_delegate && !m_moving)
            m_delegate->tableViewDidDragTableColumn(*this);
    });
}

// The view has to let go of the model before m_model is destroyed with this object.
TableView::~TableView() {
    if (m_view)
        m_view->setModel(nullptr);
}

void TableView::setColumns(std::vector<TableColumn> columns) {
    m_columns = std::move(columns);
    m_moving = true;
    // A new column set starts in model order.
    QHeaderView* header = m_view->horizontalHeader();
    // After this reset the header has one section for each new column, which the loop and the
    // widths below rely on.
    m_model->columnsChanged();
    // moveSection takes visual positions. Shown as B, A, section 0 stands at position 1 and is
    // moved to 0, which puts section 1 right as well. Positions before the current one are already
    // settled, so one pass is enough.
    for (int logical = 0; logical < header->count(); ++logical)
        if (header->visualIndex(logical) != logical)
            header->moveSection(header->visualIndex(logical), logical);
    m_moving = false;
    // Widths are set once per column set; later reloads keep what the user dragged.
    for (size_t i = 0; i < m_columns.size(); ++i)
        header->resizeSection(static_cast<int>(i), m_columns[i].width);
    header->setTextElideMode(Qt::ElideRight);
    applyHeader();
    // With fitting on, the widths just set give way to shares of the viewport.
    fitColumns();
}

// Goes through setColumns, so adding a column also puts the others back in model order and at
// their set widths.
void TableView::addColumn(TableColumn column) {
    auto columns = m_columns;
    columns.push_back(std::move(column));
    setColumns(std::move(columns));
}

void TableView::removeColumn(const std::string& identifier) {
    auto columns = m_columns;
    std::erase_if(columns, [&](const TableColumn& c) { return c.identifier == identifier; });
    // The indicator and the highlight go with the column, so one added later under the same
    // identifier starts without them.
    m_indicators.erase(identifier);
    if (m_highlighted == identifier)
        m_highlighted.clear();
    setColumns(std::move(columns));
}

// Qt draws one sort arrow, so of all stored indicators only that of the highlighted column is
// shown. If that column is absent or its indicator is None, the arrow is hidden.
void TableView::applyHeader() {
    QHeaderView* header = m_view->horizontalHeader();
    int section = -1;
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].identifier == m_highlighted)
            section = static_cast<int>(i);
    SortIndicator ind = indicator(m_highlighted);
    header->setSortIndicatorShown(section >= 0 && ind != SortIndicator::None);
    if (section >= 0 && ind != SortIndicator::None)
        header->setSortIndicator(section, ind == SortIndicator::Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Turning this off keeps the present widths and only stops later fitting.
void TableView::setSizesColumnsToFit(bool on) {
    m_fitColumns = on;
    if (on)
        fitColumns();
}

void TableView::fitColumns() {
    if (!m_fitColumns || m_columns.empty())
        return;
    QHeaderView* header = m_view->horizontalHeader();
    const int available = m_view->viewport()->width();
    // Each width counts as at least 1, which keeps the divisor below above 0.
    int total = 0;
    for (const TableColumn& c : m_columns)
        total += std::max(1, c.width);
    if (available <= 0 || total <= 0)
        return;
    int used = 0;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const bool last = i + 1 == m_columns.size();
        // Columns share the viewport in proportion to their set widths, and the last takes the
        // rest so that rounding leaves no gap: 100, 50 and 50 in 333 pixels become 166, 83 and 84.
        const int width = last ? available - used : std::max(1, m_columns[i].width) * available / total;
        // In a narrow viewport a share can come out as 0; the section still keeps one pixel.
        header->resizeSection(static_cast<int>(i), std::max(1, width));
        used += width;
    }
}

// Puts each identifier at its section's visual index, which gives the order on show: A, B, C with
// C dragged to the front becomes C, A, B.
std::vector<std::string> TableView::columnIdentifiers() const {
    std::vector<std::string> ids(m_columns.size());
    QHeaderView* header = m_view->horizontalHeader();
    for (size_t i = 0; i < m_columns.size(); ++i) {
        int visual = header->visualIndex(static_cast<int>(i));
        if (visual >= 0 && visual < static_cast<int>(ids.size()))
            ids[static_cast<size_t>(visual)] = m_columns[i].identifier;
    }
    return ids;
}

bool TableView::hasColumn(const std::string& identifier) const { return column(identifier) != nullptr; }

// The pointer leads into m_columns, so it holds only until the columns next change; an unknown
// identifier gives null.
const TableColumn* TableView::column(const std::string& identifier) const {
    for (const auto& c : m_columns)
        if (c.identifier == identifier)
            return &c;
    return nullptr;
}

// Asks the header, since a drag or a fit can make the width differ from the one in TableColumn.
int TableView::columnWidth(const std::string& identifier) const {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].identifier == identifier)
            return m_view->horizontalHeader()->sectionSize(static_cast<int>(i));
    return 0;
}

void TableView::reloadData() {
    // The model reset clears the selection, so the rows are saved first and selected again
    // afterwards, without those past the new end: rows 2 and 5 of a table now four rows long leave
    // row 2. Selection follows row numbers, not records, and selecting again notifies the delegate
    // even when the rows are the same.
    auto keep = selectedRows();
    m_model->reload();
    applyHeader();
    std::erase_if(keep, [&](int r) { return r >= numberOfRows(); });
    selectRows(keep);
}

int TableView::numberOfRows() const { return m_model->rowCount({}); }

std::vector<int> TableView::selectedRows() const {
    // Every selected cell brings its own index; the set reduces them to distinct rows in ascending
    // order.
    std::set<int> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

// Selects each row from its first to its last column and skips rows out of range. Without columns
// last is -1 and nothing is selected.
void TableView::selectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    int last = m_model->columnCount({}) - 1;
    for (int row : rows)
        if (row >= 0 && row < numberOfRows() && last >= 0)
            selection.select(m_model->index(row, 0), m_model->index(row, last));
    // The old selection is replaced in one step, so an empty list simply clears it.
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TableView::clearSelection() { m_view->selectionModel()->clearSelection(); }
void TableView::selectAll() { m_view->selectAll(); }

void TableView::setAllowsMultipleSelection(bool allow) {
    m_view->setSelectionMode(allow ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

// Kept for any identifier, even one not highlighted or not present; it shows once that column is
// there and highlighted.
void TableView::setIndicator(const std::string& identifier, SortIndicator indicator) {
    m_indicators[identifier] = indicator;
    applyHeader();
}

SortIndicator TableView::indicator(const std::string& identifier) const {
    auto it = m_indicators.find(identifier);
    return it == m_indicators.end() ? SortIndicator::None : it->second;
}

// An identifier of no present column is kept too, so the highlight takes effect if setColumns
// brings that column later.
void TableView::setHighlightedColumn(const std::string& identifier) {
    m_highlighted = identifier;
    applyHeader();
}

// An empty answer means the table does not judge this command, which differs from false, a
// refusal.
std::optional<bool> TableView::validateCommand(const std::string& selector) const {
    int selected = numberOfSelectedRows();
    if (selector == "selectAll:")
        return numberOfRows() > 0;
    if (selector == "editRecord:")
        return selected == 1;
    if (selector == "deleteRecords:" || selector == "copy:" || selector == "cut:")
        return selected > 0;
    return std::nullopt;
}

void TableView::editRecord() {
    if (m_delegate)
        m_delegate->tableViewEditRecord(*this);
}
void TableView::deleteRecords() {
    if (m_delegate)
        m_delegate->tableViewDeleteRecords(*this);
}
void TableView::copy() {
    if (m_delegate)
        m_delegate->tableViewCopy(*this);
}

// Only the "content" binding is taken; it gives deleteKeyPressed the controller to remove rows
// from.
void TableView::bind(const std::string& binding, ArrayController* controller, const std::string& keyPath) {
    if (binding != "content")
        return;
    m_contentController = controller;
    m_contentKey = keyPath;
}

void TableView::unbind(const std::string& binding) {
    if (binding != "content")
        return;
    m_contentController = nullptr;
    m_contentKey.clear();
}

void TableView::deleteKeyPressed() {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) {
        beep();
        return;
    }
    // An unbound table ignores the key without a beep, even with rows selected.
    if (!m_contentController)
        return;
    // Table rows are passed as arranged indexes, so the table must show the objects in the
    // controller's arranged order.
    m_contentController->removeObjectsAtArrangedObjectIndexes(rows);
    // Brings the row count up to date after the removal. The same row numbers are selected again,
    // so deleting row 2 of five selects the row that moved up into its place.
    reloadData();
}

bool TableView::eventFilter(QObject* watched, QEvent* event) {
    // Throughout this filter, true stops an event here and false lets the view handle it as usual.
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The Delete key of either kind, alone (the keypad's counts as alone).
        if ((key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            deleteKeyPressed();
            return true;
        }
        // Keys that make no text, such as the arrows, go straight to the view.
        if (key->text().isEmpty())
            return false;
        // The delegate's answer decides whether Return or Enter is consumed.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_delegate)
            return m_delegate->tableViewKeyDown(*this, key->key());
        return false;
    }
    if (watched == m_view->viewport()) {
        // The viewport is what fitColumns measures, so its resize is the one to follow; the view
        // still gets the event.
        if (event->type() == QEvent::Resize && m_fitColumns) {
            fitColumns();
            return false;
        }
        // The delegate hears of a left double click anywhere in the viewport, also below the rows,
        // before the view handles it.
        if (event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && m_delegate)
                m_delegate->tableViewMouseDown(*this);
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton) {
                // Over a row: that row alone; below the rows the selection stays. The menu
                // shows either way.
                QModelIndex index = m_view->indexAt(mouse->position().toPoint());
                // The row is selected before the menu opens, so the menu's commands apply to it.
                if (index.isValid())
                    selectRows({index.row()});
                if (m_contextMenu)
                    m_contextMenu->popup(mouse->globalPosition().toPoint());
                // Consumed, so the view's own press handling cannot alter the selection just made.
                return true;
            }
        }
    }
    return false;
}

// The outline's snapshot: one node per data-source item, with parent links.
class OutlineView::Model : public QAbstractItemModel {
public:
    // Qt's indexes carry plain Node pointers, so each node sits behind a unique_ptr and keeps its
    // address when children grows. A parent owns its children, the back link owns nothing, and row
    // is the position among siblings from which indexOf builds an index. The root's item is null.
    struct Node {
        const void* item = nullptr;
        Node* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
    };

    explicit Model(OutlineView& owner) : m_owner(owner) {}

    // Replaces every node, so older indexes and Node pointers no longer hold; the reset tells the
    // view to drop them.
    void rebuild() {
        beginResetModel();
        m_root = std::make_unique<Node>();
        fill(*m_root, 0);
        endResetModel();
    }
    // Announces that labels and icons may have changed and leaves the nodes alone, so selection
    // and expansion stay. One dataChanged can cover only siblings, hence a signal for the top
    // level and one for each parent below. Added or removed items need rebuild instead.
    void refresh() {
        if (rowCount({}) > 0)
            emit dataChanged(index(0, 0, {}), index(rowCount({}) - 1, 0, {}));
        refreshChildren(m_root.get());
    }
    // An invalid index stands for the root here, and indexOf turns the root back into an invalid
    // index.
    Node* nodeOf(const QModelIndex& index) const {
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
    }
    QModelIndex indexOf(Node* node) const {
        return node && node != m_root.get() ? createIndex(node->row, 0, node) : QModelIndex();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        Node* p = nodeOf(parent);
        if (!p || column != 0 || row < 0 || row >= static_cast<int>(p->children.size()))
            return {};
        // The node's address stored in the index is what nodeOf reads back.
        return createIndex(row, 0, p->children[static_cast<size_t>(row)].get());
    }
    // A top-level node has the root as its parent, so the answer is the invalid index that Qt
    // expects there.
    QModelIndex parent(const QModelIndex& child) const override {
        Node* n = nodeOf(child);
        return child.isValid() && n ? indexOf(n->parent) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent) const override {
        Node* p = nodeOf(parent);
        return p ? static_cast<int>(p->children.size()) : 0;
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        Node* n = nodeOf(index);
        if (!index.isValid() || !n || !m_owner.m_dataSource)
            return {};
        if (role == Qt::DisplayRole)
            return m_owner.m_dataSource->labelOfItem(n->item);
        if (role == Qt::DecorationRole) {
            QIcon icon = m_owner.m_dataSource->iconOfItem(n->item);
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    // Builds the subtree depth first. The root is never asked whether it is expandable; any other
    // item that is not stays a leaf. The root has depth 0, so nodes at depth 33 are the deepest
    // and get no children.
    void fill(Node& node, int depth) {
        // The data source's trees are shallow; the bound guards against a cycle.
        if (!m_owner.m_dataSource || depth > 32 ||
            (node.item && !m_owner.m_dataSource->isItemExpandable(node.item)))
            return;
        int count = m_owner.m_dataSource->numberOfChildrenOfItem(node.item);
        for (int i = 0; i < count; ++i) {
            auto child = std::make_unique<Node>();
            child->item = m_owner.m_dataSource->childOfItem(i, node.item);
            child->parent = &node;
            child->row = i;
            // The child's address is already final, so its own children can link to it before it
            // moves into the vector.
            fill(*child, depth + 1);
            node.children.push_back(std::move(child));
        }
    }
    void refreshChildren(Node* node) {
        for (auto& child : node->children) {
            // A leaf is passed over, since its range of rows would end at -1.
            if (!child->children.empty()) {
                QModelIndex p = indexOf(child.get());
                emit dataChanged(index(0, 0, p), index(static_cast<int>(child->children.size()) - 1, 0, p));
                refreshChildren(child.get());
            }
        }
    }

    OutlineView& m_owner;
    // Starts as an empty root, so the view can question the model before the first rebuild.
    std::unique_ptr<Node> m_root = std::make_unique<Node>();
};

OutlineView::OutlineView(QTreeView* view, OutlineDataSource* dataSource, OutlineViewDelegate* delegate)
    : QObject(view), m_view(view), m_dataSource(dataSource), m_delegate(delegate),
      m_model(std::make_unique<Model>(*this)) {
    m_view->setModel(m_model.get());
    m_view->setHeaderHidden(true);
    // With this and the two settings below the user cannot fold nodes, which keeps the tree as
    // expandAll leaves it.
    m_view->setItemsExpandable(false);
    m_view->setExpandsOnDoubleClick(false);
    m_view->setRootIsDecorated(false);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setContextMenuPolicy(Qt::PreventContextMenu);
    m_view->viewport()->installEventFilter(this);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_delegate)
            m_delegate->outlineViewSelectionDidChange(*this);
    });
}

OutlineView::~OutlineView() {
    if (m_view)
        m_view->setModel(nullptr);
}

// The reset loses both the selection and the expanded state; only the expansion is restored,
// unlike in the table's reloadData.
void OutlineView::reloadData() {
    m_model->rebuild();
    m_view->expandAll();
}

void OutlineView::refreshItems() {
    m_model->refresh();
    m_view->viewport()->update();
}

void OutlineView::expandAll() { m_view->expandAll(); }

namespace {
// Lists the rows in the order shown, entering expanded nodes only; the outline's row numbers are
// positions in this list. If A holds B and C and is followed by D, then D is row 3 with A expanded
// and row 1 with A collapsed.
void collectRows(const OutlineView::Model& model, const QModelIndex& parent, const QTreeView* view,
                 std::vector<QModelIndex>& out) {
    for (int i = 0; i < model.rowCount(parent); ++i) {
        QModelIndex index = model.index(i, 0, parent);
        out.push_back(index);
        if (view->isExpanded(index))
            collectRows(model, index, view, out);
    }
}
} // namespace

int OutlineView::numberOfRows() const {
    std::vector<QModelIndex> rows;
    collectRows(*m_model, {}, m_view, rows);
    return static_cast<int>(rows.size());
}

// A row out of range leaves the selection as it is.
void OutlineView::selectRow(int row) {
    std::vector<QModelIndex> rows;
    collectRows(*m_model, {}, m_view, rows);
    if (row >= 0 && row < static_cast<int>(rows.size()))
        m_view->setCurrentIndex(rows[static_cast<size_t>(row)]);
}

int OutlineView::selectedRow() const {
    std::vector<QModelIndex> rows;
    collectRows(*m_model, {}, m_view, rows);
    QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return -1;
    // A selected node under a collapsed parent is not in the list and gives -1, as no selection
    // does.
    auto it = std::find(rows.begin(), rows.end(), selected.front());
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

const void* OutlineView::itemAtRow(int row) const {
    std::vector<QModelIndex> rows;
    collectRows(*m_model, {}, m_view, rows);
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return nullptr;
    return m_model->nodeOf(rows[static_cast<size_t>(row)])->item;
}

// Without a selection selectedRow gives -1, which itemAtRow turns into null.
const void* OutlineView::selectedItem() const { return itemAtRow(selectedRow()); }

void OutlineView::showContextMenu(const QPoint& globalPos) {
    if (!m_delegate)
        return;
    // The delegate may answer null for no menu. popup returns at once, so the menu has to outlive
    // this call.
    if (QMenu* menu = m_delegate->outlineViewContextMenu(*this, selectedItem()))
        menu->popup(globalPos);
}

bool OutlineView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_view->viewport())
        return false;
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    QModelIndex index = m_view->indexAt(mouse->position().toPoint());
    if (mouse->button() == Qt::RightButton) {
        // Below the last row nothing happens; the standard handling never runs.
        if (index.isValid()) {
            // Selected first, because showContextMenu asks the delegate about the selected item.
            m_view->setCurrentIndex(index);
            showContextMenu(mouse->globalPosition().toPoint());
        }
        return true;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Passed on, a click below the rows could change the selection.
    if (!index.isValid())
        return true; // not a row: ignored entirely
    if (event->type() == QEvent::MouseButtonPress) {
        if (mouse->modifiers() & Qt::ControlModifier)
            showContextMenu(mouse->globalPosition().toPoint());
        return false;
    }
    // A double click acts on the node selected by its first press.
    if (m_delegate && !m_delegate->outlineViewDoubleClick(*this, selectedItem()))
        return true;
    // Without a delegate, or when it answers true, the tree handles the double click as well.
    return false;
}

} // namespace velmora::ui
