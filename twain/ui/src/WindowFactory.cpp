// Gives the source's settings object its window when the data source loads, and shows the
// scanner's messages as alerts while that window is up.
#include "twainui/CautionAlert.h"
#include "twainui/MainScanSettingWindow.h"

#include "twain/HeadlessAlerts.h"
#include "twain/SourceState.h"

#include "scanner/LLDOperator.h"

#include <QApplication>

namespace twainui {

namespace {

// The host still learns the condition of every message; the user also sees it.
class WindowAlertSink : public velmora::scanner::MessageSink {
public:
    void showCaution(const std::string& title, const std::string& message) override {
        headlessAlertSink().showCaution(title, message);
        StandardCautionAlert(title, message);
    }
};

WindowAlertSink g_windowAlerts;

// A window needs the host's Qt application; a host without one gets no window.
std::unique_ptr<SettingsWindow> makeWindow(MainScanSettingDlg& owner) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    return std::make_unique<MainScanSettingWindow>(owner);
}

[[maybe_unused]] const bool g_registered = [] {
    setSettingsWindowFactory(makeWindow);
    return true;
}();

} // namespace

void useWindowAlerts(bool on) {
    g_LLD.hooks().messages = on ? static_cast<velmora::scanner::MessageSink*>(&g_windowAlerts) : &headlessAlertSink();
    setShowMessageBoxFlag(on ? &g_LLD.showMessageBox() : nullptr);
}

} // namespace twainui
