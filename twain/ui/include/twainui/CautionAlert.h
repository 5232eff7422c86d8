// The modal alert of the scanner's status messages, and the message sink that shows it.
#pragma once

#include "hitoolbox/Alerts.h"
#include "hitoolbox/Events.h"

#include <string>

namespace twainui {

using namespace velmora::hitoolbox;

// A note alert with `title` and `message` and one OK button, run modally; 0.
OSStatus StandardCautionAlert(const std::string& title, const std::string& message);

// On the alert window: a mouse release over OK makes OK the default and presses it within a
// second (hosts whose event loop loses the click still see the alert close). Always leaves
// the event to the standard handling.
OSStatus HandlerAlertDialog(EventHandlerCallRef call, EventRef event, void* dialog);

// The standard dialog filter's answer (nothing calls it).
bool MyModalFilterProc(DialogRef dialog, EventRef event, DialogItemIndex* item);

// The flag the scanner layer keeps while one of its messages is up; the alert's handler
// clears it when OK is released. Null: no flag.
void setShowMessageBoxFlag(bool* flag);

// While on, the scanner layer's messages are also shown as the caution alert.
void useWindowAlerts(bool on);

} // namespace twainui
