// The lookup window over the simulated device's book on 127.0.19.x: the login and password
// loop, cancel while the lists are read, connect failures, which rows the book gives, tabs
// that read once, Start and Cancel, and a picture of the window.
#include "addrBookLookup.h"
#include "PasswordWnd.h"

#include "support/RecordingHost.h"
#include "support/ScriptedAlertsTest.h"

#include "booksim/BookServer.h"
#include "ui/Alert.h"
#include "ui/ProgressWindow.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPixmap>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>

using namespace velmora;
using namespace velmora::faxpane;

namespace {

// Builds a loopback address from its last number. The tests that start a device use different
// numbers; number 5 is used without starting one, so that connecting fails.
std::string address(int x) { return "127.0.19." + std::to_string(x); }

// Runs the lookup window against a simulated device. startDevice() serves a book and makes the
// printer that points at it, and run() opens the window with that printer. One modal observer
// plays all the parts: it runs the script on the lookup window, answers password windows from a
// queue and passes progress windows to a callback. The password queue and the callback must
// therefore be set before run(). Afterwards a test can check the alerts, the commands the device
// received and the resulting list.
class LookupWindowTest : public faxtest::ScriptedAlertsTest {
protected:
    void TearDown() override {
        ScriptedAlertsTest::TearDown();
        // Some tests start no server, so the pointer can be null here.
        if (server)
            server->stop();
    }

    void startDevice(int x, devsim::BookConfig config) {
        // The device is shared with the server so that a test can still reach it, to stall a
        // command or to read what was sent.
        device = std::make_shared<devsim::BookDevice>(std::move(config));
        server = std::make_unique<devsim::BookServer>(device);
        std::string error;
        // A failed start leaves this helper early, before the printer is made.
        ASSERT_TRUE(server->start(address(x), 9100, &error)) << error;
        // The address and port must be those the server was started on, because the window finds
        // the device through this printer.
        printer = std::make_unique<pde::Printer>("Fax", "KW Corvano K305 fw Fax", "socket://" + address(x) + ":9100/?snmp=false");
    }

    // A small book: five persons, a fax group with members, one without, a mail group, servers.
    static devsim::BookConfig smallBook() {
        devsim::BookConfig config;
        config.lists = devsim::generateBook({.personal = 5, .faxGroups = 2, .emailGroups = 1, .servers = 2});
        auto& groups = config.lists[ab::kCatalogGroups];
        // Overwrites bytes 82 to 95 of the group list (48 + 34 up to 96) with 0xFF. This is what
        // makes one of the two fax groups memberless; in the row test only "Fax group 1" appears.
        std::fill(groups.begin() + 48 + 34, groups.begin() + 96, uint8_t(0xFF));
        return config;
    }

    // Runs the window; `script` acts once it is up (Start follows unless the script ended it).
    // Password windows take the queued texts (none: Cancel); progress windows get `onProgress`.
    bool run(const std::function<void(addrBookLookup&)>& script, RecipientList start = {}) {
        lookup = std::make_unique<addrBookLookup>(*Bundle::withPath(faxtest::stagedFaxpaneBundle()));
        // Password and progress windows open while the lookup window's script is still running, so
        // this observer is entered again from inside it and tells the windows apart by type.
        ui::WindowController::setModalObserver([this, script](ui::WindowController& c) {
            if (auto* l = dynamic_cast<addrBookLookup*>(&c)) {
                script(*l);
                if (l->modalCode() == ui::ModalResponseAbort)  // the script did not end it
                    l->startBtnClick();
            } else if (auto* p = dynamic_cast<PasswordWnd*>(&c)) {
                ++passwordWindows;
                std::optional<QString> text;
                // An empty queue and a queued std::nullopt both end in Cancel. The std::nullopt
                // lets a test cancel first and give a password later.
                if (!passwords.empty()) {
                    text = passwords.front();
                    passwords.pop_front();
                }
                if (!text) {
                    p->closeBtnClick();
                    return;
                }
                p->window()->findChild<QLineEdit*>("passwordSecureTextField")->setText(*text);
                p->OkBtnClick();
            } else if (auto* progress = dynamic_cast<ui::ProgressWindow*>(&c)) {
                ++progressWindows;
                if (onProgress)
                    onProgress(*progress);
            }
        });
        // The printer must be set before run(), by startDevice() or by the test itself. The local
        // variable is enough because its address is used during the call below, which returns
        // after the window has ended.
        pde::PMPrinter job = printer.get();
        // True after Start, false after the window was closed.
        return lookup->bIsVaild(entries, manager, QString(), &job, start) ;
    }

    std::vector<std::string> messages() const { return alerts->messages(); }
    size_t count(const std::string& message) const {
        const auto all = messages();
        // Compares whole messages, so a longer alert that merely contains the text is not counted.
        return size_t(std::count(all.begin(), all.end(), message));
    }
    std::vector<uint8_t> commandsSent() const {
        std::vector<uint8_t> out;
        for (const auto& c : device->commands())
            out.push_back(c.command);
        return out;
    }

