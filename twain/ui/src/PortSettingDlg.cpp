// The port settings dialog: its radios, the device list a search fills, the checks of the
// two text fields and the choice written into the settings record.
#include "twainui/PortSettingDlg.h"

#include "twainui/TWindow.h"
#include "twainui/ViewHosts.h"
#include "twainui/WindowTexts.h"

#include "twain/SourceState.h"
#include "twain/MainScanSettingDlg.h"

#include "dnssd/ServiceResolver.h"
#include "hitoolbox/Drawing.h"
#include "scandiscovery/NetworkDiscovery.h"
#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"

#include <QComboBox>
#include <QLineEdit>

#include <cstring>

namespace twainui {

using velmora::scanner::DS_LogText;

namespace {

constexpr OSType PORT = fourCC("PORT");
// Both limits count bytes. 255 leaves room for the closing zero in the 256-byte arrays that
// copyText fills.
constexpr size_t kCommunityLimit = 32;
constexpr size_t kDeviceTextLimit = 255;
// Bounds how far network replies can grow the list; AddNetworkIP drops what comes after the 256th
// entry.
constexpr size_t kMaxDevices = 256;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// These codes are let through even when a field is full, so that the user can still move about in
// the text and shorten it.
bool isEditingKey(char c) {
    return (c >= 28 && c <= 31) || c == 8 || c == 127 || c == 1 || c == 4;
}

// Cut at the first byte that is 0 or has the high bit set.
std::string asciiPart(const std::string& s) {
    size_t n = 0;
    while (n < s.size() && s[n] != 0 && !(static_cast<unsigned char>(s[n]) & 0x80))
        ++n;
    return s.substr(0, n);
}

// Taking the array by reference fixes its size at 256. Clearing it first wipes a longer old value,
// and copying at most 255 bytes keeps the last byte zero.
void copyText(char (&out)[256], const std::string& text) {
    std::memset(out, 0, sizeof out);
    std::memcpy(out, text.data(), std::min(text.size(), sizeof out - 1));
}

// Judges one typed character at a time, so it cannot limit length; EditChanged does that for keys
// and CheckEditTextValue for other input.
ControlKeyFilterResult CommunityNumericFilter(ControlRef, int16_t*, int16_t* charCode, UInt32*) {
    int16_t c = *charCode;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == 127 || (c >= 28 && c <= 31) || c == 1 || c == 4 || c == 8 || c == 9)
        return kControlKeyFilterPassKey;
    SysBeep();
    return kControlKeyFilterBlockKey;
}

// The combo box's own events are logged and left to its standard handling.
OSStatus ComboBoxEventHandler(EventHandlerCallRef, EventRef event, void*) {
    DS_LogText("ComboBoxEventHandler class=%x kind=%u\n", unsigned(GetEventClass(event)),
                                 unsigned(GetEventKind(event)));
    return eventNotHandledErr;
}

} // namespace

// Orders like strcmp but folds A to Z only, independent of locale. A null first argument gives -1
// even when both are null, so two nulls do not compare equal.
int mystricmp(const char* a, const char* b) {
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b))
            return lower(*a) < lower(*b) ? -1 : 1;
    // At least one string has ended here. "abc" against "ABCD" gives -1, as the shorter one sorts
    // first.
    return *a == *b ? 0 : (*a ? 1 : -1);
}

// Turns what the user typed or picked into an address. With the entry "hostA(Lab)", the texts
// "hosta(lab)", "HOSTA" and "lab" each give "hostA". The first matching entry wins, and text that
// matches nothing comes back unchanged.
std::string resolvePortText(const std::string& text, const std::vector<std::string>& entries) {
    // Before a search there is nothing to match, so a saved "hostA(Lab)" is reduced to "hostA" by
    // cutting at the bracket. Text without a bracket is kept whole.
    if (entries.empty())
        return text.substr(0, text.find('('));
    for (const std::string& e : entries) {
        const std::string address = e.substr(0, e.find('('));
        if (mystricmp(e.c_str(), text.c_str()) == 0 || mystricmp(address.c_str(), text.c_str()) == 0)
            return address;
        size_t open = e.find('(');
        if (open != std::string::npos) {
            size_t close = e.find(')', open);
            // FindNetworkCallback may cut a long entry before its closing bracket; the name then
            // runs to the end of the entry.
            std::string name = e.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
            DS_LogText("strName=%s\n", name.c_str());
            if (mystricmp(name.c_str(), text.c_str()) == 0)
                return address;
        }
    }
    return text;
}

