// What the settings window's views and dialogs call back into, each only the part it needs.
// They include this header, never the window's; the window, which holds them, implements
// these (and the preview the scan frame's scrolling).
#pragma once

#include <cstdint>

class MainScanSettingDlg;

namespace twainui {

struct ScanZone;

// The scan frame's scrolling of the preview while a drag is held past its edge: the bar moved
// by `delta` within its range; the answer is how far it moved.
class FrameScroller {
public:
    virtual int MoveHorizScrollerBar(int delta) = 0;
    virtual int MoveVertScrollerBar(int delta) = 0;

protected:
    ~FrameScroller() = default;
};

// The scan frame's calls: a frame moved or sized by hand is a custom size of a new extent.
class ScanFrameHost {
public:
    virtual void ChangeToCustomSize() = 0;
    virtual void CalculateScanSize() = 0;

protected:
    ~ScanFrameHost() = default;
};

// The preview pane's calls (and its scan frame's): the zoom buttons, the frame, the levels view's redraw and the
// settings object it hands its image adjustment to.
class PreviewHost : public ScanFrameHost {
public:
    virtual void SetBevelButtonValue(int mode) = 0;
    virtual void EnableEnlargeAndReduceButton(bool enlarge, bool reduce) = 0;
    virtual void SetTrackerZone() = 0;
    virtual void UpdateImageQualityView() = 0;
    virtual MainScanSettingDlg& owner() = 0;

protected:
    ~PreviewHost() = default;
};

// The levels and threshold views' calls: a value moved, the preview to follow, the histogram.
class ImageQualityHost {
public:
    virtual void SetImageQualityValue(int zone, float value, bool focus) = 0;
    virtual void ProcessImageQuality() = 0;
    virtual const uint32_t* GetGraysValues() const = 0;

protected:
    ~ImageQualityHost() = default;
};

// A sub-dialog's calls (about, port settings): closing itself, the window's title after a
// change, and the settings object it saves through.
class SubDialogHost {
public:
    virtual void CloseSubDlg() = 0;
    virtual void ShowWindowsTitle() = 0;
    virtual MainScanSettingDlg& owner() = 0;

protected:
    ~SubDialogHost() = default;
};

// The progress dialog's Cancel.
class ProgressHost {
public:
    virtual void OnCancelScan() = 0;

protected:
    ~ProgressHost() = default;
};

// The custom-resolution dialog's calls: closing itself, and OK with the values it took.
class CustomResolutionHost {
public:
    virtual void CloseSubDlg() = 0;
    virtual void OnCustomResolutionOK() = 0;

protected:
    ~CustomResolutionHost() = default;
};

// The favourites dialog's calls: the ruler's unit its texts use, and a favourite applied (the
// source's custom area it brings, the settings object, the connection check, the title).
class FavoriteHost {
public:
    virtual int RulerUnit() const = 0;
    virtual void SetCustomArea(int source, const ScanZone& zone) = 0;
    virtual void CheckUSBorNetworkConnection() = 0;
    virtual void CloseSubDlg() = 0;
    virtual void ShowWindowsTitle() = 0;
    virtual MainScanSettingDlg& owner() = 0;

protected:
    ~FavoriteHost() = default;
};

} // namespace twainui
