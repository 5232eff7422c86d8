// Membership changes of the dialogs.
#include "Membership.h"

#include <algorithm>

namespace velmora::dialbook::edit {

namespace {

// Makes the book's group memberships match what a dialog lists, and tells whether they already
// match. Entries are matched by identifier, so two objects that stand for the same entry count as
// one. The sync functions write through the manager, one from the group's side and one from the
// person's, and pass the undo manager along with each change; the two comparisons only read.
bool sameIDIn(const ab::EntryList& list, std::uint16_t id) {
    return std::any_of(list.begin(), list.end(), [&](const ab::EntryPtr& e) { return e->identifier() == id; });
}

} // namespace

void syncGroupMembers(ab::AddressBookManager& manager, const std::shared_ptr<ab::GroupEntry>& group,
                      const ab::EntryList& listed, UndoManager* undo) {
    // A working copy that shrinks: a listed member found in it is struck out, so what remains at
    // the end has to leave the group. With members 3, 5, 8 and a list of 5, 9, entry 5 is struck
    // out, 9 is added, and 3 and 8 are removed. A group without a member list counts as empty.
    ab::EntryList current = manager.getMembersOfGroup(*group).value_or(ab::EntryList{});
    for (const ab::EntryPtr& member : listed) {
        auto it = std::find_if(current.begin(), current.end(),
                               [&](const ab::EntryPtr& c) { return c->identifier() == member->identifier(); });
        if (it != current.end())
            current.erase(it);
        else
            manager.addMember(member, group, undo, true, true);
    }
    for (const ab::EntryPtr& left : current)
        manager.deleteMember(left, group, undo, true, true);
}

void syncOwnerGroups(ab::AddressBookManager& manager, const ab::EntryPtr& person, const ab::EntryList& listed,
                     const ab::EntryList& fetched, UndoManager* undo) {
    for (const ab::EntryPtr& g : listed)
        if (!sameIDIn(fetched, g->identifier()))
            manager.addMember(person, std::static_pointer_cast<ab::GroupEntry>(g), undo, true, true);
    for (const ab::EntryPtr& g : fetched)
        if (!sameIDIn(listed, g->identifier()))
            manager.deleteMember(person, std::static_pointer_cast<ab::GroupEntry>(g), undo, true, true);
}

bool holdsExactly(const ab::GroupEntry& group, const ab::EntryList& listed) {
    // The count catches members the list lacks: for a group of 3 and 5, a list with only 3 would
    // pass the second test alone.
    return static_cast<std::int32_t>(listed.size()) == group.getMemberCount() &&
           std::all_of(listed.begin(), listed.end(),
                       [&](const ab::EntryPtr& m) { return group.isOwnerGroupOfEntry(m->identifier()); });
}

bool ownsExactly(const ab::AddressBookManager& manager, const ab::BaseEntry& person, const ab::EntryList& listed) {
    if (listed.size() != manager.getOwnerGroupsOfPersonalEntry(person).size())
        return false;
    return std::all_of(listed.begin(), listed.end(), [&](const ab::EntryPtr& g) {
        auto group = std::dynamic_pointer_cast<ab::GroupEntry>(g);
        return group && group->isOwnerGroupOfEntry(person.identifier());
    });
}

std::shared_ptr<ab::GroupEntry> newGroupOfCatalog(std::uint32_t catalog) {
    auto group = std::make_shared<ab::GroupEntry>();
    // Any catalog other than fax or e-mail gives a PC-fax group.
    if (catalog == ab::CatalogFaxGroup)
        group->setAsFaxGroup();
    else if (catalog == ab::CatalogEmailGroup)
        group->setAsEmailGroup();
    else
        group->setAsPCFaxGroup();
    return group;
}

} // namespace velmora::dialbook::edit
