// End to end on a private X display with a window manager: twainhost enables the source with
// its window, and a person's clicks, drags and keys (real input through the X server) drive
// the settings window against SANE's test backend until Scan delivers the page to the host.
// Every control is found from the window itself: its signature and id, then its place on the
// screen.
#include "PreviewTestSupport.h"
#include "TwainHost.h"

#include "foundation/Spawn.h"
#include "sanefixture/SaneTestConfig.h"
#include "xdisplay/XDisplay.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace velmora::testing;
using velmora::testing::useSaneTestBackend;
using twainui::test::cellShape;
using twainui::test::CellShape;

// The visible control of this process's windows with that signature and id, if one is up.
QWidget* control(const char* signature, int id) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QWidget* w : top->findChildren<QWidget*>())
            if (w->property("signature").toString() == signature && w->property("controlId").toInt() == id &&
                w->isVisible())
                return w;
    }
    return nullptr;
}

template <class T>
T* control(const char* signature, int id) {
    return qobject_cast<T*>(control(signature, id));
}

// The settings window, shown and active (the first connection check is over).
bool settingsWindowReady() {
    QWidget* scan = control("MAIN", 5);
    return scan && scan->isEnabled() && scan->window()->isActiveWindow();
}

// A click at a place on the screen. xdotool waits for the pointer to move before it clicks,
// so a pointer already there is moved off first.
void clickAt(QPoint global) {
    if (QCursor::pos() == global)
        xMove(global + QPoint(3, 3));
    xClickAt(global);
}

// Clicks a control once it is up and enabled; false when it never is.
bool click(const char* signature, int id) {
    QWidget* w = nullptr;
    if (!waitFor([&] { return (w = control(signature, id)) && w->isEnabled(); }, 10s))
        return false;
    clickAt(w->mapToGlobal(w->rect().center()));
    return true;
}

// Chooses item `index` (from 0) of a pop-up: a click opens its list, a click on the item's
// place in the list chooses it.
bool choose(const char* signature, int id, int index) {
    auto* combo = control<QComboBox>(signature, id);
    if (!combo)
        return false;
    if (combo->currentIndex() == index)
        return true;
    clickAt(combo->mapToGlobal(combo->rect().center()));
    QAbstractItemView* list = combo->view();
    if (!waitFor([&] { return list->isVisible(); }, 5s))
        return false;
    settle(150ms);
    QRect item = list->visualRect(combo->model()->index(index, 0));
    clickAt(list->viewport()->mapToGlobal(item.center()));
    return waitFor([&] { return combo->currentIndex() == index && !list->isVisible(); }, 5s);
}

// A drag with the button held from `from` to `to`, sent while Qt goes on processing events:
// the frame's tracking loop runs inside the press and waits for the moves and the release.
bool dragAcross(QPoint from, QPoint to) {
    if (QCursor::pos() == from)
        xMove(from + QPoint(3, 3));
    std::vector<std::string> argv = {"xdotool", "mousemove", "--sync", std::to_string(from.x()),
                                     std::to_string(from.y()), "mousedown", "1", "sleep", "0.2"};
    for (int i = 1; i <= 6; ++i) {
        QPoint at = from + (to - from) * i / 6;
        for (const std::string& a : {std::string("mousemove"), std::string("--sync"), std::to_string(at.x()),
                                     std::to_string(at.y()), std::string("sleep"), std::string("0.1")})
            argv.push_back(a);
    }
    argv.insert(argv.end(), {"mouseup", "1"});
    std::string why;
    velmora::SpawnOptions quiet;
    quiet.discardStderr = true;
    pid_t pid = velmora::startProgram(argv, quiet, &why);
    if (pid <= 0)
        return false;
    int status = 0;
    bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15s);
    settle(200ms);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A drag below and right of the A5 frame (at the top-left corner of the glass) draws a new
// frame there.
QPoint newFrameStart(QWidget* pane) {
    return pane->mapToGlobal(QPoint(pane->width() * 3 / 4, pane->height() * 3 / 4));
}
QPoint newFrameEnd(QWidget* pane) {
    return pane->mapToGlobal(QPoint(pane->width() * 9 / 10, pane->height() * 19 / 20));
}