    std::shared_ptr<devsim::BookDevice> device;
    std::unique_ptr<devsim::BookServer> server;
    std::unique_ptr<pde::Printer> printer;
    std::unique_ptr<addrBookLookup> lookup;
    ab::AddressBookManager manager;
    ab::EntryList entries;
    std::deque<std::optional<QString>> passwords;
    std::function<void(ui::ProgressWindow&)> onProgress;
    int passwordWindows = 0;
    int progressWindows = 0;
};

TEST_F(LookupWindowTest, DeviceWithoutPasswordGivesPersonsWithFaxAndFaxGroupsWithMembers) {
    startDevice(1, smallBook());
    std::vector<std::string> names;
    ASSERT_TRUE(run([&](addrBookLookup& l) {
        // The device is read before selectTab returns, progress window included, so the rows can
        // be checked on the next line.
        l.selectTab(addrBookLookup::DeviceTab);
        for (const RecipientRecord& r : l.addressBookInfoArray())
            names.push_back(r.value(kRecipientName).toStdString() + "=" + r.value(kRecipientPhoneNumber).toStdString());
        EXPECT_TRUE(l.remoteFlag());
        EXPECT_EQ(l.deviceTimestamp()[0], 0x07EA0C15u);
    }));
    // Five persons and one group give six rows. The mail group and the group without members are
    // left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Person 1=03012341", "Person 2=03012342", "Person 3=03012343",
                                               "Person 4=03012344", "Person 5=03012345", "Fax group 1=Group"}));
    EXPECT_EQ(passwordWindows, 0);
    EXPECT_TRUE(messages().empty());
    // The no-password login, then the four lists and the time stamp.
    const auto sent = commandsSent();
    // Exactly one login: without a password on the device there is no second try. The other
    // commands are checked for presence, not for their order.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0x11)), 1);
    for (uint8_t c : {0x21, 0x22, 0x23, 0x24, 0xD0})
        EXPECT_NE(std::find(sent.begin(), sent.end(), c), sent.end()) << int(c);
}

TEST_F(LookupWindowTest, FirstRefusalIsSilentAndASecondOneAlertsBeforeTheRightPassword) {
    devsim::BookConfig config = smallBook();
    config.password = "1234";
    startDevice(2, config);
    // Three logins happen. The one without a password is refused silently, "9999" is refused with
    // the alert, and "1234" is accepted. That makes two password windows and one alert.
    passwords = {QString("9999"), QString("1234")};
    size_t rows = 0;
    ASSERT_TRUE(run([&](addrBookLookup& l) {
        l.selectTab(addrBookLookup::DeviceTab);
        rows = l.addressBookInfoArray().size();
    }));
    EXPECT_EQ(rows, 6u);
    EXPECT_EQ(passwordWindows, 2);
    EXPECT_EQ(count("Invalid password."), 1u);
}

TEST_F(LookupWindowTest, CancelledPasswordLeavesTheTabEmptyAndTheNextSelectionReadsAgain) {
    devsim::BookConfig config = smallBook();
    config.password = "1234";
    startDevice(3, config);
    // The first selection of the tab takes the Cancel, the second one takes the password.
    passwords = {std::nullopt, QString("1234")};
    ASSERT_TRUE(run([&](addrBookLookup& l) {
        l.selectTab(addrBookLookup::DeviceTab);
        EXPECT_TRUE(l.addressBookInfoArray().empty());
        // A cancelled read must leave this flag false; otherwise the next selection would take the
        // tab as already read.
        EXPECT_FALSE(l.remoteFlag());
        l.selectTab(addrBookLookup::LocalTab);
        l.selectTab(addrBookLookup::DeviceTab);
        EXPECT_EQ(l.addressBookInfoArray().size(), 6u);
        // Read once: switching back and forth takes the caches.
        const unsigned connections = server->connections();
        l.selectTab(addrBookLookup::LocalTab);
        l.selectTab(addrBookLookup::DeviceTab);
        // No new connection was made, so the six rows came from the cache and not from the device.
        EXPECT_EQ(server->connections(), connections);
        EXPECT_EQ(l.addressBookInfoArray().size(), 6u);
    }));
    // Neither the cancelled window nor the silent first refusals may raise an alert.
    EXPECT_TRUE(messages().empty());
}

TEST_F(LookupWindowTest, CancelWhileAListIsReadIsNoFailure) {
    startDevice(4, smallBook());
    // The device stops answering at the group list; Cancel must end the wait at once.
    device->stallOnCommand(0x22);
    onProgress = [](ui::ProgressWindow& p) {
        // The cancel comes from a timer because the observer has to return before the window can
        // wait. With the window as the timer's context, the call is dropped if the window is gone
        // by then.
        QTimer::singleShot(200, &p, [&p] { p.cancel(); });
    };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run([&](addrBookLookup& l) {
        l.selectTab(addrBookLookup::DeviceTab);
        // Nothing of a partly read book is shown, even if some lists arrived before the stall.
        EXPECT_TRUE(l.addressBookInfoArray().empty());
        EXPECT_FALSE(l.remoteFlag());
    }));
    // A loose bound: the cancel falls after 0.2 seconds, so a read that ignores it and waits on
    // has ample time to be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(messages().empty());
}

