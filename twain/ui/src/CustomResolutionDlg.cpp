// The custom-resolution dialog: three fields kept within the source's limits, one chosen.
#include "twainui/SettingsDialogs.h"
#include "twainui/ViewHosts.h"
#include "twainui/WindowTexts.h"

#include "hitoolbox/Drawing.h"

#include "twain/MainSetting.h"

#include <cstdio>
#include <cstdlib>

namespace twainui {

namespace {

// Lets the user edit three resolutions and pick one, holding each within the limits of the scan
// source. Keys go through EditChanged, which passes them on and then checks the resulting text;
// ProcessControlHit settles a field once the focus has left it; a timer puts back text that did
// not come from typing. These three share m_accepted, the last text taken for each field, and
// m_editedField, the field being typed in. OK clamps the values into m_nResolution before the host
// is called, and closeDialog ends the timer and the window.
constexpr OSType CURE = fourCC("CURE");

// The decimal number at the start of a text; 0 when it starts with none. Long runs of digits
// saturate instead of overflowing.
long leadingNumber(const std::string& text) {
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // The cap is applied at each digit, so the product stays small: 9999999 ends as 1000000.
        // Reading stops at the first other character, so 12a3 gives 12.
        v = std::min(v * 10 + (c - '0'), 1000000L);
    }
    return v;
}

std::string numberText(long v) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", v);
    return text;
}

} // namespace

CCustomResolutionDlg::CCustomResolutionDlg(CustomResolutionHost* owner, int source) : m_owner(owner) {
    // A source other than 1 uses the limits of row 0.
    int s = source == 1 ? 1 : 0;
    m_nMax = g_arrayResolutionValue[s][kResolutionMax];
    m_nMin = g_arrayResolutionValue[s][kResolutionMin];
}

CCustomResolutionDlg::~CCustomResolutionDlg() {
    // The timer holds a bare pointer to this object, so it must be gone before the object is.
    if (m_timer)
        RemoveEventLoopTimer(m_timer);
}

void CCustomResolutionDlg::ShowDialog(WindowRef parent) {
    TNib nib;
    WindowRef window = nullptr;
    if (nib.Init("main") != noErr || nib.CreateWindow("CustomResolutionDlg", &window) != noErr)
        return;
    m_parent = parent;
    Init(window);
    RepositionWindow(window, parent, kWindowCenterOnParentWindow);
    m_rangeText = GetView(CURE, 1000);
    for (int i = 0; i < 3; ++i) {
        m_radio[i] = GetView(CURE, i + 1);
        m_edit[i] = GetView(CURE, 11 + i);
        if (m_edit[i])
            SetControlKeyFilter(m_edit[i], fFilterProc);
    }
    m_okButton = GetView(CURE, 100);
    if (m_rangeText) {
        char text[128];
        std::string dpi = localized("dpi");
        std::snprintf(text, sizeof text, "%d %s - %d %s", m_nMin, dpi.c_str(), m_nMax, dpi.c_str());
        SetControlText(m_rangeText, text);
    }
    for (int i = 0; i < 3; ++i) {
        if (m_radio[i])
            SetControl32BitValue(m_radio[i], i == m_nSelectedSlot ? 1 : 0);
        // Field and m_accepted start with the same text; otherwise the first timer check would
        // overwrite the field.
        m_accepted[i] = numberText(long(m_nResolution[i]));
        if (m_edit[i])
            SetControlText(m_edit[i], m_accepted[i]);
    }
    static constexpr EventTypeSpec kEvents[] = {{kEventClassKeyboard, kEventRawKeyDown},
                                                {kEventClassKeyboard, kEventRawKeyRepeat},
                                                {kEventClassControl, kEventControlHit},
                                                {kEventClassMouse, kEventMouseMoved}};
    RegisterForEvents(std::size(kEvents), kEvents);
    // Modeless: the settings window stays usable beside it.
    SetWindowModality(window, kWindowModalityNone, nullptr);
    SetTitle(localized("Custom Resolution"));
    const char* titles[3] = {"Custom1", "Custom2", "Custom3"};
    for (int i = 0; i < 3; ++i)
        if (m_radio[i])
            SetControlTitle(m_radio[i], localized(titles[i]));
    if (m_okButton) {
        SetControlTitle(m_okButton, localized("OK"));
        SetDefaultButton(m_okButton);
    }
    if (ControlRef close = GetView(CURE, 101))
        SetControlTitle(close, localized("Close"));
    Show();
    // The timer fires about 32 times a second. The test keeps a second ShowDialog from installing
    // another timer whose reference would replace the first.
    if (!m_timer)
        InstallEventLoopTimer(GetMainEventLoop(), 0, 0.03125, CheckEditTextTimerAction, this, &m_timer);
}

