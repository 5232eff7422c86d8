// The window side of the scan-settings object: what the settings window component builds
// for MainScanSettingDlg. The source core runs without one (no user interface); a host that
// asks for the window gets it only when a factory is installed and builds it.
#pragma once

#include <functional>
#include <memory>

class MainScanSettingDlg;

class SettingsWindow {
public:
    virtual ~SettingsWindow() = default;
    // Builds the window from its layout, shown when `showUI` (modal is not used). 0 when the
    // window was built, 1 when its layout, window or a control was missing.
    virtual int DisplayUserInterface(bool showUI, bool modal) = 0;
    // Disposes of the window (not of the object); later calls find no window.
    virtual void Close() = 0;
    // Shows the settings record in the window (after ApplySetting changed it).
    virtual void ShowSettings() = 0;
    // Puts the window's custom scan area of both sources back to the default paper (a reset
    // to the defaults; applying a favourite keeps the area it brought).
    virtual void ResetCustomAreas() {}
    // The progress dialog of a scan: create and show it at 0, show a value 0..100, close it.
    virtual void ShowProgress() = 0;
    virtual void SetProgressValue(int value) = 0;
    virtual void DestroyProgress() = 0;
    // Hides the progress dialog at the end of the reading; it stays until DestroyProgress.
    virtual void HideProgress() {}
    // Activates the window (true) or deactivates it (false) around a scan's progress.
    virtual void SetActive(bool) {}
    // Lets pending window events run (so a Cancel in the progress dialog is seen).
    virtual void ProcessEvents() {}
};

// Builds the window part of `owner`; answers null when no window can be had here.
using SettingsWindowFactory = std::function<std::unique_ptr<SettingsWindow>(MainScanSettingDlg& owner)>;

// Installed by the settings window component when it loads; empty: no window. The source
// loads that component (the file below, in its bundle's Contents) when a window is first asked
// for; linked into a program instead, it installs the factory at start.
void setSettingsWindowFactory(SettingsWindowFactory factory);
inline constexpr const char* kWindowLayerFile = "kwscn2btwnui.so";
const SettingsWindowFactory& settingsWindowFactory();
