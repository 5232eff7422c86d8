// twainhost: a scriptable TWAIN host (see TwainHost.h).
#include "TwainHost.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = velmora::twainhost::parseArguments(args, error);
    if (!options) {
        std::fputs((error.empty() ? velmora::twainhost::usage() : error + "\n").c_str(), stderr);
        return 64;
    }
    // The source's window lives in this process: it needs the application and its event loop.
    std::unique_ptr<QApplication> app;
    if (options->showUI) {
        static int qtArgc = 1;
        static char* qtArgv[] = {argv[0], nullptr};
        app = std::make_unique<QApplication>(qtArgc, qtArgv);
        options->waitForEvents = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
    }
    auto result = velmora::twainhost::runHost(*options, [](const std::string& line) {
        std::fprintf(line.rfind("twainhost: ", 0) == 0 ? stderr : stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    });
    return result.exitCode;
}
