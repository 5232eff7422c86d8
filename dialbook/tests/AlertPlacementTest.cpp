// Alerts as a person meets them on a desktop (Xvfb with openbox, real keys): each comes up over
// the window it is about, once that window stands where the window manager put it, and has the
// keyboard, so that Return answers it.
#include "AppDelegate.h"
#include "DialbookFixture.h"

#include "ui/MainThreadQt.h"
#include "xdisplay/XDisplay.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdlib>

namespace velmora::dialbook::test {
namespace {

using velmora::testing::activeTopLevel;
using velmora::testing::waitFor;
using velmora::testing::xKey;

class AlertPlacementTest : public DialbookTest {
protected:
    void SetUp() override {
        DialbookTest::SetUp();
        ui::setAlertPresenter(nullptr); // the real alerts, not the scripted ones
        // As the program's main does: the device read's worker hands its steps to this thread.
        ui::installQtMainThreadDispatcher();
    }
    void TearDown() override {
        ui::uninstallQtMainThreadDispatcher();
        DialbookTest::TearDown();
    }
    static QMessageBox* shownAlert(const std::string& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text().toStdString() == text)
                return box;
        return nullptr;
    }
    // The alert is over the middle of its window (the frames' centres within a few pixels: the
    // window manager's decorations differ), has the keyboard, and Return closes it.
    static void expectCentredFocusedAndAnsweredByReturn(QMessageBox* box, QWidget* window) {
        ASSERT_TRUE(waitFor([&] { return activeTopLevel() == box; }, std::chrono::seconds(5)))
            << "the alert did not get the keyboard; active: "
            << (activeTopLevel() ? activeTopLevel()->windowTitle().toStdString() : std::string("another window"));
        const QPoint offset = box->frameGeometry().center() - window->frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 40)
            << "alert centre " << box->frameGeometry().center().x() << "," << box->frameGeometry().center().y()
            << ", window centre " << window->frameGeometry().center().x() << ","
            << window->frameGeometry().center().y();
        // A sheet deletes itself once answered.
        QPointer<QMessageBox> alive(box);
        xKey("Return");
        EXPECT_TRUE(waitFor([&] { return !alive || !alive->isVisible(); })) << "Return did not answer the alert";
    }
};

PrintQueue supportedQueue(const std::string& uri) { return PrintQueue{"K305fw", "K305fw office", "Velmora Corvano K305 fw", uri, false}; }

// Regression: the alert after the start-up read came up centred on where the main window was
// before the window manager placed it, and without the keyboard.
TEST_F(AlertPlacementTest, TheStartUpReadsAlertIsOverThePlacedWindowWithTheKeyboard) {
    SimulatedDevice sim("127.0.7.60", smallBook());
    m_queues = {supportedQueue(sim.uri)};
    AppDelegate app(*m_context);
    ASSERT_TRUE(app.connectToPrinter());
    ASSERT_NE(app.mainWindowController(), nullptr);
    QWidget* window = app.mainWindowController()->window();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = shownAlert("Retrieval successful")) != nullptr; }));
    expectCentredFocusedAndAnsweredByReturn(box, window);
    // A later alert on the same window: the same placement and keyboard.
    ui::beginAlertSheet({"Later", {}, {"OK"}, ui::AlertStyle::Informational}, window);
    ASSERT_TRUE(waitFor([&] { return (box = shownAlert("Later")) != nullptr; }));
    expectCentredFocusedAndAnsweredByReturn(box, window);
}

// Both kinds of alert on a window that was only just shown (still where the program asked for,
// not yet where the window manager puts it): a sheet, and an application-modal alert whose
// nested run is answered from within.
TEST_F(AlertPlacementTest, AlertsOnAWindowJustShownWaitForItsPlace) {
    for (bool modal : {false, true}) {
        SCOPED_TRACE(modal ? "modal" : "sheet");
        QWidget window;
        window.setWindowTitle("Owner");
        window.resize(640, 420);
        window.move(0, 0);
        window.show();
        const ui::AlertSpec spec{"Just shown", {}, {"OK"}, ui::AlertStyle::Informational};
        if (!modal) {
            ui::beginAlertSheet(spec, &window);
            QMessageBox* box = nullptr;
            ASSERT_TRUE(waitFor([&] { return (box = shownAlert("Just shown")) != nullptr; }));
            expectCentredFocusedAndAnsweredByReturn(box, &window);
            continue;
        }
        // Looks for the alert from within its nested run, without blocking the run's start.
        bool checked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QMessageBox* box = shownAlert("Just shown");
            if (!box || checked)
                return;
            checked = true;
            poll.stop();
            expectCentredFocusedAndAnsweredByReturn(box, &window);
            if (box->isVisible()) // a modal alert is the presenter's own: never deleted here
                velmora::testing::giveUp("the modal alert stayed open");
        });
        poll.start(20);
        QTimer::singleShot(20000, [&] {
            if (!checked)
                velmora::testing::giveUp("the modal alert never came up");
        });
        EXPECT_EQ(ui::runAlert(spec, &window), ui::AlertFirstButtonReturn);
        EXPECT_TRUE(checked);
    }
}

} // namespace
} // namespace velmora::dialbook::test
