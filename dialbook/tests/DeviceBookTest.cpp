// Device book read and write against the simulator: login paths, time stamps, the lock, cancel
// and a stalled device, and the saves that must keep the user's changes and undo history.
#include "AppDelegate.h"
#include "DialbookFixture.h"

#include <QAction>
#include "SmallWindows.h"
#include "foundation/MainThread.h"
#include "ablink/DeviceProtocol.h"
#include "addressbook/PersonalEntry.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <thread>

namespace velmora::dialbook::test {
namespace {

using DeviceBookTest = DialbookTest;

// The user renames a person: one undoable step on the window's undo manager.
void rename(MainWindowController& window, std::uint16_t id, const std::string& name) {
    auto& manager = window.addressBookManager();
    auto person = manager.findAddressEntryByIdentifier(id, 1);
    ASSERT_NE(person, nullptr);
    manager.setEntryAsValue(person, name, "Name", &window.undoManager(), true);
    window.undoManager().closeImplicitGroup();
}

// Logins as the device saw them (the simulator keeps no password bytes).
int loginsSeen(const devsim::BookDevice& device) {
    int n = 0;
    for (const auto& c : device.commands())
        n += c.command == ab::DeviceCommandLogin;
    return n;
}

struct LoginCase {
    const char* name;
    std::optional<std::string> devicePassword;
    std::vector<std::string> typed; // answers to the prompt; "<cancel>" cancels
    int prompts;
    bool readComplete;
    std::vector<std::string> alerts;
};

class LoginPaths : public DeviceBookTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginPaths, ReadLogsInAsTheDeviceAsks) {
    const LoginCase& c = GetParam();
    SimulatedDevice sim("127.0.7.30", smallBook(c.devicePassword));
    for (const auto& text : c.typed)
        text == "<cancel>" ? cancelPassword() : answerPassword(text);
    auto window = openWindow(sim.uri);
    EXPECT_EQ(modalRunsOf("Password"), c.prompts);
    EXPECT_EQ(window->isDeviceBookComplete(), c.readComplete);
    EXPECT_EQ(isOffline(), !c.readComplete);
    EXPECT_EQ(window->addressBookManager().getEntryCountOfType(1), c.readComplete ? 5u : 0u);
    EXPECT_EQ(alertMessages(), c.alerts);
    EXPECT_EQ(window->titleText().contains("Offline"), !c.readComplete);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LoginPaths,
    ::testing::Values(
        LoginCase{"NoPasswordNeeded", std::nullopt, {}, 0, true, {"Retrieval successful"}},
        LoginCase{"AcceptedAtOnce", "1234", {"1234"}, 1, true, {"Retrieval successful"}},
        LoginCase{"RefusedOnceThenAccepted", "1234", {"1111", "1234"}, 2, true,
                  {"Invalid Password.", "Retrieval successful"}},
        LoginCase{"ThreeRefusalsGoOfflineWithoutAThirdAlert", "1234", {"1111", "2222", "3333"}, 3, false,
                  {"Invalid Password.", "Invalid Password."}},
        LoginCase{"CancelGoesOfflineSilently", "1234", {"<cancel>"}, 1, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceBookTest, AcceptedPasswordIsReusedWithoutAskingAgain) {
    SimulatedDevice sim("127.0.7.31", smallBook("4321"));
    answerPassword("4321");
    auto window = openWindow(sim.uri);
    ASSERT_TRUE(window->isPasswordAccepted());
    window->reloadAddressBookFromDevice(true);
    EXPECT_EQ(modalRunsOf("Password"), 1);
    EXPECT_EQ(loginsSeen(*sim.device), 2);
    // A password the device no longer takes asks again.
    sim.device->setPassword("9999");
    answerPassword("9999");
    window->reloadAddressBookFromDevice(true);
    EXPECT_EQ(modalRunsOf("Password"), 2);
    EXPECT_TRUE(window->isDeviceBookComplete());
}

TEST_F(DeviceBookTest, PasswordPromptTakesOnlyFourDigits) {
    PasswordWindowController prompt(*m_context);
    onNextModal("Password", [](ui::WindowController& c) {
        auto* field = c.outlet<QLineEdit>("passwordTextField");
        auto* ok = c.outlet<QPushButton>("okButton");
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, "123");
        QTest::mouseClick(ok, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, "12a4");
        QTest::mouseClick(ok, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, "56789");
        EXPECT_EQ(field->text(), "5678") << "a fifth character cannot be typed";
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    EXPECT_EQ(prompt.showPasswordWindow(), 1);
    EXPECT_EQ(prompt.password(), "5678");
    EXPECT_EQ(alertMessages(), std::vector<std::string>(2, "Enter a 4-digit number."));
}

// Regression: Escape hid the prompt while its modal run went on, so the prompt never returned.
TEST_F(DeviceBookTest, EscapeAndTheCloseBoxOnThePasswordPromptAreItsCancel) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "escape" : "close box");
        PasswordWindowController prompt(*m_context);
        onNextModal("Password", [escape](ui::WindowController& c) {
            auto* field = c.outlet<QLineEdit>("passwordTextField");
            QTest::keyClicks(field, "1234");
            if (escape)
                QTest::keyClick(field, Qt::Key_Escape);
            else
                c.window()->close();
        });
        EXPECT_EQ(prompt.showPasswordWindow(), 0);
        EXPECT_FALSE(prompt.window()->isVisible());
    }
}

TEST_F(DeviceBookTest, CancelDuringReadLeavesABookNotFullyReadThatIsNeverWritten) {
    SimulatedDevice sim("127.0.7.32", smallBook());
    // The device stops answering at the server list: lists 1 and 6 are in, then Cancel.
    sim.device->stallOnCommand(ab::DeviceCommandReadServers);
    // A stalled read that waited for its time-out would take 30 s here; Cancel ends it at once,
    // however slowly a busy machine opens the window.
    m_context->linkFactories.network = [] {
        ab::NetPrinter::Options options;
        options.connectTimeoutMs = 1500;
        options.ioTimeoutMs = 30000;
        return std::make_unique<ab::NetPrinter>(options);
    };
    onNextModal("Progress", [](ui::WindowController& c) {
        QTimer::singleShot(300, &c, [&c] { QTest::mouseClick(c.outlet<QPushButton>("CancelBtn"), Qt::LeftButton); });
    });
    auto start = std::chrono::steady_clock::now();
    auto window = openWindow(sim.uri);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(15)) << "Cancel must end the stalled transfer, not wait it out";
    EXPECT_FALSE(window->isDeviceBookComplete());
    auto& manager = window->addressBookManager();
    EXPECT_EQ(manager.getEntryCountOfType(1), 5u);
    EXPECT_EQ(manager.getEntryCountOfType(8), 0u);
    EXPECT_TRUE(alertMessages().empty()) << "a cancelled read shows nothing";
    EXPECT_EQ(window->tableView()->numberOfRows(), static_cast<int>(manager.getEntryCountOfType(255)));

