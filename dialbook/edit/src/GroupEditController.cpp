// The fax and e-mail group dialog.
#include "edit/EntryEditControllers.h"

#include "edit/EditCommon.h"
#include "edit/MemberRelationshipEditController.h"
#include "Membership.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

namespace velmora::dialbook::edit {

GroupEditController::GroupEditController() : GroupDialogBase("Group") {
    m_catalog = ab::CatalogFaxGroup;
    window();
    // If windowDidLoad has not made a table by now, a list without a view takes its place, so the
    // other methods can use m_members without a null check.
    if (!m_members)
        m_members = std::make_unique<EntryTable>(nullptr, std::vector<std::string>{"Type", "ID", "Name"});
}

GroupEditController::~GroupEditController() = default;

void GroupEditController::windowDidLoad() {
    // The formatter is kept as a member because its range depends on the catalog, which is known
    // only when beginEdit runs.
    m_idFormatter = std::make_shared<NumberFormatter>();
    ui::FormatterBinding::attach(field("idTextField"), m_idFormatter);
    limitField(field("nameTextField"), 32);
    m_members = std::make_unique<EntryTable>(outlet<QTableView>("tableView"),
                                             std::vector<std::string>{"Type", "ID", "Name", "Register"});
    // Only personal members carry an icon; members from other catalogs leave the Type cell blank.
    m_members->iconFor = [](const ab::BaseEntry& entry) {
        return entry.typeOfCatalog() == ab::CatalogPersonal ? iconForCatalog(ab::CatalogPersonal) : QIcon();
    };
    connectAction("doneButton", [this] { done(); });
    connectCancelAction("cancelButton", [this] { cancel(); });
    connectAction("addOrDeleteButton", [this] { addOrDelete(); });
    connectAction("specifyIdCheckBox", [this] { specifyAnAddressNumber(); });
    // Both fields trigger done() just as the button does, and each change of text updates the
    // title while the user types.
    for (const char* name : {"idTextField", "nameTextField"}) {
        connectAction(name, [this] { done(); });
        if (QLineEdit* edit = field(name))
            QObject::connect(edit, &QLineEdit::textChanged, this, [this] { refreshTitle(); });
    }
    if (QLineEdit* name = field("nameTextField"))
        name->setFocus();
}

// E-mail groups are shown with numbers 6 lower than the stored ones: stored 9 appears as 3, while
// a fax group 9 stays 9. Values up to 6 pass unchanged, so an ID of 0 does not turn negative.
int GroupEditController::shownID(int stored) const {
    return m_catalog == ab::CatalogEmailGroup && stored > 6 ? stored - 6 : stored;
}

bool GroupEditController::edit(const ab::EntryPtr& group, std::uint32_t catalog, ab::AddressBookManager& manager,
                               UndoManager* undo) {
    beginEdit(group, catalog, manager, undo);
    return runDialog();
}

void GroupEditController::beginEdit(const ab::EntryPtr& group, std::uint32_t catalog, ab::AddressBookManager& manager,
                                    UndoManager* undo) {
    openWith(manager, undo);
    // Any catalog other than the e-mail group is treated as a fax group. This has to be settled
    // before the ID and the title are shown, because both depend on it.
    m_catalog = catalog == ab::CatalogEmailGroup ? ab::CatalogEmailGroup : ab::CatalogFaxGroup;
    if (m_idFormatter)
        m_idFormatter->setValueRange(1, maximumID());
    m_titleFormat = fillFormat("%@ - %%03d : %%@", {L(m_catalog == ab::CatalogFaxGroup ? "Group Dial" : "Group Address")});
    showDefaultId(shownID(takeGroup(group, m_catalog)));
    refreshTitle();
    // Without personal entries there is nobody to pick as a member, so the button is disabled.
    if (auto* button = field<QPushButton>("addOrDeleteButton"))
        button->setEnabled(manager.isPersonalEntryExists());
}

void GroupEditController::specifyAnAddressNumber() {
    // An existing group offers its own ID and a new one the next free ID, both in shown numbering.
    // Before a book is attached the value is -1.
    followSpecifyIdBox(m_manager ? shownID(m_entry ? m_entry->identifier() : m_manager->identifierOfAvailble(m_catalog))
                                 : -1);
    refreshTitle();
}

void GroupEditController::addOrDelete() {
    if (!m_manager)
        return;
    // Only personal entries that suit the group are offered: with a fax number for a fax group,
    // with an e-mail address for an e-mail group.
    std::uint32_t related = ab::CatalogPersonal | (m_catalog == ab::CatalogFaxGroup ? ab::CatalogWithFax : ab::CatalogWithEmail);
    pickInto("Member", *m_members, related);
}

// A new group always counts as edited, so done() never closes it as unchanged. For an existing one
// the ID, the name and the members are compared in turn.
bool GroupEditController::isEdit() const {
    if (!m_entry)
        return true;
    auto* self = const_cast<GroupEditController*>(this);
    // The typed number is turned back into the stored one before the comparison: 3 in an e-mail
    // group stands for 9.
    int typed = fieldInt(self->field("idTextField")) + (m_catalog == ab::CatalogEmailGroup ? 6 : 0);
    if (static_cast<std::uint16_t>(typed) != m_entry->identifier())
        return true;
    if (!m_entry->name() || *m_entry->name() != fieldText(self->field("nameTextField")))
        return true;
    return !holdsExactly(*m_entry, m_members->items());
}

void GroupEditController::done() {
    // An existing group without changes closes here, before the checks, so nothing is written and
    // no undo action arises.
    if (!m_manager || closeIfUnchanged(m_entry && !isEdit()))
        return;
    QLineEdit* idField = field("idTextField");
    QLineEdit* nameField = field("nameTextField");
    std::string name = fieldText(nameField);
    std::int32_t typed = fieldInt(idField);
    if (name.empty()) {
        showAlert(L("Fill in\n\n") + L("Group Name"));
        selectField(nameField);
        return;
    }
    // The range is checked in shown numbers and before the cast to 16 bits below, so an oversized
    // number is refused instead of wrapping round to another ID.
    if (refuseIdOutside(typed, maximumID(), "Group ID"))
        return;
    if (refuseUnless(ab::IsAlphanumericAndSymbols(name), ShowCanOnlyUseAlphanumberAndSymbolsError, "Group Name", nameField))
        return;
    auto stored = static_cast<std::uint16_t>(typed + (m_catalog == ab::CatalogEmailGroup ? 6 : 0));
    // The search covers both kinds of group, since an ID may be held by either. A holder of the
    // other kind is refused here; one of the same kind goes on to finishDone, where
    // acceptOverwrite deals with it.
    auto holder = std::dynamic_pointer_cast<ab::GroupEntry>(m_manager->findAddressEntryByIdentifier(stored, ab::CatalogGroups));
    if (holder && holder != m_entry && holder->typeOfCatalog() != m_catalog) {
        showAlert(L("Invalid group ID."),
                  fillFormat(L("A %@ entry with the ID you specified already exists. Specify a different ID."),
                             {L(holder->typeOfCatalog() == ab::CatalogFaxGroup ? "Fax Group" : "E-Mail Group")}));
        selectField(idField);
        return;
    }
    finishDone(holder, stored, name);
}

// Needs m_manager to be set, so openWith has to run first. A null entry, or one that is not a
// group, starts a new group with an empty name, no members and the next free ID. The ID returned
// is the stored one, not the shown one.
std::uint16_t GroupDialogBase::takeGroup(const ab::EntryPtr& group, std::uint32_t catalog) {
    m_entry = std::dynamic_pointer_cast<ab::GroupEntry>(group);
    m_target = m_entry;
    const std::uint16_t id = m_entry ? m_entry->identifier() : m_manager->identifierOfAvailble(catalog);
    setFieldText(field("nameTextField"), m_entry ? m_entry->name().value_or(std::string()) : std::string());
    m_members->setItems(m_entry ? m_manager->getMembersOfGroup(*m_entry).value_or(ab::EntryList{}) : ab::EntryList{});
    return id;
}

void GroupDialogBase::finishDone(const std::shared_ptr<ab::GroupEntry>& holder, std::uint16_t id, const std::string& name) {
    if (!acceptOverwrite(holder, m_entry, m_target, "No", false))
        return;
    if (m_members->items().empty()) {
        // An empty group is allowed but has to be confirmed; any answer other than OK goes back to
        // the open dialog with nothing written yet.
        if (showAlert(L("The members have not been selected."),
                      L("Click the OK button to register the group without members."), {L("OK"), L("Cancel")}) != 0)
            return;
    }
    // The new group is made only after the questions above have been answered, so backing out
    // leaves no half-made group behind.
    if (!m_target)
        m_target = newGroupOfCatalog(m_catalog);
    // ID and name are written only if they differ, so unchanged values add no undo action.
    if (id != m_target->identifier())
        m_manager->setEntryAsIntValue(m_target, id, "ID", m_undo, true);
    if (!m_target->name() || *m_target->name() != name)
        m_manager->setEntryAsValue(m_target, name, "Name", m_undo, true);
    // The members are matched last, when the group already has its final ID and name.
    syncGroupMembers(*m_manager, m_target, m_members->items(), m_undo);
    endDialog(true);
}

} // namespace velmora::dialbook::edit
