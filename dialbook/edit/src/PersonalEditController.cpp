// The speed-dial entry dialog.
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

namespace {

// Runs the dialog for one speed-dial entry, from filling its fields to storing them in the book.
// beginEdit loads the entry, the text signals keep the title and the group button up to date, and
// done makes all its checks before it writes to the book. The groups shown live in m_groups, and
// done hands them to syncOwnerGroups, which turns them into memberships. m_entry is the entry that
// was opened, m_target the one done writes to.
constexpr const char* kFaxCharacters = "0123456789*#:-";

// The text fields; a name must be stored for the field to match it.
constexpr EntryField kFields[] = {
    {"nameTextField", "Name", 32, true},
    {"phoneNumberTextField", "Phone Number", 50},
    {"emailAddressTextField", "E-Mail Address", 64},
};

} // namespace

PersonalEditController::PersonalEditController() : PersonDialogBase("PersonalAddress") {
    window();
    // Without a loaded window the list still exists, only with no view, so the other methods can
    // use m_groups without a null test.
    if (!m_groups)
        m_groups = std::make_unique<EntryTable>(nullptr, std::vector<std::string>{"Type", "ID", "Name"});
}

PersonalEditController::~PersonalEditController() = default;

void PersonalEditController::windowDidLoad() {
    // The window's own title serves as the format, so it has to be read before a refreshed title
    // replaces it.
    m_titleFormat = window()->windowTitle().toStdString();
    auto id = std::make_shared<NumberFormatter>();
    id->setValueRange(1, 99);
    ui::FormatterBinding::attach(field("idTextField"), id);
    m_groups = std::make_unique<EntryTable>(outlet<QTableView>("tableView"),
                                            std::vector<std::string>{"Type", "ID", "Name"});
    connectAction("doneButton", [this] { done(); });
    connectCancelAction("cancelButton", [this] { cancel(); });
    connectAction("addOrDeleteButton", [this] { addOrDelete(); });
    connectAction("specifyIdCheckBox", [this] { specifyAnAddressNumber(); });
    // Return in any field acts as Done; every edit refreshes the title and the group button.
    const auto changed = [this] {
        refreshTitle();
        updateAddOrDeleteButton();
    };
    connectAction("idTextField", [this] { done(); });
    if (QLineEdit* edit = field("idTextField"))
        QObject::connect(edit, &QLineEdit::textChanged, this, changed);
    setUpFields(kFields, [this] { done(); }, changed);
    if (QLineEdit* name = field("nameTextField"))
        name->setFocus();
}

bool PersonalEditController::edit(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager* undo) {
    beginEdit(entry, manager, undo);
    return runDialog();
}

void PersonalEditController::beginEdit(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager* undo) {
    openWith(manager, undo);
    takeEntry<ab::PersonalEntry>(entry, kFields, ab::CatalogPersonal);
    showDefaultId(m_defaultIdentifier);
    // The title and the group button depend on the fields, so both are refreshed only after the
    // fields are filled.
    refreshTitle();
    updateAddOrDeleteButton();
    if (auto* table = outlet<QTableView>("tableView"))
        table->setEnabled(manager.isGroupEntryExists());
}

void PersonalEditController::specifyAnAddressNumber() {
    followSpecifyIdBox(m_defaultIdentifier);
    refreshTitle();
    updateAddOrDeleteButton();
}

void PersonalEditController::updateAddOrDeleteButton() {
    // The text signals are connected when the window loads, which is before an edit supplies the
    // manager.
    if (!m_manager)
        return;
    bool fax = !fieldText(field("phoneNumberTextField")).empty();
    bool mail = !fieldText(field("emailAddressTextField")).empty();
    // A filled field is not enough; the book must also have a group of the matching kind. A phone
    // number in a book with only e-mail groups leaves the button disabled.
    bool enabled = (fax && m_manager->isExistsOfEntryType(ab::CatalogFaxGroup)) ||
                   (mail && m_manager->isExistsOfEntryType(ab::CatalogEmailGroup));
    if (auto* button = field<QPushButton>("addOrDeleteButton"))
        button->setEnabled(enabled);
}

bool PersonalEditController::isEdit() const {
    // A new entry has nothing to compare with, so it counts as edited.
    if (!m_entry)
        return true;
    auto person = std::static_pointer_cast<ab::PersonalEntry>(m_entry);
    auto* self = const_cast<PersonalEditController*>(this);
    if (fieldInt(self->field("idTextField")) != person->identifier())
        return true;
    if (!self->fieldsMatch(kFields, *person))
        return true;
    // The fields can all match while the listed groups differ from the book's, and that alone
    // makes an edit.
    return !ownsExactly(*m_manager, *person, m_groups->items());
}

bool PersonalEditController::needUpdateOwnersArray() const {
    auto* self = const_cast<PersonalEditController*>(this);
    bool fax = !fieldText(self->field("phoneNumberTextField")).empty();
    bool mail = !fieldText(self->field("emailAddressTextField")).empty();
    // With both a number and an address the entry fits either kind of group, so nothing has to
    // leave.
    if (m_groups->items().empty() || (fax && mail))
        return false;
    // A number alone rules out e-mail groups and an address alone rules out fax groups. With both
    // fields empty this would pick fax groups, but addOrDelete and done return before asking in
    // that case.
    std::uint32_t leaving = fax ? ab::CatalogEmailGroup : ab::CatalogFaxGroup;
    return std::any_of(m_groups->items().begin(), m_groups->items().end(),
                       [&](const ab::EntryPtr& g) { return g->typeOfCatalog() == leaving; });
}

