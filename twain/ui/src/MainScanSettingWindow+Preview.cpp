// The settings window's side of the preview pane and the image-quality views: mouse routing,
// redraws after a new histogram, and the change test of the shown image.
#include "twainui/MainScanSettingWindow.h"

namespace twainui {

void MainScanSettingWindow::routeMouse(UInt32 kind, TCarbonEvent& event) {
    if (!m_window || m_owner.m_bPreviewScan)
        return;
    HIPoint where{};
    if (event.GetParameter(kEventParamWindowMouseLocation, &where) != noErr)
        return;
    m_Preview.MouseEventHandler(m_window, kind, where);
    // The levels markers take presses while their tab shows them.
    if (kind == kEventMouseDown && m_nCurrentTab == 2 && settings().basicScanning.nImageType != 0)
        m_ImageQualityView.MouseEventHandler(m_window, kind, where);
}

void MainScanSettingWindow::UpdateImageQualityView() {
    m_ImageQualityView.UpdateImageQualityView();
}

void MainScanSettingWindow::ProcessImageQuality() {
    m_Preview.ProcessImageQuality();
}

} // namespace twainui