CPortSettingDlg::CPortSettingDlg(SubDialogHost* owner) : m_owner(owner) {
    // The default search. Both passes report through FindNetworkCallback with the dialog as
    // context, and g_BonjourIPV6 is emptied first because AddNetworkIP consults it for each
    // device. FindNetworkDevice reads the list as soon as this returns.
    m_search = [](CPortSettingDlg& dialog, const std::string& community) {
        velmora::scan::updateDiscoveryGlobals(
            [](velmora::scan::DiscoveryGlobals& g) { g.g_BonjourIPV6.clear(); });
        int found = g_LLD.DevMon_FindNetworkDevice("255.255.255.255", velmora::scan::oidSNMP,
                                                   FindNetworkCallback, &dialog, true, community);
        DS_LogText(found == 0 ? "FindNetworkDevice OK!\n" : "FindNetworkDevice Fail!\n");
        if (auto resolver = velmora::dnssd::makeSystemResolver())
            velmora::scan::StartBrowsingForServices(
                *resolver, "_printer._tcp.", "local.",
                [](const char* address, int flag, void* context) {
                    return FindNetworkCallback(address, flag, context) != 0;
                },
                &dialog);
    };
    // An empty result means that no name was obtained, and the entry then stays a bare address.
    m_nameOf = [](const std::string& address) {
        char name[256] = {};
        if (velmora::scan::MarloNetworkGetPrinterName(address.c_str(), 0, name, sizeof name) == 0)
            return std::string(name);
        return std::string();
    };
}

CPortSettingDlg::~CPortSettingDlg() {
    // The timer carries this object as its context, so it must be gone before the object is.
    if (m_timer)
        RemoveEventLoopTimer(m_timer);
}

// If the window cannot be made, this returns before any member changes. The settings pointer must
// not be null and is kept, not copied: the record has to live until the dialog is done with it.
void CPortSettingDlg::ShowDialog(WindowRef parent, MAINSETTING* settings) {
    TNib nib;
    WindowRef window = nullptr;
    if (nib.Init("main") != noErr || nib.CreateWindow("PortSettingDlg_Community_", &window) != noErr || !window)
        return;
    m_parent = parent;
    Init(window);
    RepositionWindow(window, parent, kWindowCenterOnParentWindow);
    m_settings = settings;
    m_local = GetView(PORT, 1);
    m_network = GetView(PORT, 2);
    m_refresh = GetView(PORT, 6);
    m_combo = GetView(PORT, 4);
    m_community = GetView(PORT, 10);
    if (m_combo) {
        static constexpr EventTypeSpec kComboEvents[] = {{kEventClassControl, 160}, {fourCC("hicb"), 1}};
        InstallEventHandler(GetControlEventTarget(m_combo), ComboBoxEventHandler, std::size(kComboEvents),
                            kComboEvents, this, nullptr);
    }
    if (m_community) {
        // Text dragged onto the field would pass its key filter.
        SetControlDragTrackingEnabled(m_community, false);
        SetControlKeyFilter(m_community, CommunityNumericFilter);
    }
    const PORTSETTING& p = settings->basicScanning.portSetting;
    // OK stores 2 for a network device, while the radios know only 0 and 1. A stored 2, or any
    // other unknown value, therefore shows as the network radio.
    m_nCheckRadioIndex = p.nDeviceMode == 0 || p.nDeviceMode == 1 ? p.nDeviceMode : 1;
    SetControl32BitValue(m_local, m_nCheckRadioIndex == 0);
    SetControl32BitValue(m_network, m_nCheckRadioIndex == 1);
    ClearPupupItems();
    // The combo box gets back the text as it was entered, not the resolved address. strnlen keeps
    // the read inside the array even if no zero ends it.
    if (m_combo)
        SetControlText(m_combo, std::string(p.szBroadcastIp, strnlen(p.szBroadcastIp, 256)));
    if (m_community)
        SetControlText(m_community, std::string(p.szCommunity, strnlen(p.szCommunity, 256)));
    // Showing the dialog again must not start a second timer. This one runs 32 times a second and
    // catches text that arrives without key presses.
    if (!m_timer)
        InstallEventLoopTimer(GetMainEventLoop(), 0, 1.0 / 32, CommunityTestTimerAction, this, &m_timer);
    if (m_combo)
        EnableControl(m_combo);
    static constexpr EventTypeSpec kEvents[] = {{kEventClassKeyboard, kEventRawKeyDown},
                                                {kEventClassKeyboard, kEventRawKeyRepeat},
                                                {kEventClassMouse, kEventMouseMoved}};
    RegisterForEvents(std::size(kEvents), kEvents);
    SetWindowModality(window, kWindowModalityNone, nullptr);
    SetControlLocalizedString();
    Show();
}

