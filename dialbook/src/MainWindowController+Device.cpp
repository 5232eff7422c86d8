// The main window's device book: the password, the read and the write on a worker under the
// progress window, reloading, saving (to the device and the files) and the questions on close.
#include "MainWindowController.h"

#include "Alerts.h"
#include "AppContext.h"
#include "SmallWindows.h"
#include "foundation/MainThread.h"
#include "foundation/SafeLog.h"
#include "ui/Alert.h"

#include <atomic>
#include <thread>
#include <syslog.h>

namespace velmora::dialbook {

namespace {

// Sent as the login of a device that needs no password.
constexpr const char* kNoPasswordFiller = "0000";

} // namespace

bool MainWindowController::authority(ab::Printer& link) {
    if (bOffline_) {
        systemLog(LOG_INFO, "authority: Offline");
        return true;
    }
    bool notNeeded = false;
    if (!link.isPasswordNotNeeded(&notNeeded)) {
        showDeviceDisconnectErrMsg();
        return false;
    }
    if (notNeeded) {
        link.login(kNoPasswordFiller);
        return true;
    }
    // A password the device took before is tried silently; only a refusal asks again.
    if (m_bAuthoritySuccess && link.login(m_password) == 0)
        return true;
    m_bAuthoritySuccess = false;
    PasswordWindowController prompt(m_context);
    int refusals = 0;
    while (true) {
        m_password.clear();
        if (prompt.showPasswordWindow() != 1)
            return false;
        int answer = link.login(prompt.password());
        if (answer == 0) {
            m_password = prompt.password();
            m_bAuthoritySuccess = true;
            return true;
        }
        if (answer == 2) {
            if (++refusals >= 3) {
                bOffline_ = true;
                return false;
            }
            runLocalizedAlert("Invalid Password.", "Please re-enter.");
            continue;
        }
        showDeviceDisconnectErrMsg();
        return false;
    }
}

struct MainWindowController::WorkerArgs {
    ProgressWindowController* progress = nullptr;
    std::shared_ptr<ab::Printer> link;
    std::atomic<int> result{-1};