void PersonalEditController::updateOwnersArray() {
    bool fax = !fieldText(field("phoneNumberTextField")).empty();
    // Repeats the choice made in needUpdateOwnersArray without its test for two filled fields.
    // Call it only after that method has returned true: with both fields filled it would drop the
    // e-mail groups.
    std::uint32_t leaving = fax ? ab::CatalogEmailGroup : ab::CatalogFaxGroup;
    ab::EntryList kept;
    for (const ab::EntryPtr& g : m_groups->items())
        if (g->typeOfCatalog() != leaving)
            kept.push_back(g);
    m_groups->setItems(std::move(kept));
    m_groups->resort();
}

void PersonalEditController::addOrDelete() {
    if (!m_manager)
        return;
    bool fax = !fieldText(field("phoneNumberTextField")).empty();
    bool mail = !fieldText(field("emailAddressTextField")).empty();
    if (!fax && !mail)
        return;
    if (needUpdateOwnersArray()) {
        // An answer of 0 stops here with the list unchanged. Otherwise the unsuitable groups go
        // before the picker opens, so it starts from groups the entry can still belong to.
        if (ShowTipInformationForRemoveFromGroup(!fax) == 0)
            return;
        updateOwnersArray();
    }
    // Both fields filled offers every group kind under CatalogGroups, an address alone only e-mail
    // groups, a number alone only fax groups.
    std::uint32_t related = fax && mail ? ab::CatalogGroups : (mail ? ab::CatalogEmailGroup : ab::CatalogFaxGroup);
    pickInto("Membership", *m_groups, related, m_entry);
}

void PersonalEditController::done() {
    // Only an opened entry can close as unchanged; a new one always goes through the checks.
    if (!m_manager || closeIfUnchanged(m_entry && !isEdit()))
        return;
    QLineEdit* idField = field("idTextField");
    QLineEdit* nameField = field("nameTextField");
    QLineEdit* faxField = field("phoneNumberTextField");
    QLineEdit* mailField = field("emailAddressTextField");
    std::string name = fieldText(nameField), fax = fieldText(faxField), mail = fieldText(mailField);
    std::int32_t id = fieldInt(idField);

    // 1. Required fields, all named in one message.
    if (name.empty() || (fax.empty() && mail.empty())) {
        std::string message = L("Fill in\n\n");
        if (name.empty())
            message += L("Name") + "\n";
        if (fax.empty() && mail.empty())
            message += L("Phone Number") + " " + L("or") + " " + L("E-Mail Address");
        // The focus goes to the first gap: the name if it is empty, otherwise the phone number,
        // even though an address would do as well.
        selectField(name.empty() ? nameField : faxField);
        showAlert(message);
        return;
    }
    // 2. ID range.
    if (refuseIdOutside(id, 99, "ID (Speed Dial Number)"))
        return;
    // 3.-5. Characters.
    if (refuseUnless(ab::IsAlphanumericAndSymbols(name), ShowCanOnlyUseAlphanumberAndSymbolsError, "Name", nameField))
        return;
    if (refuseUnless(ab::IsUsedFromStringTable(fax, kFaxCharacters), ShowFaxCheckError, "Phone Number", faxField))
        return;
    if (refuseUnless(ab::IsValidEmailAddress(mail), ShowMailCheckError, "E-Mail Address", mailField))
        return;
    // 6. The same entry again.
    ab::QueryDict query{{"Name", name}, {"Phone Number", fax}, {"E-Mail Address", mail}};
    ab::EntryPtr same = m_manager->findAddressEntryByQueryDict(query, ab::CatalogPersonal);
    if (!acceptSameEntry(same, m_entry, m_target,
                         "The same Name, Phone Number and E-Mail Address already exist. Do you want to save them?"))
        return;
    // 7. The ID another entry holds: an overwrite of that entry. A Yes given before stays.
    ab::EntryPtr holder = m_manager->findAddressEntryByIdentifier(static_cast<std::uint16_t>(id), ab::CatalogPersonal);
    if (!acceptOverwrite(holder, m_entry, m_target))
        return;
    // 8. Groups the entry can no longer belong to.
    if (needUpdateOwnersArray()) {
        // The same question as in addOrDelete, asked again because a field may have been emptied
        // after the groups were chosen.
        if (ShowTipInformationForRemoveFromGroup(fax.empty()) == 0)
            return;
        updateOwnersArray();
    }

    // All refusals are behind this point, and the writes to the book start here. Without a target
    // the dialog creates a new entry.
    if (!m_target)
        m_target = std::make_shared<ab::PersonalEntry>();
    auto person = std::static_pointer_cast<ab::PersonalEntry>(m_target);
    storeChangedFields(kFields, m_target);

    // An ID change takes the entry out of its groups first; it joins the listed ones again.
    ab::EntryList fetched = m_manager->getOwnerGroupsOfPersonalEntry(*person);
    // Groups find their members by ID, so the entry must leave under the old one before it
    // changes. Take an entry in groups A and B, with only B listed, going from 5 to 12: it leaves
    // A and B as 5, becomes 12, and joins B again. If fetched were not cleared, B would pass for a
    // group it is still in and would not be joined.
    if (id != person->identifier()) {
        for (const ab::EntryPtr& g : fetched)
            m_manager->deleteMember(m_target, std::static_pointer_cast<ab::GroupEntry>(g), m_undo, true, true);
        m_manager->setEntryAsIntValue(m_target, id, "ID", m_undo, true);
        fetched.clear();
    }
    // With an unchanged ID, fetched still holds the current groups, so only the differences are
    // written.
    syncOwnerGroups(*m_manager, m_target, m_groups->items(), fetched, m_undo);
    endDialog(true);
}

} // namespace velmora::dialbook::edit
