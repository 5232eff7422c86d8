// The preview pane's side that the settings window needs: the scan frame's zone per source.
// The preview image, its drawing, zoom and scroll, the frame's mouse handling and the rulers
// belong to the preview pane itself.
#pragma once

#include "hitoolbox/Types.h"

#include "scanner/ScanParameter.h"
#include "twain/PaperSize.h"

#include <cstdint>
#include <string>

struct _MainSetting;

namespace twainui {

// The first custom-size index of a source (5 glass, 7 feeder).
int customSizeIndex(int source);

// A zone x, y, width, height.
struct ScanZone {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

class CPreview {
public:
    void Init(velmora::hitoolbox::WindowRef window, _MainSetting* settings);

    // The zone of size `index` on `source`: a custom index gives the source's custom zone in
    // inches (answer 0); another gives the table row's width and height with the frame's
    // origin, in the row's unit (answer 0 inches or 2 millimetres).
    int GetScanZone(ScanZone& zone, int source, int index);
    // Places the frame: for a custom index `zone` becomes the source's custom zone.
    void SetTrackerZone(int source, int index, const ScanZone& zone);
    void SetScanSource(int source) { m_source = source; }
    int scanSource() const { return m_source; }
    void ChangeRuler(int unit, int resolution);
    int rulerUnit() const { return m_rulerUnit; }
    int rulerResolution() const { return m_rulerResolution; }
    void SetZoomMode(int mode) { m_zoomMode = mode; }
    int zoomMode() const { return m_zoomMode; }
    void Activate(bool active) { m_active = active; }
    bool isActive() const { return m_active; }
    // Redraws the pane.
    void UpdatePreView();
    // Derives the shown image again from the settings (nothing without a preview image).
    void ProcessPreviewImage() {}
    // The glass preview scan; answers false when it could not run.
    bool PreviewScan(const _ScanParameter& parameter, bool network, const std::string& address);
    void CancelScan() { m_cancel = true; }
    bool scanning() const { return m_scanning; }

private:
    velmora::hitoolbox::WindowRef m_window = nullptr;
    _MainSetting* m_settings = nullptr;
    int m_source = 0;
    ScanZone m_frame[2];
    ScanZone m_custom[2];
    int m_rulerUnit = 3;
    int m_rulerResolution = 300;
    int m_zoomMode = 0;
    bool m_active = true;
    bool m_cancel = false;
    bool m_scanning = false;
};

} // namespace twainui
