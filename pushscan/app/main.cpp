// Kestrel Scan Desk: started by the scan-button reader; scans headless through the TWAIN data
// source that holds it and leaves the pages as files. Its only windows are alerts.
#include "pushscan/AppDelegate.h"

#include "foundation/Bundle.h"
#include "foundation/SafeLog.h"
#include "foundation/Spawn.h"
#include "ui/Alert.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace velmora;

int main(int argc, char** argv) {
    openSystemLog("Kestrel Scan Desk");
    // Started by the button reader of a machine without a desktop, the agent still scans.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    auto bundle = Bundle::mainBundle();

    pushscan::AgentServices services;
    services.schedule = [](std::function<void()> work, std::chrono::milliseconds delay) {
        auto later = [work = std::move(work), delay] {
            QTimer::singleShot(delay, qApp, work);
        };
        if (QThread::currentThread() == qApp->thread())
            later();
        else
            QMetaObject::invokeMethod(qApp, later, Qt::QueuedConnection);
    };
    // Without a screen nobody could see or answer an alert: it goes to standard error.
    const bool headless = QGuiApplication::platformName() == "offscreen" ||
                          QGuiApplication::platformName() == "minimal";
    services.alert = [headless](const std::string& message) {
        systemLog(LOG_ERR, "%s", message.c_str());
        if (headless) {
            std::fprintf(stderr, "Kestrel Scan Desk: %s\n", message.c_str());
            return;
        }
        ui::AlertSpec spec;
        spec.message = message;
        spec.buttons = {"OK"};
        ui::runAlert(spec);
    };
    services.localize = [bundle](const std::string& key) {
        return bundle ? bundle->localizedString(key, "Localizable") : key;
    };
    services.open = [](const std::filesystem::path& path) {
        return spawnDetached({"xdg-open", path.string()});
    };
    services.now = [] {
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        return local;
    };
    services.desktopFolder = pushscan::userDesktopFolder;
    services.terminate = [] {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    };
    services.dsProductName = bundle ? pushscan::AppDelegate::getDSProductName(bundle->bundlePath()) : "";

    pushscan::AppDelegate delegate(std::move(services));
    app.setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    // The launch runs inside the loop, so that an early end reaches a running loop.
    QTimer::singleShot(0, &app, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