    // The worker's way out: the link is released before the progress window is told to close.
    void end(int value) {
        link.reset();
        result = value;
        ProgressWindowController* window = progress;
        performOnMainThread([window] { if (window) window->terminateProgressWindow(); }, true);
    }
    // Moves the bar on the main thread; answers false once the user has pressed Cancel.
    bool step(double value) {
        ProgressWindowController* window = progress;
        performOnMainThread([window, value] { window->setProgressValue(value); }, true);
        return !progress->isCancelled();
    }
    // A transfer that failed because Cancel ended it is a cancel, not a link failure.
    void failed() { end(progress->isCancelled() ? 0 : -1); }
};

int MainWindowController::runDeviceWorker(const std::shared_ptr<ab::Printer>& link, const QString& title, bool writing) {
    ProgressWindowController progress(m_context);
    progress.setActDesc(title);
    auto args = std::make_shared<WorkerArgs>();
    args->progress = &progress;
    args->link = link;
    // Cancel also ends the transfer the worker waits on; the link may already be gone.
    std::weak_ptr<ab::Printer> weak = link;
    progress.setCancelHandler([weak] {
        if (auto l = weak.lock())
            l->cancel();
    });
    std::thread worker([this, args, writing] {
        if (writing)
            writeAddressBookToPrinter(args);
        else
            readAddressBookFromPrinter(args);
    });
    progress.showProgress();
    worker.join();
    progress.close();
    return args->result.load();
}

// The worker's transfer of the four tables (1, 6, 8, 16) in order, each after its progress
// step: a step with a position moves the bar, and a cancel point there ends the transfer when
// the user has pressed Cancel. Answers false when the user cancelled or a table failed (the
// worker's end is then told), true when all went and the device's time stamp was read.
bool MainWindowController::transferTables(WorkerArgs& args, const TransferStep (&steps)[4],
                                          bool (ab::Printer::*transfer)(int, ab::AddressBookManager*)) {
    ab::Printer& link = *args.link;
    for (const TransferStep& s : steps) {
        if (s.progress >= 0 && !args.step(s.progress) && s.cancelPoint) {
            args.end(0);
            return false;
        }
        if (!(link.*transfer)(s.table, m_addressBookManager.get())) {
            args.failed();
            return false;
        }
    }
    std::uint32_t date = 0, time = 0;
    link.getTimestampDate(&date, &time);
    m_DeviceTimestamp = {date, time};
    return true;
}

void MainWindowController::readAddressBookFromPrinter(const std::shared_ptr<WorkerArgs>& args) {
    ProgressWindowController* progress = args->progress;
    if (!progress || !args->link)
        return args->end(-1);
    // Tables 1 and 6 go in one step of the bar.
    static constexpr TransferStep kSteps[4] = {{0, true, 1}, {-1, false, 6}, {60, true, 8}, {100, true, 16}};
    if (!transferTables(*args, kSteps, &ab::Printer::readAddressBookFromPrinter))
        return;
    // The rows are rebuilt from the new book before the progress window closes.
    args->link.reset();
    performOnMainThread([this] { rebuildRows(); }, true);
    args->result = 1;
    performOnMainThread([progress] { progress->terminateProgressWindow(); }, true);
}

void MainWindowController::writeAddressBookToPrinter(const std::shared_ptr<WorkerArgs>& args) {
    if (!args->progress || !args->link)
        return args->end(-1);
    // The first and last steps only move the bar: a write once begun goes on to its end.
    static constexpr TransferStep kSteps[4] = {{0, false, 1}, {40, true, 6}, {60, true, 8}, {100, false, 16}};
    if (transferTables(*args, kSteps, &ab::Printer::writeAddressBookToPrinter))
        args->end(1);
}

void MainWindowController::reloadAddressBookFromDevice(bool fromUser) {
    if (m_firstReload) {
        m_firstReload = false;
        m_offlineAtFirstReload = bOffline_;
    }
    if (m_offlineAtFirstReload) {
        systemLog(LOG_INFO, "reload from device error: Offline");
        refreshTitle();
        return;
    }
    if (fromUser && m_addressBookManager->isNeedToSave() &&
        runLocalizedAlert("Do you want to cancel changes and retrieve updated device information?", {},
                          {"Yes", "Cancel"}) != ui::AlertFirstButtonReturn) {
        refreshTitle();
        return;
    }
    std::shared_ptr<ab::Printer> link = m_context.makePrinter();
    if (!link->openPrinter(m_printerURI)) {
        showDeviceDisconnectErrMsg();
        bOffline_ = true;
        refreshTitle();
        return;
    }
    bOffline_ = false;
    if (!authority(*link)) {
        link.reset();
        bOffline_ = true;
        refreshTitle();
        return;
    }
    m_undoManager.removeAllActionsWithTarget(m_addressBookManager->deviceTarget());
    m_addressBookManager->deleteEntriesByType(ab::CatalogDeviceBook);
    m_deviceBookComplete = false;
    int result = runDeviceWorker(std::move(link), m_context.text("Retrieving status..."), false);
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
    if (result == 1) {
        m_deviceBookComplete = true;
        ui::beginAlertSheet({m_context.localized("Retrieval successful"), {}, {m_context.localized("OK")},
                             ui::AlertStyle::Informational},
                            window());
    } else {
        // The rows of the removed entries must not linger: show what the manager holds now.
        rebuildRows();
        if (result == -1)
            showDeviceDisconnectErrMsg();
    }
    refreshTitle();
}

int MainWindowController::saveDeviceAddressBook(bool askFirst) {
    {
        auto probe = m_context.makePrinter();
        bOffline_ = !probe->openPrinter(m_printerURI);
    }
    ab::AddressBookManager& manager = *m_addressBookManager;
    if (bOffline_) {
        if (manager.isDeviceNeedToSave()) {
            showDeviceDisconnectErrMsg();
            return SaveCancelled;
        }
        return SaveDone;
    }
    auto stampDiffers = [this](ab::Printer& link) {
        std::uint32_t date = 0, time = 0;
        return link.getTimestampDate(&date, &time) && _DeviceTimestamp{date, time} != m_DeviceTimestamp;
    };
    if (!manager.isDeviceNeedToSave()) {
        bool changed = false;
        {
            auto link = m_context.makePrinter();
            if (link->openPrinter(m_printerURI))
                changed = stampDiffers(*link);
        }
        if (changed)
            reloadAddressBookFromDevice(false);
        return SaveDone;
    }
    if (askFirst) {
        int answer = runLocalizedAlert("Address Book has been updated.\nDo you want to save changes?", {},
                                       {"Save", "Don't Save", "Cancel"});
        if (answer == ui::AlertSecondButtonReturn)
            return SaveNotSavedByChoice;
        if (answer != ui::AlertFirstButtonReturn)
            return SaveCancelled;
    }
    // Writing a book that was read only in part would wipe the device's other lists.
    if (!m_deviceBookComplete) {
        runLocalizedAlert("The address book was not read completely from the device.",
                          "Read it from the device again before saving.");
        return SaveCancelled;
    }
    std::shared_ptr<ab::Printer> link = m_context.makePrinter();
    if (!link->openPrinter(m_printerURI)) {
        showDeviceDisconnectErrMsg();
        return SaveLinkFailed;
    }
    bool changed = stampDiffers(*link);
    bool locked = false;
    if (link->readAddressBookLocked(&locked) && locked) {
        runLocalizedAlert("Cannot save because Address Book is being used by the device.",
                          "Wait a while and then try again.");
        return SaveBookInUse;
    }
    if (changed && runLocalizedAlert("The device will be overwritten. Are you sure?", {}, {"Yes", "Cancel"}) !=
                       ui::AlertFirstButtonReturn)
        return SaveCancelled;
    if (!authority(*link))
        return SaveLoginFailed;
    int result = runDeviceWorker(std::move(link), m_context.text("Updating..."), true);
    if (result == 1)
        return SaveDone;
    if (result == -1) {
        showDeviceDisconnectErrMsg();
        return SaveLinkFailed;
    }
    return SaveCancelled;
}

int MainWindowController::saveAddressBookToDevice() {
    int result = saveDeviceAddressBook(false);
    if (result != SaveDone)
        return result;
    m_undoManager.removeAllActionsWithTarget(m_addressBookManager->deviceTarget());
    m_addressBookManager->clearDeviceAddressBookModified();
    if (m_tableView)
        m_tableView->reloadData();
    updateCurrentInfo();
    return result;
}

bool MainWindowController::saveChangesToDevice() {
    int result = saveDeviceAddressBook(true);
    return result == SaveDone || result == SaveNotSavedByChoice;
}

void MainWindowController::saveAll() {
    if (!g_bEnabled_)
        return;
    int device = saveAddressBookToDevice();
    bool pcSaved = savePCAddressHook ? savePCAddressHook() : true;
    if (m_tableView)
        m_tableView->reloadData();
    updateCurrentInfo();
    // The history stays while anything is still unsaved: a failed or cancelled device save
    // keeps every step, so the user can still undo what did not reach the device.
    if (device == SaveDone && pcSaved)
        m_undoManager.removeAllActions();
    else if (pcSaved)
        m_undoManager.removeAllActionsWithTarget(m_addressBookManager->localTarget());
}

bool MainWindowController::windowShouldClose() {
    if (isClosing)
        return false;
    if (isShouldClose)
        return true;
    isClosing = true;
    // A running file command ends before the book is judged.
    if (m_commandExtension)
        m_commandExtension->waitUntilIdle();
    ab::AddressBookManager& manager = *m_addressBookManager;
    if (manager.isNeedToSave()) {
        int answer = runLocalizedAlert("Address Book has been updated.\nDo you want to save changes?", {},
                                       {"Save", "Don't Save", "Cancel"});
        if (answer == ui::AlertFirstButtonReturn) {
            if (manager.isDeviceNeedToSave() && saveDeviceAddressBook(false) != SaveDone) {
                isClosing = isShouldClose = false;
                return false;
            }
            // A PC-fax book that did not reach its file keeps the window open: its save has
            // shown why, and closing would lose the changes.
            if (manager.isPCNeedToSave() && savePCAddressHook && !savePCAddressHook()) {
                isClosing = isShouldClose = false;
                return false;
            }
        } else if (answer != ui::AlertSecondButtonReturn) {
            isClosing = isShouldClose = false;
            return false;
        }
    }
    isClosing = false;
    isShouldClose = true;
    return true;
}

} // namespace velmora::dialbook
