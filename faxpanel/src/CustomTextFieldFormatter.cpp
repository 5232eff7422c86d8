// Length and character checks of the extension's text fields, and its invalid-characters alerts.
#include "CustomTextFieldFormatter.h"

#include "FaxBundle.h"

#include "ui/Alert.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <cstring>

namespace velmora::faxpane {

namespace {

// Empty text passes, since no character breaks the rule. Callers that need a non-empty value must
// check that themselves.
bool allIn(const QString& text, const char* allowed) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // A null character is skipped, so it never makes a text fail. strchr would also match it,
        // against the terminator of the allowed string.
        if (u == 0)
            continue;
        // Only ASCII can match: a digit of another script is not a digit here.
        if (u > 127 || !std::strchr(allowed, char(u)))
            return false;
    }
    return true;
}

} // namespace

// Finds the changed part by stripping the common start and the common end. For "1234" to "12x34",
// prefix is 2 and suffix is 2, so mid(2, 1) gives "x". A pure deletion such as "1234" to "124"
// gives an empty string.
QString insertedCharacters(const QString& oldText, const QString& newText) {
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(oldText.size(), newText.size());
    while (prefix < shorter && oldText[prefix] == newText[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // The limit shorter - prefix stops the two ends from overlapping. For "11" to "111" the prefix
    // is already 2, so suffix stays 0 and the result is "1". Without the limit, the same
    // characters would count twice and the length would be 3 - 2 - 2 = -1.
    while (suffix < shorter - prefix && oldText[oldText.size() - 1 - suffix] == newText[newText.size() - 1 - suffix])
        ++suffix;
    return newText.mid(prefix, newText.size() - prefix - suffix);
}

// Counts encoded bytes, not characters: "é" counts as 2. The length limits in this file use this
// measure.
int utf8Length(const QString& text) { return int(text.toUtf8().size()); }

// Drops whole characters from the end until the encoded text fits. "aé" is 3 bytes, so with a
// limit of 2 it becomes "a". A limit of 0 or less gives an empty string.
QString truncateToUtf8Bytes(const QString& text, int maxBytes) {
    QString cut = text;
    while (!cut.isEmpty() && utf8Length(cut) > maxBytes) {
        // A character outside the basic plane is two units: both go together.
        const bool pair = cut.size() >= 2 && cut.back().isLowSurrogate() && cut[cut.size() - 2].isHighSurrogate();
        cut.chop(pair ? 2 : 1);
    }
    return cut;
}

bool IsUsedFromStringTable(const QString& text, const char* allowed) { return text.isEmpty() || allIn(text, allowed); }

// Only the upper bound is tested: codes 0 to 126 pass, including spaces and control characters,
// while 127 and everything above fails. Empty text passes.
bool CustomTextFieldFormatter::IsAlphanumericAndSymbolsl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 126)
            return false;
    return true;
}

// A null button keeps the one set earlier, so the mode can change without losing it.
void CustomTextFieldFormatter::setTF(int mode, QAbstractButton* button) {
    m_funcMode = mode;
    if (button)
        m_textButton = button;
}

// Decides on an edit while the user types. If several flags are set, the first match wins: digits,
// then phone, then ASCII. The length limit applies to the whole proposed text in each mode.
bool CustomTextFieldFormatter::isPartialStringValid(const ui::TextEdit& edit) const {
    const int length = utf8Length(edit.proposedText);
    // The digit and phone modes check only what this edit adds, so text that already holds other
    // characters can still be edited or shortened.
    const QString inserted = insertedCharacters(edit.oldText, edit.proposedText);
    if (m_numOnly)
        return length <= m_maxLength && allIn(inserted, kDigits);
    if (m_phoneNumber) {
        if (length > m_maxLength || !allIn(inserted, kPhoneCharacters))
            return false;
        // The button follows the field only on accepted edits: it is disabled when the text
        // becomes empty and enabled otherwise. A rejected edit leaves it alone, as the field keeps
        // its old text.
        if (m_textButton)
            m_textButton->setEnabled(length > 0);
        return true;
    }
    // Unlike the two modes above, this one checks the whole proposed text, so a character above
    // 126 anywhere in it refuses the edit.
    if (m_alphaOnly)
        return length <= m_maxLength && IsAlphanumericAndSymbolsl(edit.proposedText);
    return length <= m_maxLength;
}

// Checks the complete text, so it also catches characters that were there before typing began. It
// does not check length, and with several flags set the ASCII mode comes first here.
bool CustomTextFieldFormatter::getObjectValue(const QString& text) const {
    if (m_alphaOnly)
        return IsAlphanumericAndSymbolsl(text);
    if (m_phoneNumber)
        return allIn(text, kPhoneCharacters);
    if (m_numOnly)
        return allIn(text, kDigits);
    return true;
}

// A null field still yields a formatter with its limit set, just not bound to anything, so the
// result can be used without a null check.
std::shared_ptr<CustomTextFieldFormatter> CustomTextFieldFormatter::attach(QLineEdit* field, int maxLength) {
    auto formatter = std::make_shared<CustomTextFieldFormatter>();
    formatter->setMaximumLength(maxLength);
    if (field)
        ui::FormatterBinding::attach(field, formatter);
    return formatter;
}

// Replaces each "%@" from left to right with the next value. Placeholders beyond the values
// vanish, surplus values are ignored, and any other "%" is copied. Inserted values are not scanned
// again, so a "%@" inside one stays as text.
QString fillTemplate(const QString& format, const std::vector<QString>& values) {
    QString out;
    size_t next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next < values.size())
                out += values[next++];
            // Skips the "@"; the loop's own step has moved past the "%" only.
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

int runFaxAlert(const QString& message, const QString& informative, const std::vector<QString>& buttons,
                QWidget* parent) {
    ui::AlertSpec spec;
    spec.message = message.toStdString();
    spec.informative = informative.toStdString();
    for (const QString& b : buttons)
        spec.buttons.push_back(b.toStdString());
    return ui::runAlert(spec, parent);
}

namespace {
// The label is passed through localized() here, so callers hand over the untranslated text. The
// template is localized before it is filled, which lets a translation move the "%@".
void showCheckError(const QString& fieldLabel, const char* informative, QWidget* parent) {
    const QString message = fillTemplate(localized("Invalid characters in %@."), {localized(fieldLabel.toStdString())});
    runFaxAlert(message, localized(informative), {}, parent);
}
} // namespace

void ShowFaxCheckError(const QString& fieldLabel, QWidget* parent) {
    showCheckError(fieldLabel, "You can only use numeric characters(0-9) and symbols(* # : -).", parent);
}

// The informative text never goes through fillTemplate, so the "%" in this list is shown as it
// stands.
void ShowMailCheckError(const QString& fieldLabel, QWidget* parent) {
    showCheckError(fieldLabel,
                   "You can only use alphanumeric characters(a-z A-Z 0-9) and symbols(@ . ! # $ % & ' * + - / = ? ^ _ ` { | } ~).",
                   parent);
}

void ShowNetCheckError(const QString& fieldLabel, QWidget* parent) {
    showCheckError(fieldLabel, "You can only use alphanumeric characters and symbols(- . :).", parent);
}

void ShowCanOnlyUseAlphanumberAndSymbolsError(const QString& fieldLabel, QWidget* parent) {
    showCheckError(fieldLabel, "You can only use alphanumeric characters(a-z A-Z 0-9) and symbols.", parent);
}

} // namespace velmora::faxpane
