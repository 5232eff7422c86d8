// Text formatters bound to line edits, with the old text and selection of each edit.
#include "ui/TextFormatter.h"

#include <QLineEdit>

namespace velmora::ui {

QString TextEdit::insertedText() const {
    int from = oldSelectionStart;
    if (proposedCaret <= from)
        return {};
    return proposedText.mid(from, proposedCaret - from);
}

bool isAsciiDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool isAsciiDigits(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return true;
}

bool isAsciiPhoneText(const QString& text) {
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || u == '*' || u == '#' || u == ':' || u == '-'))
            return false;
    }
    return true;
}

FormatterBinding* FormatterBinding::attach(QLineEdit* field, std::shared_ptr<const TextFormatter> formatter) {
    if (!field || !formatter)
        return nullptr;
    auto* binding = new FormatterBinding(field, std::move(formatter));
    field->setValidator(binding);
    return binding;
}

FormatterBinding::FormatterBinding(QLineEdit* field, std::shared_ptr<const TextFormatter> formatter)
    : QValidator(field), m_field(field), m_formatter(std::move(formatter)) {
    remember();
    // The old selection of the next edit is whatever stands when it begins.
    connect(field, &QLineEdit::selectionChanged, this, [this] { remember(); });
    connect(field, &QLineEdit::cursorPositionChanged, this, [this] { remember(); });
    connect(field, &QLineEdit::textChanged, this, [this] { remember(); });
}

void FormatterBinding::remember() {
    m_text = m_field->text();
    if (m_field->hasSelectedText()) {
        m_selectionStart = m_field->selectionStart();
        m_selectionLength = static_cast<int>(m_field->selectedText().size());
    } else {
        m_selectionStart = m_field->cursorPosition();
        m_selectionLength = 0;
    }
}

QValidator::State FormatterBinding::validate(QString& input, int& pos) const {
    // Qt asks again about the text that already stands (e.g. for acceptable input); that is
    // no edit.
    if (input == m_text)
        return Acceptable;
    TextEdit edit{m_text, m_selectionStart, m_selectionLength, input, pos};
    // setText() from the program replaces everything.
    if (edit.oldSelectionStart > edit.oldText.size())
        edit.oldSelectionStart = static_cast<int>(edit.oldText.size());
    return m_formatter->isPartialStringValid(edit) ? Acceptable : Invalid;
}

QString fillIntegerFormat(const QString& format, int value) {
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 'd') {
                out += QString::number(value);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace velmora::ui