void CPortSettingDlg::SetControlLocalizedString() {
    SetTitle(localized("PortSettingWindowTitle"));
    const std::pair<int, const char*> titles[] = {{100, "Local Device Setting"}, {101, "Network Device Setting"},
                                                  {1, "Local Device"},          {2, "NameOrIPaddress"},
                                                  {6, "Refresh"},               {7, "OK"},
                                                  {8, "Close"}};
    for (const auto& [id, key] : titles)
        if (ControlRef c = GetView(PORT, id))
            SetControlTitle(c, localized(key));
    if (ControlRef c = GetView(PORT, 102))
        SetControlText(c, localized("Community") + ":");
}

// The old radio is cleared before the new one is set, so choosing the current radio again still
// leaves it on.
void CPortSettingDlg::chooseRadio(int index) {
    SetControl32BitValue(m_nCheckRadioIndex == 0 ? m_local : m_network, 0);
    m_nCheckRadioIndex = index;
    SetControl32BitValue(index == 0 ? m_local : m_network, 1);
}

// A missing field reads as empty text. The limit is in bytes and may fall inside a multi-byte
// character.
std::string CPortSettingDlg::fieldText(ControlRef field, size_t limit) const {
    if (!field)
        return {};
    std::string t = GetControlText(field);
    return t.substr(0, limit);
}

// The owner is told before the window goes. Callers return straight after this without using the
// dialog again.
void CPortSettingDlg::close() {
    if (m_owner)
        m_owner->CloseSubDlg();
    DisposeOwnWindow();
}

bool CPortSettingDlg::HandleCommand(const HICommandExtended& command) {
    DS_LogText("inCommand.commandID=%x\n", command.commandID);
    switch (command.commandID) {
    case fourCC("LOCA"):
        chooseRadio(0);
        return true;
    case fourCC("BROA"):
    case fourCC("BRCO"):
        if (m_nCheckRadioIndex != 1)
            chooseRadio(1);
        else
            SetControl32BitValue(m_network, 1);
        return true;
    case fourCC("REFR"): {
        // The search gets the field's text as it stands, without the cut to 32 bytes that OK
        // applies.
        std::string community = m_community ? fieldText(m_community, 255) : std::string(velmora::scan::kDefaultCommunity);
        FindNetworkDevice(community);
        chooseRadio(1);
        DS_LogText("kCommandPortSettingRefreshCommand!\n");
        return true;
    }
    case fourCC("POOK"): {
        if (!m_settings)
            return true;
        std::string community = asciiPart(m_community ? fieldText(m_community, 255) : velmora::scan::kDefaultCommunity);
        DS_LogText("m_nCheckRadioIndex = %d \n", m_nCheckRadioIndex);
        // Checked in full before the live record changes.
        PORTSETTING port = m_settings->basicScanning.portSetting;
        copyText(port.szCommunity, community.substr(0, kCommunityLimit));
        if (m_nCheckRadioIndex == 0) {
            // Only the mode changes for a local device; the network addresses stored earlier stay
            // for later use.
            port.nDeviceMode = 0;
        } else {
            std::string text = asciiPart(fieldText(m_combo, kDeviceTextLimit));
            // True for empty text and for spaces alone. Text that starts with a non-ASCII
            // character also ends up here, since asciiPart leaves nothing of it. The dialog stays
            // open with the focus on the combo box.
            if (text.find_first_not_of(' ') == std::string::npos) {
                if (auto* c = qobject_cast<QComboBox*>(m_combo))
                    c->setFocus();
                return true;
            }
            // For "hostA(Lab)" this field keeps the whole text for the next showing, while the two
            // below receive just "hostA".
            copyText(port.szBroadcastIp, text);
            std::string address = resolvePortText(text, m_devices);
            DS_LogText("szIP = %s \n", address.c_str());
            copyText(port.szMachineIP, address);
            copyText(port.szLocationIp, address);
            port.nDeviceMode = 2;
        }
        // The record must be updated before the owner saves, or the old values would be written
        // out.
        m_settings->basicScanning.portSetting = port;
        if (m_owner) {
            m_owner->ShowWindowsTitle();
            m_owner->owner().SaveMainSettings();
        }
        close();
        return true;
    }
    case fourCC("CLOS"):
        close();
        return true;
    default:
        return false;
    }
}

