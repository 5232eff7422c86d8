// Start-up paths: the single-queue shortcut, the chooser, a failed test open, working offline,
// and the queue list of a real private print system.
#include "AppDelegate.h"
#include "DialbookFixture.h"
#include "PrivateCupsd.h"

#include <QTableView>

namespace velmora::dialbook::test {
namespace {

using StartupTest = DialbookTest;

// The second field is the name with " office" added, so a test that expects "K305fw office" proves
// that the window shows this field and not the bare queue name.
PrintQueue queue(const std::string& name, const std::string& model, const std::string& uri) {
    return PrintQueue{name, name + " office", model, uri, false};
}

// With exactly one supported queue, connectToPrinter() opens it directly. No handler is registered
// for the chooser, and the count of zero modal runs confirms that none was needed.
TEST_F(StartupTest, SingleSupportedQueueIsTestOpenedWithoutTheChooser) {
    SimulatedDevice sim("127.0.7.10", smallBook());
    // The unsupported queue comes first, so picking simply the first entry would fail the URI
    // check below.
    m_queues = {queue("Other", "Some Other Printer", "ipp://127.0.7.99/ipp"),
                queue("K305fw", "Velmora Corvano K305 fw", sim.uri)};
    AppDelegate app(*m_context);
    ASSERT_TRUE(app.connectToPrinter());
    EXPECT_EQ(modalRunsOf("PrinterSelector"), 0) << "one supported queue needs no choice";
    ASSERT_NE(app.mainWindowController(), nullptr);
    EXPECT_EQ(app.mainWindowController()->printerURI(), sim.uri);
    EXPECT_EQ(app.mainWindowController()->printerName(), "K305fw office");
    EXPECT_FALSE(isOffline());
    // This is a lower bound, because the test open and the window's read each need a connection
    // and further ones do no harm.
    EXPECT_GE(sim.server->connections(), 2u) << "the test open and the window's own read";
    EXPECT_EQ(app.mainWindowController()->titleText(), "Dialbook - K305fw office (127.0.7.10)");
}

// A lone unsupported queue must not trigger the shortcut. The chooser runs with an empty list, and
// its offline button still counts as a successful start.
TEST_F(StartupTest, UnsupportedQueuesAreNeverListedAndOfflineOpensTheWindowWithoutDevice) {
    m_queues = {queue("Other", "Some Other Printer", "ipp://127.0.7.99/ipp")};
    // Starting at -1 separates "the handler never ran" from the expected result of 0 rows.
    int listed = -1;
    onNextModal("PrinterSelector", [&](ui::WindowController& c) {
        auto& chooser = static_cast<PrinterSelectorController&>(c);
        listed = static_cast<int>(chooser.printerInfoArray().size());
        // Return is pressed while no row exists, so there is nothing to open and the modal run
        // must go on. The click on the offline button is what ends it.
        QTest::keyClick(chooser.outlet<QTableView>("tableView"), Qt::Key_Return);
        EXPECT_TRUE(c.isRunningModal()) << "Return without a row leaves the chooser open";
        QTest::mouseClick(c.outlet<QPushButton>("offlineButton"), Qt::LeftButton);
    });
    AppDelegate app(*m_context);
    ASSERT_TRUE(app.connectToPrinter());
    EXPECT_EQ(listed, 0);
    ASSERT_NE(app.mainWindowController(), nullptr);
    EXPECT_TRUE(isOffline());
    EXPECT_EQ(app.mainWindowController()->printerURI(), "");
    EXPECT_EQ(app.mainWindowController()->titleText(), "Dialbook(Offline)");
    EXPECT_TRUE(alertMessages().empty());
}

// Regression: Escape in the chooser left a process with no window and a run that never ended.
TEST_F(StartupTest, EscapeInTheChooserIsItsCloseButton) {
    // Two supported queues rule out the shortcut, so the chooser has to appear and Escape has
    // something to close.
    m_queues = {queue("A", "Velmora Corvano K305 fw", "socket://127.0.7.13:9/?snmp=false"),
                queue("B", "Velmora Corvano K305 fw", "socket://127.0.7.14:9/?snmp=false")};
    onNextModal("PrinterSelector", [](ui::WindowController& c) {
        QTest::keyClick(c.outlet<QTableView>("tableView"), Qt::Key_Escape);
    });
    AppDelegate app(*m_context);
    EXPECT_FALSE(app.connectToPrinter()) << "the application ends as after the close button";
    EXPECT_EQ(app.mainWindowController(), nullptr);
    // Exactly one run shows that Escape ends the selection and does not bring the chooser up
    // again.
    EXPECT_EQ(modalRunsOf("PrinterSelector"), 1);
}

// Two supported queues lead to the chooser. Row 0 fails its test open and raises the alert, the
// chooser runs a second time, and row 1 then connects to the simulated device.
TEST_F(StartupTest, FailedTestOpenAlertsOnceThenTheChooserOffersTheOtherQueue) {
    SimulatedDevice sim("127.0.7.11", smallBook());
    // Nothing listens on the first queue's address.
    m_queues = {queue("Dead", "Velmora Corvano K305 fw", "socket://127.0.7.12:9/?snmp=false"),
                queue("Live", "KW Corvano K305 fw", sim.uri)};
    // The row is captured by value because the returned handler runs later, inside
    // connectToPrinter(), when the parameter of choose() no longer exists.
    auto choose = [](int row) {
        return [row](ui::WindowController& c) {
            auto& chooser = static_cast<PrinterSelectorController&>(c);
            chooser.tableView()->selectRows({row});
            QTest::keyClick(c.outlet<QTableView>("tableView"), Qt::Key_Enter);
        };
    };
    // One handler is registered per expected run, in order: the first run picks the dead queue,
    // the second the live one.
    onNextModal("PrinterSelector", choose(0));
    onNextModal("PrinterSelector", choose(1));
    AppDelegate app(*m_context);
    ASSERT_TRUE(app.connectToPrinter());
    EXPECT_EQ(modalRunsOf("PrinterSelector"), 2);
    // The comparison covers order and number, so a repeated failure alert would fail the test as
    // well.
    EXPECT_EQ(alertMessages(), std::vector<std::string>({"Unable to connect to the device.", "Retrieval successful"}));
    ASSERT_NE(app.mainWindowController(), nullptr);
    EXPECT_EQ(app.mainWindowController()->printerURI(), sim.uri);
}

// The only supported queue is tried without the chooser first. Its failure has to lead to the
// chooser, not to another automatic attempt, and closing it makes connectToPrinter() return false.
TEST_F(StartupTest, FailedSingleQueueShowsTheChooserNextAndCloseEndsTheApplication) {
    m_queues = {queue("Dead", "Velmora Corvano K305 fw", "socket://127.0.7.13:9/?snmp=false")};
    onNextModal("PrinterSelector", [](ui::WindowController& c) {
        QTest::mouseClick(c.outlet<QPushButton>("closeButton"), Qt::LeftButton);
    });
    AppDelegate app(*m_context);
    EXPECT_FALSE(app.connectToPrinter());
    EXPECT_EQ(modalRunsOf("PrinterSelector"), 1) << "after a failed open the shortcut no longer applies";
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Unable to connect to the device."});
    EXPECT_EQ(app.mainWindowController(), nullptr);
}

TEST_F(StartupTest, QueuesComeFromThePrintSystem) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd needs root here (it runs filters as lp)";
    velmora::testing::PrivateCupsd cupsd("127.0.7.20", 8732);
    ASSERT_TRUE(cupsd.ok()) << cupsd.error();
    SimulatedDevice sim("127.0.7.21", smallBook());
    ASSERT_TRUE(cupsd.addQueue("Other", "ipp://127.0.7.22/ipp/print", "Some Other Printer"));
    ASSERT_TRUE(cupsd.addQueue("K305fw", sim.uri, "Velmora Corvano K305 fw", "Front desk"));
    // CUPS client calls read this variable, so it has to be set before connectToPrinter() asks for
    // the queues. It applies to the whole process.
    setenv("CUPS_SERVER", cupsd.server().c_str(), 1);
    // This replaces the queue source with the real listing, so m_queues plays no part in this
    // test.
    m_context->queueSource = [] { return listPrintQueues(); };
    AppDelegate app(*m_context);
    // The result is stored first because a failing ASSERT_TRUE returns at once, which would skip
    // unsetenv and leave later tests pointed at this private server.
    bool started = app.connectToPrinter();
    unsetenv("CUPS_SERVER");
    ASSERT_TRUE(started);
    EXPECT_EQ(modalRunsOf("PrinterSelector"), 0);
    ASSERT_NE(app.mainWindowController(), nullptr);
    // The expected name is the last argument given to addQueue, not the queue name "K305fw".
    EXPECT_EQ(app.mainWindowController()->printerName(), "Front desk");
    EXPECT_EQ(app.mainWindowController()->addressBookManager().getEntryCountOfType(1), 5u);
}

} // namespace
} // namespace velmora::dialbook::test
