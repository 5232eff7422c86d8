// Test fixture of the editor: the staged bundle, a scripted alert presenter, scripted modal
// dialogs, a fake queue list and simulated devices on 127.0.7.x.
#pragma once

#include "AppContext.h"
#include "MainWindowController.h"
#include "ablink/NetPrinter.h"
#include "booksim/BookServer.h"
#include "foundation/Root.h"
#include "ui/Alert.h"
#include "ui/WindowController.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::dialbook::test {

// A simulated device on its own loopback address and a free port.
struct SimulatedDevice {
    std::shared_ptr<devsim::BookDevice> device;
    std::unique_ptr<devsim::BookServer> server;
    std::string uri;

    // Port 0 makes the server pick a free port, which is known only after start() has succeeded,
    // so the uri is built then. A failed start marks the test as failed without stopping it and
    // leaves uri empty, which is also what the tests pass to open a window offline.
    SimulatedDevice(const std::string& address, devsim::BookConfig config) {
        device = std::make_shared<devsim::BookDevice>(std::move(config));
        server = std::make_unique<devsim::BookServer>(device);
        std::string error;
        if (server->start(address, 0, &error))
            uri = "socket://" + address + ":" + std::to_string(server->port()) + "/?snmp=false";
        else
            ADD_FAILURE() << "cannot start the simulator on " << address << ": " << error;
    }
    // Members are destroyed in reverse order of declaration, so the server is stopped here and
    // destroyed before this object lets go of the device.
    ~SimulatedDevice() { server->stop(); }
};

// A small book: 5 people, 2 fax groups, 1 e-mail group, 3 servers (ports 21, 139, 21).
inline devsim::BookConfig smallBook(std::optional<std::string> password = std::nullopt) {
    devsim::BookConfig config;
    config.password = std::move(password);
    // The first four numbers are people, fax groups, e-mail groups and servers. Expected row
    // counts in the tests come from them: 5 + 2 + 1 = 8 without servers, 3 servers, 11 in all.
    config.lists = devsim::generateBook({5, 2, 1, 3, true});
    return config;
}

class DialbookTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = std::make_unique<AppContext>(rootPath("Applications/Dialbook.app"));
        // A fatal failure leaves SetUp at once. GoogleTest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(m_context->hasBundle()) << "the staged bundle is missing under " << rootPath();
        // The shared pointer is a raw one and the fixture keeps ownership, so TearDown has to
        // clear it before the context is destroyed.
        AppContext::setShared(m_context.get());
        // Every test starts from the shipped settings.
        for (const char* key : {"SelectedColumns", "AvailableColumns", "Sort Item", "Sort Type", "LastFrame",
                                "Speed Dial Preference", "Search Setup Preference", "DialbookToolbarIdentifier"})
            m_context->defaults().removeObject(key);
        // The list is read at each call, so a test may fill m_queues after SetUp.
        m_context->queueSource = [this] { return m_queues; };
        m_context->linkFactories.network = [] {
            ab::NetPrinter::Options options;
            // Limits of 1.5 seconds keep a device that does not answer from holding up the run for
            // long.
            options.connectTimeoutMs = 1500;
            options.ioTimeoutMs = 1500;
            return std::make_unique<ab::NetPrinter>(options);
        };
        // Documents are recorded instead of opened, and the caller is told that it worked.
        m_context->openDocument = [this](const std::string& path) {
            m_opened.push_back(path);
            return true;
        };
        m_context->openURL = [](const std::string&) { return true; };
        m_alerts = std::make_shared<ui::ScriptedAlertPresenter>();
        ui::setAlertPresenter(m_alerts);
        ui::WindowController::setModalObserver([this](ui::WindowController& c) { onModal(c); });
        bOffline_ = false;
        g_bEnabled_ = true;
    }
    // The hooks refer to the fixture or its context, so they are cleared first and the context
    // goes last.
    void TearDown() override {
        ui::WindowController::setModalObserver(nullptr);
        ui::setAlertPresenter(nullptr);
        AppContext::setShared(nullptr);
        m_context.reset();
    }

    // The next modal run of `layout` is handled by `script` (scripts queue per layout).
    void onNextModal(const std::string& layout, std::function<void(ui::WindowController&)> script) {
        m_scripts[layout].push_back(std::move(script));
    }
    // The password prompt gets `text` typed and OK pressed.
    void answerPassword(const std::string& text) {
        // The text is captured by value because the script runs after this function has returned.
        onNextModal("Password", [text](ui::WindowController& c) {
            auto* field = c.outlet<QLineEdit>("passwordTextField");
            field->selectAll();
            QTest::keyClicks(field, QString::fromStdString(text));
            QTest::mouseClick(c.outlet<QPushButton>("okButton"), Qt::LeftButton);
        });
    }
    void cancelPassword() {
        onNextModal("Password", [](ui::WindowController& c) {
            QTest::mouseClick(c.outlet<QPushButton>("cancelButton"), Qt::LeftButton);
        });
    }
    void onModal(ui::WindowController& c) {
        // The run is noted before a script is looked for, so modalRunsOf() also counts runs that
        // no script answered.
        m_modalRuns.push_back(c.layoutName());
        auto& queue = m_scripts[c.layoutName()];
        if (queue.empty())
            return;
        // The script leaves the queue before it runs. If it opens the same layout again, that run
        // gets the next script and not this one a second time.
        auto script = std::move(queue.front());
        queue.pop_front();
        script(c);
    }
    int modalRunsOf(const std::string& layout) const {
        return static_cast<int>(std::count(m_modalRuns.begin(), m_modalRuns.end(), layout));
    }
    std::vector<std::string> alertMessages() const { return m_alerts->messages(); }
    // The whole message has to match; a part of it does not count.
    bool alerted(const std::string& message) const {
        auto all = alertMessages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    std::unique_ptr<MainWindowController> openWindow(const std::string& uri, const std::string& name = "K305fw") {
        auto window = std::make_unique<MainWindowController>(*m_context, "MainWindow", uri, name);
        EXPECT_NE(window->window(), nullptr);
        return window;
    }
    // Selects the tree node with the mask.
    static void selectNode(MainWindowController& w, int mask) {
        // Takes the first row with the mask, looking only at rows the outline currently lists.
        for (int row = 0; row < w.outlineView()->numberOfRows(); ++row)
            if (static_cast<const TreeNode*>(w.outlineView()->itemAtRow(row))->nodeMask() == mask) {
                w.outlineView()->selectRow(row);
                return;
            }
        // The test goes on after this failure with the earlier selection unchanged.
        ADD_FAILURE() << "no tree node with mask " << mask;
    }
    // Asks the controller for the text of each row from top to bottom, so the result reflects the
    // current search and sort order.
    static std::vector<std::string> column(MainWindowController& w, const std::string& id) {
        std::vector<std::string> out;
        for (int row = 0; row < w.tableView()->numberOfRows(); ++row)
            out.push_back(w.objectValue(*w.tableView(), id, row).toStdString());
        return out;
    }

    std::unique_ptr<AppContext> m_context;
    std::shared_ptr<ui::ScriptedAlertPresenter> m_alerts;
    std::vector<PrintQueue> m_queues;
    std::map<std::string, std::deque<std::function<void(ui::WindowController&)>>> m_scripts;
    std::vector<std::string> m_modalRuns;
    std::vector<std::string> m_opened;
};

} // namespace velmora::dialbook::test