// Empties the list, lets the search refill it through the callback, then settles the combo box
// text.
void CPortSettingDlg::FindNetworkDevice(const std::string& community) {
    SetThemeCursor(kThemeWatchCursor);
    ClearPupupItems();
    if (m_search)
        m_search(*this, community);
    if (m_combo) {
        std::string text = GetControlText(m_combo);
        std::string chosen;
        // Only whole entries match: "hosta(lab)" becomes "hostA(Lab)", but a bare "hostA" does not
        // match and gives way to the first device found. If the search finds none, the text
        // becomes empty.
        for (const std::string& d : m_devices)
            if (mystricmp(d.c_str(), text.c_str()) == 0) {
                chosen = d;
                break;
            }
        if (chosen.empty() && !m_devices.empty())
            chosen = m_devices.front();
        SetControlText(m_combo, chosen);
    }
    SetThemeCursor(kThemeArrowCursor);
}

// Returns 0 for an address that is null or all zeros, otherwise 1, even when AddNetworkIP then
// drops the entry as a duplicate or because the list is full.
int CPortSettingDlg::FindNetworkCallback(const char* address, int, void* context) {
    DS_LogText("FindNetworkCallback enter!\n");
    if (!address || std::strcmp(address, "0.0.0.0") == 0)
        return 0;
    auto* dialog = static_cast<CPortSettingDlg*>(context);
    // Whatever the network says is held to the combo box's length.
    std::string entry(address, strnlen(address, kDeviceTextLimit));
    // Text with a colon, as in an IPv6 address, is listed without a name lookup.
    if (entry.find(':') == std::string::npos && dialog && dialog->m_nameOf) {
        std::string name = dialog->m_nameOf(entry).substr(0, 255);
        if (!name.empty())
            entry = (entry + "(" + name + ")").substr(0, kDeviceTextLimit);
    }
    if (dialog)
        dialog->AddNetworkIP(entry);
    return 1;
}

// Keeps the combo box and m_devices in step, with the same entries in the same order. Duplicates
// are found by exact comparison, so the same address with a different name counts as another
// entry.
void CPortSettingDlg::AddNetworkIP(const std::string& device) {
    if (m_devices.size() >= kMaxDevices)
        return;
    if (std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end())
        return;
    std::string v6 = velmora::scan::discoveryGlobals().g_BonjourIPV6;
    if (v6.size() > 4 && std::find(m_devices.begin(), m_devices.end(), v6) == m_devices.end())
        return;
    if (!m_combo)
        return;
    HIComboBoxAppendTextItem(m_combo, device);
    m_devices.push_back(device);
}

void CPortSettingDlg::ClearPupupItems() {
    // Items go from the last to the first, so removing one does not shift those still to be
    // removed. The loop stops at 0, so the unsigned n - 1 cannot wrap.
    if (m_combo)
        for (uint32_t n = HIComboBoxGetItemCount(m_combo); n > 0; --n)
            HIComboBoxRemoveItemAtIndex(m_combo, n - 1);
    m_devices.clear();
}

