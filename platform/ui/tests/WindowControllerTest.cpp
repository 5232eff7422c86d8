// Window controllers over a real layout: outlets, actions, modal runs and polled sessions.
#include "ui/WindowController.h"

#include "foundation/MainThread.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using velmora::ui::WindowController;

// The object names are what outlet and connectAction look up, so they must match the strings used
// in the tests.
const char* kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Probe</class>
 <widget class="QDialog" name="Probe">
  <layout class="QVBoxLayout" name="layout">
   <item><widget class="QLineEdit" name="nameField"/></item>
   <item><widget class="QPushButton" name="okButton"><property name="text"><string>OK</string></property></widget></item>
   <item><widget class="QPushButton" name="cancelButton"><property name="text"><string>Cancel</string></property></widget></item>
  </layout>
 </widget>
</ui>
)";

class WindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a string constant, because mkdtemp puts the final name into it
        // in place.
        char templ[] = "/tmp/velmora-ui-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        std::ofstream(m_dir / "Probe.ui") << kLayout;
        // Cut off inside a tag, so the file exists but cannot be parsed.
        std::ofstream(m_dir / "Broken.ui") << "<ui><widget class=";
    }
    // The observer is static and the lambdas set by the tests capture their locals by reference.
    // Left in place, it would be called in a later test with references to variables that are
    // gone.
    void TearDown() override {
        WindowController::setModalObserver(nullptr);
        std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path m_dir;
};

TEST_F(WindowControllerTest, FindsOutletsAndConnectsActionsByName) {
    WindowController controller(m_dir, "Probe");
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_NE(controller.outlet<QLineEdit>("nameField"), nullptr);
    EXPECT_EQ(controller.outlet<QLineEdit>("okButton"), nullptr) << "wrong type is no outlet";
    EXPECT_EQ(controller.outlet<QPushButton>("missing"), nullptr);
    int clicks = 0;
    EXPECT_TRUE(controller.connectAction("okButton", [&] { ++clicks; }));
    EXPECT_FALSE(controller.connectAction("missing", [] {}));
    // click() runs the connected action before it returns, so the count can be checked on the next
    // line.
    controller.outlet<QPushButton>("okButton")->click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(WindowControllerTest, MissingOrBrokenLayoutGivesNoWindow) {
    WindowController missing(m_dir, "Nothing");
    EXPECT_EQ(missing.window(), nullptr);
    EXPECT_EQ(missing.runModal(), velmora::ui::ModalResponseAbort) << "a modal run without a window returns at once";
    WindowController broken(m_dir, "Broken");
    EXPECT_EQ(broken.window(), nullptr);
}

// The observer runs inside runModal with the window already on show, so it can type and click as a
// user would. The click calls stopModal(1) while the observer is still running, and that code must
// come back from runModal. The text is read afterwards, so the run may hide the window but must
// keep its widgets.
TEST_F(WindowControllerTest, RunModalEndsWithTheStopCode) {
    WindowController controller(m_dir, "Probe");
    controller.connectAction("okButton", [&] { controller.stopModal(1); });
    bool sawModal = false;
    WindowController::setModalObserver([&](WindowController& c) {
        sawModal = c.window()->isVisible() && c.window()->windowModality() == Qt::ApplicationModal;
        QTest::keyClicks(c.outlet<QLineEdit>("nameField"), "abc");
        QTest::mouseClick(c.outlet<QPushButton>("okButton"), Qt::LeftButton);
    });
    EXPECT_EQ(controller.runModal(), 1);
    EXPECT_TRUE(sawModal);
    EXPECT_EQ(controller.outlet<QLineEdit>("nameField")->text(), "abc");
}

// Regression: Escape on a dialog root hid the window while its modal run went on waiting.
TEST_F(WindowControllerTest, EscapeAndTheCloseBoxEndTheRunAsTheCancelButtonDoes) {
    // Both ways of dismissing the window, each with and without a cancel action. With the action
    // its stop code 0 is the result; without it the run ends with the abort code.
    struct Case {
        const char* name;
        bool withCancelAction;
        bool escape; // else the close box
        int expected;
    } cases[] = {
        {"escape runs the cancel action", true, true, 0},
        {"close box runs the cancel action", true, false, 0},
        {"escape without a cancel action aborts the run", false, true, velmora::ui::ModalResponseAbort},
        {"close box without a cancel action aborts the run", false, false, velmora::ui::ModalResponseAbort},
    };
    // Each case gets a new controller and a new observer, so no action or count carries over from
    // the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowController controller(m_dir, "Probe");
        int cancels = 0;
        if (c.withCancelAction)
            controller.connectCancelAction("cancelButton", [&] {
                ++cancels;
                controller.stopModal(0);
            });
        bool hiddenWhileRunning = false;
        WindowController::setModalObserver([&](WindowController& w) {
            if (c.escape)
                QTest::keyClick(w.outlet<QLineEdit>("nameField"), Qt::Key_Escape);
            else
                w.window()->close();
            // A hidden window with its run still active would leave the program waiting with
            // nothing to click. It is sampled right after the key or the close, before the
            // fallback below can end the run.
            hiddenWhileRunning = w.isRunningModal() && !w.window()->isVisible();
            // Whatever happened, the run must not outlive this test.
            if (w.isRunningModal())
                QTimer::singleShot(0, &w, [&w] { w.stopModal(99); });
        });
        EXPECT_EQ(controller.runModal(), c.expected);
        EXPECT_FALSE(hiddenWhileRunning);
        // Exactly one call: Escape must not run the action a second time when the window closes as
        // a result.
        EXPECT_EQ(cancels, c.withCancelAction ? 1 : 0);
        EXPECT_FALSE(controller.window()->isVisible());
    }
}

