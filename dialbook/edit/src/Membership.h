// Group membership steps the entry and group dialogs share: the changes of one Done that make
// the book's memberships those the dialog lists.
#pragma once

#include "addressbook/AddressBookManager.h"

#include <memory>

namespace velmora::dialbook::edit {

// The group's members become the listed entries: those not yet in it are added (in list
// order), then those left over are removed; the group and each member are marked modified.
void syncGroupMembers(ab::AddressBookManager& manager, const std::shared_ptr<ab::GroupEntry>& group,
                      const ab::EntryList& listed, UndoManager* undo);
// The person joins every listed group whose ID is not among `fetched` (the groups it is in
// now), then leaves every fetched group that is not listed.
void syncOwnerGroups(ab::AddressBookManager& manager, const ab::EntryPtr& person, const ab::EntryList& listed,
                     const ab::EntryList& fetched, UndoManager* undo);
// The listed members are the group's: the same count, each one held by the group.
bool holdsExactly(const ab::GroupEntry& group, const ab::EntryList& listed);
// The listed groups are the person's: the same count as the book's, each holding the person.
bool ownsExactly(const ab::AddressBookManager& manager, const ab::BaseEntry& person, const ab::EntryList& listed);
// An empty group of the catalog (2, 4 or 64).
std::shared_ptr<ab::GroupEntry> newGroupOfCatalog(std::uint32_t catalog);

} // namespace velmora::dialbook::edit