// The number in a size text such as "2480 px".
int pixels(const char* signature, int id) {
    auto* label = control<QLabel>(signature, id);
    return label ? std::atoi(label->text().toStdString().c_str()) : -1;
}

bool step(const char* what, bool done);

// Draws a new frame over the glass by a drag: A5 first (its frame at the top-left corner
// leaves room), then the drag beside and below it. The size pop-up then says Custom Size and
// the size texts under the preview give the frame in pixels.
bool drawNewFrame(int& width, int& height) {
    if (!step("choose A5", choose("BASI", 3, 1)))
        return false;
    QWidget* pane = control("MAIN", 11);
    if (!step("drag", dragAcross(newFrameStart(pane), newFrameEnd(pane))))
        return false;
    if (!step("custom size", waitFor([] { return control<QComboBox>("BASI", 3)->currentIndex() == 5; }, 5s)))
        return false;
    width = pixels("MAIN", 300);
    height = pixels("MAIN", 301);
    return true;
}

// Preview pressed and finished: the window is deactivated (it takes no input) while the glass
// is read and comes back when the image is there.
bool preview() {
    QWidget* window = control("MAIN", 4) ? control("MAIN", 4)->window() : nullptr;
    bool sawInactive = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] { sawInactive = sawInactive || (window && !window->isEnabled()); });
    watch.start();
    if (!window || !click("MAIN", 4))
        return false;
    return waitFor([&] { return sawInactive && window->isEnabled(); }, 30s) && waitFor(settingsWindowReady, 5s);
}

// A step of a script: a failing one says which it was.
bool step(const char* what, bool done) {
    if (done)
        return true;
    ADD_FAILURE() << "this step did not happen: " << what;
    // What the screen showed then.
    const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR");
    std::filesystem::path out = dir ? dir : std::filesystem::temp_directory_path();
    velmora::SpawnOptions quiet;
    quiet.discardStderr = true;
    quiet.timeout = std::chrono::seconds(10);
    velmora::runProgram({"import", "-window", "root", (out / "e2e-failed-screen.png").string()}, quiet);
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            top->grab().save(QString::fromStdString((out / ("e2e-failed-" + std::to_string(n++) + ".png")).string()));
    return false;
}

// The preview's picture of the glass as shown in its pane, and its pixels per inch each way
// (the pane draws the 8.5 by 11.69 inches of the glass into its content rectangle).
struct PanePicture {
    QImage image;
    double perInchX = 0, perInchY = 0;
};

PanePicture panePicture() {
    QWidget* pane = control("MAIN", 11);
    if (!pane)
        return {};
    const int w = pane->width() - 21, h = pane->height() - 21;
    PanePicture p;
    p.image = pane->grab().toImage().copy(21, 21, w, h);
    p.perInchX = w / 8.5;
    p.perInchY = h / 11.69;
    return p;
}

// Cells in inches: across and down.
struct CellInches {
    double across = 0, down = 0;
};

CellInches inches(const CellShape& s, double perInchX, double perInchY) {
    return {s.across / perInchX, s.down / perInchY};
}

std::filesystem::path outFolder(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("twain-ui-e2e-" + name + "-" + std::to_string(getpid()));
}

void savePicture(const QImage& image, const std::string& name) {
    const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR");
    std::filesystem::path out = dir ? dir : std::filesystem::temp_directory_path();
    image.save(QString::fromStdString((out / name).string()));
}

// One session of the host with the source's window: `script` runs once the window is up and
// active, as a person would use it, and ends by pressing Scan (true) or gives up (false), in
// which case Close ends the session. Nothing waits forever: the session is given a time.
velmora::twainhost::HostResult session(const std::string& name, const std::function<bool()>& script,
                                       std::chrono::seconds limit = 90s) {
    velmora::twainhost::HostOptions options;
    options.showUI = true;
    options.outFolder = outFolder(name);
    std::filesystem::create_directories(options.outFolder);
    options.waitForEvents = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100); };
    bool started = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (started || !settingsWindowReady())
            return;
        started = true;
        poll.stop();
        settle(300ms);
        if (!script()) {
            ADD_FAILURE() << name << ": the script gave up";
            click("MAIN", 6);
        }
    });
    poll.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [name] { giveUp(name + ": no end of the session in time"); });
    watchdog.start(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    auto result = velmora::twainhost::runHost(options, [](const std::string&) {});
    EXPECT_TRUE(started) << name << ": the window never came up";
    return result;
}

