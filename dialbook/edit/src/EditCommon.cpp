// Shared pieces of the editing dialogs: layouts, texts, alerts and formatters.
#include "edit/EditCommon.h"

#include "addressbook/BaseEntry.h"
#include "addressbook/TextHelpers.h"
#include "foundation/Root.h"
#include "ui/Alert.h"

#include <QApplication>
#include <QLineEdit>

namespace velmora::dialbook::edit {

namespace {

std::filesystem::path& layoutOverride() {
    static std::filesystem::path folder;
    return folder;
}

} // namespace

std::filesystem::path layoutFolder() {
    if (!layoutOverride().empty())
        return layoutOverride();
    return rootPath("Applications/Dialbook.app/Contents/Resources");
}

void setLayoutFolder(std::filesystem::path folder) { layoutOverride() = std::move(folder); }

std::string L(std::string_view key, std::string_view table) { return ab::localizedText(table, key); }

std::string fillFormat(std::string_view format, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            std::string_view rest = format.substr(i + 1);
            size_t skip = 0;
            if (rest.starts_with("@") || rest.starts_with("d"))
                skip = 1;
            else if (rest.starts_with("03d"))
                skip = 3;
            else if (rest.starts_with("%")) {
                out += '%';
                ++i;
                continue;
            }
            if (skip) {
                if (arg != args.end())
                    out += *arg++;
                i += skip;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

int showAlert(const std::string& message, const std::string& informative, std::vector<std::string> buttons) {
    if (buttons.empty())
        buttons.push_back(L("OK"));
    ui::AlertSpec spec{message, informative, std::move(buttons), ui::AlertStyle::Warning};
    int answer = ui::runAlert(spec, QApplication::activeWindow());
    return answer - ui::AlertFirstButtonReturn;
}

void ShowCanOnlyUseAlphanumberAndSymbolsError(const std::string& label) {
    showAlert(fillFormat(L("Invalid characters in %@."), {label}),
              L("You can only use alphanumeric characters (a-z, A-Z, 0-9) and symbols."));
}

void ShowNetCheckError(const std::string& label) {
    showAlert(fillFormat(L("Invalid characters in %@."), {label}),
              L("You can only use alphanumeric characters and symbols (- . :)."));
}

void ShowFaxCheckError(const std::string& label) {
    showAlert(fillFormat(L("Invalid characters in %@."), {label}),
              L("You can only use numeric characters (0-9) and symbols (* # : -)."));
}

void ShowMailCheckError(const std::string& label) {
    showAlert(L("Incorrect settings."),
              fillFormat("%@\n%@ : %@", {L("Please check the settings for following items."), L("Personal Address"), label}));
}

int ShowTipInformationForRemoveFromGroup(bool noFaxNumber) {
    std::string message =
        noFaxNumber ? L("The personal address is removed from Fax group because there is no phone number.")
                    : L("The personal address is removed from E-mail group because there is no E-mail address.");
    return showAlert(message, {}, {L("Yes"), L("Cancel")}) == 0 ? 1 : 0;
}

bool Formatter::isPartialStringValid(const ui::TextEdit& edit) const {
    return m_maxStringLength <= 0 || edit.proposedText.toUtf8().size() <= m_maxStringLength;
}

bool NumberFormatter::isPartialStringValid(const ui::TextEdit& edit) const {
    const QString& text = edit.proposedText;
    if (text.isEmpty())
        return true;
    if (!ui::isAsciiDigits(text))
        return false;
    // The dialogs test their own ranges on Done; while typing only 1000 and above are refused.
    if (m_maxValue != 0) {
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
    return QString::asprintf("%03d", number);
}

bool PortFormatter::isPartialStringValid(const ui::TextEdit& edit) const {
    return ui::isAsciiDigits(edit.insertedText());
}

void limitField(QLineEdit* field, std::int32_t maxBytes) {
    if (field)
        ui::FormatterBinding::attach(field, std::make_shared<Formatter>(maxBytes));
}

std::string fieldText(const QLineEdit* field) { return field ? field->text().toStdString() : std::string(); }

void setFieldText(QLineEdit* field, const std::string& text) {
    if (field)
        field->setText(QString::fromStdString(text));
}

std::int32_t fieldInt(const QLineEdit* field) { return ab::intValueOfText(fieldText(field)); }

} // namespace velmora::dialbook::edit
