#include "xdisplay/XDisplay.h"

#include "foundation/Spawn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::testing {
namespace {

PrivateDisplay* g_display = nullptr;

bool havePrograms(std::string& why) {
    for (const char* name : {"Xvfb", "openbox", "xdotool"}) {
        velmora::SpawnOptions o;
        o.outputFile = "/dev/null";
        o.discardStderr = true;
        if (!velmora::runProgram({"sh", "-c", std::string("command -v ") + name}, o).succeeded()) {
            why = std::string(name) + " is not installed (scripts/deps installs it)";
            return false;
        }
    }
    return true;
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    velmora::SpawnOptions o;
    o.outputFile = "/dev/null";
    o.discardStderr = true;
    o.timeout = std::chrono::seconds(10);
    velmora::runProgram(args, o);
}

std::string xdotoolOutput(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    velmora::SpawnOptions o;
    o.captureStdout = true;
    o.discardStderr = true;
    o.timeout = std::chrono::seconds(10);
    return velmora::runProgram(args, o).standardOutput;
}

// True when the process waits (state S in /proc/PID/stat, the field after the parenthesised name).
bool processSleeps(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

} // namespace

bool PrivateDisplay::start(std::string& why) {
    if (!havePrograms(why))
        return false;
    char templ[] = "/tmp/velmora-display-XXXXXX";
    int fd = mkstemp(templ);
    if (fd < 0) {
        why = "no temporary file for the display number";
        return false;
    }
    close(fd);
    // Xvfb writes its display number once it takes connections; on a busy machine that can
    // take a while, and a server that ended before (two servers racing for one number) is
    // started again.
    std::string number;
    std::string errors;
    for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
        velmora::SpawnOptions o;
        o.outputFile = templ;
        o.discardStderr = true;
        m_xvfb = velmora::startProgram(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, o, &why);
        for (int i = 0; i < 1200 && m_xvfb > 0 && number.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream(templ) >> number;
            int status = 0;
            if (number.empty() && waitpid(m_xvfb, &status, WNOHANG) == m_xvfb) {
                m_xvfb = -1;
                errors += " (Xvfb ended at start)";
            }
        }
        if (number.empty())
            stop();
    }
    std::filesystem::remove(templ);
    if (number.empty()) {
        why = "Xvfb did not start within 60 s" + errors;
        return false;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The private display has no session bus; Qt need not look for one.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    for (int attempt = 0; attempt < 3; ++attempt)
        if (startWindowManager(why))
            return true;
    why = "openbox did not take the display: " + why;
    stop();
    return false;
}

bool PrivateDisplay::startWindowManager(std::string& why) {
    if (m_wm > 0) {
        kill(m_wm, SIGTERM);
        waitpid(m_wm, nullptr, 0);
        m_wm = -1;
    }
    velmora::SpawnOptions quiet;
    quiet.outputFile = "/dev/null";
    quiet.discardStderr = true;
    m_wm = velmora::startProgram({"openbox", "--sm-disable"}, quiet, &why);
    if (m_wm <= 0)
        return false;
    // openbox has taken the display once it answers the desktop count (on a busy machine that
    // can take seconds, and a manager that ended meanwhile is started again), and is done
    // setting up once it sleeps waiting for events; a window shown before then is managed but
    // not focused.
    bool answered = false;
    for (int i = 0; i < 400 && !answered; ++i) {
        int status = 0;
        if (waitpid(m_wm, &status, WNOHANG) == m_wm) {
            m_wm = -1;
            why = "openbox ended at start";
            return false;
        }
        answered = !xdotoolOutput({"get_num_desktops"}).empty();
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!answered) {
        why = "openbox did not answer within 20 s";
        return false;
    }
    for (int i = 0, idle = 0; i < 200 && idle < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        idle = processSleeps(m_wm) ? idle + 1 : 0;
    }
    return true;
}

void PrivateDisplay::stop() {
    for (pid_t* p : {&m_wm, &m_xvfb})
        if (*p > 0) {
            kill(*p, SIGTERM);
            waitpid(*p, nullptr, 0);
            *p = -1;
        }
}

void giveUp(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    if (g_display)
        g_display->stop();
    std::_Exit(1);
}

int runWithDisplay(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    static PrivateDisplay display;
    g_display = &display;
    std::string why;
    // Qt gives up the process when it cannot connect, so the display is known to take a new
    // client before Qt is started on it; one that does not is started anew.
    bool ready = false;
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
        if (!display.start(why))
            continue;
        ready = !xdotoolOutput({"getdisplaygeometry"}).empty();
        if (!ready) {
            why = "the display took no client";
            display.stop();
        }
    }
    if (!ready) {
        std::fprintf(stderr, "no private X display: %s\n", why.c_str());
        return 1;
    }
    int status = 0;
    {
        static int qtArgc = 1;
        static char* qtArgv[] = {argv[0], nullptr};
        auto app = std::make_unique<QApplication>(qtArgc, qtArgv);
        // The first window the window manager focuses tells it is serving new windows; tests
        // then start with a manager that places and focuses theirs as a desktop does.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QWidget probe;
            probe.resize(40, 40);
            probe.show();
            bool focused = waitFor([&] { return activeTopLevel() == &probe; }, std::chrono::seconds(5));
            probe.close();
            settle(std::chrono::milliseconds(100));
            if (focused)
                break;
            // A manager that does not focus a first window is not serving this display.
            std::string why;
            display.startWindowManager(why);
        }
        status = RUN_ALL_TESTS();
    }
    display.stop();
    return status;
}

