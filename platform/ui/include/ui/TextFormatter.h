// Formatters that judge each edit of a text field from the old and proposed text and selection.
#pragma once

#include <QString>
#include <QValidator>

#include <memory>
#include <string_view>

class QLineEdit;

namespace velmora::ui {

// One edit as the field proposes it. Positions count UTF-16 units, as Qt's do.
struct TextEdit {
    QString oldText;
    int oldSelectionStart = 0;
    int oldSelectionLength = 0;
    QString proposedText;
    int proposedCaret = 0; // where the caret stands after the edit

    // The text the edit brought in: from the old selection's start to the new caret (empty
    // for a pure deletion).
    QString insertedText() const;
};

class TextFormatter {
public:
    virtual ~TextFormatter() = default;
    // False refuses the edit: the field keeps its old text.
    virtual bool isPartialStringValid(const TextEdit& edit) const = 0;
    // The check of the whole text when editing ends, however the text got into the field
    // (typed, pasted or set by the program). False keeps the field in editing.
    virtual bool isFinalStringValid(const QString&) const { return true; }
    // The text a value is shown as when the field is filled from the model.
    virtual QString stringForObjectValue(const QString& value) const { return value; }
};

// Checks on plain ASCII only, so that no other script's digits pass.
bool isAsciiDigits(std::string_view text);
bool isAsciiDigits(const QString& text);
// Digits and the dialling symbols "* # : -" (the device's fax-number characters).
bool isAsciiPhoneText(const QString& text);

// Binds a formatter to a line edit: every edit is put to the formatter before it lands, and
// the whole text to its end-of-editing check when the user ends editing (Return, or leaving
// the field by Tab or a click). A refused text keeps the field in editing: Return beeps and
// goes no further (no default button), and the focus comes back to the field with its text
// selected. Owned by the line edit (a child); the formatter is shared.
class FormatterBinding : public QValidator {
public:
    static FormatterBinding* attach(QLineEdit* field, std::shared_ptr<const TextFormatter> formatter);
    State validate(QString& input, int& pos) const override;
    const TextFormatter& formatter() const { return *m_formatter; }
    // The end-of-editing check of the field's text as it stands.
    bool textPassesEndCheck() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FormatterBinding(QLineEdit* field, std::shared_ptr<const TextFormatter> formatter);
    void remember();
    void keepEditing();

    QLineEdit* m_field;
    std::shared_ptr<const TextFormatter> m_formatter;
    QString m_text;
    int m_selectionStart = 0;
    int m_selectionLength = 0;
};

// A layout's format text with one integer: "%d" takes the value, "%%" is a percent sign;
// nothing else of it is interpreted (progress descriptions).
QString fillIntegerFormat(const QString& format, int value);

} // namespace velmora::ui
