// The column chooser's lists and dialog.
#include "edit/CustomizeViewController.h"

#include "edit/EditCommon.h"

#include <QPushButton>
#include <QTableView>

#include <algorithm>

namespace velmora::dialbook::edit {

namespace {

// Lets the user choose which table columns are shown and in what order. The model holds two lists
// of column identifiers, each with its own selection; the move buttons, double clicks and drops
// change only the model, after which showModel copies it into both tables and sets the buttons. A
// selection the user makes in a table travels the other way, into the model. A run starts by
// loading the lists from the store, and only ok writes the shown list back, so a cancelled run
// leaves the store as it was.
std::vector<int> sortedUnique(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The store's available columns that are not shown (the type column never is).
std::vector<std::string> availableBesides(const ColumnStore& store, const std::vector<std::string>& shown) {
    std::vector<std::string> available;
    // The store's functions may be unset; an unset one counts as an empty list here, and ok skips
    // the write in the same way.
    for (const std::string& id : store.availableItemsForSelect ? store.availableItemsForSelect()
                                                               : std::vector<std::string>{})
        if (id != "Type" && std::find(shown.begin(), shown.end(), id) == shown.end())
            available.push_back(id);
    return available;
}

} // namespace

void ColumnChooserModel::fill(const ColumnStore& store) {
    m_items[Shown].clear();
    for (const std::string& id : store.selectedItemsForDisplay ? store.selectedItemsForDisplay()
                                                               : std::vector<std::string>{})
        if (id != "Type")
            m_items[Shown].push_back(id);
    m_items[Available] = availableBesides(store, m_items[Shown]);
    m_selection[Shown].clear();
    m_selection[Available].clear();
    // With no available column this leaves an empty selection, because select drops rows the list
    // does not have.
    select(Available, {0});
}

void ColumnChooserModel::reset(const ColumnStore& store) {
    m_items[Shown] = store.defaultItemsForDisplay ? store.defaultItemsForDisplay() : std::vector<std::string>{};
    m_items[Available] = availableBesides(store, m_items[Shown]);
    m_selection[Shown].clear();
    m_selection[Available].clear();
}

// Keeps the stored selection ascending, free of duplicates and within the list. The first and last
// elements can therefore serve as its lowest and highest row in the move and contiguity checks.
void ColumnChooserModel::select(List list, std::vector<int> rows) {
    std::vector<int> valid;
    for (int row : sortedUnique(std::move(rows)))
        if (row >= 0 && row < static_cast<int>(m_items[list].size()))
            valid.push_back(row);
    m_selection[list] = std::move(valid);
}

// Moves rows between the lists, keeping their relative order, and selects them at their new place.
// A negative or too large position means the end. With rows {0,2} of [A,B,C] dropped at position 1
// of [X,Y], the lists become [B] and [X,A,C,Y], with rows 1 and 2 selected in the second. Rows out
// of range are ignored; if none is left, nothing changes, not even the selections.
bool ColumnChooserModel::moveItems(const std::vector<int>& rows, List from, List to, int position) {
    std::vector<int> indexes;
    for (int row : sortedUnique(rows))
        if (row >= 0 && row < static_cast<int>(m_items[from].size()))
            indexes.push_back(row);
    if (from == to || indexes.empty())
        return false;
    // The caller may pass one of these selections as rows, as add and remove do, so they may be
    // cleared only after indexes has been built.
    m_selection[Available].clear();
    m_selection[Shown].clear();
    std::vector<std::string> moved;
    for (int row : indexes)
        moved.push_back(m_items[from][static_cast<size_t>(row)]);
    // Erasing from the highest index down keeps the lower indexes valid.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        m_items[from].erase(m_items[from].begin() + *it);
    std::vector<std::string>& dest = m_items[to];
    size_t at = position < 0 || static_cast<size_t>(position) > dest.size() ? dest.size() : static_cast<size_t>(position);
    dest.insert(dest.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
    std::vector<int> chosen;
    for (size_t i = 0; i < moved.size(); ++i)
        chosen.push_back(static_cast<int>(at + i));
    m_selection[to] = chosen;
    // The source list selects the row that moved into the first gap, or its last row if the gap
    // was at the end, so repeated clicks on a button can go on moving columns.
    if (!m_items[from].empty())
        m_selection[from] = {std::min(indexes.front(), static_cast<int>(m_items[from].size()) - 1)};
    return true;
}

bool ColumnChooserModel::add() {
    return moveItems(m_selection[Available], Available, Shown, static_cast<int>(m_items[Available].size()));
}

bool ColumnChooserModel::remove() {
    return moveItems(m_selection[Shown], Shown, Available, static_cast<int>(m_items[Shown].size()));
}

// Moves the whole stored selection of the list, which can be more than the row clicked.
bool ColumnChooserModel::doubleClick(List list) {
    List other = list == Available ? Shown : Available;
    return moveItems(m_selection[list], list, other, static_cast<int>(m_items[list].size()));
}

bool ColumnChooserModel::contiguousShownSelection() const {
    const std::vector<int>& s = m_selection[Shown];
    // Relies on the selection being sorted and unique: {2,3,4} gives 4-2+1 = 3, its size, while
    // {1,3} gives 3 against a size of 2.
    return !s.empty() && s.back() - s.front() + 1 == static_cast<int>(s.size());
}

bool ColumnChooserModel::canMoveUp() const { return contiguousShownSelection() && m_selection[Shown].front() > 0; }

bool ColumnChooserModel::canMoveDown() const {
    return contiguousShownSelection() && m_selection[Shown].back() < static_cast<int>(m_items[Shown].size()) - 1;
}

// Expects a contiguous selection, which canMoveUp checks for the button; this method itself tests
// only the top edge.
bool ColumnChooserModel::up() {
    std::vector<int>& s = m_selection[Shown];
    if (s.empty() || s.front() <= 0)
        return false;
    std::vector<std::string>& items = m_items[Shown];
    // Ascending order lets the unselected row above the block sink through it. For [A,B,C,D] with
    // rows 1 and 2 selected, the swaps give [B,A,C,D] and then [B,C,A,D].
    for (int row : s)
        std::swap(items[static_cast<size_t>(row)], items[static_cast<size_t>(row - 1)]);
    // Both ends are read before the clear, since s is the stored selection itself. The new one is
    // the whole range between them, here rows 0 and 1.
    int low = s.front() - 1, high = s.back() - 1;
    s.clear();
    for (int row = low; row <= high; ++row)
        s.push_back(row);
    return true;
}

bool ColumnChooserModel::down() {
    std::vector<int>& s = m_selection[Shown];
    std::vector<std::string>& items = m_items[Shown];
    if (s.empty() || s.back() >= static_cast<int>(items.size()) - 1)
        return false;
    // The mirror of up: going from the last row back lets the row below the block rise through it.
    // [A,B,C,D] with rows 1 and 2 selected becomes [A,B,D,C] and then [A,D,B,C], with rows 2 and 3
    // selected.
    for (auto it = s.rbegin(); it != s.rend(); ++it)
        std::swap(items[static_cast<size_t>(*it)], items[static_cast<size_t>(*it + 1)]);
    int low = s.front() + 1, high = s.back() + 1;
    s.clear();
    for (int row = low; row <= high; ++row)
        s.push_back(row);
    return true;
}

CustomizeViewController::CustomizeViewController(ColumnStore store) : EditDialog("CustomizeView"), m_store(std::move(store)) {
    window();
}

CustomizeViewController::~CustomizeViewController() = default;

void CustomizeViewController::windowDidLoad() {
    auto* available = outlet<QTableView>("tableOfSelectItems");
    auto* shown = outlet<QTableView>("tableOfDisplayItems");
    // The order fixes the table tags, 0 for available and 1 for shown. The same numbers are cast
    // to ColumnChooserModel::List in showModel and in the drop handler, so they must agree with
    // that enum.
    QTableView* views[2] = {available, shown};
    for (int tag = 0; tag < 2; ++tag) {
        if (!views[tag])
            continue;
        m_tables[static_cast<size_t>(tag)] = std::make_unique<ui::TableView>(views[tag], this, this, tag);
        ui::TableColumn column;
        column.identifier = "Column";
        column.title = QString::fromStdString(L(tag == 0 ? "Available Columns" : "Displayed Columns", "CustomizeView"));
        column.width = 200;
        m_tables[static_cast<size_t>(tag)]->setColumns({column});
        m_tables[static_cast<size_t>(tag)]->setAllowsMultipleSelection(true);
    }
    // The new token ties drags to this dialog instance. Drag data that could not be decoded
    // arrives as nothing and is refused before acceptDrop.
    m_drag = std::make_unique<RowDrag>(kDragType, newDragOwnerToken(), available, shown,
                                       [this](const std::optional<RowDragData>& data, int tag, int row) {
                                           return data && acceptDrop(*data, static_cast<ColumnChooserModel::List>(tag), row);
                                       });
    connectAction("okButton", [this] { ok(); });
    connectCancelAction("cancelButton", [this] { cancel(); });
    connectAction("addButton", [this] {
        if (m_model.add())
            showModel();
    });
    connectAction("deleteButton", [this] {
        if (m_model.remove())
            showModel();
    });
    connectAction("upButton", [this] {
        if (m_model.up())
            showModel();
    });
    connectAction("downButton", [this] {
        if (m_model.down())
            showModel();
    });
    connectAction("resetButton", [this] { reset(); });
}

// Answers 1 after OK and 0 otherwise.
int CustomizeViewController::customizeView() {
    begin();
    return runDialog() ? 1 : 0;
}

// The close flag is cleared before the model is filled, so the same controller can be run again
// and starts from the store's current columns.
void CustomizeViewController::begin() {
    resetRun();
    m_model.fill(m_store);
    showModel();
}

void CustomizeViewController::ok() {
    if (m_store.updateSelectedItemsForDisplay)
        m_store.updateSelectedItemsForDisplay(m_model.items(ColumnChooserModel::Shown));
    endDialog(true);
}

// Puts the default columns into the lists on screen only; the store follows when the user presses
// OK.
void CustomizeViewController::reset() {
    m_model.reset(m_store);
    showModel();
}

// Takes only rows dragged from the other list of this same dialog, so dragging cannot reorder a
// list within itself. A row of -1, below the rows, reaches moveItems as a negative position and
// appends.
bool CustomizeViewController::acceptDrop(const RowDragData& data, ColumnChooserModel::List destination, int row) {
    if (!m_drag || data.owner != m_drag->owner() || data.rows.empty())
        return false;
    // The tag comes from the drag data and is used as an array index after the cast, so other
    // values must be turned away first.
    if (data.sourceTag != ColumnChooserModel::Available && data.sourceTag != ColumnChooserModel::Shown)
        return false;
    if (data.sourceTag == destination)
        return false;
    bool moved = m_model.moveItems(data.rows, static_cast<ColumnChooserModel::List>(data.sourceTag), destination, row);
    if (moved)
        showModel();
    return moved;
}

void CustomizeViewController::showModel() {
    // Reloading and selecting rows can report selection changes. Without this flag those reports
    // would overwrite the model's selection with a half-updated one from the table.
    m_syncing = true;
    for (int tag = 0; tag < 2; ++tag) {
        if (auto& table = m_tables[static_cast<size_t>(tag)]) {
            table->reloadData();
            table->selectRows(m_model.selection(static_cast<ColumnChooserModel::List>(tag)));
        }
    }
    m_syncing = false;
    updateButtons();
}

void CustomizeViewController::updateButtons() {
    if (!isWindowLoaded())
        return;
    auto set = [this](const char* name, bool on) {
        if (auto* b = outlet<QPushButton>(name))
            b->setEnabled(on);
    };
    set("addButton", m_model.canAdd());
    set("deleteButton", m_model.canRemove());
    set("upButton", m_model.canMoveUp());
    set("downButton", m_model.canMoveDown());
}

int CustomizeViewController::numberOfRowsInTableView(const ui::TableView& table) const {
    return static_cast<int>(m_model.items(table.tag() == 0 ? ColumnChooserModel::Available : ColumnChooserModel::Shown).size());
}

QString CustomizeViewController::objectValue(const ui::TableView& table, const std::string&, int row) const {
    const auto& items = m_model.items(table.tag() == 0 ? ColumnChooserModel::Available : ColumnChooserModel::Shown);
    // A row beyond the list yields an empty text rather than an access outside the vector.
    if (row < 0 || row >= static_cast<int>(items.size()))
        return {};
    // Only the displayed text is localized; the model and the store work with the identifiers.
    return QString::fromStdString(L(items[static_cast<size_t>(row)], "CustomizeView"));
}

bool CustomizeViewController::tableViewMouseDown(ui::TableView& table) {
    if (m_model.doubleClick(table.tag() == 0 ? ColumnChooserModel::Available : ColumnChooserModel::Shown))
        showModel();
    return true;
}

void CustomizeViewController::tableViewSelectionDidChange(ui::TableView& table) {
    // Changes made by showModel itself are ignored; just the user's own selections go into the
    // model.
    if (m_syncing || (table.tag() != 0 && table.tag() != 1))
        return;
    m_model.select(table.tag() == 0 ? ColumnChooserModel::Available : ColumnChooserModel::Shown, table.selectedRows());
    updateButtons();
}

} // namespace velmora::dialbook::edit