// The session delivered one page of `width` by `height` pixels: the new frame drawn (not the
// A5 frame moved, 1748 x 2480 at 300 dpi).
void expectFramePage(const velmora::twainhost::HostResult& result, int width, int height) {
    ASSERT_EQ(result.exitCode, 0) << result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    ASSERT_GT(width, 100);
    EXPECT_LT(width, 1000);
    EXPECT_LT(height, 1500);
    EXPECT_NEAR(result.pages[0].width, width, 1);
    EXPECT_NEAR(result.pages[0].height, height, 1);
}

QImage page(const velmora::twainhost::HostResult& result) {
    if (result.pages.size() != 1)
        return {};
    return QImage(QString::fromStdString(result.pages[0].file.string()));
}

class SettingsWindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(useSaneTestBackend(&why)) << why;
        setenv("VELMORA_SANE_DEVICE", "test:0", 1);
        // The private display has no session bus; Qt need not look for one.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    void picture(const char* name) { setenv("VELMORA_SANE_OPTIONS", (std::string("test-picture=") + name).c_str(), 1); }
    void TearDown() override {
        unsetenv("VELMORA_SANE_OPTIONS");
        for (const char* name : {"scan", "nodevice", "cells", "frame", "favourite", "threshold0", "threshold1"})
            std::filesystem::remove_all(outFolder(name));
    }
};

TEST_F(SettingsWindowEndToEnd, ScanPressedInTheWindowDeliversAPageToTheHost) {
    auto result = session("scan", [] { return click("MAIN", 5); });
    ASSERT_EQ(result.exitCode, 0) << result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_GT(result.pages[0].width, 0);
    EXPECT_GT(result.pages[0].height, 0);
    EXPECT_TRUE(std::filesystem::exists(result.pages[0].file));
}

// No scanner behind the window: the connection check right after the window shows puts up the
// scanner's message; after OK the user closes the source. (A jam would end the test backend's
// page under its reader thread, which that backend does not always survive.)
TEST_F(SettingsWindowEndToEnd, WithoutAScannerTheMessageIsAnAlertAndCloseEndsTheSession) {
    setenv("VELMORA_SANE_DEVICE", "test:nosuchdevice", 1);
    velmora::twainhost::HostOptions options;
    options.showUI = true;
    options.identity = "com.example.twain-ui-test";
    options.outFolder = outFolder("nodevice");
    options.waitForEvents = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100); };
    int alerts = 0;
    bool closeClicked = false;
    std::string message;
    // The alert runs its own loop inside the window's timer; this timer runs there too.
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* ok = control("ALRT", 1);
        if (ok && ok->window()->isActiveWindow()) {
            if (auto* text = ok->window()->findChild<QLabel*>("alertMessage"))
                message = text->text().toStdString();
            ++alerts;
            clickAt(ok->mapToGlobal(ok->rect().center()));
            return;
        }
        if (alerts == 0 || closeClicked || !settingsWindowReady())
            return;
        closeClicked = true;
        QWidget* close = control("MAIN", 6);
        clickAt(close->mapToGlobal(close->rect().center()));
    });
    poll.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        giveUp("no end within 60 s (" + std::to_string(alerts) + " alerts, Close clicked " +
               std::to_string(closeClicked) + ")");
    });
    watchdog.start(60000);
    auto result = velmora::twainhost::runHost(options, [](const std::string&) {});
    EXPECT_EQ(alerts, 1);
    EXPECT_NE(message.find("cannot be reached"), std::string::npos) << message;
    EXPECT_TRUE(closeClicked);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.error.find("closed"), std::string::npos) << result.error;
    EXPECT_TRUE(result.pages.empty());
}

