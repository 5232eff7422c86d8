// The fax and e-mail group dialog.
#include "edit/EntryEditControllers.h"

#include "edit/EditCommon.h"
#include "edit/MemberRelationshipEditController.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

namespace velmora::dialbook::edit {

GroupEditController::GroupEditController() : EditDialog("Group") {
    window();
    if (!m_members)
        m_members = std::make_unique<EntryTable>(nullptr, std::vector<std::string>{"Type", "ID", "Name"});
}

GroupEditController::~GroupEditController() = default;

void GroupEditController::windowDidLoad() {
    ui::FormatterBinding::attach(field("idTextField"), std::make_shared<NumberFormatter>());
    limitField(field("nameTextField"), 32);
    m_members = std::make_unique<EntryTable>(outlet<QTableView>("tableView"),
                                             std::vector<std::string>{"Type", "ID", "Name", "Register"});
    m_members->iconFor = [](const ab::BaseEntry& entry) {
        return entry.typeOfCatalog() == ab::CatalogPersonal ? iconForCatalog(ab::CatalogPersonal) : QIcon();
    };
    connectAction("doneButton", [this] { done(); });
    connectAction("cancelButton", [this] { cancel(); });
    connectAction("addOrDeleteButton", [this] { addOrDelete(); });
    connectAction("specifyIdCheckBox", [this] { specifyAnAddressNumber(); });
    for (const char* name : {"idTextField", "nameTextField"}) {
        connectAction(name, [this] { done(); });
        if (QLineEdit* edit = field(name))
            QObject::connect(edit, &QLineEdit::textChanged, this, [this] { refreshTitle(); });
    }
    if (QLineEdit* name = field("nameTextField"))
        name->setFocus();
}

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
    resetRun();
    m_isOverwrite = false;
    m_reservedEntryForOverwrite.reset();
    m_manager = &manager;
    m_undo = undo;
    m_catalog = catalog == ab::CatalogEmailGroup ? ab::CatalogEmailGroup : ab::CatalogFaxGroup;
    m_entry = std::dynamic_pointer_cast<ab::GroupEntry>(group);
    m_target = m_entry;
    m_titleFormat = fillFormat("%@ - %%03d : %%@", {L(m_catalog == ab::CatalogFaxGroup ? "Group Dial" : "Group Address")});
    int id = 0;
    if (m_entry) {
        id = m_entry->identifier();
        setFieldText(field("nameTextField"), m_entry->name().value_or(std::string()));
        m_members->setItems(manager.getMembersOfGroup(*m_entry).value_or(ab::EntryList{}));
    } else {
        id = manager.identifierOfAvailble(m_catalog);
        setFieldText(field("nameTextField"), {});
        m_members->setItems({});
    }
    setFieldText(field("idTextField"), ab::formatID(shownID(id)));
    if (QLineEdit* idField = field("idTextField"))
        idField->setEnabled(false);
    if (auto* box = field<QCheckBox>("specifyIdCheckBox"))
        box->setChecked(false);
    refreshTitle();
    if (auto* button = field<QPushButton>("addOrDeleteButton"))
        button->setEnabled(manager.isPersonalEntryExists());
}

void GroupEditController::refreshTitle() {
    if (QWidget* w = window())
        w->setWindowTitle(QString::fromStdString(
            fillFormat(m_titleFormat, {ab::formatID(fieldInt(field("idTextField"))), fieldText(field("nameTextField"))})));
}

void GroupEditController::specifyAnAddressNumber() {
    auto* box = field<QCheckBox>("specifyIdCheckBox");
    bool on = box && box->isChecked();
    if (QLineEdit* id = field("idTextField")) {
        id->setEnabled(on);
        if (!on && m_manager)
            setFieldText(id, ab::formatID(shownID(m_entry ? m_entry->identifier()
                                                          : m_manager->identifierOfAvailble(m_catalog))));
    }
    refreshTitle();
}

void GroupEditController::addOrDelete() {
    if (!m_manager)
        return;
    MemberRelationshipEditController picker("Member");
    std::uint32_t related = ab::CatalogPersonal | (m_catalog == ab::CatalogFaxGroup ? ab::CatalogWithFax : ab::CatalogWithEmail);
    std::string title = window() ? window()->windowTitle().toStdString() : std::string();
    if (picker.editMemberRelationshipWithSelectedArray(m_members->items(), related, title, *m_manager)) {
        m_members->setItems(picker.itemsOfSeleted());
        m_members->resort();
    }
}