TEST_F(LookupWindowTest, UnreachableDeviceOrUnsupportedQueueShowsTheConnectAlert) {
    // A fax queue whose address has no device behind it.
    printer = std::make_unique<pde::Printer>("Fax", "KW Corvano K305 fw Fax", "socket://" + address(5) + ":9100");
    ASSERT_TRUE(run([](addrBookLookup& l) { l.selectTab(addrBookLookup::DeviceTab); }));
    EXPECT_EQ(count("Unable to connect to the device."), 1u);

    // Cleared so that the second count starts from zero.
    alerts->clear();
    // A queue that is not a fax queue. It ends in the same alert as the failed connection.
    printer = std::make_unique<pde::Printer>("Laser", "KW Corvano K305 fw", "socket://" + address(5) + ":9100");
    ASSERT_TRUE(run([](addrBookLookup& l) {
        l.selectTab(addrBookLookup::DeviceTab);
        EXPECT_TRUE(l.addressBookInfoArray().empty());
    }));
    EXPECT_EQ(count("Unable to connect to the device."), 1u);
}

TEST_F(LookupWindowTest, StartHandsBackTheNewListAndCancelKeepsTheOld) {
    startDevice(6, smallBook());
    RecipientRecord kept;
    kept.set(kRecipientName, "Kept");
    kept.set(kRecipientPhoneNumber, "111");
    // Shared by both runs so that they differ only in how the window ends.
    auto addFirst = [](addrBookLookup& l) {
        l.selectTab(addrBookLookup::DeviceTab);
        l.addressTable(addrBookLookup::DeviceTab)->selectRows({0});
        l.addBtnClick(addrBookLookup::DeviceTab);
    };
    ASSERT_TRUE(run(addFirst, {kept}));
    const RecipientList taken = lookup->getRecipentInfoArray();
    // The starting recipient stays first and the added person follows, with the e-mail address
    // from the device's book.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].value(kRecipientName), "Person 1");
    EXPECT_EQ(taken[1].value(kRecipientEmailAddress), "person1@example.org");

    EXPECT_FALSE(run([&](addrBookLookup& l) {
        addFirst(l);
        // Ends the window before run() would press Start. The person was added in the window, yet
        // the answer is false, which tells the caller to keep its own list.
        l.closeBtnClick();
    }, {kept}));
}

TEST_F(LookupWindowTest, NoRowIsPickedForTheUserAfterAReadOrATabSwitch) {
    startDevice(8, smallBook());
    ASSERT_TRUE(run([&](addrBookLookup& l) {
        auto* add = l.window()->findChild<QAbstractButton*>("RaddButton");
        ASSERT_TRUE(add);
        // Used after the read and again after a tab switch, since either refill of the table could
        // leave a current row that would count as selected.
        auto expectNothingPicked = [&](const char* when) {
            ASSERT_EQ(l.addressBookInfoArray().size(), 6u) << when;
            EXPECT_EQ(l.addressTable(addrBookLookup::DeviceTab)->numberOfSelectedRows(), 0) << when;
            EXPECT_FALSE(add->isEnabled()) << when;
            // Add right away takes no one.
            l.addBtnClick(addrBookLookup::DeviceTab);
            EXPECT_TRUE(l.getRecipentInfoArray().empty()) << when;
        };
        l.selectTab(addrBookLookup::DeviceTab);
        expectNothingPicked("after the read");
        l.selectTab(addrBookLookup::LocalTab);
        l.selectTab(addrBookLookup::DeviceTab);
        expectNothingPicked("after a tab switch");
    }));
    EXPECT_TRUE(lookup->getRecipentInfoArray().empty());
}

// The window with the simulated book, saved where VELMORA_SCREENSHOT_DIR says (else the test's
// temporary folder), so that it can be looked at.
TEST_F(LookupWindowTest, PictureOfTheDeviceTab) {
    startDevice(7, smallBook());
    QPixmap picture;
    ASSERT_TRUE(run([&](addrBookLookup& l) {
        l.selectTab(addrBookLookup::DeviceTab);
        // Row 1 is Person 2 and row 5 is the fax group, after the five persons.
        l.addressTable(addrBookLookup::DeviceTab)->selectRows({1, 5});
        l.addBtnClick(addrBookLookup::DeviceTab);
        // Taken inside the script, while the window is still up and filled; it is saved after the
        // run.
        picture = l.window()->grab();
    }));
    ASSERT_FALSE(picture.isNull());
    const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR");
    const std::filesystem::path out =
        std::filesystem::path(folder ? folder : std::filesystem::temp_directory_path().string()) / "faxlookup-device.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(out.string())));
    // Person 2 and the fax group's three members.
    EXPECT_EQ(lookup->getRecipentInfoArray().size(), 4u);
}

} // namespace
