// The settings window's side of the preview pane and the image-quality views: mouse routing,
// redraws after a new histogram, and the change test of the shown image.
#include "twainui/MainScanSettingWindow.h"

#include <QCursor>
#include <QWidget>

namespace twainui {

void MainScanSettingWindow::routeMouse(UInt32 kind, TCarbonEvent& event) {
    // Nothing is dragged while a scan runs, a dialog of the window is open or the window is
    // not the active one.
    if (!m_window || m_owner.m_bPreviewScan || m_bSubDialog || !m_bActive)
        return;
    HIPoint where{};
    if (event.GetParameter(kEventParamWindowMouseLocation, &where) != noErr)
        return;
    m_Preview.MouseEventHandler(m_window, kind, where);
    // The levels markers take presses while their tab shows them.
    if (kind == kEventMouseDown && m_nCurrentTab == 2 && settings().basicScanning.nImageType != 0)
        m_ImageQualityView.MouseEventHandler(m_window, kind, where);
}

void MainScanSettingWindow::feedMouseMoved() {
    if (!m_window || m_bSubDialog || !m_bActive)
        return;
    QPoint at = m_window->widget()->mapFromGlobal(QCursor::pos());
    m_Preview.MouseEventHandler(m_window, kEventMouseMoved, HIPoint{float(at.x()), float(at.y())});
}

void MainScanSettingWindow::UpdateImageQualityView() {
    m_ImageQualityView.UpdateImageQualityView();
}

void MainScanSettingWindow::ProcessImageQuality() {
    m_Preview.ProcessImageQuality();
}

} // namespace twainui