    // A change, then a save: refused, the device keeps its lists.
    sim.device->stallOnCommand(0);
    sim.device->setStalled(false);
    auto before = sim.device->list(ab::kCatalogServers);
    auto person = manager.findAddressEntryByIdentifier(1, 1);
    ASSERT_NE(person, nullptr);
    manager.setEntryAsValue(person, std::string("Changed"), "Name", &window->undoManager(), true);
    EXPECT_EQ(window->saveDeviceAddressBook(false), SaveCancelled);
    EXPECT_TRUE(alerted("The address book was not read completely from the device."));
    EXPECT_EQ(sim.device->list(ab::kCatalogServers), before);
    EXPECT_TRUE(manager.isDeviceNeedToSave());
}

TEST_F(DeviceBookTest, StalledDeviceWithoutCancelEndsInTheConnectionAlert) {
    SimulatedDevice sim("127.0.7.33", smallBook());
    sim.device->stallOnCommand(ab::DeviceCommandReadEMail);
    auto window = openWindow(sim.uri);
    EXPECT_FALSE(window->isDeviceBookComplete());
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Unable to connect to the device."});
    EXPECT_EQ(window->addressBookManager().getEntryCountOfType(8), 3u) << "lists read before the stall stay";
}

TEST_F(DeviceBookTest, WriteWithEqualStampsWritesWithoutAskingAndClearsTheMarks) {
    SimulatedDevice sim("127.0.7.34", smallBook());
    auto window = openWindow(sim.uri);
    ASSERT_TRUE(window->isDeviceBookComplete());
    auto& manager = window->addressBookManager();
    rename(*window, 2, "Renamed");
    m_alerts->clear();
    int progressRuns = modalRunsOf("Progress");
    EXPECT_EQ(window->saveAddressBookToDevice(), SaveDone);
    EXPECT_EQ(modalRunsOf("Progress"), progressRuns + 1);
    EXPECT_TRUE(alertMessages().empty());
    EXPECT_FALSE(manager.isDeviceNeedToSave());
    EXPECT_FALSE(window->undoManager().canUndo()) << "device edits can no longer be undone";
    auto written = sim.device->list(ab::kCatalogPersonal);
    std::string slot(written.begin() + 160, written.begin() + 160 + 7);
    EXPECT_EQ(slot, "Renamed");
    EXPECT_EQ(window->deviceTimestamp().dwDate, sim.device->timestamp().first);
    EXPECT_EQ(window->deviceTimestamp().dwTime, sim.device->timestamp().second);
}

