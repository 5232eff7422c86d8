// The entry dialogs' shared steps: opening, the text-field table, the ID box and the picker.
#include "edit/EntryDialog.h"

#include "edit/EditCommon.h"
#include "edit/MemberRelationshipEditController.h"

#include <QCheckBox>
#include <QLineEdit>

namespace velmora::dialbook::edit {

// Carries the steps the entry dialogs share, driven by a table that links each text field to an
// entry key, a length limit and a required flag. openWith sets the manager and undo target that
// storing and picking use later, so it has to come first. Field texts are filled from an entry,
// compared with it to detect edits, and written back only where they differ; the ID helpers and
// questions guard the steps before saving.
bool EntryDialog::fieldDiffers(const EntryField& f, const ab::BaseEntry& entry, const std::string& text) {
    const ab::Text value = entry.valueForKey(f.key);
    // A required key with no value differs even from an empty field, so storeChangedFields writes
    // it although the text looks the same.
    return (f.required && !value) || textOf(value) != text;
}

void EntryDialog::openWith(ab::AddressBookManager& manager, UndoManager* undo) {
    resetRun();
    clearOverwrite();
    m_manager = &manager;
    m_undo = undo;
}

// done runs on a field's action and changed on each change of its text, including changes made by
// fillFields.
void EntryDialog::setUpFields(EntryFields fields, const std::function<void()>& done, const std::function<void()>& changed) {
    for (const EntryField& f : fields) {
        limitField(field(f.name), f.limit);
        connectAction(f.name, done);
        if (QLineEdit* edit = field(f.name))
            QObject::connect(edit, &QLineEdit::textChanged, this, changed);
    }
}

// Without an entry the fields are emptied.
void EntryDialog::fillFields(EntryFields fields, const ab::BaseEntry* entry) {
    for (const EntryField& f : fields)
        setFieldText(field(f.name), entry ? textOf(entry->valueForKey(f.key)) : std::string());
}

bool EntryDialog::fieldsMatch(EntryFields fields, const ab::BaseEntry& entry) {
    for (const EntryField& f : fields)
        if (fieldDiffers(f, entry, fieldText(field(f.name))))
            return false;
    return true;
}

void EntryDialog::storeChangedFields(EntryFields fields, const ab::EntryPtr& target) {
    for (const EntryField& f : fields) {
        const std::string text = fieldText(field(f.name));
        // Unchanged fields are skipped, so they cause no call to the manager.
        if (fieldDiffers(f, *target, text))
            m_manager->setEntryAsValue(target, text, f.key, m_undo, true);
    }
}

// While the box is clear, or absent, the ID field is locked and shows the default. A negative
// defaultId leaves the text in it alone.
void EntryDialog::followSpecifyIdBox(int defaultId) {
    auto* box = field<QCheckBox>("specifyIdCheckBox");
    const bool on = box && box->isChecked();
    if (QLineEdit* id = field("idTextField")) {
        id->setEnabled(on);
        if (!on && defaultId >= 0)
            setFieldText(id, ab::formatID(defaultId));
    }
}

void EntryDialog::showDefaultId(int id) {
    // The local name hides the method field, hence the explicit this-> here and below.
    QLineEdit* field = this->field("idTextField");
    setFieldText(field, ab::formatID(id));
    if (field)
        field->setEnabled(false);
    if (auto* box = this->field<QCheckBox>("specifyIdCheckBox"))
        box->setChecked(false);
}

void EntryDialog::refreshTitle() { setTitleWithID(m_titleFormat, "idTextField", "nameTextField"); }

void EntryDialog::refreshTitleWithName() {
    if (QWidget* w = window())
        w->setWindowTitle(QString::fromStdString(fillFormat(m_titleFormat, {fieldText(field("nameTextField"))})));
}

// True means the dialog has been ended with a negative answer and the caller should do nothing
// more.
bool EntryDialog::closeIfUnchanged(bool unchanged) {
    if (unchanged)
        endDialog(false);
    return unchanged;
}

// Both ends are allowed: with a maximum of 50, IDs 1 and 50 pass while 0 and 51 are refused with
// an alert.
bool EntryDialog::refuseIdOutside(std::int32_t id, int maximum, const char* labelKey) {
    if (id >= 1 && id <= maximum)
        return false;
    showAlert(fillFormat(L("The value of %@ is illegal."), {L(labelKey)}),
              fillFormat(L("Please specify the number within the range from %d to %d."), {"1", std::to_string(maximum)}));
    selectField(field("idTextField"));
    return true;
}

bool EntryDialog::acceptSameEntry(const ab::EntryPtr& same, const ab::EntryPtr& opened, const ab::EntryPtr& target,
                                  const char* message, const char* table) {
    // Finding no match, the entry the dialog opened or the one being written is no conflict; any
    // other match needs the user's Yes.
    if (!same || same == opened || same == target)
        return true;
    return showAlert(L(message, table), {}, {L("Yes"), L("Cancel")}) == 0;
}

// refuse is the text key of the second button. Only the first button, Yes, permits the overwrite.
bool EntryDialog::askOverwrite(const char* refuse, bool selectId) {
    if (showAlert(L("The specified ID already exists. Do you want to overwrite?"), {}, {L("Yes"), L(refuse)}) == 0)
        return true;
    if (selectId)
        selectField(field("idTextField"));
    return false;
}

void EntryDialog::pickInto(const char* layout, EntryTable& table, std::uint32_t related, const ab::EntryPtr& edited) {
    MemberRelationshipEditController picker(layout);
    picker.setEditedEntry(edited);
    std::string title = window() ? window()->windowTitle().toStdString() : std::string();
    // The table keeps its items unless the picker answers YES. Its new items are sorted again, as
    // they arrive in the picker's order.
    if (picker.editMemberRelationshipWithSelectedArray(table.items(), related, title, *m_manager)) {
        table.setItems(picker.itemsOfSeleted());
        table.resort();
    }
}

} // namespace velmora::dialbook::edit
