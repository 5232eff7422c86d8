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
}

void MainScanSettingWindow::UpdateImageQualityView() {
    if (ControlRef view = GetView(fourCC("QUAL"), 300))
        Draw1Control(view);
}

void MainScanSettingWindow::ProcessImageQuality() {
    m_Preview.ProcessImageQuality();
}

} // namespace twainui
