// Modal run and field selection of the editing dialogs.
#include "edit/EditDialog.h"

#include "edit/EditCommon.h"

#include "addressbook/BaseEntry.h"

#include <QLineEdit>

namespace velmora::dialbook::edit {

// Runs a dialog modally and remembers its answer and the field last refused. The expected order is
// resetRun, filling the fields, then runDialog, which returns what endDialog stored.
EditDialog::EditDialog(std::string layoutName) : WindowController(layoutFolder(), std::move(layoutName)) {}

// Needed before each run: a close flag left from the last one would make runDialog return the old
// answer at once.
void EditDialog::resetRun() {
    m_closeWindow = false;
    m_response = false;
    m_refusedField.clear();
}

void EditDialog::endDialog(bool response) {
    m_response = response;
    m_closeWindow = true;
    stopModal(response ? 1 : 0);
    close();
}

bool EditDialog::runDialog() {
    // A dialog that was ended before its modal loop began is not run; the stored answer still
    // counts.
    if (!m_closeWindow && window())
        runModal();
    return m_response;
}

void EditDialog::selectField(QWidget* field) {
    m_refusedField = field ? field->objectName().toStdString() : std::string();
    if (!field)
        return;
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
}

// True means refused, so the caller has to stop. The field is selected after the alert, ready for
// retyping.
bool EditDialog::refuseUnless(bool ok, void (*alert)(const std::string&), const char* labelKey, QWidget* field) {
    if (ok)
        return false;
    alert(L(labelKey));
    selectField(field);
    return true;
}

void EditDialog::setTitleWithID(const std::string& format, const char* idField, const char* nameField) {
    if (QWidget* w = window())
        w->setWindowTitle(QString::fromStdString(
            fillFormat(format, {ab::formatID(fieldInt(outlet<QLineEdit>(idField))), fieldText(outlet<QLineEdit>(nameField))})));
}

} // namespace velmora::dialbook::edit