TEST_F(WindowControllerTest, AModalWindowIsCentredOnTheWindowItBelongsTo) {
    QWidget owner;
    owner.setGeometry(40, 60, 900, 700);
    owner.show();
    // The controller is given no owner, so the active window is what it has to centre on.
    QApplication::setActiveWindow(&owner);
    WindowController controller(m_dir, "Probe");
    QPoint offset;
    WindowController::setModalObserver([&](WindowController& c) {
        // Measured during the run, while the window is in place, and between frames so that title
        // bars count on both sides. The limit of 4 is the sum of both distances: an offset of 2
        // and -1 gives 3 and passes.
        offset = c.window()->frameGeometry().center() - owner.frameGeometry().center();
        c.stopModal(1);
    });
    controller.runModal();
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    // The second argument is the window looking for an owner. It is the active window itself here,
    // so the result must be null.
    EXPECT_EQ(velmora::ui::ownerWindow(nullptr, &owner), nullptr) << "a window never owns itself";
}

// The worker blocks in its waiting hand-off until the main thread has run the block, and the main
// thread does so while polling. The join therefore has to come after the loop; placed before it,
// both threads would wait for each other.
TEST_F(WindowControllerTest, PolledSessionEndsWhenAWorkerStopsItThroughTheMainThread) {
    WindowController controller(m_dir, "Probe");
    std::atomic<bool> ranOnMain{false};
    controller.beginModalSession();
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        velmora::performOnMainThread([&] {
            ranOnMain = velmora::isMainThread();
            controller.stopModal(7);
        }, true);
    });
    int polls = 0;
    // Stays true until the handed-over stopModal(7) has run. The code is still readable after the
    // session has ended.
    while (controller.runModalSession())
        ++polls;
    controller.endModalSession();
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(controller.modalCode(), 7);
    // Each poll waits for events: a 50 ms wait must not take thousands of spins.
    EXPECT_LT(polls, 200);
}

} // namespace

#include "ui/Pasteboard.h"

namespace {

// The zero in the middle of the data shows that the bytes travel by length and are not cut off as
// a C string would be.
TEST(QtPasteboardTest, PrivateTypeTravelsAndIsClearedOnlyWhenOurs) {
    velmora::ui::QtPasteboard board;
    board.setData("TestPBoardType", {1, 2, 0, 3});
    EXPECT_TRUE(board.hasType("TestPBoardType"));
    EXPECT_EQ(board.data("TestPBoardType"), (velmora::ui::PasteboardData{1, 2, 0, 3}));
    EXPECT_FALSE(board.hasType("OtherType"));
    board.clearType("OtherType");
    EXPECT_TRUE(board.hasType("TestPBoardType")) << "someone else's type leaves our data alone";
    board.clearType("TestPBoardType");
    EXPECT_FALSE(board.data("TestPBoardType").has_value());
}

} // namespace

#include "ui/Alert.h"

#include <QMessageBox>

namespace {

// Regression: alerts without a named window were top-level boxes the window manager put at a
// screen corner; they now belong to, and are centred on, the window in front.
TEST(QtAlertPresenterTest, AlertsAndSheetsAreCentredOnTheirWindow) {
    // Checks a sheet with a named owner first, then a modal alert without one, against the same
    // window.
    QWidget owner;
    owner.setGeometry(100, 80, 800, 600);
    owner.show();
    QApplication::setActiveWindow(&owner);
    velmora::ui::QtAlertPresenter presenter;

    // Returns while the sheet is still open, so the box can be found as a child of the owner and
    // measured from here.
    presenter.beginSheet({"sheet", {}, {}}, &owner);
    auto* sheet = owner.findChild<QMessageBox*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_LE((sheet->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 4);
    sheet->close();
    // Deferred deletions normally wait for the event loop. Delivering them now removes a sheet
    // that deletes itself on closing before the second alert comes up; the sheet pointer must not
    // be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QWidget* parentSeen = nullptr;
    QPoint offset;
    // Queued before runModal because that call blocks; the timer fires in the event loop of the
    // alert and closes it with Escape.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        parentSeen = box->parentWidget();
        offset = box->frameGeometry().center() - owner.frameGeometry().center();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // No owner is passed, so the parent recorded by the timer shows that the presenter chose the
    // active window. Escape must give the code of the second button, which is Cancel here.
    int answer = presenter.runModal({"question", {}, {"OK", "Cancel"}}, nullptr);
    EXPECT_EQ(answer, velmora::ui::AlertSecondButtonReturn) << "Escape is Cancel";
    EXPECT_EQ(parentSeen, &owner);
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
}

} // namespace
