// Controls of a layout window found by {signature, id}: values, titles, texts, pop-up menus,
// keyboard focus, edit-field key filters and selection, images, tab titles.
#pragma once

#include "hitoolbox/Events.h"
#include "hitoolbox/Types.h"

#include <QImage>

#include <string>

namespace velmora::hitoolbox {

// errUnknownControl when the window has no control with that id.
OSStatus GetControlByID(WindowRef window, const ControlID& id, ControlRef* out);
// The same, searching the views inside `root`.
OSStatus HIViewFindByID(HIViewRef root, const ControlID& id, HIViewRef* out);
HIViewRef HIViewGetRoot(WindowRef window);
// The control's id as the layout gave it ({0, 0} when it has none) and its command (0: none).
ControlID GetControlID(ControlRef control);
UInt32 GetControlCommandID(ControlRef control);
WindowRef GetControlOwner(ControlRef control);
// The control's own event target, made on first use (its parent is the window's target). A
// draw handler ({'cntl', 4}) on it finds the view's painter in kEventParamCGContextRef (a
// DrawingContext pointer); its next handler is the control's standard drawing.
EventTargetRef GetControlEventTarget(ControlRef control);

// Values: a check box or bevel button 0 or 1, a pop-up its item from 1, a tab its tab from 1,
// a progress bar or slider its value. Setting a value sends no command.
int32_t GetControl32BitValue(ControlRef control);
void SetControl32BitValue(ControlRef control, int32_t value);
int32_t GetControl32BitMinimum(ControlRef control);
int32_t GetControl32BitMaximum(ControlRef control);
void SetControl32BitMinimum(ControlRef control, int32_t value);
void SetControl32BitMaximum(ControlRef control, int32_t value);

// A button's, check box's or group's title.
OSStatus SetControlTitle(ControlRef control, const std::string& title);
std::string GetControlTitle(ControlRef control);
// A static text's or edit field's text.
OSStatus SetControlText(ControlRef control, const std::string& text);
std::string GetControlText(ControlRef control);

OSStatus EnableControl(ControlRef control);
OSStatus DisableControl(ControlRef control);
bool IsControlEnabled(ControlRef control);
OSStatus ShowControl(ControlRef control);
OSStatus HideControl(ControlRef control);
bool IsControlVisible(ControlRef control);
// Redraws the control (and all the window's controls for DrawControls).
void Draw1Control(ControlRef control);
void DrawControls(WindowRef window);
// The control's bounds in its window's coordinates.
Rect GetControlBounds(ControlRef control);

// Keyboard focus.
OSStatus SetKeyboardFocus(WindowRef window, ControlRef control);
OSStatus GetKeyboardFocus(WindowRef window, ControlRef* control);
OSStatus ClearKeyboardFocus(WindowRef window);

// Edit fields: the selection (start and end offsets) and a key filter asked before a key
// reaches the field; a blocked key beeps and is dropped.
struct ControlEditTextSelectionRec {
    int16_t selStart = 0;
    int16_t selEnd = 0;
};
OSStatus GetEditTextSelection(ControlRef control, ControlEditTextSelectionRec* selection);
OSStatus SetEditTextSelection(ControlRef control, int16_t start, int16_t end);
enum ControlKeyFilterResult : int16_t { kControlKeyFilterBlockKey = 0, kControlKeyFilterPassKey = 1 };
using ControlKeyFilterProcPtr = ControlKeyFilterResult (*)(ControlRef control, int16_t* keyCode,
                                                           int16_t* charCode, UInt32* modifiers);
OSStatus SetControlKeyFilter(ControlRef control, ControlKeyFilterProcPtr filter);
ControlKeyFilterProcPtr GetControlKeyFilter(ControlRef control);
// The validation procedure of an edit field, called after every change the user makes to its
// text (typing, paste, cut, drop); a change made by the program does not call it.
using ControlEditTextValidationProcPtr = void (*)(ControlRef control);
OSStatus SetControlValidationProc(ControlRef control, ControlEditTextValidationProcPtr proc);
// Whether an edit field takes text dropped onto it.
OSStatus SetControlDragTrackingEnabled(ControlRef control, bool enabled);
bool IsControlDragTrackingEnabled(ControlRef control);


// Pop-up menus: the menu of a pop-up button (null for other controls); items count from 1.
struct Menu;
using MenuRef = Menu*;
MenuRef GetControlPopupMenuHandle(ControlRef control);
uint16_t CountMenuItems(MenuRef menu);
OSStatus DeleteMenuItem(MenuRef menu, uint16_t item);
OSStatus AppendMenuItemText(MenuRef menu, const std::string& text);
OSStatus SetMenuItemText(MenuRef menu, uint16_t item, const std::string& text);
std::string GetMenuItemText(MenuRef menu, uint16_t item);

// Menu commands (of the menu bar; the data source's windows have none): enabled or not, by
// command id, for the process.
OSStatus EnableMenuCommand(MenuRef menu, UInt32 command);
OSStatus DisableMenuCommand(MenuRef menu, UInt32 command);
bool IsMenuCommandEnabled(MenuRef menu, UInt32 command);

// Combo boxes (an editable pop-up with its own text).
OSStatus HIComboBoxAppendTextItem(HIViewRef combo, const std::string& text);
uint32_t HIComboBoxGetItemCount(HIViewRef combo);
OSStatus HIComboBoxRemoveItemAtIndex(HIViewRef combo, uint32_t index);

// Images on image views (a label, or a button that shows it as its icon) and bevel buttons
// (a null image clears).
OSStatus HIImageViewSetImage(HIViewRef view, const QImage& image);
OSStatus SetBevelButtonImage(ControlRef button, const QImage& image);
// The title of tab `index` (from 1) of a tab control.
OSStatus SetTabTitle(ControlRef tabControl, int index, const std::string& title);

void SysBeep();

} // namespace velmora::hitoolbox
