// Shared pieces of the editing dialogs: layouts, texts, alerts and formatters.
#include "edit/EditCommon.h"

#include "AppContext.h"
#include "addressbook/TextHelpers.h"
#include "ui/Alert.h"

#include <QApplication>
#include <QLineEdit>

namespace velmora::dialbook::edit {

namespace {

// Gives the editing dialogs their layout folder, localized texts, filled-in message formats,
// alerts and null-tolerant access to line edits. The only state kept here is the layout folder
// override, which is empty until setLayoutFolder is called; setting an empty path brings back the
// application's resource folder.
std::filesystem::path& layoutOverride() {
    static std::filesystem::path folder;
    return folder;
}

} // namespace

std::filesystem::path layoutFolder() {
    if (!layoutOverride().empty())
        return layoutOverride();
    return AppContext::shared().resourcesPath();
}

void setLayoutFolder(std::filesystem::path folder) { layoutOverride() = std::move(folder); }

std::string L(std::string_view key, std::string_view table) { return AppContext::shared().localized(key, table); }

// Replaces %@, %d and %03d with the next argument exactly as given, and %% with a percent sign.
// The width in %03d is not applied, so callers pass padded text: "%03d: %@" with "007" and "Ann"
// gives "007: Ann". A placeholder without an argument vanishes, surplus arguments are ignored, and
// any other % is copied.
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
                // Stops on the placeholder's last character; the loop's own increment steps past
                // it.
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
    // Turns the alert's code into a zero-based button index, so callers compare with 0 for the
    // first button.
    return answer - ui::AlertFirstButtonReturn;
}

void limitField(QLineEdit* field, std::int32_t maxBytes) {
    if (field)
        ui::FormatterBinding::attach(field, std::make_shared<Formatter>(maxBytes));
}

std::string fieldText(const QLineEdit* field) { return field ? field->text().toStdString() : std::string(); }

// Setting a different text emits textChanged, so handlers connected to the field run for this call
// as they do for typing.
void setFieldText(QLineEdit* field, const std::string& text) {
    if (field)
        field->setText(QString::fromStdString(text));
}

std::int32_t fieldInt(const QLineEdit* field) { return ab::intValueOfText(fieldText(field)); }

} // namespace velmora::dialbook::edit
