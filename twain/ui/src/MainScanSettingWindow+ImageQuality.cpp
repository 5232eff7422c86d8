// The settings window's Image Quality and Image Options tabs: the five level fields with their
// bounds and keys, the channel pop-up, the controls each image type shows, the defaults.
#include "twainui/MainScanSettingWindow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace twainui {

namespace {

constexpr OSType QUAL = fourCC("QUAL");
// The zone number indexes this table, both bounds tables below, the rows of fValue and
// m_szLastValue. They must keep one order: maximum, minimum, shadow, highlight, gamma.
constexpr MainScanSettingWindow::ControlSlot kFields[5] = {
    MainScanSettingWindow::kMaxEdit, MainScanSettingWindow::kMinEdit, MainScanSettingWindow::kShadowEdit,
    MainScanSettingWindow::kHighlightEdit, MainScanSettingWindow::kGammaEdit};
// Widest range a zone may take, whatever its partner holds. Minimum and shadow stop at 254 and
// maximum and highlight start at 1, which leaves room for a gap of one level.
constexpr float kFixedLow[5] = {1, 0, 0, 1, 0.1f};
constexpr float kFixedHigh[5] = {255, 254, 254, 255, 10.0f};

// Accepts digits and points in whatever arrangement, and an empty string too, so a field the user
// has just cleared is not put back. A minus sign or a letter fails.
bool onlyNumber(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.'))
            return false;
    return true;
}

// Level values are cut to whole numbers, not rounded (12.9 gives "12"); gamma gets two decimals (1
// gives "1.00").
std::string valueText(int zone, float v) {
    char text[32];
    if (zone == zoneGamma)
        std::snprintf(text, sizeof text, "%.2f", double(v));
    else
        std::snprintf(text, sizeof text, "%d", int(v));
    return text;
}

// Mac character codes for Home, End, Backspace, Tab, the arrows and forward Delete. Return and
// Enter are not among them, so EditChanged swallows those in a level field.
bool isEditingKey(char c) {
    return c == 1 || c == 4 || c == 8 || c == 9 || (c >= 28 && c <= 31) || c == 127;
}

} // namespace

// Stores a value in the current channel's row and writes the stored result to its field. The zone
// being set gives way to its partner, which is left alone. The marker in the levels view is not
// moved here; the callers shown follow up with UpdateZonePosition.
void MainScanSettingWindow::SetImageQualityValue(int zone, float value, bool focus) {
    if (zone < 0 || zone > 4)
        return;
    IMAGEQUALITY& q = settings().imageQuality;
    // A stored channel of 4 or more falls back to row 0, which keeps the index inside the four
    // channels.
    const int ch = q.nColorChannel < 4 ? q.nColorChannel : 0;
    float* v = q.fValue[ch];
    // std::clamp would hand NaN back unchanged, and converting NaN to int in valueText is
    // undefined, so the stored value is used instead.
    if (!std::isfinite(value))
        value = v[zone];
    value = std::clamp(value, kFixedLow[zone], kFixedHigh[zone]);
    v[zone] = value;
    std::string text = valueText(zone, value);
    // Compared as whole numbers because that is what the fields show. Setting shadow to 200 while
    // highlight is 180 stores and shows 179.
    if (zone == zoneShadow && int(v[zoneShadow]) >= int(v[zoneHighlight])) {
        v[zoneShadow] = float(int(v[zoneHighlight]) - 1);
        text = valueText(zone, v[zoneShadow]);
    } else if (zone == zoneHighlight && int(v[zoneHighlight]) <= int(v[zoneShadow])) {
        // The mirror case: highlight set to 50 with shadow at 60 becomes 61.
        v[zoneHighlight] = float(int(v[zoneShadow]) + 1);
        text = valueText(zone, v[zoneHighlight]);
    }
    ControlRef field = control(kFields[zone]);
    if (!field)
        return;
    // The printed decimal mark follows the C locale. With a comma the text would fail the field's
    // own test, so the field keeps its old text, though the value is already stored.
    if (zone == zoneGamma && !onlyNumber(text))
        return;
    if (focus && m_window)
        SetKeyboardFocus(m_window, field);
    SetControlText(field, text);
    // Without this record CheckEditTextValue would take the new text for a foreign change and undo
    // it on the next timer tick.
    m_szLastValue[zone] = text;
}

