// The scan progress dialog.
#include "twainui/SettingsDialogs.h"
#include "twainui/ViewHosts.h"
#include "twainui/WindowTexts.h"

#include "scanner/ScanUtilities.h"

#include <cstdio>

namespace twainui {

using velmora::scanner::DS_LogText;

// Builds the dialog, puts it at 0 percent and shows it. When the nib or its window cannot be made
// it returns without a dialog.
void CProgressDlg::ShowDialog(WindowRef parent) {
    DS_LogText("CProgressDlg::ShowDialog enter!\n");
    TNib nib;
    WindowRef window = nullptr;
    if (nib.Init("main") != noErr || nib.CreateWindow("ScanProcessDlg", &window) != noErr)
        return;
    // Below zero, so that a first report of 0 percent counts as progress.
    m_nLastValue = -1;
    Init(window);
    RepositionWindow(window, parent, kWindowCenterOnParentWindow);
    m_progressBar = GetView(fourCC("PROC"), 200);
    m_statusText = GetView(fourCC("PROC"), 300);
    if (m_progressBar) {
        SetControl32BitMinimum(m_progressBar, 0);
        SetControl32BitMaximum(m_progressBar, 100);
        SetControl32BitValue(m_progressBar, 0);
    }
    SetTitle(localized("Scan Progress"));
    if (m_statusText)
        SetControlText(m_statusText, localized("Scanning", "  0%"));
    if (ControlRef cancel = GetView(fourCC("PROC"), 100)) {
        SetControlTitle(cancel, localized("Cancel"));
        SetCancelButton(cancel);
    }
    Show();
    DS_LogText("CProgressDlg::ShowDialog Leave!\n");
}

// Moves forward only: after 40 a report of 35 or 40 is ignored, and 120 counts as 100. An ignored
// report also lets no events through, so Cancel gets its turn when the percentage rises.
void CProgressDlg::SetProgressValue(int percent) {
    if (percent > 100)
        percent = 100;
    if (percent <= m_nLastValue)
        return;
    m_nLastValue = percent;
    if (m_window) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "  %d%%", percent);
        if (m_statusText)
            SetControlText(m_statusText, localized("Scanning", suffix));
        DrawControls(m_window);
        if (m_progressBar)
            SetControl32BitValue(m_progressBar, percent);
    }
    // The scan loop runs on this thread: let Cancel and redraws through now.
    DispatchPendingEvents();
}

// Takes the dialog away without cancelling the scan; Close does both.
void CProgressDlg::DestroyWindow() {
    DS_LogText("CProgressDlg::DestroyWindow enter!\n");
    DisposeOwnWindow();
}

bool CProgressDlg::HandleCommand(const HICommandExtended& command) {
    // False leaves other commands to whoever handles them next.
    if (command.commandID != fourCC("CANC"))
        return false;
    Close();
    return true;
}

// The owner hears of the cancel before the window goes.
void CProgressDlg::Close() {
    if (m_owner)
        m_owner->OnCancelScan();
    DestroyWindow();
}

} // namespace twainui
