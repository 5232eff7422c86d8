// The PC-fax person and PC-fax group dialogs.
#include "edit/LocalEditControllers.h"

#include "edit/EditCommon.h"
#include "edit/MemberRelationshipEditController.h"
#include "Membership.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

namespace velmora::dialbook::edit {

namespace {

// The set done() hands to the check on the fax number. A space or a plus sign is not in it.
constexpr const char* kFaxCharacters = "0123456789*#:-";

// Each row ties a text field of the layout to the entry key it edits. Filling the dialog, limiting
// the fields, comparing them and storing them all run over this one table, so a new row reaches
// those steps by itself. The checks in done() name their fields one by one and need their own
// addition.
constexpr EntryField kPersonFields[] = {
    {"nameTextField", "Name", 32},
    {"phoneNumberTextField", "Phone Number", 50},
    {"companyTextField", "Company", 64},
    {"noteTextField", "Note", 254},
};

} // namespace

// ---- person

LocalPersonalEditController::LocalPersonalEditController() : PersonDialogBase("LocalPersonalAddress") {
    // Called for its effect: loading the window gives windowDidLoad() the chance to build
    // m_groups. If that did not happen, a table without a view takes its place, because
    // isUnchanged(), addOrDelete() and done() dereference m_groups without a test.
    window();
    if (!m_groups)
        m_groups = std::make_unique<EntryTable>(nullptr, std::vector<std::string>{"Name"});
}

LocalPersonalEditController::~LocalPersonalEditController() = default;

void LocalPersonalEditController::windowDidLoad() {
    // Read while the title is still the layout's own, since it serves as the pattern into which
    // the entry's name is put later.
    m_titleFormat = window()->windowTitle().toStdString();
    m_groups = std::make_unique<EntryTable>(outlet<QTableView>("tableView"), std::vector<std::string>{"Type", "Name"});
    // A PC-fax group borrows the icon of the fax group catalog; an entry of another kind gets an
    // empty icon.
    m_groups->iconFor = [](const ab::BaseEntry& entry) {
        return entry.typeOfCatalog() == ab::CatalogLocalGroup ? iconForCatalog(ab::CatalogFaxGroup) : QIcon();
    };
    connectAction("doneButton", [this] { done(); });
    connectCancelAction("cancelButton", [this] { cancel(); });
    connectAction("addOrDeleteButton", [this] { addOrDelete(); });
    setUpFields(kPersonFields, [this] { done(); }, [this] { controlTextDidChange(); });
}

bool LocalPersonalEditController::edit(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager* undo) {
    beginEdit(entry, manager, undo);
    return runDialog();
}

// Prepares the dialog without running it; edit() adds the modal run. openWith() has to come first
// because controlTextDidChange() reads m_manager, and takeEntry() has to come before
// controlTextDidChange() because the title and the button depend on the text in the fields.
void LocalPersonalEditController::beginEdit(const ab::EntryPtr& entry, ab::AddressBookManager& manager,
                                            UndoManager* undo) {
    openWith(manager, undo);
    takeEntry<ab::LocalPersonalEntry>(entry, kPersonFields, ab::CatalogLocalPersonal);
    controlTextDidChange();
    // With no PC-fax group in the book there is nothing the person could belong to, so the list is
    // disabled along with the button.
    if (auto* table = outlet<QTableView>("tableView"))
        table->setEnabled(manager.isLocalGroupEntryExists());
}

void LocalPersonalEditController::controlTextDidChange() {
    refreshTitleWithName();
    // Needs a manager, a fax number and at least one group. The first test matters because text
    // can change while no manager is set.
    if (auto* button = field<QPushButton>("addOrDeleteButton"))
        button->setEnabled(m_manager && !fieldText(field("phoneNumberTextField")).empty() &&
                           m_manager->isLocalGroupEntryExists());
}

// Compares the fields, the identifier and the group list with the stored person. A new person has
// no m_entry and so never counts as unchanged. m_manager is dereferenced here, which is why done()
// tests it before asking.
bool LocalPersonalEditController::isUnchanged() const {
    if (!m_entry)
        return false;
    auto* self = const_cast<LocalPersonalEditController*>(this);
    // An unchecked cast: it relies on beginEdit() having taken the entry as a LocalPersonalEntry.
    auto person = std::static_pointer_cast<ab::LocalPersonalEntry>(m_entry);
    if (!self->fieldsMatch(kPersonFields, *person) || person->identifier() != m_defaultIdentifier)
        return false;
    return ownsExactly(*m_manager, *person, m_groups->items());
}

void LocalPersonalEditController::addOrDelete() {
    if (!m_manager || fieldText(field("phoneNumberTextField")).empty())
        return;
    // The person goes along to the picker, unlike in the group dialog; it is null while a new
    // person is being made.
    pickInto("Membership", *m_groups, ab::CatalogLocalGroup, m_entry);
}

// Runs the checks in order and writes nothing until the last has passed: required fields,
// permitted characters, then an equal entry. Each refusal returns without endDialog(), so the user
// can correct the text and try again.
void LocalPersonalEditController::done() {
    if (!m_manager || closeIfUnchanged(isUnchanged()))
        return;
    QLineEdit* nameField = field("nameTextField");
    QLineEdit* faxField = field("phoneNumberTextField");
    QLineEdit* companyField = field("companyTextField");
    QLineEdit* noteField = field("noteTextField");
    std::string name = fieldText(nameField), fax = fieldText(faxField);
    std::string company = fieldText(companyField), note = fieldText(noteField);
    // One alert names both gaps. With name and fax number empty the text is "Fill in", a blank
    // line, "Name" and "Phone Number" on lines of their own, and the name field is selected
    // because it comes first.
    if (name.empty() || fax.empty()) {
        std::string message = L("Fill in\n\n");
        if (name.empty())
            message += L("Name");
        if (fax.empty())
            message += "\n" + L("Phone Number");
        showAlert(message);
        selectField(name.empty() ? nameField : faxField);
        return;
    }
    if (refuseUnless(ab::IsAlphanumericAndSymbols(name), ShowCanOnlyUseAlphanumberAndSymbolsError, "Name", nameField))
        return;
    if (refuseUnless(ab::IsUsedFromStringTable(fax, kFaxCharacters), ShowFaxCheckError, "Phone Number", faxField))
        return;
    if (refuseUnless(ab::IsAlphanumericAndSymbols(company), ShowCanOnlyUseAlphanumberAndSymbolsError, "Company", companyField))
        return;
    if (refuseUnless(ab::IsAlphanumericAndSymbols(note), ShowCanOnlyUseAlphanumberAndSymbolsError, "Note", noteField))
        return;
    // Name and number are looked up together, so a person who shares only the name with another
    // raises no question.
    ab::EntryPtr same = m_manager->findAddressEntryByQueryDict({{"Name", name}, {"Phone Number", fax}},
                                                               ab::CatalogLocalPersonal);
    if (!acceptSameEntry(same, m_entry, m_target,
                         "The same Name and Phone Number have already existed. Do you want to save them?", "LocalBook"))
        return;
    // A new object is made only when there is no target to write to; otherwise the existing object
    // is changed, and whatever points at it sees the new values.
    if (!m_target)
        m_target = std::make_shared<ab::LocalPersonalEntry>();
    storeChangedFields(kPersonFields, m_target);
    // The owner groups are read before the ID is written, because membership is asked by
    // identifier and could be answered differently afterwards. syncOwnerGroups() then gets both
    // this earlier list and the one now in the table.
    ab::EntryList noted = m_manager->getOwnerGroupsOfPersonalEntry(*m_target);
    m_manager->setEntryAsIntValue(m_target, m_defaultIdentifier, "ID", m_undo, true);
    syncOwnerGroups(*m_manager, m_target, m_groups->items(), noted, m_undo);
    endDialog(true);
}

// ---- group

LocalGroupEditController::LocalGroupEditController() : GroupDialogBase("LocalGroup") {
    // A starting value only; beginEdit() replaces it with the catalog it is given.
    m_catalog = ab::CatalogLocalGroup;
    // As in the person dialog, loading may build m_members, and the table without a view covers
    // the case where it did not.
    window();
    if (!m_members)
        m_members = std::make_unique<EntryTable>(nullptr, std::vector<std::string>{"Name"});
}

LocalGroupEditController::~LocalGroupEditController() = default;

void LocalGroupEditController::windowDidLoad() {
    limitField(field("nameTextField"), 32);
    m_members = std::make_unique<EntryTable>(outlet<QTableView>("tableView"),
                                             std::vector<std::string>{"Type", "Name", "Phone Number"});
    // PC-fax members carry no type icon.
    m_members->iconFor = [](const ab::BaseEntry&) { return QIcon(); };
    connectAction("doneButton", [this] { done(); });
    connectCancelAction("cancelButton", [this] { cancel(); });
    connectAction("addOrDeleteButton", [this] { addOrDelete(); });
    if (QLineEdit* edit = field("nameTextField")) {
        connectAction("nameTextField", [this] { done(); });
        // Passing this as the context object ends the connection when the dialog is destroyed, so
        // the lambda cannot run on a dead dialog.
        QObject::connect(edit, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    }
}

bool LocalGroupEditController::edit(const ab::EntryPtr& group, std::uint32_t catalog, ab::AddressBookManager& manager,
                                    UndoManager* undo) {
    beginEdit(group, catalog, manager, undo);
    return runDialog();
}

void LocalGroupEditController::beginEdit(const ab::EntryPtr& group, std::uint32_t catalog,
                                         ab::AddressBookManager& manager, UndoManager* undo) {
    openWith(manager, undo);
    m_catalog = catalog;
    // The first placeholder takes the dialog's name; the doubled percent sign leaves a plain %@
    // behind for the group name, as in "PC Fax Group Dial - %@".
    m_titleFormat = fillFormat("%@ - %%@", {L("PC Fax Group Dial", "LocalBook")});
    // The identifier is kept because done() uses it to find the group in the manager again.
    m_uid = takeGroup(group, ab::CatalogLocalGroup);
    controlTextDidChange();
    // Set once per run, since it depends on the book holding any PC-fax person and not on the
    // typed name.
    if (auto* button = field<QPushButton>("addOrDeleteButton"))
        button->setEnabled(manager.isLocalFaxEntryExists());
}

void LocalGroupEditController::controlTextDidChange() {
    refreshTitleWithName();
}

// Only the name and the member list can be edited here, so these two decide. A new group never
// counts as unchanged.
bool LocalGroupEditController::isUnchanged() const {
    if (!m_entry)
        return false;
    auto* self = const_cast<LocalGroupEditController*>(this);
    if (textOf(m_entry->name()) != fieldText(self->field("nameTextField")))
        return false;
    return holdsExactly(*m_entry, m_members->items());
}

void LocalGroupEditController::addOrDelete() {
    if (!m_manager)
        return;
    pickInto("Member", *m_members, ab::CatalogLocalPersonal);
}

void LocalGroupEditController::done() {
    if (!m_manager || closeIfUnchanged(isUnchanged()))
        return;
    QLineEdit* nameField = field("nameTextField");
    std::string name = fieldText(nameField);
    if (name.empty()) {
        showAlert(L("Fill in\n\n") + L("Group Name"));
        selectField(nameField);
        return;
    }
    if (refuseUnless(ab::IsAlphanumericAndSymbols(name), ShowCanOnlyUseAlphanumberAndSymbolsError, "Group Name", nameField))
        return;
    // The group is fetched afresh by m_uid instead of using m_entry. The cast gives null when the
    // lookup finds nothing or finds something other than a group, and finishDone() receives that
    // null.
    finishDone(std::dynamic_pointer_cast<ab::GroupEntry>(m_manager->findAddressEntryByIdentifier(m_uid, ab::CatalogLocalGroup)),
               m_uid, name);
}

} // namespace velmora::dialbook::edit