OSStatus CPortSettingDlg::HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) {
    OSStatus base = TWindow::HandleEvent(call, event);
    if (!m_window)
        return base;
    if (event.GetClass() == kEventClassKeyboard &&
        (event.GetKind() == kEventRawKeyDown || event.GetKind() == kEventRawKeyRepeat)) {
        // Stays 0 if the event yields no character, and 0 is treated as an ordinary key.
        char c = 0;
        event.GetParameter(kEventParamKeyMacCharCodes, typeChar, 1, &c);
        // Escape closes on the first press only, not on key repeat, and writes nothing to the
        // settings record.
        if (event.GetKind() == kEventRawKeyDown && c == 27) {
            close();
            return eventNotHandledErr;
        }
        DS_LogText("Load kEventRawKeyDown\n");
        return EditChanged(call, event);
    }
    if (event.GetClass() == kEventClassMouse && event.GetKind() == kEventMouseMoved) {
        SetThemeCursor(kThemeArrowCursor);
        return eventNotHandledErr;
    }
    return base;
}

// Decides whether a key may reach the focused field. Returning noErr without calling the next
// handler swallows the key; focus elsewhere leaves the event unhandled.
OSStatus CPortSettingDlg::EditChanged(EventHandlerCallRef call, TCarbonEvent& event) {
    ControlRef focus = nullptr;
    if (!m_window || GetKeyboardFocus(m_window, &focus) != noErr || !focus)
        return eventNotHandledErr;
    char c = 0;
    event.GetParameter(kEventParamKeyMacCharCodes, typeChar, 1, &c);
    // The combo box's edit line has the focus inside the combo box.
    const bool inCombo = m_combo && (focus == m_combo || m_combo->isAncestorOf(focus));
    if (focus == m_community) {
        // Space and Return are dropped silently here, before the field's key filter could beep at
        // them.
        if (c == ' ' || c == 13)
            return noErr;
        // Tested before the key is inserted: at 31 bytes one more character is accepted, at 32 it
        // is refused.
        if (!isEditingKey(c) && GetControlText(m_community).size() >= kCommunityLimit) {
            SysBeep();
            return noErr;
        }
    } else if (inCombo) {
        if (!isEditingKey(c) && GetControlText(m_combo).size() >= kDeviceTextLimit) {
            SysBeep();
            return noErr;
        }
    } else {
        return eventNotHandledErr;
    }
    // The key is delivered here, so the result must be noErr to keep it from being handled twice.
    CallNextEventHandler(call, event.GetEventRef());
    return noErr;
}

void CPortSettingDlg::CheckEditTextValue() {
    // Pasted text is cut back a character at a time until it fits in bytes.
    auto cut = [](ControlRef field, size_t limit) {
        if (!field)
            return;
        QString text = QString::fromStdString(GetControlText(field).substr(0, 2559));
        // Text that fits is not written back, so the frequent timer calls leave normal typing
        // alone.
        if (size_t(text.toUtf8().size()) <= limit)
            return;
        // n counts UTF-16 units, each needing at least one byte in UTF-8, so starting at the limit
        // skips no longer fit. Forty two-byte letters with limit 32 are cut to 16. At n = 0 the
        // text always fits, so the loop ends with a result.
        for (qsizetype n = qsizetype(limit); n >= 0; --n)
            if (size_t(text.left(n).toUtf8().size()) <= limit) {
                SetControlText(field, text.left(n).toStdString());
                return;
            }
    };
    // Only length is enforced here; non-ASCII text is cut later by asciiPart, when OK is pressed.
    cut(m_community, kCommunityLimit);
    cut(m_combo, kDeviceTextLimit);
}

void CPortSettingDlg::CommunityTestTimerAction(EventLoopTimerRef, void* dialog) {
    auto* d = static_cast<CPortSettingDlg*>(dialog);
    // The flag keeps a tick that arrives during a check from starting another one inside it.
    if (!d || d->m_inCheck)
        return;
    d->m_inCheck = true;
    d->CheckEditTextValue();
    d->m_inCheck = false;
}

} // namespace twainui