// The host is told before the timer and the window go, and members are still used after that call,
// so CloseSubDlg must not destroy this object. The timer is removed before the window so that no
// check runs on disposed controls.
void CCustomResolutionDlg::closeDialog() {
    m_editedField = nullptr;
    if (m_owner)
        m_owner->CloseSubDlg();
    if (m_timer) {
        RemoveEventLoopTimer(m_timer);
        m_timer = nullptr;
    }
    DisposeOwnWindow();
}

int CCustomResolutionDlg::fieldIndex(ControlRef control) const {
    // The null test matters: without focus, a null control would match a field that was not found
    // in the nib and is null too.
    for (int i = 0; i < 3; ++i)
        if (control && control == m_edit[i])
            return i;
    return -1;
}

bool CCustomResolutionDlg::HandleCommand(const HICommandExtended& command) {
    UInt32 id = command.commandID;
    if (id == fourCC("CHR1") || id == fourCC("CHR2") || id == fourCC("CHR3")) {
        int slot = id == fourCC("CHR1") ? 0 : id == fourCC("CHR2") ? 1 : 2;
        for (int i = 0; i < 3; ++i)
            if (m_radio[i])
                SetControl32BitValue(m_radio[i], i == slot ? 1 : 0);
        m_nSelectedSlot = slot;
        return true;
    }
    if (id == fourCC("CLOS")) {
        closeDialog();
        return true;
    }
    if (id == fourCC("CROK")) {
        // The fields are clamped again because one may still hold a number that is too small. An
        // empty field reads as 0 and becomes the minimum.
        for (int i = 0; i < 3; ++i) {
            long v = m_edit[i] ? leadingNumber(GetControlText(m_edit[i])) : long(m_nResolution[i]);
            long limited = std::clamp(v, long(m_nMin), long(m_nMax));
            m_nResolution[i] = uint32_t(limited);
            if (limited != v && m_edit[i])
                SetControlText(m_edit[i], numberText(limited));
        }
        m_editedField = nullptr;
        CustomResolutionHost* owner = m_owner;
        // Called before closeDialog, while the clamped values and the chosen slot are in place for
        // the host to take.
        if (owner)
            owner->OnCustomResolutionOK();
        closeDialog();
        return true;
    }
    return false;
}

OSStatus CCustomResolutionDlg::HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) {
    TWindow::HandleEvent(call, event);
    if (!m_window)
        return eventNotHandledErr;
    OSType cls = event.GetClass();
    UInt32 kind = event.GetKind();
    if (cls == kEventClassKeyboard && (kind == kEventRawKeyDown || kind == kEventRawKeyRepeat)) {
        char c = 0;
        event.GetParameter(kEventParamKeyMacCharCodes, typeChar, 1, &c);
        // Escape leaves without copying the fields into m_nResolution.
        if (kind == kEventRawKeyDown && c == 27) {
            closeDialog();
            return eventNotHandledErr;
        }
        // EditChanged comes first because it lets the key take effect. A Tab may move the focus
        // there, and ProcessControlHit then sees the change and settles the field that was left.
        OSStatus st = EditChanged(call, event);
        if (kind == kEventRawKeyDown && m_window)
            ProcessControlHit();
        return st;
    }
    if (cls == kEventClassControl && kind == kEventControlHit) {
        ProcessControlHit();
        return eventNotHandledErr;
    }
    if (cls == kEventClassMouse && kind == kEventMouseMoved)
        SetThemeCursor(kThemeArrowCursor);
    return eventNotHandledErr;
}