// Black and white has no channels and leaves the menu as it is. Grayscale gets a single entry and
// is forced to channel 0; colour gets the full list with the stored channel selected.
void MainScanSettingWindow::InitChannelPopup(int imageType) {
    if (imageType == 0)
        return;
    MenuRef menu = GetControlPopupMenuHandle(control(kChannel));
    IMAGEQUALITY& q = settings().imageQuality;
    if (menu) {
        // Deleting from the last item down keeps the numbers of the remaining items valid.
        for (uint16_t n = CountMenuItems(menu); n > 0; --n)
            DeleteMenuItem(menu, n);
    }
    // The name table is empty before LoadLocalizedString and after FreeLocalizedString, hence the
    // literal.
    const std::string rgb = g_szArrayColorChannel.empty() ? std::string("RGB") : g_szArrayColorChannel[0];
    if (imageType == 1) {
        if (menu)
            AppendMenuItemText(menu, rgb);
        // Must come before the loop, because SetImageQualityValue picks the row to write from
        // nColorChannel.
        q.nColorChannel = 0;
        SetControl32BitValue(control(kChannel), 1);
        for (int zone = 0; zone < 5; ++zone) {
            SetImageQualityValue(zone, q.fValue[0][zone], false);
            // Reads the row again rather than keeping the earlier number, so the marker gets the
            // value as corrected by the call above.
            m_ImageQualityView.UpdateZonePosition(zone, q.fValue[0][zone]);
        }
        return;
    }
    if (menu)
        for (const std::string& t : g_szArrayColorChannel)
            AppendMenuItemText(menu, t);
    // Menu items count from 1 and channels from 0: channel 2 selects item 3.
    SetControl32BitValue(control(kChannel), std::min<int>(q.nColorChannel, 3) + 1);
}

// Swaps the tab between the level controls (types 1 and 2) and the threshold controls (type 0),
// then sets sharpness and descreen to match. The pop-up is prepared first, so it has its right
// entries when it appears.
void MainScanSettingWindow::ShowImageQuality(int imageType) {
    InitChannelPopup(imageType);
    auto show = [&](int id, bool on) {
        ControlRef c = GetView(QUAL, id);
        if (!c)
            return;
        if (on) {
            ShowControl(c);
            EnableControl(c);
        } else {
            HideControl(c);
            DisableControl(c);
        }
    };
    // Going by the tables of the window's build, 200 to 204 are the level fields, 1 is the channel
    // pop-up and 1000 to 1005 are the captions.
    for (int id : {1000, 1001, 1002, 1003, 1004, 1005, 1, 200, 201, 202, 203, 204, 300})
        show(id, imageType != 0);
    // sRGB conversion is offered for colour alone.
    show(3, imageType == 2);
    for (int id : {400, 401, 402, 403})
        show(id, imageType == 0);
    const IMAGEOPTIONS& o = settings().imageOptions;
    ControlRef sharpView = GetView(fourCC("OPTI"), 9);
    if (imageType != 0) {
        EnableControl(control(kSharpness));
        EnableControl(control(kDescreen));
        if (sharpView)
            EnableControl(sharpView);
        SetHIViewImages();
        SetControl32BitValue(control(kSharpness), o.nSharpness + 1);
        SetControl32BitValue(control(kDescreen), o.nDescreen + 1);
    } else {
        // Black and white shows Normal and None; the record keeps its choices.
        SetControl32BitValue(control(kSharpness), 1);
        SetControl32BitValue(control(kDescreen), 1);
        SetHIViewImages();
        DisableControl(control(kSharpness));
        DisableControl(control(kDescreen));
        if (sharpView)
            DisableControl(sharpView);
    }
}

// Brings the whole tab in line with the record, after a change of image type or a reset. The
// numbers are written as stored, without the bounds check of SetImageQualityValue.
void MainScanSettingWindow::ShowImageControls() {
    const int type = settings().basicScanning.nImageType;
    ShowImageQuality(type);
    IMAGEQUALITY& q = settings().imageQuality;
    // Read after ShowImageQuality, which may just have moved a grayscale setting to channel 0.
    const int ch = q.nColorChannel < 4 ? q.nColorChannel : 0;
    for (int zone = 0; zone < 5; ++zone) {
        float v = q.fValue[ch][zone];
        ControlRef field = control(kFields[zone]);
        std::string text = valueText(zone, v);
        if (field)
            SetControlText(field, text);
        m_szLastValue[zone] = text;
        m_ImageQualityView.UpdateZonePosition(zone, v);
    }
    m_ThresholdView.SetThresholdValue(q.nThreshold);
}

