// twainhost's window side, a module of its own (twainhost-ui.so beside the program): the Qt
// application a source's window needs and its event loop. twainhost loads it only for
// --show-ui, so that a headless session has no window toolkit in the process.
#include <QApplication>

namespace {
QApplication* g_app = nullptr;
int g_argc = 1;
char* g_argv[] = {nullptr, nullptr};
} // namespace

extern "C" __attribute__((visibility("default"))) int twainhostStartWindows(char* programName) {
    if (!g_app) {
        g_argv[0] = programName;
        g_app = new QApplication(g_argc, g_argv);
    }
    return 0;
}

extern "C" __attribute__((visibility("default"))) void twainhostWaitForEvents() {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

extern "C" __attribute__((visibility("default"))) void twainhostStopWindows() {
    delete g_app;
    g_app = nullptr;
}
