// Standard alerts: a small window with an icon, a title, a message and up to three buttons
// (dialog items 1 default, 2 cancel, 3 other), run modally through a replaceable sink.
#pragma once

#include "hitoolbox/Types.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora::hitoolbox {

enum AlertType : int16_t { kAlertStopAlert = 0, kAlertNoteAlert = 1, kAlertCautionAlert = 2, kAlertPlainAlert = 3 };
using DialogItemIndex = int16_t;
constexpr int16_t kAlertStdAlertOKButton = 1;
constexpr int16_t kAlertStdAlertCancelButton = 2;
constexpr int16_t kAlertStdAlertOtherButton = 3;
// A button text of "-1" is the standard text of that button; empty means no such button.
inline const std::string kAlertDefaultOKText = "-1";
inline const std::string kAlertDefaultCancelText = "-1";

struct AlertStdCFStringAlertParamRec {
    UInt32 version = 1;
    bool movable = true;
    bool helpButton = false;
    std::string defaultText = kAlertDefaultOKText;
    std::string cancelText;
    std::string otherText;
    int16_t defaultButton = kAlertStdAlertOKButton;
    int16_t cancelButton = kAlertStdAlertCancelButton;
    uint16_t position = 0;
    UInt32 flags = 0;
};

class Dialog;
using DialogRef = Dialog*;

// A standard alert, not yet shown. Owned by the caller until RunStandardAlert, which disposes
// of it.
OSStatus CreateStandardAlert(AlertType type, const std::string& title, const std::string& message,
                             const AlertStdCFStringAlertParamRec* params, DialogRef* out);
// Runs the alert modally and disposes of it; `itemHit` is the button that ended it.
OSStatus RunStandardAlert(DialogRef dialog, void* filterUnused, DialogItemIndex* itemHit);
WindowRef GetDialogWindow(DialogRef dialog);
OSStatus GetDialogItemAsControl(DialogRef dialog, DialogItemIndex item, ControlRef* control);
OSStatus SetDialogDefaultItem(DialogRef dialog, DialogItemIndex item);
// After `seconds` the item is pressed as if clicked.
OSStatus SetDialogTimeout(DialogRef dialog, DialogItemIndex item, double seconds);
// Presses an item of a running alert, ending it.
OSStatus PressDialogItem(DialogRef dialog, DialogItemIndex item);
std::string GetAlertTitle(DialogRef dialog);
std::string GetAlertMessage(DialogRef dialog);
AlertType GetAlertType(DialogRef dialog);

// Runs a standard alert: the default shows it and waits on a nested event loop for an item;
// tests install one that records and answers (or that drives the real window).
class StandardAlertSink {
public:
    virtual ~StandardAlertSink() = default;
    // Answers the item that ends the alert; the window exists and handlers are installed.
    virtual DialogItemIndex runStandardAlert(DialogRef dialog) = 0;
};
// Shows the window and waits for an item (a button click, Return, Escape or a time-out).
class ModalStandardAlertSink : public StandardAlertSink {
public:
    DialogItemIndex runStandardAlert(DialogRef dialog) override;
};
// The sink in use (ModalStandardAlertSink until one is set); null restores the default.
void setStandardAlertSink(std::shared_ptr<StandardAlertSink> sink);
StandardAlertSink& standardAlertSink();

} // namespace velmora::hitoolbox