bool GroupEditController::isEdit() const {
    if (!m_entry)
        return true;
    auto* self = const_cast<GroupEditController*>(this);
    int typed = fieldInt(self->field("idTextField")) + (m_catalog == ab::CatalogEmailGroup ? 6 : 0);
    if (static_cast<std::uint16_t>(typed) != m_entry->identifier())
        return true;
    if (!m_entry->name() || *m_entry->name() != fieldText(self->field("nameTextField")))
        return true;
    if (static_cast<std::int32_t>(m_members->items().size()) != m_entry->getMemberCount())
        return true;
    return std::any_of(m_members->items().begin(), m_members->items().end(),
                       [&](const ab::EntryPtr& m) { return !m_entry->isOwnerGroupOfEntry(m->identifier()); });
}

void GroupEditController::done() {
    if (!m_manager)
        return;
    if (m_entry && !isEdit()) {
        endDialog(false);
        return;
    }
    QLineEdit* idField = field("idTextField");
    QLineEdit* nameField = field("nameTextField");
    std::string name = fieldText(nameField);
    std::int32_t typed = fieldInt(idField);
    if (name.empty()) {
        showAlert(L("Fill in\n\n") + L("Group Name"));
        selectField(nameField);
        return;
    }
    if (typed <= 0 || typed > maximumID()) {
        showAlert(fillFormat(L("The value of %@ is illegal."), {L("Group ID")}),
                  fillFormat(L("Please specify the number within the range from %d to %d."),
                             {"1", std::to_string(maximumID())}));
        selectField(idField);
        return;
    }
    if (!ab::IsAlphanumericAndSymbols(name)) {
        ShowCanOnlyUseAlphanumberAndSymbolsError(L("Group Name"));
        selectField(nameField);
        return;
    }
    auto stored = static_cast<std::uint16_t>(typed + (m_catalog == ab::CatalogEmailGroup ? 6 : 0));
    auto holder = std::dynamic_pointer_cast<ab::GroupEntry>(m_manager->findAddressEntryByIdentifier(stored, ab::CatalogGroups));
    if (holder && holder != m_entry && !(m_isOverwrite && holder == m_target)) {
        if (holder->typeOfCatalog() != m_catalog) {
            showAlert(L("Invalid group ID."),
                      fillFormat(L("A %@ entry with the ID you specified already exists. Specify a different ID."),
                                 {L(holder->typeOfCatalog() == ab::CatalogFaxGroup ? "Fax Group" : "E-Mail Group")}));
            selectField(idField);
            return;
        }
        if (showAlert(L("The specified ID already exists. Do you want to overwrite?"), {}, {L("Yes"), L("No")}) != 0)
            return;
        m_isOverwrite = true;
        m_reservedEntryForOverwrite = m_entry;
        m_target = holder;
    }
    if (m_members->items().empty()) {
        if (showAlert(L("The members have not been selected."),
                      L("Click the OK button to register the group without members."), {L("OK"), L("Cancel")}) != 0)
            return;
    }

    if (!m_target) {
        m_target = std::make_shared<ab::GroupEntry>();
        if (m_catalog == ab::CatalogFaxGroup)
            m_target->setAsFaxGroup();
        else
            m_target->setAsEmailGroup();
    }
    if (stored != m_target->identifier())
        m_manager->setEntryAsIntValue(m_target, stored, "ID", m_undo, true);
    if (!m_target->name() || *m_target->name() != name)
        m_manager->setEntryAsValue(m_target, name, "Name", m_undo, true);
    ab::EntryList current = m_manager->getMembersOfGroup(*m_target).value_or(ab::EntryList{});
    for (const ab::EntryPtr& member : m_members->items()) {
        auto it = std::find_if(current.begin(), current.end(),
                               [&](const ab::EntryPtr& c) { return c->identifier() == member->identifier(); });
        if (it != current.end())
            current.erase(it);
        else
            m_manager->addMember(member, m_target, m_undo, true, true);
    }
    for (const ab::EntryPtr& left : current)
        m_manager->deleteMember(left, m_target, m_undo, true, true);
    endDialog(true);
}

} // namespace velmora::dialbook::edit
