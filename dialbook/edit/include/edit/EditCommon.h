// What the editing dialogs share: where their layouts are, localized texts, the alert
// functions of refused input and the field formatters.
#pragma once

#include "Alerts.h"
#include "Formatters.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;

namespace velmora::dialbook::edit {

// The folder the dialogs load their .ui layouts from: the application bundle's resources
// unless a test names another. Main thread.
std::filesystem::path layoutFolder();
void setLayoutFolder(std::filesystem::path folder); // empty restores the bundle's

// The text for `key` in a string table of the application ("Localizable" unless named); a
// missing key answers the key.
std::string L(std::string_view key, std::string_view table = "Localizable");

// Fills "%@" and "%d" (and "%03d") in order with the arguments, as they stand: an argument is
// never read as a format.
std::string fillFormat(std::string_view format, std::initializer_list<std::string> args);

// One application-modal alert; answers the index of the button pressed (0 the default).
// Texts are already localized; no buttons gives one localized "OK".
int showAlert(const std::string& message, const std::string& informative = {},
              std::vector<std::string> buttons = {});

// The alerts of refused input and the field formatters are the application's.
using dialbook::invalidCharactersMessage;
using dialbook::ShowCanOnlyUseAlphanumberAndSymbolsError;
using dialbook::ShowFaxCheckError;
using dialbook::ShowMailCheckError;
using dialbook::ShowNetCheckError;
using dialbook::ShowTipInformationForRemoveFromGroup;
using dialbook::Formatter;
using dialbook::NumberFormatter;
using dialbook::PortFormatter;

// Puts a byte-limit formatter on a field (nothing for a missing field).
void limitField(QLineEdit* field, std::int32_t maxBytes);

// The field's text as UTF-8 (empty for a missing field).
std::string fieldText(const QLineEdit* field);
void setFieldText(QLineEdit* field, const std::string& text);
// The integer a field holds, as the platform reads it: leading blanks, a sign, digits; values
// beyond the 32-bit range saturate.
std::int32_t fieldInt(const QLineEdit* field);

} // namespace velmora::dialbook::edit
