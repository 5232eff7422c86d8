// twainhost: a scriptable TWAIN host (see TwainHost.h).
#include "TwainHost.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// The window side (WindowHost.cpp), loaded beside the program only when a window is asked for.
struct WindowHost {
    int (*start)(char*) = nullptr;
    void (*wait)() = nullptr;
    void (*stop)() = nullptr;

    // Pointers are usable only after this returns true; the library handle is never closed, so
    // they stay valid until the process ends.
    bool load(std::string& error) {
        std::error_code ec;
        // Resolves the running program's own path, so the module is found whatever the working
        // directory: /opt/t/twainhost gives /opt/t/twainhost-ui.so.
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        const std::string path = (self.parent_path() / "twainhost-ui.so").string();
        // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
        void* handle = ec ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            // dlerror() has a message only if dlopen ran, hence the test of ec first.
            error = ec ? ec.message() : std::string(dlerror());
            return false;
        }
        start = reinterpret_cast<int (*)(char*)>(dlsym(handle, "twainhostStartWindows"));
        wait = reinterpret_cast<void (*)()>(dlsym(handle, "twainhostWaitForEvents"));
        stop = reinterpret_cast<void (*)()>(dlsym(handle, "twainhostStopWindows"));
        if (!start || !wait || !stop) {
            error = path + " lacks its entries";
            return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = velmora::twainhost::parseArguments(args, error);
    if (!options) {
        std::fputs((error.empty() ? velmora::twainhost::usage() : error + "\n").c_str(), stderr);
        return 64;
    }
    // The source's window lives in this process: it needs the application and its event loop.
    WindowHost windows;
    if (options->showUI) {
        if (!windows.load(error)) {
            std::fprintf(stderr, "twainhost: no window side: %s\n", error.c_str());
            return 1;
        }
        // Must precede runHost: Qt widgets need an existing QApplication, which keeps using
        // argv[0].
        windows.start(argv[0]);
        options->waitForEvents = windows.wait;
    }
    auto result = velmora::twainhost::runHost(*options, [](const std::string& line) {
        // rfind from position 0 tests only the prefix, so "twainhost: " lines go to stderr and the
        // rest to stdout.
        std::fprintf(line.rfind("twainhost: ", 0) == 0 ? stderr : stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    });
    // Null without --show-ui; otherwise the application is deleted only after the session has
    // returned.
    if (windows.stop)
        windows.stop();
    return result.exitCode;
}