// The test grid's cells in the preview, in colour, after choosing Grayscale and in a gray
// preview, are the cells of the gray page that Scan delivers: as wide as tall and as large.
TEST_F(SettingsWindowEndToEnd, PreviewCellsInColourAndGrayAreThoseOfTheScannedPage) {
    picture("Grid");
    CellInches colour, grayAfter, grayPreview;
    auto result = session("cells", [&] {
        if (!step("colour preview", preview()))
            return false;
        PanePicture p = panePicture();
        savePicture(p.image, "e2e-preview-colour.png");
        colour = inches(cellShape(p.image), p.perInchX, p.perInchY);
        if (!step("choose Grayscale", choose("BASI", 2, 1)))
            return false;
        settle(300ms);
        p = panePicture();
        savePicture(p.image, "e2e-preview-gray-after.png");
        grayAfter = inches(cellShape(p.image), p.perInchX, p.perInchY);
        if (!step("gray preview", preview()))
            return false;
        p = panePicture();
        savePicture(p.image, "e2e-preview-gray.png");
        grayPreview = inches(cellShape(p.image), p.perInchX, p.perInchY);
        return click("MAIN", 5);
    });
    ASSERT_EQ(result.exitCode, 0) << result.error;
    QImage scanned = page(result);
    ASSERT_FALSE(scanned.isNull());
    EXPECT_EQ(result.pages[0].bitsPerPixel, 8);
    const double dpi = result.pages[0].xResolution;
    ASSERT_GT(dpi, 0);
    CellInches onPage = inches(cellShape(scanned), dpi, result.pages[0].yResolution);
    ASSERT_GT(onPage.across, 0.05);
    EXPECT_NEAR(onPage.across / onPage.down, 1.0, 0.05);
    const struct {
        const char* name;
        CellInches cells;
    } previews[] = {{"colour preview", colour}, {"gray after a colour preview", grayAfter}, {"gray preview", grayPreview}};
    for (const auto& p : previews) {
        EXPECT_NEAR(p.cells.across, onPage.across, onPage.across * 0.15) << p.name;
        EXPECT_NEAR(p.cells.down, onPage.down, onPage.down * 0.15) << p.name;
    }
}

// A frame drawn over the preview by a drag is the page: the size texts under the preview show
// its pixels, and Scan delivers a page of those pixels.
TEST_F(SettingsWindowEndToEnd, AFrameDrawnByADragIsThePageScanDelivers) {
    picture("Color pattern");
    int width = 0, height = 0;
    auto result = session("frame", [&] {
        if (!step("preview", preview()) || !drawNewFrame(width, height))
            return false;
        savePicture(control("MAIN", 11)->window()->grab().toImage(), "e2e-frame.png");
        return click("MAIN", 5);
    });
    expectFramePage(result, width, height);
}

