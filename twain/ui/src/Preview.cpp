// The scan frame's zones per source.
#include "twainui/Preview.h"

#include "twain/MainSetting.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Windows.h"

#include <algorithm>

namespace twainui {

using namespace velmora::hitoolbox;

int customSizeIndex(int source) {
    return source == 1 ? 7 : 5;
}

namespace {
int clampSource(int source) {
    return source == 1 ? 1 : 0;
}
int clampIndex(int index) {
    return std::clamp(index, 0, 7);
}
} // namespace

void CPreview::Init(WindowRef window, _MainSetting* settings) {
    m_window = window;
    m_settings = settings;
    m_source = settings ? settings->basicScanning.nScanSource : 0;
}

int CPreview::GetScanZone(ScanZone& zone, int source, int index) {
    source = clampSource(source);
    m_source = source;
    if (index >= customSizeIndex(source)) {
        zone = m_custom[source];
        return 0;
    }
    const PaperSize& row = g_arrayPaperSize[source][clampIndex(index)];
    zone.x = m_frame[source].x;
    zone.y = m_frame[source].y;
    zone.width = row.width;
    zone.height = row.height;
    return int(row.unit);
}

void CPreview::SetTrackerZone(int source, int index, const ScanZone& zone) {
    source = clampSource(source);
    m_frame[source] = zone;
    if (index >= customSizeIndex(source))
        m_custom[source] = zone;
    UpdatePreView();
}

void CPreview::ChangeRuler(int unit, int resolution) {
    m_rulerUnit = unit;
    m_rulerResolution = resolution;
}

void CPreview::UpdatePreView() {
    ControlRef view = nullptr;
    if (m_window && GetControlByID(m_window, {fourCC("MAIN"), 11}, &view) == noErr)
        Draw1Control(view);
}

bool CPreview::PreviewScan(const _ScanParameter&, bool, const std::string&) {
    // The pane has no preview image of its own yet; the window stays as it was.
    m_cancel = false;
    return false;
}

} // namespace twainui
