// The progress window: bar, description, title, Cancel, and the worker's end of it.
#include "ui/ProgressWindow.h"

#include "ui/TextFormatter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace velmora::ui {

// Runs a modal progress window whose bar and description follow a value from 0 to 100.
// showProgress holds its caller until terminateProgressWindow sets the close flag; cancel only
// sets its own flag and calls the handler, so it does not close the window by itself.
ProgressWindow::ProgressWindow(std::filesystem::path layoutFolder, std::string layout)
    : WindowController(std::move(layoutFolder), std::move(layout)) {}

void ProgressWindow::windowDidLoad() {
    // The loaded label text is the format that setProgressValue fills each time, so it is saved
    // before being overwritten.
    if (auto* desc = outlet<QLabel>("descriptTextField"))
        m_formatForDesc = desc->text();
    if (auto* title = outlet<QLabel>("actTypeTextField"))
        title->setText(m_actDesc);
    if (auto* bar = outlet<QProgressBar>("progressIndicator"))
        bar->setRange(0, 100);
    connectCancelAction("CancelBtn", [this] { cancel(); });
    m_isCancelled = false;
}

void ProgressWindow::resetForShow() {
    window();
    m_isCancelled = false;
    m_closeWindow = false;
    setProgressValue(0);
}

void ProgressWindow::showProgress() {
    resetForShow();
    if (window())
        runModal();
    // Should the modal run end early, events are still handled here until the close flag is set.
    while (!m_closeWindow)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ProgressWindow::setProgressValue(double value) {
    // Clamped, then rounded: 49.6 shows as 50 and 130 as 100.
    if (auto* bar = outlet<QProgressBar>("progressIndicator"))
        bar->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 100.0))));
    if (auto* desc = outlet<QLabel>("descriptTextField"))
        desc->setText(fillIntegerFormat(m_formatForDesc, static_cast<int>(value)));
}

void ProgressWindow::terminateProgressWindow() {
    m_closeWindow = true;
    stopModal(0);
}

void ProgressWindow::cancel() {
    m_isCancelled = true;
    if (m_cancelHandler)
        m_cancelHandler();
}

} // namespace velmora::ui
