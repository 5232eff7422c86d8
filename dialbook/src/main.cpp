// Dialbook's entry point: the application run with the start-up delegate; --screenshot FILE
// reads the device book, saves a picture of the main window and quits.
#include "AppContext.h"
#include "AppDelegate.h"
#include "MainWindowController.h"
#include "edit/MainWindowEditing.h"
#include "foundation/SafeLog.h"
#include "ui/Alert.h"
#include "ui/MainThreadQt.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// With no one at the screen, alerts are written to standard error and take their default.
class ConsoleAlertPresenter : public velmora::ui::AlertPresenter {
public:
    int runModal(const velmora::ui::AlertSpec& alert, QWidget*) override {
        std::fprintf(stderr, "alert: %s %s\n", velmora::replaceLineBreaks(alert.message).c_str(),
                     velmora::replaceLineBreaks(alert.informative).c_str());
        return velmora::ui::AlertFirstButtonReturn;
    }
    void beginSheet(const velmora::ui::AlertSpec& alert, QWidget* window) override { runModal(alert, window); }
};

} // namespace

int main(int argc, char** argv) {
    std::string screenshot;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--screenshot") == 0)
            screenshot = argv[i + 1];
    QApplication app(argc, argv);
    velmora::openSystemLog("Dialbook");
    velmora::ui::installQtMainThreadDispatcher();
    velmora::dialbook::AppContext context;
    velmora::dialbook::AppContext::setShared(&context);
    if (!screenshot.empty())
        velmora::ui::setAlertPresenter(std::make_shared<ConsoleAlertPresenter>());
    velmora::dialbook::AppDelegate delegate(context);
    delegate.mainWindowCreated = [](velmora::dialbook::MainWindowController& window) {
        velmora::dialbook::edit::attachEditing(window);
    };
    int status = 0;
    QTimer::singleShot(0, &app, [&] {
        if (!delegate.applicationDidFinishLaunching()) {
            app.quit();
            return;
        }
        if (screenshot.empty())
            return;
        QTimer::singleShot(500, &app, [&] {
            QWidget* window = delegate.mainWindowController() ? delegate.mainWindowController()->window() : nullptr;
            if (!window || !window->grab().save(QString::fromStdString(screenshot), "PNG")) {
                std::fprintf(stderr, "dialbook: cannot save the screenshot to %s\n", screenshot.c_str());
                status = 1;
            }
            app.exit(status);
        });
    });
    int result = app.exec();
    delegate.applicationWillTerminate();
    velmora::dialbook::AppContext::setShared(nullptr);
    velmora::ui::uninstallQtMainThreadDispatcher();
    return result ? result : status;
}