// Restores the rows of every channel, not just the one on show, and then the fields, markers,
// threshold and sRGB choice.
void MainScanSettingWindow::ResetImageQuality() {
    IMAGEQUALITY& q = settings().imageQuality;
    // Channel 0 is chosen first so that the SetImageQualityValue calls below write to row 0, the
    // row they read from.
    q.nColorChannel = 0;
    SetControl32BitValue(control(kChannel), 1);
    const float defaults[5] = {255, 0, 0, 255, 1.0f};
    // The rows are complete before a field is set; otherwise the shadow default would be checked
    // against an old highlight.
    for (auto& channel : q.fValue)
        for (int zone = 0; zone < 5; ++zone)
            channel[zone] = defaults[zone];
    for (int zone = 0; zone < 5; ++zone) {
        SetImageQualityValue(zone, q.fValue[0][zone], false);
        m_ImageQualityView.UpdateZonePosition(zone, q.fValue[0][zone]);
    }
    q.nThreshold = 127;
    q.bSRGB = 1;
    SetControl32BitValue(control(kSRGBCheck), 1);
    m_Preview.ProcessPreviewImage();
    m_ThresholdView.SetThresholdValue(127);
}

void MainScanSettingWindow::ResetImageOptions() {
    IMAGEOPTIONS& o = settings().imageOptions;
    o.nSharpness = o.nDescreen = o.nRotation = 0;
    o.bEraseTopBottom = o.bEraseLeftRight = 1;
    o.bEraseBinding = 0;
    // Widths are in millimetres and their list starts at 0 mm, so 2 mm is item 3 below.
    o.nWidthTopBottom = o.nWidthLeftRight = o.nWidthBinding = 2;
    for (ControlSlot s : {kSharpness, kDescreen, kRotation})
        SetControl32BitValue(control(s), 1);
    for (ControlSlot s : {kTopBottomWidth, kLeftRightWidth, kBindingWidth})
        SetControl32BitValue(control(s), 3);
    SetControl32BitValue(control(kTopBottomCheck), 1);
    SetControl32BitValue(control(kLeftRightCheck), 1);
    SetControl32BitValue(control(kBindingCheck), 0);
    // A width pop-up is usable just while its edge is checked, the same rule ShowSettings applies.
    EnableControl(control(kTopBottomWidth));
    EnableControl(control(kLeftRightWidth));
    DisableControl(control(kBindingWidth));
    SetHIViewImages();
    m_Preview.ProcessPreviewImage();
}

// Handles a key while the window has a focused control. Unwanted keys are dropped by returning
// noErr without calling the next handler; others go to the field first, and the resulting text is
// then read. A number takes effect at once if it lies within bounds, and otherwise waits for
// ProcessControlHit.
OSStatus MainScanSettingWindow::EditChanged(EventHandlerCallRef call, TCarbonEvent& event) {
    ControlRef focus = nullptr;
    if (!m_window || GetKeyboardFocus(m_window, &focus) != noErr)
        return eventNotHandledErr;
    // ProcessControlHit compares this with the later focus to learn that a field was left.
    m_hFocusEdit = focus;
    int zone = -1;
    for (int z = 0; z < 5; ++z)
        if (focus && focus == control(kFields[z]))
            zone = z;
    if (zone < 0) {
        if (m_ThresholdView.EditChanged(call, event) == noErr)
            return noErr;
        // Keys for other controls take their course.
        CallNextEventHandler(call, event.GetEventRef());
        return noErr;
    }
    // Stays 0 if the parameter cannot be read, and 0 is not an accepted key, so a level field
    // ignores the event.
    char c = 0;
    event.GetParameter(kEventParamKeyMacCharCodes, typeChar, 1, &c);
    const bool digit = c >= '0' && c <= '9';
    if (!digit && c != '.' && !isEditingKey(c))
        return noErr;
    IMAGEQUALITY& q = settings().imageQuality;
    const int ch = q.nColorChannel < 4 ? q.nColorChannel : 0;
    float* v = q.fValue[ch];
    std::string text = GetControlText(focus);
    ControlEditTextSelectionRec sel;
    // A key that replaces selected text does not lengthen it, so the length limits below apply
    // just when nothing is selected. An unreadable selection counts as none.
    const bool nothingSelected = GetEditTextSelection(focus, &sel) != noErr || sel.selStart == sel.selEnd;
    if (zone != zoneGamma) {
        if (c == '.')
            return noErr;
        if (digit && text.size() >= 3 && nothingSelected)
            return noErr;
        CallNextEventHandler(call, event.GetEventRef());
        text = GetControlText(focus);
        // Bounds stay one level clear of the partner: with minimum at 40, maximum accepts 41 to
        // 255.
        float lo = zone == zoneMax ? v[zoneMin] + 1 : zone == zoneHighlight ? v[zoneShadow] + 1 : 0;
        float hi = zone == zoneMin ? v[zoneMax] - 1 : zone == zoneShadow ? v[zoneHighlight] - 1 : 255;
        if (!onlyNumber(text)) {
            SetControlText(focus, m_szLastValue[zone]);
            return noErr;
        }
        int n = std::atoi(text.c_str());
        if (n > hi || n < 0) {
            // Too large a number is replaced by the bound and selected, so the next digit starts
            // afresh. With maximum at 100, typing 150 as minimum shows 99.
            n = n > hi ? std::max(int(hi), 0) : 0;
            std::string shown = std::to_string(n);
            SetControlText(focus, shown);
            SetEditTextSelection(focus, 0, int16_t(shown.size()));
        }
        // A number still too low stays in the field without being stored. With minimum at 40,
        // typing 200 as maximum passes through 2 and 20, and the level changes at 200.
        if (n >= lo && n <= hi) {
            v[zone] = float(n);
            m_ImageQualityView.UpdateZonePosition(zone, float(n));
            ProcessImageQuality();
        }
        m_szLastValue[zone] = GetControlText(focus);
        return noErr;
    }
    if (c == '.' && text.find('.') != std::string::npos && nothingSelected)
        return noErr;
    // Five characters hold the longest gamma text, "10.00".
    if (digit && text.size() >= 5 && nothingSelected)
        return noErr;
    CallNextEventHandler(call, event.GetEventRef());
    text = GetControlText(focus);
    if (!onlyNumber(text)) {
        SetControlText(focus, m_szLastValue[zone]);
        return noErr;
    }
    float g = float(std::atof(text.c_str()));
    if (g > 10.0f || g < 0) {
        g = g > 10.0f ? 10.0f : 0.0f;
        std::string shown = valueText(zoneGamma, g);
        SetControlText(focus, shown);
        SetEditTextSelection(focus, 0, int16_t(shown.size()));
    }
    // Text on its way to a value, such as "0." before "0.5", or an emptied field, leaves the
    // stored gamma as it was.
    if (g >= 0.1f && g <= 10.0f) {
        v[zoneGamma] = g;
        m_ImageQualityView.UpdateZonePosition(zoneGamma, g);
        ProcessImageQuality();
    }
    m_szLastValue[zone] = GetControlText(focus);
    return noErr;
}