// A favourite saved with a custom area (a frame drawn by hand), applied after the size was
// changed, brings the area back, and Scan delivers it.
TEST_F(SettingsWindowEndToEnd, AFavouriteWithACustomAreaAppliedAndScannedGivesThatArea) {
    picture("Color pattern");
    int width = 0, height = 0, paperWidth = 0, appliedWidth = 0, appliedHeight = 0;
    auto result = session("favourite", [&] {
        if (!drawNewFrame(width, height))
            return false;
        // Saved under a name of its own.
        if (!step("open favourites", click("BASI", 7)))
            return false;
        QWidget* name = nullptr;
        if (!step("favourites dialog active", waitFor([&] {
                return (name = control("FAVO", 6)) && activeTopLevel() == name->window();
            }, 5s)))
            return false;
        settle(300ms);
        if (!step("name field", click("FAVO", 6) && waitFor([&] { return name->hasFocus(); }, 5s)))
            return false;
        xType("Receipt");
        if (!step("name typed", waitFor([&] { return control<QLineEdit>("FAVO", 6)->text() == "Receipt"; }, 5s)))
            return false;
        if (!step("save", click("FAVO", 2)))
            return false;
        auto* list = control<QListWidget>("FAVO", 5);
        if (!step("saved", list && waitFor([&] { return list->count() == 2; }, 5s)) ||
            !step("close favourites", click("FAVO", 1)))
            return false;
        if (!step("window back", waitFor(settingsWindowReady, 5s)) || !step("choose A4", choose("BASI", 3, 0)))
            return false;
        paperWidth = pixels("MAIN", 300);
        // Applied again.
        if (!step("open favourites again", click("BASI", 7)))
            return false;
        list = nullptr;
        if (!step("favourite listed",
                  waitFor([&] { return (list = control<QListWidget>("FAVO", 5)) && list->count() == 2; }, 5s)))
            return false;
        // Once the window manager has put the dialog up and given it the keyboard.
        if (!step("favourites dialog active", waitFor([&] { return activeTopLevel() == list->window(); }, 5s)))
            return false;
        settle(300ms);
        clickAt(list->viewport()->mapToGlobal(list->visualItemRect(list->item(1)).center()));
        if (!step("favourite chosen", waitFor([&] { return list->item(1)->isSelected(); }, 5s)))
            return false;
        if (!step("apply", click("FAVO", 4)) || !step("window back", waitFor(settingsWindowReady, 10s)))
            return false;
        appliedWidth = pixels("MAIN", 300);
        appliedHeight = pixels("MAIN", 301);
        savePicture(control("MAIN", 11)->window()->grab().toImage(), "e2e-favourite.png");
        return click("MAIN", 5);
    });
    EXPECT_NE(paperWidth, width);
    EXPECT_EQ(appliedWidth, width);
    EXPECT_EQ(appliedHeight, height);
    expectFramePage(result, width, height);
}

// Black and white: clicks on the threshold slider's track (no drag) raise the threshold, and
// the page that Scan delivers has more black than the one at the default threshold.
TEST_F(SettingsWindowEndToEnd, AThresholdMovedByTrackClicksReachesThePage) {
    picture("Color pattern");
    auto blackShare = [](const QImage& image) {
        uint64_t black = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                black += qGray(image.pixel(x, y)) < 128;
        return image.isNull() ? 0.0 : double(black) / (double(image.width()) * image.height());
    };
    auto blackAndWhite = [] {
        return choose("BASI", 2, 0) && choose("BASI", 4, 0); // Black & White at 75 dpi
    };
    auto plain = session("threshold0", [&] { return blackAndWhite() && click("MAIN", 5); });
    ASSERT_EQ(plain.exitCode, 0) << plain.error;
    int shown = 0;
    auto raised = session("threshold1", [&] {
        if (!step("black and white", blackAndWhite()))
            return false;
        auto* tabs = control<QTabWidget>("TABC", 128);
        if (!tabs)
            return false;
        clickAt(tabs->tabBar()->mapToGlobal(tabs->tabBar()->tabRect(1).center()));
        auto* slider = control<QSlider>("QUAL", 402);
        auto* field = control<QLineEdit>("QUAL", 401);
        if (!step("threshold tab", waitFor([&] {
                return (slider = control<QSlider>("QUAL", 402)) && (field = control<QLineEdit>("QUAL", 401));
            }, 5s)))
            return false;
        const int before = slider->value();
        // On the track near its right end, right of the handle.
        const QPoint track = slider->mapToGlobal(QPoint(slider->width() - 4, slider->height() / 2));
        // Apart enough not to make double clicks.
        for (int i = 0; i < 6; ++i) {
            clickAt(track);
            settle(600ms);
        }
        if (!step("slider moved", waitFor([&] { return slider->value() >= before + 40; }, 5s)))
            return false;
        shown = field->text().toInt();
        savePicture(slider->window()->grab().toImage(), "e2e-threshold.png");
        return shown == slider->value() && click("MAIN", 5);
    });
    ASSERT_EQ(raised.exitCode, 0) << raised.error;
    EXPECT_GE(shown, 167);
    QImage low = page(plain), high = page(raised);
    ASSERT_FALSE(low.isNull());
    ASSERT_FALSE(high.isNull());
    EXPECT_EQ(plain.pages[0].bitsPerPixel, 1);
    EXPECT_EQ(low.size(), high.size());
    EXPECT_GT(blackShare(high), blackShare(low) + 0.05) << blackShare(low) << " then " << blackShare(high);
}

} // namespace
