// The member picker: selectable and chosen lists, capacity check, moves and drops.
#include "edit/MemberRelationshipEditController.h"

#include "addressbook/GroupEntry.h"
#include "addressbook/Log.h"
#include "edit/EditCommon.h"
#include "AppContext.h"
#include "SmallWindows.h"

#include <QPushButton>
#include <QStringList>
#include <QTableView>

#include <algorithm>

namespace velmora::dialbook::edit {

namespace {

// The columns a layout's list names in its "columns" property (comma-separated value keys).
std::vector<std::string> columnsOf(QTableView* view, std::vector<std::string> fallback) {
    // The fallback serves both a missing view and a view whose layout sets no "columns" property,
    // as an unset property reads as an empty string.
    if (!view)
        return fallback;
    QString spec = view->property("columns").toString();
    if (spec.isEmpty())
        return fallback;
    // Empty parts are skipped and blanks around a key are cut off, so "Type, ,Name" without the
    // inner blank, or "Type, Name", both give Type and Name.
    std::vector<std::string> columns;
    for (const QString& part : spec.split(',', Qt::SkipEmptyParts))
        columns.push_back(part.trimmed().toStdString());
    return columns;
}

} // namespace

MemberRelationshipEditController::MemberRelationshipEditController(std::string layoutName)
    : EditDialog(std::move(layoutName)) {
    // Loading may already run windowDidLoad(). If it did not, the call below builds both lists
    // without views, so that begin() and moveItems() can use them without testing for null.
    window();
    if (!m_selectable)
        windowDidLoad(); // no layout: the lists still work without tables
}

MemberRelationshipEditController::~MemberRelationshipEditController() = default;

void MemberRelationshipEditController::windowDidLoad() {
    // The constructor may call this directly as well, so a second run must not replace the lists
    // or connect the buttons twice.
    if (m_selectable)
        return;
    auto* left = isWindowLoaded() ? outlet<QTableView>("tableViewForSelectableList") : nullptr;
    // The string is a lookup key and has to match the object name in the layout letter for letter,
    // including its spelling.
    auto* right = isWindowLoaded() ? outlet<QTableView>("tableViewForSeletedList") : nullptr;
    std::vector<std::string> fallback{"Type", "ID", "Name"};
    // The tag given to each list comes back in doubleClick() and in the drag data, where it tells
    // which side the rows are from.
    m_selectable = std::make_unique<EntryTable>(left, columnsOf(left, fallback), Selectable);
    m_chosen = std::make_unique<EntryTable>(right, columnsOf(right, fallback), Chosen);
    for (EntryTable* list : {m_selectable.get(), m_chosen.get()}) {
        list->onDoubleClick = [this](EntryTable& t) { doubleClick(static_cast<ListTag>(t.tag())); };
        list->onSelectionChange = [this](EntryTable&) { updateButtons(); };
        list->iconFor = [](const ab::BaseEntry& entry) { return iconForCatalog(entry.typeOfCatalog()); };
    }
    // The lists are complete at this point; what follows needs real widgets.
    if (!isWindowLoaded())
        return;
    // The token marks drags that start in this dialog, and acceptDrop() compares it. Absent data
    // is refused before it is dereferenced. The last argument is ignored, since moved rows are
    // appended and sorted, not placed where they were dropped.
    m_drag = std::make_unique<RowDrag>(kDragType, newDragOwnerToken(), left, right,
                                       [this](const std::optional<RowDragData>& data, int tag, int) {
                                           return data && acceptDrop(*data, static_cast<ListTag>(tag));
                                       });
    m_drag->onValidateDrop = [] { ab::Log::console("validate Drop"); };
    connectAction("okButton", [this] { ok(); });
    connectCancelAction("cancelButton", [this] { cancel(); });
    connectAction("addButton", [this] { addItem(); });
    connectAction("deleteButton", [this] { deleteItem(); });
    // The application's one help opener: it checks that the bundle has the page.
    connectAction("helpButton", [] { WebHelpController::help(AppContext::shared()); });
}

bool MemberRelationshipEditController::editMemberRelationshipWithSelectedArray(const ab::EntryList& selected,
                                                                               std::uint32_t relatedEntryType,
                                                                               const std::string& wndTitle,
                                                                               ab::AddressBookManager& manager) {
    begin(selected, relatedEntryType, wndTitle, manager);
    return runDialog();
}

// Fills both lists for one run and can be used without the modal loop. The related type decides
// what is offered: persons when a group is being edited, groups when a person is.
void MemberRelationshipEditController::begin(const ab::EntryList& selected, std::uint32_t relatedEntryType,
                                             const std::string& wndTitle, ab::AddressBookManager& manager) {
    resetRun();
    if (QWidget* w = window())
        w->setWindowTitle(QString::fromStdString(wndTitle));
    m_relatedEntryType = relatedEntryType;
    // PC-fax items have no type icon: their lists lose the first column.
    if (relatedEntryType & ab::CatalogLocalPersonal) {
        m_selectable->removeFirstColumn();
        m_chosen->removeFirstColumn();
    }
    ab::EntryList offered = manager.addressEntriesOfType(relatedEntryType);
    ab::EntryList chosen;
    // The identical objects move across; an item that is not offered any more is dropped.
    for (const ab::EntryPtr& item : selected) {
        // Compares pointers, not contents, and each hit leaves the offered list, so an entry is on
        // one side only and a repeated one is taken once. Offered A, B, C with selected C, X, C
        // ends as chosen C and offered A, B.
        auto it = std::find(offered.begin(), offered.end(), item);
        if (it == offered.end())
            continue;
        chosen.push_back(item);
        offered.erase(it);
    }
    m_selectable->setItems(std::move(offered));
    m_chosen->setItems(std::move(chosen));
    m_selectable->selectRows({0});
    updateButtons();
}

// Checks the limit before rows move to the chosen side, and shows the alert itself when it
// refuses. The rows are indexes into the selectable list. For persons the limit applies to the one
// group being filled; for groups it applies to each picked group, which would gain one member.
bool MemberRelationshipEditController::checkCanAddItems(const std::vector<int>& rows) {
    ab::Log::console("checkCanAddItems");
    bool allowed = true;
    if (m_relatedEntryType & (ab::CatalogPersonal | ab::CatalogLocalPersonal)) {
        // Counts what is chosen plus what is coming: with three places left, three rows pass and
        // four are refused as a whole.
        allowed = m_chosen->items().size() + rows.size() <= static_cast<size_t>(kMaximumMembers);
    } else {
        std::vector<int> sorted = rows;
        std::sort(sorted.begin(), sorted.end());
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
            if (*it < 0 || *it >= static_cast<int>(m_selectable->items().size()))
                break;
            auto group = std::dynamic_pointer_cast<ab::GroupEntry>(m_selectable->items()[static_cast<size_t>(*it)]);
            // A group that already contains the edited person gains nobody, so it may be full.
            // Without this, a person taken out of a full group in this dialog could not be put
            // back. An identifier of 0 is not looked up.
            bool holdsEdited = m_editedEntry && m_editedEntry->identifier() != 0 &&
                               group && group->isOwnerGroupOfEntry(m_editedEntry->identifier());
            // More than the maximum less one means there is no room for another member. One such
            // group refuses the whole selection.
            if (group && !holdsEdited && group->getMemberCount() > kMaximumMembers - 1) {
                allowed = false;
                break;
            }
        }
    }
    if (!allowed)
        showAlert(L("Cannot add."), rows.size() <= 1 ? L("Reached to the maximum number of members.")
                                                     : L("Exceeds the available number of registration."));
    return allowed;
}

