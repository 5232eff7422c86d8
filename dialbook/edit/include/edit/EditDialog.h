// The base of the editing dialogs: one use, an application-modal run until Done or Cancel,
// and the refusal of a failed check (one alert, the focus on the offending field).
#pragma once

#include "ui/WindowController.h"

#include <string>

class QLineEdit;
class QWidget;

namespace velmora::dialbook::edit {

class EditDialog : public ui::WindowController {
public:
    explicit EditDialog(std::string layoutName);

    // The result of the last run: true after a Done that handed changes over.
    bool response() const { return m_response; }
    bool isClosed() const { return m_closeWindow; }
    // The object name of the field the last refusal selected (empty: none).
    const std::string& refusedField() const { return m_refusedField; }

    // Ends the run with the response (Done and Cancel).
    void endDialog(bool response);
    void cancel() { endDialog(false); }

protected:
    // Clears the run state; called by each opening operation before it fills the fields.
    void resetRun();
    // Runs the window application-modal until endDialog (at once when it already ended);
    // answers the response.
    bool runDialog();
    // Selects the field's text and gives it the focus.
    void selectField(QWidget* field);
    // A character check of Done: when `ok` is false, shows `alert` with the localized label,
    // selects the field and answers true (refused).
    bool refuseUnless(bool ok, void (*alert)(const std::string&), const char* labelKey, QWidget* field);
    // The window title from a format that takes the ID field (three digits) and the name.
    void setTitleWithID(const std::string& format, const char* idField, const char* nameField);
    template <typename T = QLineEdit>
    T* field(const char* name) {
        return outlet<T>(name);
    }

private:
    bool m_closeWindow = false;
    bool m_response = false;
    std::string m_refusedField;
};

} // namespace velmora::dialbook::edit
