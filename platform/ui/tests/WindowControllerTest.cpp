// Window controllers over a real layout: outlets, actions, modal runs and polled sessions.
#include "ui/WindowController.h"

#include "foundation/MainThread.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using velmora::ui::WindowController;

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
        char templ[] = "/tmp/velmora-ui-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        std::ofstream(m_dir / "Probe.ui") << kLayout;
        std::ofstream(m_dir / "Broken.ui") << "<ui><widget class=";
    }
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

TEST_F(WindowControllerTest, RunModalEndsWithTheStopCodeAndIgnoresTheCloseBox) {
    WindowController controller(m_dir, "Probe");
    controller.connectAction("okButton", [&] { controller.stopModal(1); });
    bool sawModal = false;
    WindowController::setModalObserver([&](WindowController& c) {
        sawModal = c.window()->isVisible() && c.window()->windowModality() == Qt::ApplicationModal;
        // The close box must not end the run: only the buttons do.
        c.window()->close();
        EXPECT_TRUE(c.window()->isVisible());
        QTest::keyClicks(c.outlet<QLineEdit>("nameField"), "abc");
        QTest::mouseClick(c.outlet<QPushButton>("okButton"), Qt::LeftButton);
    });
    EXPECT_EQ(controller.runModal(), 1);
    EXPECT_TRUE(sawModal);
    EXPECT_EQ(controller.outlet<QLineEdit>("nameField")->text(), "abc");
}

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
