// The alert functions of refused input and the device-connection alert.
#pragma once

#include <string>

namespace velmora::dialbook {

// "Invalid characters in <label>.", the message of every refusal of a text's characters.
std::string invalidCharactersMessage(const std::string& label);

// Each runs one application-modal alert; `label` is an already localized field name.
void ShowCanOnlyUseAlphanumberAndSymbolsError(const std::string& label);
void ShowNetCheckError(const std::string& label);
void ShowFaxCheckError(const std::string& label);
void ShowMailCheckError(const std::string& label);
// 1 for "Yes", 0 for "Cancel".
int ShowTipInformationForRemoveFromGroup(bool noFaxNumber);

// "Unable to connect to the device." with its informative text and one button.
void showDeviceDisconnectErrMsg();

// An alert with texts looked up in "Localizable" (informative may be empty); answers the
// AlertReturn of the button pressed. Buttons are keys too; none gives one "OK".
int runLocalizedAlert(const std::string& message, const std::string& informative = {},
                      std::initializer_list<const char*> buttons = {});

} // namespace velmora::dialbook
