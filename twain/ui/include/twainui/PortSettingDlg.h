// The port settings dialog: the local (USB) scanner or one on the network, chosen from the
// addresses a network search found or typed, with the search's SNMP read community.
#pragma once

#include "twainui/TWindow.h"

#include "twain/MainSetting.h"

#include <functional>
#include <string>
#include <vector>

namespace twainui {

class SubDialogHost;

// Case-insensitive comparison of ASCII letters: 0 equal, -1 when `a` is null, 1 when `b` is.
int mystricmp(const char* a, const char* b);
// The address a typed text stands for, given the list's entries ("address" or
// "address(NAME)"): an entry equal to the text, or whose address or name is, gives its
// address; with an empty list the text is cut at its first "("; otherwise the text as typed.
std::string resolvePortText(const std::string& text, const std::vector<std::string>& entries);

class CPortSettingDlg : public TWindow {
public:
    explicit CPortSettingDlg(SubDialogHost* owner);
    ~CPortSettingDlg() override;

    void ShowDialog(WindowRef parent, MAINSETTING* settings);
    bool HandleCommand(const HICommandExtended& command) override;
    OSStatus HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) override;
    OSStatus EditChanged(EventHandlerCallRef call, TCarbonEvent& event);
    void CheckEditTextValue();
    void FindNetworkDevice(const std::string& community);
    void AddNetworkIP(const std::string& device);
    void ClearPupupItems();
    void SetControlLocalizedString();
    // The search's callback: the entry for one address found (NetBIOS name added for IPv4).
    static int FindNetworkCallback(const char* address, int unused, void* dialog);

    // The search itself; the default asks the network (SNMP broadcast, IPv6, DNS-SD). Tests
    // put addresses in through FindNetworkCallback instead.
    std::function<void(CPortSettingDlg& dialog, const std::string& community)> m_search;
    // The NetBIOS name query (address -> name or empty); the default asks the host.
    std::function<std::string(const std::string& address)> m_nameOf;

    const std::vector<std::string>& devices() const { return m_devices; }
    int m_nCheckRadioIndex = 0;
    ControlRef combo() const { return m_combo; }
    ControlRef community() const { return m_community; }

private:
    void chooseRadio(int index);
    std::string fieldText(ControlRef field, size_t limit) const;
    void close();
    static void CommunityTestTimerAction(EventLoopTimerRef timer, void* dialog);

    SubDialogHost* m_owner;
    WindowRef m_parent = nullptr;
    MAINSETTING* m_settings = nullptr;
    ControlRef m_local = nullptr, m_network = nullptr, m_refresh = nullptr, m_combo = nullptr, m_community = nullptr;
    std::vector<std::string> m_devices;
    EventLoopTimerRef m_timer = nullptr;
    bool m_inCheck = false;
};

} // namespace twainui
