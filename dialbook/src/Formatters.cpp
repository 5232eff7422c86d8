// Field formatters.
#include "Formatters.h"

namespace velmora::dialbook {

bool Formatter::isPartialStringValid(const ui::TextEdit& edit) const {
    // Counts UTF-8 bytes, not characters, so "é" uses two of the limit. A limit of zero or less
    // means none.
    return m_maxStringLength <= 0 || edit.proposedText.toUtf8().size() <= m_maxStringLength;
}

bool NumberFormatter::isPartialStringValid(const ui::TextEdit& edit) const {
    const QString& text = edit.proposedText;
    // Empty text is accepted so that the user can clear the field before typing a new number.
    if (text.isEmpty())
        return true;
    if (!ui::isAsciiDigits(text))
        return false;
    // The dialogs test their own ranges on Done; while typing only 1000 and above are refused.
    if (m_maxValue != 0) {
        // Leading zeros do not count: "0012" is measured as "12" and passes, "1000" has four
        // digits and is refused. One digit always remains, so "0000" becomes "0".
        QString digits = text;
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove(0, 1);
        if (digits.size() > 3)
            return false;
    }
    return true;
}

QString NumberFormatter::stringForObjectValue(const QString& value) const {
    bool ok = false;
    int number = value.trimmed().toInt(&ok);
    if (!ok)
        return {};
    // Pads to at least three digits: 7 becomes "007", while 1234 stays "1234".
    return QString::asprintf("%03d", number);
}

bool PortFormatter::isPartialStringValid(const ui::TextEdit& edit) const {
    // Checks only what is being inserted, not the text already in the field.
    return ui::isAsciiDigits(edit.insertedText());
}

} // namespace velmora::dialbook
