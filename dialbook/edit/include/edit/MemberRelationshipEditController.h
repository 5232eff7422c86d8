// The two-list picker of related entries: the members of a group or the groups of a person.
// It changes nothing in the book; the opener reads the chosen items after YES.
#pragma once

#include "addressbook/AddressBookManager.h"
#include "edit/EditDialog.h"
#include "edit/EntryTable.h"
#include "edit/RowDrag.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::dialbook::edit {

// Layouts "Member" (choosing members) and "Membership" (choosing groups).
class MemberRelationshipEditController : public EditDialog {
public:
    static constexpr const char* kDragType = "MemberRelationshipTableViewDataType";
    static constexpr int kMaximumMembers = 50;
    enum ListTag { Selectable = 0, Chosen = 1 };

    explicit MemberRelationshipEditController(std::string layoutName);
    ~MemberRelationshipEditController() override;

    // Fills both lists and runs the picker; YES after OK.
    bool editMemberRelationshipWithSelectedArray(const ab::EntryList& selected, std::uint32_t relatedEntryType,
                                                 const std::string& wndTitle, ab::AddressBookManager& manager);
    void begin(const ab::EntryList& selected, std::uint32_t relatedEntryType, const std::string& wndTitle,
               ab::AddressBookManager& manager);

    // The person whose groups are chosen: a full group that already holds it is not refused.
    void setEditedEntry(ab::EntryPtr entry) { m_editedEntry = std::move(entry); }

    const ab::EntryList& itemsOfSeleted() const { return m_chosen->items(); }
    const ab::EntryList& itemsOfSelectable() const { return m_selectable->items(); }
    EntryTable& list(ListTag tag) { return tag == Selectable ? *m_selectable : *m_chosen; }

    void ok() { endDialog(true); }
    void addItem();
    void deleteItem();
    // Answers whether `rows` of the selectable list may join the chosen list (alert when not).
    bool checkCanAddItems(const std::vector<int>& rows);
    bool moveItems(const std::vector<int>& rows, ListTag from, ListTag to);
    // A double click in a list.
    void doubleClick(ListTag tag);
    // A drop of drag data on a list; false when refused.
    bool acceptDrop(const RowDragData& data, ListTag destination);
    void updateButtons();
    // The token this picker's drags carry.
    std::uint64_t dragOwner() const { return m_drag ? m_drag->owner() : 0; }

protected:
    void windowDidLoad() override;

private:
    std::unique_ptr<EntryTable> m_selectable;
    std::unique_ptr<EntryTable> m_chosen;
    std::unique_ptr<RowDrag> m_drag;
    std::uint32_t m_relatedEntryType = 0;
    ab::EntryPtr m_editedEntry;
};

} // namespace velmora::dialbook::edit
