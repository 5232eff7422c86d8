// The fax extension's field formatter: a length limit in UTF-8 bytes and one character mode
// (digits only, phone characters, or text symbols), with the character checks and the
// invalid-characters alerts its users share.
#pragma once

#include "ui/TextFormatter.h"

#include <QPointer>
#include <QString>

#include <climits>
#include <memory>

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace velmora::faxpane {

inline constexpr const char* kDigits = "0123456789";
inline constexpr const char* kPhoneCharacters = "0123456789*#:-";

class CustomTextFieldFormatter : public ui::TextFormatter {
public:
    CustomTextFieldFormatter() = default;

    void setMaximumLength(int length) { m_maxLength = length; }
    int maximumLength() const { return m_maxLength; }
    void setNumberOnly(bool on) { m_numOnly = on; }
    bool bNumberOnly() const { return m_numOnly; }
    void setPhoneNumber(bool on) { m_phoneNumber = on; }
    bool bPhoneNumber() const { return m_phoneNumber; }
    void setNameAlpha(bool on) { m_alphaOnly = on; }
    // In phone mode, `button` is enabled while the field holds text (not owned).
    void setTF(int mode, QAbstractButton* button);

    // The check while typing: the length of the whole proposed text, and the mode's
    // characters for what the edit inserted (found by comparing old and new text).
    bool isPartialStringValid(const ui::TextEdit& edit) const override;
    // The check when editing ends (no length test): the whole text in the mode's characters.
    bool getObjectValue(const QString& text) const;
    bool isFinalStringValid(const QString& text) const override { return getObjectValue(text); }

    // Puts a new formatter on the field (which shares it) and answers it.
    static std::shared_ptr<CustomTextFieldFormatter> attach(QLineEdit* field, int maxLength);

    // True for an empty text or one whose every character has a code of at most 126.
    static bool IsAlphanumericAndSymbolsl(const QString& text);

private:
    int m_maxLength = INT_MAX;
    bool m_numOnly = false;
    bool m_phoneNumber = false;
    bool m_alphaOnly = false;
    int m_funcMode = 0;
    // The button goes with its window, which may go before the formatter.
    mutable QPointer<QAbstractButton> m_textButton;
};

// The characters an edit put in, from the first place old and new text differ to the last:
// what was typed or pasted, whatever the field reports as its caret.
QString insertedCharacters(const QString& oldText, const QString& newText);

// UTF-8 length of a text.
int utf8Length(const QString& text);
// The text cut from its end, whole characters at a time, to at most `maxBytes` UTF-8 bytes.
QString truncateToUtf8Bytes(const QString& text, int maxBytes);

// True when the text is empty or every character that is not NUL is in `allowed` (ASCII).
bool IsUsedFromStringTable(const QString& text, const char* allowed);

// The invalid-characters alerts: message "Invalid characters in %@." with the field's label,
// and each function's informative text, from the bundle's table "msg".
void ShowFaxCheckError(const QString& fieldLabel, QWidget* parent = nullptr);
void ShowMailCheckError(const QString& fieldLabel, QWidget* parent = nullptr);
void ShowNetCheckError(const QString& fieldLabel, QWidget* parent = nullptr);
void ShowCanOnlyUseAlphanumberAndSymbolsError(const QString& fieldLabel, QWidget* parent = nullptr);

// An alert with the bundle's texts; the informative text is shown as given (never expanded).
int runFaxAlert(const QString& message, const QString& informative, const std::vector<QString>& buttons,
                QWidget* parent);

// "%@" in a looked-up template replaced in order by the values, which are not expanded again.
QString fillTemplate(const QString& format, const std::vector<QString>& values);

} // namespace velmora::faxpane
