// The small dialogs of the settings window: scan progress, custom resolutions, about.
#pragma once

#include "twainui/TWindow.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>

namespace twainui {

class CustomResolutionHost;
class ProgressHost;
class SubDialogHost;

// Progress of a scan with a bar, a percentage and Cancel. Its owner closes it.
class CProgressDlg : public TWindow {
public:
    explicit CProgressDlg(ProgressHost* owner) : m_owner(owner) {}
    void ShowDialog(WindowRef parent);
    // Moves up only: a value at or below the last one shown changes nothing; above 100 is 100.
    // Pending events are dispatched afterwards, so Cancel is seen while the scan runs.
    void SetProgressValue(int percent);
    void DestroyWindow();
    bool HandleCommand(const HICommandExtended& command) override;
    // The close box is Cancel; the owner keeps the object.
    void Close() override;
    int lastValue() const { return m_nLastValue; }

private:
    ProgressHost* m_owner;
    ControlRef m_progressBar = nullptr;
    ControlRef m_statusText = nullptr;
    int m_nLastValue = -1;
};

// Edits the three custom resolutions and picks one of them.
class CCustomResolutionDlg : public TWindow {
public:
    // Takes the current source's limits.
    CCustomResolutionDlg(CustomResolutionHost* owner, int source);
    ~CCustomResolutionDlg() override;
    void ShowDialog(WindowRef parent);
    OSStatus HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) override;
    bool HandleCommand(const HICommandExtended& command) override;
    // The close box is Close; the owner keeps the object.
    void Close() override { closeDialog(); }
    void CheckEditTextValue();
    OSStatus EditChanged(EventHandlerCallRef call, TCarbonEvent& event);
    void ProcessControlHit();

    uint32_t m_nResolution[3] = {125, 250, 400};
    int m_nSelectedSlot = 0;
    int maximum() const { return m_nMax; }
    int minimum() const { return m_nMin; }

private:
    void closeDialog();
    int fieldIndex(ControlRef control) const;
    static void CheckEditTextTimerAction(EventLoopTimerRef timer, void* dialog);

    CustomResolutionHost* m_owner;
    WindowRef m_parent = nullptr;
    ControlRef m_editedField = nullptr;
    ControlRef m_rangeText = nullptr;
    ControlRef m_radio[3] = {};
    ControlRef m_edit[3] = {};
    ControlRef m_okButton = nullptr;
    EventLoopTimerRef m_timer = nullptr;
    bool m_inCheck = false;
    std::string m_accepted[3];
    int m_nMax = 4800;
    int m_nMin = 75;
};

// The logo, the product and driver names, the version, the legal notice and the web page.
class CAboutDlg : public TWindow {
public:
    explicit CAboutDlg(SubDialogHost* owner) : m_owner(owner) {}
    void ShowDialog(WindowRef parent);
    OSStatus HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) override;
    bool HandleCommand(const HICommandExtended& command) override;
    // The close box is OK; the owner keeps the object.
    void Close() override;
    void LoadImage(const std::string& resourceName);

private:
    SubDialogHost* m_owner;
    WindowRef m_parent = nullptr;
    QImage m_logo;
};

// The driver's version as the about box shows it.
inline constexpr const char* strVersionInfo = "1.004";
// The maker's web page the about box opens (a setting of the build).
const char* makerWebAddress();

// Opens a document or web address with the desktop's opener, as one argument (no shell).
bool openWithDesktop(const std::string& target);
// Replaces the opener (tests record what would be opened); empty restores xdg-open.
void setDesktopOpener(std::function<bool(const std::string&)> opener);

} // namespace twainui