// Where the pointer is now.
QPoint pointer() {
    // "x:12 y:34 screen:0 window:567"
    std::string where = xdotoolOutput({"getmouselocation"});
    int x = -1, y = -1;
    std::sscanf(where.c_str(), "x:%d y:%d", &x, &y);
    return {x, y};
}

// xdotool's "mousemove --sync" waits for the pointer to move, so a move to where the pointer
// already is would wait for ever: such a move is left out.
std::vector<std::string> moveTo(QPoint global) {
    if (pointer() == global)
        return {};
    return {"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())};
}

void xMove(QPoint global) {
    auto args = moveTo(global);
    if (!args.empty())
        xdotool(args);
}

void xClickAt(QPoint global, int button) {
    auto args = moveTo(global);
    args.insert(args.end(), {"click", std::to_string(button)});
    xdotool(args);
}

void xClick(QWidget* widget, int button) {
    xClickAt(widget->mapToGlobal(widget->rect().center()), button);
}

void xDrag(QPoint from, QPoint to, int button) {
    const std::string b = std::to_string(button);
    // One xdotool run in the background: the press may start a loop of its own in the widget
    // (mouse tracking) that only the release ends, so the events are served while it runs.
    std::vector<std::string> args = moveTo(from);
    args.insert(args.begin(), "xdotool");
    args.insert(args.end(), {"mousedown", b});
    // A few steps between, so that the widget sees a drag and not a jump.
    for (int i = 1; i <= 4; ++i) {
        QPoint at = from + (to - from) * i / 4;
        args.insert(args.end(), {"sleep", "0.05", "mousemove", std::to_string(at.x()), std::to_string(at.y())});
    }
    args.insert(args.end(), {"sleep", "0.05", "mouseup", b});
    velmora::SpawnOptions o;
    o.outputFile = "/dev/null";
    o.discardStderr = true;
    pid_t child = velmora::startProgram(args, o);
    if (child <= 0)
        return;
    int status = 0;
    if (!waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10))) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

void xKey(const std::string& keys) { xdotool({"key", "--clearmodifiers", keys}); }

// "--" ends the options, so that a text may start with "-".
void xType(const std::string& text) { xdotool({"type", "--delay", "20", "--", text}); }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeout.count())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void settle(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QWidget* activeTopLevel() {
    std::string id = xdotoolOutput({"getactivewindow"});
    char* end = nullptr;
    unsigned long window = std::strtoul(id.c_str(), &end, 10);
    if (end == id.c_str())
        return nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->internalWinId() == window)
            return top;
    return nullptr;
}

} // namespace velmora::testing