// Commits the field the focus has left. HandleEvent calls it after mouse presses, key presses,
// control hits and commands; it does nothing while the focus stays where EditChanged last saw it.
void MainScanSettingWindow::ProcessControlHit() {
    if (!m_window || !m_hFocusEdit)
        return;
    ControlRef focus = nullptr;
    GetKeyboardFocus(m_window, &focus);
    if (focus == m_hFocusEdit)
        return;
    IMAGEQUALITY& q = settings().imageQuality;
    const int ch = q.nColorChannel < 4 ? q.nColorChannel : 0;
    float* v = q.fValue[ch];
    for (int zone = 0; zone < 5; ++zone) {
        if (control(kFields[zone]) != m_hFocusEdit)
            continue;
        // The field the focus left: its number, brought within its bounds, is the value.
        std::string text = GetControlText(m_hFocusEdit);
        std::string shown;
        if (zone != zoneGamma) {
            // The same bounds as while typing, now enforced on both sides: a maximum left at 2
            // with minimum at 40 becomes 41.
            float lo = zone == zoneMax ? v[zoneMin] + 1 : zone == zoneHighlight ? v[zoneShadow] + 1 : 0;
            float hi = zone == zoneMin ? v[zoneMax] - 1 : zone == zoneShadow ? v[zoneHighlight] - 1 : 255;
            int typed = std::atoi(text.c_str());
            int n = std::max(std::min(typed, int(hi)), int(lo));
            // EditChanged has already stored numbers that were within bounds, so just a corrected
            // one needs storing.
            if (n != typed) {
                v[zone] = float(n);
                m_ImageQualityView.UpdateZonePosition(zone, float(n));
            }
            shown = std::to_string(n);
        } else {
            float typed = float(std::atof(text.c_str()));
            // A very long run of digits overflows float to infinity; the stored gamma then stands.
            if (!std::isfinite(typed))
                typed = v[zoneGamma];
            float g = std::clamp(typed, 0.1f, 10.0f);
            if (g != typed) {
                v[zoneGamma] = g;
                m_ImageQualityView.UpdateZonePosition(zoneGamma, g);
            }
            shown = valueText(zoneGamma, g);
        }
        SetControlText(m_hFocusEdit, shown);
        m_szLastValue[zone] = shown;
        ProcessImageQuality();
    }
    m_hFocusEdit = focus;
}

// Runs on the window's timer ticks, so code that writes a level field must also update
// m_szLastValue.
void MainScanSettingWindow::CheckEditTextValue() {
    for (int zone = 0; zone < 5; ++zone) {
        ControlRef f = control(kFields[zone]);
        // Text that arrived other than by typing (a paste, a drag) goes back to the last value.
        if (f && GetControlText(f).substr(0, 2559) != m_szLastValue[zone])
            SetControlText(f, m_szLastValue[zone]);
    }
    m_ThresholdView.CheckEditTextValue();
}

} // namespace twainui