OSStatus CCustomResolutionDlg::EditChanged(EventHandlerCallRef call, TCarbonEvent& event) {
    ControlRef focus = nullptr;
    if (GetKeyboardFocus(m_window, &focus) != noErr)
        return eventNotHandledErr;
    char c = 0;
    event.GetParameter(kEventParamKeyMacCharCodes, typeChar, 1, &c);
    bool digit = c >= '0' && c <= '9';
    // The control codes are Home, End, Backspace, Tab, the four arrows and forward Delete. Other
    // keys are reported as handled and not passed on from here.
    bool editing = c == 1 || c == 4 || c == 8 || c == 9 || (c >= 28 && c <= 31) || c == 127;
    if (!digit && !editing)
        return noErr;
    int i = fieldIndex(focus);
    if (i < 0) {
        m_editedField = nullptr;
        return eventNotHandledErr;
    }
    m_editedField = focus;
    // A fifth digit is refused unless a selection is there for it to replace.
    if (digit && GetControlText(focus).size() >= 4) {
        ControlEditTextSelectionRec sel;
        if (GetEditTextSelection(focus, &sel) != noErr || sel.selStart == sel.selEnd)
            return noErr;
    }
    // The key is passed on here so that the text read below already contains it.
    OSStatus st = CallNextEventHandler(call, event.GetEventRef());
    if (!m_window)
        return st;
    long v = leadingNumber(GetControlText(focus));
    // Too large is corrected at once, and the whole text is selected so the next digit starts
    // afresh. With a maximum of 1200, typing 1300 leaves 1200 selected.
    if (v > m_nMax) {
        SetControlText(focus, numberText(m_nMax));
        SetEditTextSelection(focus, 0, -1);
        v = m_nMax;
    }
    // Too small is not corrected while typing, since more digits may follow: with a minimum of 50,
    // the 3 of 300 only disables OK until the next digit.
    if (m_okButton)
        v >= m_nMin ? EnableControl(m_okButton) : DisableControl(m_okButton);
    // Recording the new text keeps the timer check from undoing it.
    m_accepted[i] = GetControlText(focus);
    return noErr;
}

void CCustomResolutionDlg::ProcessControlHit() {
    if (!m_window || !m_editedField)
        return;
    ControlRef focus = nullptr;
    GetKeyboardFocus(m_window, &focus);
    // The focus has not moved, so the user is still typing and nothing is corrected yet.
    if (focus == m_editedField)
        return;
    int i = fieldIndex(m_editedField);
    std::string text = GetControlText(m_editedField);
    if (i >= 0 && text.size() < 256) {
        long v = leadingNumber(text);
        if (v < m_nMin || v > m_nMax) {
            text = numberText(std::clamp(v, long(m_nMin), long(m_nMax)));
            SetControlText(m_editedField, text);
            // EditChanged may have disabled OK for this field; the clamped value is within the
            // limits, so it is enabled again.
            if (m_okButton)
                EnableControl(m_okButton);
        }
        m_accepted[i] = text;
    }
    // If the focus went to another of the three fields, that one is tracked from now on.
    m_editedField = fieldIndex(focus) >= 0 ? focus : nullptr;
}

void CCustomResolutionDlg::CheckEditTextTimerAction(EventLoopTimerRef, void* dialog) {
    static_cast<CCustomResolutionDlg*>(dialog)->CheckEditTextValue();
}

void CCustomResolutionDlg::CheckEditTextValue() {
    // m_inCheck stops a nested call, should setting a text let the timer fire again.
    if (m_inCheck || !m_window)
        return;
    m_inCheck = true;
    // Text that arrived other than by typing (a paste, a drag) is put back.
    for (int i = 0; i < 3; ++i) {
        if (!m_edit[i])
            continue;
        // An empty field is left alone, so the user can clear it before typing a new number.
        std::string text = GetControlText(m_edit[i]).substr(0, 2559);
        if (!text.empty() && text != m_accepted[i])
            SetControlText(m_edit[i], m_accepted[i]);
    }
    m_inCheck = false;
}

} // namespace twainui
