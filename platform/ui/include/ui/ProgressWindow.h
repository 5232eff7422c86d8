// A modal progress window over a worker's long read or write: the bar, a description filled
// from the layout's integer format, the activity title, and a Cancel that the worker polls.
#pragma once

#include "ui/WindowController.h"

#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora::ui {

// The layout names its parts "progressIndicator", "actTypeTextField", "descriptTextField" and
// "CancelBtn". Everything but isCancelled() is main-thread only; a worker reaches
// setProgressValue() and terminateProgressWindow() through performOnMainThread with waiting,
// and must end the window on every path.
class ProgressWindow : public WindowController {
public:
    ProgressWindow(std::filesystem::path layoutFolder, std::string layout);

    // Before the window loads: the title is shown when the layout loads.
    void setActDesc(const QString& text) { m_actDesc = text; }
    // Runs a nested event loop until the worker ends the window; Cancel does not end it.
    // Without a window (a broken layout) the events are still handled until then, or the
    // worker's hand-offs would never run.
    virtual void showProgress();
    void setProgressValue(double value);
    void terminateProgressWindow();
    bool isCancelled() const { return m_isCancelled.load(); }
    // Cancel's action (also Escape and the close box): sets the flag, then lets the handler
    // end the link's waiting transfer, so that a device that stopped answering cannot keep
    // the window up.
    void cancel();
    void setCancelHandler(std::function<void()> handler) { m_cancelHandler = std::move(handler); }

protected:
    void windowDidLoad() override;
    bool isClosed() const { return m_closeWindow; }
    void resetForShow();

private:
    std::atomic<bool> m_isCancelled{false};
    bool m_closeWindow = false;
    QString m_formatForDesc;
    QString m_actDesc;
    std::function<void()> m_cancelHandler;
};

} // namespace velmora::ui