TEST_F(DeviceBookTest, ChangedStampAsksBeforeOverwritingAndCancelKeepsEverything) {
    SimulatedDevice sim("127.0.7.35", smallBook());
    auto window = openWindow(sim.uri);
    auto& manager = window->addressBookManager();
    rename(*window, 3, "Mine");
    sim.device->setTimestamp(0x07EB0101, 0x00010000); // another writer
    auto before = sim.device->list(ab::kCatalogPersonal);
    m_alerts->clear();
    m_alerts->answer(1); // Cancel
    EXPECT_EQ(window->saveAddressBookToDevice(), SaveCancelled);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"The device will be overwritten. Are you sure?"});
    EXPECT_EQ(sim.device->list(ab::kCatalogPersonal), before);
    EXPECT_TRUE(manager.isDeviceNeedToSave());
    EXPECT_TRUE(window->undoManager().canUndo());

    m_alerts->answer(0); // Yes
    EXPECT_EQ(window->saveAddressBookToDevice(), SaveDone);
    EXPECT_NE(sim.device->list(ab::kCatalogPersonal), before);
}

TEST_F(DeviceBookTest, LockedBookRefusesTheWriteBeforeAnyLogin) {
    SimulatedDevice sim("127.0.7.36", smallBook());
    auto window = openWindow(sim.uri);
    auto& manager = window->addressBookManager();
    rename(*window, 1, "X");
    sim.device->setLocked(true);
    int logins = loginsSeen(*sim.device);
    m_alerts->clear();
    EXPECT_EQ(window->saveDeviceAddressBook(false), SaveBookInUse);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Cannot save because Address Book is being used by the device."});
    EXPECT_EQ(loginsSeen(*sim.device), logins);
    EXPECT_TRUE(manager.isDeviceNeedToSave());
}

TEST_F(DeviceBookTest, SavingWithoutChangesRereadsOnlyWhenTheStampMoved) {
    SimulatedDevice sim("127.0.7.37", smallBook());
    auto window = openWindow(sim.uri);
    m_alerts->clear();
    int progressRuns = modalRunsOf("Progress");
    EXPECT_EQ(window->saveDeviceAddressBook(false), SaveDone);
    EXPECT_EQ(modalRunsOf("Progress"), progressRuns);
    EXPECT_TRUE(alertMessages().empty());
    sim.device->setTimestamp(0x07EB0202, 0x00020000);
    EXPECT_EQ(window->saveDeviceAddressBook(false), SaveDone);
    EXPECT_EQ(modalRunsOf("Progress"), progressRuns + 1);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Retrieval successful"});
}

TEST_F(DeviceBookTest, SaveAllKeepsTheUndoHistoryWhenTheDeviceSaveFails) {
    SimulatedDevice sim("127.0.7.38", smallBook());
    auto window = openWindow(sim.uri);
    auto& manager = window->addressBookManager();
    rename(*window, 1, "Y");
    sim.server->stop(); // the device goes away
    window->saveAll();
    EXPECT_TRUE(alerted("Unable to connect to the device."));
    EXPECT_TRUE(window->undoManager().canUndo());
    EXPECT_TRUE(manager.isDeviceNeedToSave());
}

TEST_F(DeviceBookTest, ClosingWithUnreachableDeviceStaysOpenOnSaveAndClosesOnDontSave) {
    SimulatedDevice sim("127.0.7.39", smallBook());
    auto window = openWindow(sim.uri);
    rename(*window, 1, "Z");
    sim.server->stop();
    m_alerts->clear();
    m_alerts->answer(0); // Save
    EXPECT_FALSE(window->windowShouldClose());
    EXPECT_EQ(alertMessages(), (std::vector<std::string>{"Address Book has been updated.\nDo you want to save changes?",
                                                          "Unable to connect to the device."}));
    m_alerts->answer(1); // Don't Save
    EXPECT_TRUE(window->windowShouldClose());
    EXPECT_TRUE(window->windowShouldClose()) << "the quit that follows is not asked again";
    EXPECT_EQ(alertMessages().size(), 3u);
}

TEST_F(DeviceBookTest, ProgressDescriptionShowsTheIntegerPart) {
    ProgressWindowController progress(*m_context);
    progress.window();
    progress.setProgressValue(33.33);
    EXPECT_EQ(progress.outlet<QLabel>("descriptTextField")->text(), "33%");
    EXPECT_EQ(progress.outlet<QProgressBar>("progressIndicator")->value(), 33);
}

} // namespace
} // namespace velmora::dialbook::test

