// End to end on a private X display with a window manager: twainhost enables the source with
// its window, a real mouse click on Scan (through the X server) scans from SANE's test
// backend, and the page reaches the host.
#include "TwainHost.h"

#include "foundation/Spawn.h"
#include "sanefixture/SaneTestConfig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string g_skipReason;
// Stops the private display; the time-outs below call it before they end the process, so that
// no server outlives the test.
void (*g_stopDisplay)() = nullptr;

[[noreturn]] void giveUp(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    if (g_stopDisplay)
        g_stopDisplay();
    std::_Exit(1);
}

bool haveProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// The Scan button of the source's window, once it is on the screen.
QAbstractButton* visibleScanButton() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (auto* b : top->findChildren<QAbstractButton*>())
            if (b->property("command").toString() == "SCAN" && b->isVisible() && b->isEnabled())
                return b;
    }
    return nullptr;
}

// The OK button of a scanner message alert that is up, and the alert's text.
QAbstractButton* visibleAlertOk(std::string* message) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->isActiveWindow())
            continue;
        for (auto* b : top->findChildren<QAbstractButton*>())
            if (b->property("signature").toString() == "ALRT" && b->property("controlId").toInt() == 1) {
                if (auto* text = top->findChild<QLabel*>("alertMessage"))
                    *message = text->text().toStdString();
                return b;
            }
    }
    return nullptr;
}

void clickAt(QWidget* w) {
    QPoint at = w->mapToGlobal(w->rect().center());
    velmora::runProgram({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click",
                         "1"});
}

TEST(SettingsWindowEndToEnd, ScanPressedInTheWindowDeliversAPageToTheHost) {
    if (!g_skipReason.empty())
        GTEST_SKIP() << g_skipReason;
    auto out = std::filesystem::temp_directory_path() / ("twain-ui-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(out);

    velmora::twainhost::HostOptions options;
    options.showUI = true;
    options.outFolder = out;
    options.waitForEvents = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100); };
    bool clicked = false;
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QAbstractButton* scan = visibleScanButton();
        if (clicked || !scan || !scan->window()->isActiveWindow())
            return;
        clicked = true;
        clickAt(scan);
    });
    poll.start();
    // Nothing waits forever: without a page in 60 s the test fails instead of hanging.
    QTimer::singleShot(60000, [] { giveUp("no page within 60 s"); });

    std::vector<std::string> lines;
    auto result = velmora::twainhost::runHost(options, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_TRUE(clicked);
    ASSERT_EQ(result.exitCode, 0) << result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_GT(result.pages[0].width, 0);
    EXPECT_GT(result.pages[0].height, 0);
    EXPECT_TRUE(std::filesystem::exists(result.pages[0].file));
    std::filesystem::remove_all(out);
}

// No scanner behind the window: the connection check right after the window shows puts up the
// scanner's message; after OK the user closes the source. (A jam would end the test backend's
// page under its reader thread, which that backend does not always survive.)
TEST(SettingsWindowEndToEnd, WithoutAScannerTheMessageIsAnAlertAndCloseEndsTheSession) {
    if (!g_skipReason.empty())
        GTEST_SKIP() << g_skipReason;
    setenv("VELMORA_SANE_DEVICE", "test:nosuchdevice", 1);
    auto out = std::filesystem::temp_directory_path() / ("twain-ui-e2e-nodevice-" + std::to_string(getpid()));
    velmora::twainhost::HostOptions options;
    options.showUI = true;
    options.identity = "com.example.twain-ui-test";
    options.outFolder = out;
    options.waitForEvents = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100); };
    int alerts = 0;
    bool closeClicked = false;
    std::string message;
    // The alert runs its own loop inside the window's timer; this timer runs there too.
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QAbstractButton* ok = visibleAlertOk(&message)) {
            ++alerts;
            clickAt(ok);
            return;
        }
        if (alerts == 0 || closeClicked)
            return;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* b : top->findChildren<QAbstractButton*>())
                if (b->property("command").toString() == "QUIT" && b->isVisible() && top->isActiveWindow()) {
                    closeClicked = true;
                    clickAt(b);
                    return;
                }
    });
    poll.start();
    QTimer::singleShot(60000, [&] {
        giveUp("no end within 60 s (" + std::to_string(alerts) + " alerts, Close clicked " +
               std::to_string(closeClicked) + ")");
    });
    auto result = velmora::twainhost::runHost(options, [](const std::string&) {});
    setenv("VELMORA_SANE_DEVICE", "test:0", 1);
    EXPECT_EQ(alerts, 1);
    EXPECT_NE(message.find("cannot be reached"), std::string::npos) << message;
    EXPECT_TRUE(closeClicked);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.error.find("closed"), std::string::npos) << result.error;
    EXPECT_TRUE(result.pages.empty());
    std::filesystem::remove_all(out);
}

// A private display, picked by Xvfb itself so that parallel runs never meet.
struct PrivateDisplay {
    pid_t xvfb = -1;
    pid_t wm = -1;
    bool start(std::string& why) {
        if (!haveProgram("Xvfb") || !haveProgram("openbox") || !haveProgram("xdotool")) {
            why = "Xvfb, openbox or xdotool is not installed (scripts/deps installs them)";
            return false;
        }
        char templ[] = "/tmp/twain-ui-display-XXXXXX";
        int fd = mkstemp(templ);
        if (fd < 0) {
            why = "no temporary file";
            return false;
        }
        close(fd);
        velmora::SpawnOptions o;
        o.outputFile = templ;
        o.discardStderr = true;
        xvfb = velmora::startProgram({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                     o, &why);
        std::string number;
        for (int i = 0; i < 100 && xvfb > 0 && number.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream(templ) >> number;
        }
        std::filesystem::remove(templ);
        if (number.empty()) {
            why = "Xvfb did not start";
            return false;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        velmora::SpawnOptions quiet;
        quiet.discardStderr = true;
        quiet.outputFile = "/dev/null";
        wm = velmora::startProgram({"openbox"}, quiet, &why);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
    }
    void stop() {
        for (pid_t* p : {&wm, &xvfb})
            if (*p > 0) {
                kill(*p, SIGTERM);
                waitpid(*p, nullptr, 0);
                *p = -1;
            }
    }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    static PrivateDisplay display;
    g_stopDisplay = [] { display.stop(); };
    std::string why;
    if (!display.start(why))
        g_skipReason = why;
    else if (!velmora::testing::useSaneTestBackend(&why))
        g_skipReason = "SANE's test backend: " + why;
    setenv("VELMORA_SANE_DEVICE", "test:0", 1);
    // The private display has no session bus; Qt need not look for one.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int status = 0;
    {
        static int qtArgc = 1;
        static char* qtArgv[] = {argv[0], nullptr};
        std::unique_ptr<QApplication> app;
        if (g_skipReason.empty())
            app = std::make_unique<QApplication>(qtArgc, qtArgv);
        status = RUN_ALL_TESTS();
    }
    display.stop();
    return status;
}
