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
    // The text a value is shown as when the field is filled from the model.
    virtual QString stringForObjectValue(const QString& value) const { return value; }
};

// Checks on plain ASCII only, so that no other script's digits pass.
bool isAsciiDigits(std::string_view text);
bool isAsciiDigits(const QString& text);
// Digits and the dialling symbols "* # : -" (the device's fax-number characters).
bool isAsciiPhoneText(const QString& text);

// Binds a formatter to a line edit: every edit is put to the formatter before it lands.
// Owned by the line edit (a child); the formatter is shared.
class FormatterBinding : public QValidator {
public:
    static FormatterBinding* attach(QLineEdit* field, std::shared_ptr<const TextFormatter> formatter);
    State validate(QString& input, int& pos) const override;
    const TextFormatter& formatter() const { return *m_formatter; }

private:
    FormatterBinding(QLineEdit* field, std::shared_ptr<const TextFormatter> formatter);
    void remember();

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