// Moves rows between the lists and returns false when there is nothing to do. It does not check
// the member limit; callers moving towards the chosen list must call checkCanAddItems() first.
bool MemberRelationshipEditController::moveItems(const std::vector<int>& rows, ListTag from, ListTag to) {
    if (from == to || rows.empty())
        return false;
    EntryTable& source = list(from);
    EntryTable& destination = list(to);
    // Cleared first, because the selected row numbers lose their meaning once items move.
    source.clearSelection();
    destination.clearSelection();
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    // A repeated index would move a second, unrelated item: after row 2 is erased, the former row
    // 3 stands at 2.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Highest index first, each appended: several rows arrive in reverse order.
    ab::EntryList moved;
    // Erasing from the top index down keeps the lower indexes valid. Rows 0 and 2 of A, B, C, D
    // take C and then A, leaving B, D.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if (*it < 0)
            continue;
        if (*it >= static_cast<int>(source.items().size()))
            break;
        ab::EntryPtr item = source.items()[static_cast<size_t>(*it)];
        destination.items().push_back(item);
        source.items().erase(source.items().begin() + *it);
        moved.push_back(item);
    }
    source.reload();
    destination.reload();
    // Only the destination needs sorting, as the source keeps its order when items are taken out.
    destination.resort();
    std::vector<int> select;
    // Sorting has changed the positions, so the moved items are found again by pointer in order to
    // select them.
    for (size_t i = 0; i < destination.items().size(); ++i)
        if (std::find(moved.begin(), moved.end(), destination.items()[i]) != moved.end())
            select.push_back(static_cast<int>(i));
    destination.selectRows(select);
    if (!source.items().empty()) {
        // Selects the row that slid into the lowest gap, or the last row if the gap was at the
        // end, so repeated moves work down the list. Taking 1 and 3 from four rows leaves two and
        // selects row 1; taking only row 3 selects row 2.
        int lowest = sorted.front();
        source.selectRows({std::min(lowest, static_cast<int>(source.items().size()) - 1)});
    }
    updateButtons();
    return true;
}

void MemberRelationshipEditController::addItem() {
    std::vector<int> rows = m_selectable->selectedRows();
    if (rows.empty() || !checkCanAddItems(rows))
        return;
    moveItems(rows, Selectable, Chosen);
}

// Needs no limit check, since taking items out cannot exceed the maximum. An empty selection is
// turned away by moveItems().
void MemberRelationshipEditController::deleteItem() { moveItems(m_chosen->selectedRows(), Chosen, Selectable); }

void MemberRelationshipEditController::doubleClick(ListTag tag) {
    if (tag == Selectable)
        addItem();
    else
        deleteItem();
}

// Accepts only rows dragged from the other list of this same dialog. The source tag arrives as a
// plain number, so it is tested before it is cast to a ListTag. The member limit is checked only
// for drops on the chosen list, as with the buttons.
bool MemberRelationshipEditController::acceptDrop(const RowDragData& data, ListTag destination) {
    if (!m_drag || data.owner != m_drag->owner() || data.rows.empty())
        return false;
    if (data.sourceTag != Selectable && data.sourceTag != Chosen)
        return false;
    auto from = static_cast<ListTag>(data.sourceTag);
    if (from == destination)
        return false;
    if (destination == Chosen && !checkCanAddItems(data.rows))
        return false;
    return moveItems(data.rows, from, destination);
}

void MemberRelationshipEditController::updateButtons() {
    // Selection callbacks also reach this when there is no layout, and then there are no buttons
    // to look up.
    if (!isWindowLoaded())
        return;
    if (auto* add = outlet<QPushButton>("addButton"))
        add->setEnabled(!m_selectable->selectedRows().empty());
    if (auto* remove = outlet<QPushButton>("deleteButton"))
        remove->setEnabled(!m_chosen->selectedRows().empty());
}

} // namespace velmora::dialbook::edit
