// The scanner messages' alert and its mouse handling.
#include "twainui/CautionAlert.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Windows.h"
#include "scanner/ScanUtilities.h"

namespace twainui {

namespace {
// Shows a note alert with one OK button and follows the mouse on it. StandardCautionAlert creates
// the alert, puts HandlerAlertDialog on its window and then blocks in RunStandardAlert. A release
// over OK starts a one-second timeout and clears the flag given to setShowMessageBoxFlag. That
// flag belongs to the caller and must stay alive while it is registered.
bool* g_pShowMessageBox = nullptr;
} // namespace

void setShowMessageBoxFlag(bool* flag) {
    g_pShowMessageBox = flag;
}

OSStatus HandlerAlertDialog(EventHandlerCallRef, EventRef event, void* data) {
    auto dialog = static_cast<DialogRef>(data);
    if (!dialog)
        return eventNotHandledErr;
    ControlRef ok = nullptr;
    Rect bounds{};
    if (GetDialogItemAsControl(dialog, kAlertStdAlertOKButton, &ok) == noErr)
        bounds = GetControlBounds(ok);
    if (GetEventClass(event) == kEventClassCommand) {
        velmora::scanner::DS_LogText("kEventClassCommand\n");
        return eventNotHandledErr;
    }
    if (GetEventClass(event) != kEventClassMouse)
        return eventNotHandledErr;
    HIPoint where;
    if (GetEventParameter(event, kEventParamWindowMouseLocation, typeHIPoint, nullptr, sizeof where, nullptr,
                          &where) != noErr)
        return eventNotHandledErr;
    // Left and top edges count as inside, right and bottom do not. Without an OK control the
    // bounds stay zero, so no point is inside.
    bool inside = where.x >= bounds.left && where.x < bounds.right && where.y >= bounds.top && where.y < bounds.bottom;
    if (!ok || !inside)
        return eventNotHandledErr;
    SetDialogDefaultItem(dialog, kAlertStdAlertOKButton);
    if (GetEventKind(event) == kEventMouseUp) {
        velmora::scanner::DS_LogText("SetDialogTimeout start!\n");
        // After one second the dialog behaves as if OK had been pressed, which ends
        // RunStandardAlert.
        SetDialogTimeout(dialog, kAlertStdAlertOKButton, 1.0);
        velmora::scanner::DS_LogText("SetDialogTimeout end!\n");
        if (g_pShowMessageBox)
            *g_pShowMessageBox = false;
    }
    return eventNotHandledErr;
}

bool MyModalFilterProc(DialogRef, EventRef, DialogItemIndex*) {
    return false;
}

OSStatus StandardCautionAlert(const std::string& title, const std::string& message) {
    AlertStdCFStringAlertParamRec params;
    params.version = 1;
    params.movable = true;
    params.helpButton = false;
    params.defaultText = kAlertDefaultOKText;
    params.cancelText.clear();
    params.otherText.clear();
    params.defaultButton = kAlertStdAlertOKButton;
    params.cancelButton = kAlertStdAlertCancelButton;
    params.position = 0;
    params.flags = 0;
    DialogRef dialog = nullptr;
    // A failed creation is answered with noErr as well, so the caller cannot tell from the result
    // whether the alert appeared.
    if (CreateStandardAlert(kAlertNoteAlert, title, message, &params, &dialog) != noErr)
        return noErr;
    static constexpr EventTypeSpec kMouse[] = {{kEventClassMouse, kEventMouseDown},
                                               {kEventClassMouse, kEventMouseUp}};
    // The dialog travels as the handler's data and is cast back there. This has to come before
    // RunStandardAlert, which returns only once the alert is dismissed.
    InstallEventHandler(GetWindowEventTarget(GetDialogWindow(dialog)), HandlerAlertDialog, 2, kMouse, dialog,
                        nullptr);
    velmora::scanner::DS_LogText("RunStandardAlert start!\n");
    DialogItemIndex hit = 0;
    RunStandardAlert(dialog, nullptr, &hit);
    velmora::scanner::DS_LogText("RunStandardAlert end!\n");
    return noErr;
}

} // namespace twainui
