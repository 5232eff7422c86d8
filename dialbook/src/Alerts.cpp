// Alert functions: texts from "Localizable", formats filled after the look-up.
#include "Alerts.h"

#include "AppContext.h"
#include "ui/Alert.h"

#include <QApplication>

namespace velmora::dialbook {

namespace {

// "%@" filled in order with the arguments; the format comes from our own string table, and
// the arguments are inserted as they stand (no format characters in them are read).
std::string fill(std::string format, std::initializer_list<std::string> args) {
    // Copies the format from left to right. For example, "%@ : %@" with "A" and "B" gives "A : B".
    // A "%" without "@" after it, also at the very end, is copied as it is.
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            // A placeholder with no argument left adds nothing but is still skipped below, so no
            // raw "%@" reaches the user. Surplus arguments are dropped.
            if (arg != args.end())
                out += *arg++;
            // Steps over the "@"; the loop's own increment steps over the "%".
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string L(const std::string& key) { return AppContext::shared().localized(key); }

// Expects texts that are already localized, since no look-up happens from here on.
int show(const std::string& message, const std::string& informative, std::vector<std::string> buttons) {
    ui::AlertSpec spec{message, informative, std::move(buttons), ui::AlertStyle::Warning};
    // The active window is asked for at the moment of the alert, and is null when no window of the
    // application is active.
    return ui::runAlert(spec, QApplication::activeWindow());
}

} // namespace

// The key is looked up with its placeholder still in it, so a translation can put the label
// anywhere in the sentence.
std::string invalidCharactersMessage(const std::string& label) { return fill(L("Invalid characters in %@."), {label}); }

void ShowCanOnlyUseAlphanumberAndSymbolsError(const std::string& label) {
    show(invalidCharactersMessage(label),
         L("You can only use alphanumeric characters (a-z, A-Z, 0-9) and symbols."), {L("OK")});
}

void ShowNetCheckError(const std::string& label) {
    show(invalidCharactersMessage(label),
         L("You can only use alphanumeric characters and symbols (- . :)."), {L("OK")});
}

void ShowFaxCheckError(const std::string& label) {
    show(invalidCharactersMessage(label),
         L("You can only use numeric characters (0-9) and symbols (* # : -)."), {L("OK")});
}

// Here the format is a literal and only its parts are looked up. The informative text becomes two
// lines, the request and then "Personal Address : label", each part in the user's language.
void ShowMailCheckError(const std::string& label) {
    show(L("Incorrect settings."),
         fill("%@\n%@ : %@", {L("Please check the settings for following items."), L("Personal Address"), label}),
         {L("OK")});
}

int ShowTipInformationForRemoveFromGroup(bool noFaxNumber) {
    std::string message =
        noFaxNumber ? L("The personal address is removed from Fax group because there is no phone number.")
                    : L("The personal address is removed from E-mail group because there is no E-mail address.");
    // "Yes" must stay first in the list, because the answer is tested against the first button.
    // Every other return counts as 0.
    return show(message, {}, {L("Yes"), L("Cancel")}) == ui::AlertFirstButtonReturn ? 1 : 0;
}

void showDeviceDisconnectErrMsg() {
    // Passes the plain keys, as the callee does the look-up.
    runLocalizedAlert("Unable to connect to the device.",
                      "The USB or Network may be disconnected, or the power may be off.");
}

int runLocalizedAlert(const std::string& message, const std::string& informative,
                      std::initializer_list<const char*> buttons) {
    std::vector<std::string> titles;
    for (const char* b : buttons)
        titles.push_back(L(b));
    // Tested after the loop, so that a call without buttons still gets one to close the alert
    // with.
    if (titles.empty())
        titles.push_back(L("OK"));
    // An empty informative text skips the look-up, so the string table is not asked for an empty
    // key.
    return show(L(message), informative.empty() ? std::string() : L(informative), titles);
}

} // namespace velmora::dialbook
