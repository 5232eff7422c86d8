// The preview pane of the settings window: the glass preview scan, the image as read and as
// shown, the histogram of the shown image, zoom and scroll, the scan frame and the rulers.
#pragma once

#include "twainui/RectTracker.h"
#include "twainui/Ruler.h"
#include "twainui/ViewHosts.h"

#include "hitoolbox/Drawing.h"
#include "hitoolbox/Types.h"

#include "scanner/ScanParameter.h"
#include "twain/MainSetting.h"
#include "twain/PaperSize.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace twainui {

// Bytes a row of `width` three-byte pixels takes, padded to a multiple of 4.
inline int previewStride(int width) {
    return (3 * width + 3) & ~3;
}

// The histogram of a three-byte image for an image type (1 gray, 2 colour; others count
// nothing) and a channel (0 luminance, 1 red, 2 green, 3 blue).
void countHistogram(const uint8_t* image, int width, int height, int stride, int imageType, int channel,
                    uint32_t (&counts)[256]);

// Turns `pixels` three-byte colour pixels into one luminance byte each (0.299 R + 0.587 G +
// 0.114 B, truncated), written from the start of `gray`; `gray` may be `rgb` itself. The
// preview scans in colour, and a gray or black-and-white colour job reads one byte a pixel.
void packLuminance(const uint8_t* rgb, uint8_t* gray, int pixels);

class CPreview : public FrameScroller {
public:
    CPreview();
    ~CPreview();
    CPreview(const CPreview&) = delete;
    CPreview& operator=(const CPreview&) = delete;

    // Set-up from the window's view {'MAIN', 11} and scroll bars {'MAIN', 12}, {'MAIN', 13};
    // `owner` (may be null) and `settings` are not owned.
    void Init(PreviewHost* owner, velmora::hitoolbox::WindowRef window, MAINSETTING* settings);

    // ---- Preview scan and images ---------------------------------------------------------
    // 1 when the scan was started (finished, cancelled or broken off), 0 when not.
    int PreviewScan(_ScanParameter* parameter, bool network, const std::string& address);
    void CancelPreviewScan() { m_cancel = true; }
    void CancelScan() { CancelPreviewScan(); }
    bool scanning() const { return m_scanningNow; }
    void ClearPreviewImage();
    void ProcessPreviewImageSrc();
    void ProcessPreviewImage();
    // Re-derives the shown image when the image-quality settings changed since the last time.
    void ProcessImageQuality();
    void CreatePreviewImage();
    void CreateGraysValue();
    const uint32_t* GetGraysValues() const { return m_histogram; }
    bool previewExists() const { return m_previewExists; }
    // The shown image of the current source (null image when none).
    const QImage& displayImage() const { return m_slots[slot()].image; }
    int reprocessCount() const { return m_reprocessCount; }

    // ---- Frame, source and rulers --------------------------------------------------------
    int GetScanZone(ScanZone& zone, int source, int index);
    void SetTrackerZone(int source, int index, const ScanZone& zone);
    void SetScanSource(int source) { m_source = source; }
    int scanSource() const { return m_source; }
    void ChangeRuler(int unit, int resolution) { m_ruler.ChangeRuler(unit, resolution); }
    int rulerUnit() const { return m_ruler.unit(); }
    int rulerResolution() const { return m_ruler.resolution(); }
    void UpdatePreView();
    // Redraws, then runs every pending event (the scan lets the window breathe this way).
    void SetNeedsDisplay(int, int, int);
    int SetActivated(bool active);
    void Activate(bool active) { SetActivated(active); }
    bool isActive() const { return m_active; }
    CRectTracker& tracker() { return m_tracker; }
    CRuler& ruler() { return m_ruler; }

    // ---- Zoom and scroll -----------------------------------------------------------------
    float Enlarge(velmora::hitoolbox::Point p);
    float Reduce(velmora::hitoolbox::Point p);
    void TrackEnlargeAndReduce(int mode, velmora::hitoolbox::Point p);
    void SetEnlargeAndReduceFlag(int mode);
    void SetZoomMode(int mode) { SetEnlargeAndReduceFlag(mode); }
    int zoomMode() const { return m_zoomMode; }
    void SetEnlargeAndReduceCursor(int mode, velmora::hitoolbox::Point p);
    void SetScrollBar(velmora::hitoolbox::Point p);
    int MoveHorizScrollerBar(int delta) override;
    int MoveVertScrollerBar(int delta) override;
    float zoom() const { return m_zoom; }
    bool zoomLimit() const { return m_zoomLimit; }
    // Loads the zoom-limit, zoom-in and zoom-out cursors from the resources folder; true when
    // at least one was made.
    bool LoadCursor(const std::filesystem::path& resources);
    // The loaded cursor: 0 zoom limit, 1 zoom in, 2 zoom out; none when missing.
    velmora::hitoolbox::ImageCursorRef zoomCursor(int index) const {
        return index >= 0 && index < 3 ? m_zoomCursors[index] : nullptr;
    }
    velmora::hitoolbox::HIPoint offset() const { return m_pointOffset; }
    // Scroll bar value, minimum and maximum (0: horizontal, 1: vertical).
    int scrollValue(int bar) const;
    int scrollMaximum(int bar) const;

    // ---- Mouse and drawing -----------------------------------------------------------------
    // `where` in the window's coordinates; always eventNotHandledErr.
    velmora::hitoolbox::OSStatus MouseEventHandler(velmora::hitoolbox::WindowRef window, velmora::hitoolbox::UInt32 kind,
                                                   velmora::hitoolbox::HIPoint where);
    void Draw(velmora::hitoolbox::DrawingContext& context);
    // The pane as drawn, for a look at it.
    QImage grab() const;
    velmora::hitoolbox::HIViewRef view() const { return m_view; }

private:
    struct Slot {
        float width = 0, height = 0;
        std::vector<uint8_t> work, display;
        QImage image;
    };
    int slot() const { return m_source >= 0 && m_source <= 2 ? m_source : 0; }
    int visibleWidth() const;
    void setBar(int bar, int value);
    void followScrollBar(int bar, int value);
    void DrawRedFrame(velmora::hitoolbox::DrawingContext& c, velmora::hitoolbox::HIRect rect);

    velmora::hitoolbox::HIPoint m_pointOffset{};
    int m_visibleHeight = 0;
    velmora::hitoolbox::ControlRef m_vBar = nullptr, m_hBar = nullptr;
    CRectTracker m_tracker;
    float m_zoom = 1.0f;
    velmora::hitoolbox::HIViewRef m_view = nullptr;
    CRuler m_ruler;
    Slot m_slots[3];
    bool m_cancel = false;
    int m_zoomMode = 0;
    bool m_zoomLimit = false;
    velmora::hitoolbox::ImageCursorRef m_zoomCursors[3];
    PreviewHost* m_owner = nullptr;
    MAINSETTING* m_settings = nullptr;
    int m_source = 0;
    int m_fullWidth = 0, m_fullHeight = 0;
    uint32_t m_histogram[256] = {};
    IMAGEQUALITY m_applied{};
    bool m_previewExists = false;
    bool m_active = true;
    bool m_scanningNow = false;
    int m_reprocessCount = 0;
    std::unique_ptr<QObject> m_painterHook;
};

} // namespace twainui
