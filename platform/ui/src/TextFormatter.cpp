// Text formatters bound to line edits, with the old text and selection of each edit.
#include "ui/TextFormatter.h"
#include "ui/Beep.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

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
    field->installEventFilter(this);
}

bool FormatterBinding::textPassesEndCheck() const { return m_formatter->isFinalStringValid(m_field->text()); }

void FormatterBinding::keepEditing() {
    beep();
    m_field->setFocus(Qt::OtherFocusReason);
    m_field->selectAll();
}

bool FormatterBinding::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_field)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || textPassesEndCheck())
            return false;
        // Taking the override keeps Return from any shortcut; the press itself ends here.
        event->accept();
        if (event->type() == QEvent::KeyPress)
            keepEditing();
        return true;
    }
    case QEvent::FocusOut: {
        // Only the user's own moves away are held back: focus handed on by the program (or a
        // window or pop-up that comes up) never starts a tug between two refused fields.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool userMove = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                              reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason;
        if (userMove && !textPassesEndCheck()) {
            QPointer<FormatterBinding> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self && self->m_field->isVisible() && !self->textPassesEndCheck())
                    self->keepEditing();
            });
        }
        return false;
    }
    default:
        return false;
    }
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
    // A text that passes the typing check but not the end-of-editing check is kept as
    // unfinished (the field then reports no acceptable input).
    const State whole = m_formatter->isFinalStringValid(input) ? Acceptable : Intermediate;
    if (input == m_text)
        return whole;
    TextEdit edit{m_text, m_selectionStart, m_selectionLength, input, pos};
    // setText() from the program replaces everything.
    if (edit.oldSelectionStart > edit.oldText.size())
        edit.oldSelectionStart = static_cast<int>(edit.oldText.size());
    return m_formatter->isPartialStringValid(edit) ? whole : Invalid;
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