namespace velmora::dialbook::test {
namespace {

TEST_F(DeviceBookTest, ClosingWithOnlyPCFaxChangesSavesThatBookAndCloses) {
    auto window = openWindow(""); // offline
    int pcSaves = 0;
    window->savePCAddressHook = [&] { return ++pcSaves, true; };
    auto pc = ab::BaseEntry::createEntry(ab::CatalogLocalPersonal);
    pc->setIdentifier(1);
    pc->setObject(ab::Text("0301111"), "Phone Number");
    window->addEntry(pc);
    ASSERT_TRUE(window->addressBookManager().isPCNeedToSave());
    m_alerts->answer(0); // Save
    EXPECT_TRUE(window->windowShouldClose());
    EXPECT_EQ(pcSaves, 1);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Address Book has been updated.\nDo you want to save changes?"})
        << "the device is not tried: nothing of its book changed";
}

} // namespace
} // namespace velmora::dialbook::test

namespace velmora::dialbook::test {
namespace {

TEST_F(DeviceBookTest, ProgressWithoutItsLayoutStillReturnsWhenTheWorkerEndsIt) {
    ProgressWindowController progress(*m_context, "NoSuchLayout");
    std::thread worker([&] {
        performOnMainThread([&] { progress.setProgressValue(50); }, true);
        performOnMainThread([&] { progress.terminateProgressWindow(); }, true);
    });
    progress.showProgress();
    worker.join();
    EXPECT_FALSE(progress.isWindowLoaded());
}

} // namespace
} // namespace velmora::dialbook::test

namespace velmora::dialbook::test {
namespace {

TEST_F(DeviceBookTest, CancelEndsAStalledWriteAndKeepsTheChangesAndTheOldStamp) {
    SimulatedDevice sim("127.0.7.43", smallBook());
    auto window = openWindow(sim.uri);
    rename(*window, 4, "Pending");
    auto stamp = window->deviceTimestamp();
    sim.device->stallOnCommand(ab::DeviceCommandWriteGroups);
    onNextModal("Progress", [](ui::WindowController& c) {
        QTimer::singleShot(300, &c, [&c] { QTest::mouseClick(c.outlet<QPushButton>("CancelBtn"), Qt::LeftButton); });
    });
    m_alerts->clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(window->saveAddressBookToDevice(), SaveCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_TRUE(alertMessages().empty()) << "a cancelled write shows nothing";
    EXPECT_TRUE(window->addressBookManager().isDeviceNeedToSave());
    EXPECT_TRUE(window->undoManager().canUndo());
    EXPECT_EQ(window->deviceTimestamp(), stamp);
}

// Regression: a PC-fax book that failed to save was ignored and the window closed anyway.
TEST_F(DeviceBookTest, AFailedPCFaxSaveKeepsTheWindowOpen) {
    auto window = openWindow(""); // offline
    window->savePCAddressHook = [] { return false; };
    auto pc = ab::BaseEntry::createEntry(ab::CatalogLocalPersonal);
    pc->setIdentifier(1);
    pc->setObject(ab::Text("0301111"), "Phone Number");
    window->addEntry(pc);
    window->showWindow();
    m_alerts->answer(0); // Save
    EXPECT_FALSE(window->window()->close());
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_TRUE(window->addressBookManager().isPCNeedToSave());
    m_alerts->answer(1); // Don't Save
    EXPECT_TRUE(window->window()->close());
}

// Quit asks about unsaved changes as closing does, and Cancel keeps everything.
TEST_F(DeviceBookTest, QuitAsksBeforeEndingTheApplication) {
    m_queues = {};
    onNextModal("PrinterSelector", [](ui::WindowController& c) {
        QTest::mouseClick(c.outlet<QPushButton>("offlineButton"), Qt::LeftButton);
    });
    AppDelegate app(*m_context);
    ASSERT_TRUE(app.connectToPrinter());
    MainWindowController& window = *app.mainWindowController();
    auto pc = ab::BaseEntry::createEntry(ab::CatalogLocalPersonal);
    pc->setIdentifier(1);
    pc->setObject(ab::Text("0301111"), "Phone Number");
    window.addEntry(pc);
    QAction* quit = window.actionForSelector("terminate:");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_alerts->answer(2); // Cancel
    quit->trigger();
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Address Book has been updated.\nDo you want to save changes?"});
    EXPECT_TRUE(window.window()->isVisible());
    m_alerts->answer(1); // Don't Save
    quit->trigger();
    EXPECT_FALSE(window.window()->isVisible()) << "the window closed, which ends the application";
    EXPECT_EQ(alertMessages().size(), 2u) << "asked once per Quit";
}

} // namespace
} // namespace velmora::dialbook::test
