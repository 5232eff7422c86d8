// A private X display for window tests, as a desktop has it: Xvfb (a display number it picks
// itself, so parallel runs never meet) with the openbox window manager, and real input through
// the X server's XTest extension (xdotool), so that focus, placement, modality and default
// buttons behave as a person meets them.
#pragma once

#include <QPoint>

#include <chrono>
#include <functional>
#include <string>

class QWidget;

namespace velmora::testing {

class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Starts Xvfb and openbox and points DISPLAY (and Qt's platform, xcb) at them. False with
    // the reason when a program is missing or the server does not come up.
    bool start(std::string& why);
    // Ends the window manager and the server; safe to call more than once.
    void stop();
    // (Re)starts openbox and waits until it serves the display; false with the reason.
    bool startWindowManager(std::string& why);
    // ":N", once started.
    const std::string& display() const { return m_display; }

private:
    pid_t m_xvfb = -1;
    pid_t m_wm = -1;
    std::string m_display;
};

// A GoogleTest main for window tests: starts the private display, makes the QApplication, runs
// every test and stops the display. A missing Xvfb, openbox or xdotool fails the run (scripts/deps
// installs them); a test that overruns its time-out cannot leave the display behind.
int runWithDisplay(int argc, char** argv);

// Ends the process at once with `why` on stderr after stopping the display: for time-outs
// that cannot return to the test (a nested modal loop that never ends).
[[noreturn]] void giveUp(const std::string& why);

// Real input through the X server. Each call waits until the server has taken the events; the
// widgets see them once Qt processes its events (waitFor does).
void xClickAt(QPoint global, int button = 1);
void xClick(QWidget* widget, int button = 1); // the centre of a visible widget
void xDrag(QPoint fromGlobal, QPoint toGlobal, int button = 1);
void xMove(QPoint global);
void xKey(const std::string& keys); // xdotool key names, e.g. "Return", "ctrl+a", "Page_Down"
void xType(const std::string& text);

// Processes Qt events until `done` answers true or `timeout` passes; answers `done()`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Processes Qt events for `time` (lets the window manager place and focus a window).
void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300));

// The visible top-level window that has the keyboard focus as the X server sees it
// (xdotool getactivewindow), or nullptr when it is none of this process's windows.
QWidget* activeTopLevel();

} // namespace velmora::testing
