// What the settings window's views call back into, each view only the part it needs. The
// views include this header, never the window's; the window, which holds the views,
// implements these.
#pragma once

#include <cstdint>

class MainScanSettingDlg;

namespace twainui {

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

} // namespace twainui
