// The lookup window's reads: the loaded PC-fax book's rows and the device's book, each on a
// worker under the progress window, and the device login with its password loop.
#include "addrBookLookup.h"

#include "CustomTextFieldFormatter.h"
#include "FaxBundle.h"
#include "FaxDlg.h"
#include "PasswordWnd.h"
#include "PrinterSelectorController.h"
#include "ProgressWindowController.h"

#include "addressbook/CatalogType.h"
#include "foundation/MainThread.h"

#include <QWidget>

#include <atomic>
#include <thread>

namespace velmora::faxpane {

namespace {

// Builds the address rows for the window, either from the entries already loaded or by a transfer
// from the chosen device. In both cases a worker fills a list of its own through
// addItmeToTableView, and m_addressBookInfoArray is replaced only after that worker has been
// joined, so the tables never see a half-built list. The device path runs in rounds: choose and
// test the printer, open the link, log in, transfer, and on a refused login ask for a password and
// start over. A successful read also fills the tab's cache and sets its flag, which lets later tab
// changes skip the read.
QString textOf(const ab::EntryPtr& entry, std::string_view key) {
    return QString::fromStdString(entry->valueForKey(key).value_or(std::string()));
}

// Runs `work` on a worker while the progress window runs; the worker reaches the window only
// through waiting hand-offs to this thread and must end it on every path.
void runUnderProgress(ProgressWindowController& progress, const std::function<void()>& work) {
    // The join comes after showProgress has returned, because the worker's hand-offs wait for this
    // thread: joining with one still pending would leave the two waiting for each other. For the
    // same reason endProgress has to be the worker's last hand-off.
    std::thread worker(work);
    progress.showProgress();
    worker.join();
    progress.close();
}

void setProgress(ProgressWindowController& progress, double value) {
    performOnMainThread([&progress, value] { progress.setProgressValue(value); }, true);
}

void endProgress(ProgressWindowController& progress) {
    performOnMainThread([&progress] { progress.terminateProgressWindow(); }, true);
}

} // namespace

void addrBookLookup::addItmeToTableView(RecipientList& rows, const QString& name, const QString& number,
                                        const QString& email, const QString& note, const QString& company,
                                        const std::shared_ptr<ab::GroupEntry>& group) {
    // An entry without a number makes no row. Groups pass because their callers give the text
    // "Group" as the number, and the add and property actions later tell groups by that text.
    if (number.isEmpty())
        return;
    RecipientRecord record;
    // Name and number are cut to their byte limits here, so the rows, and the recipients copied
    // from them, already keep to those limits.
    record.set(kRecipientName, truncateToUtf8Bytes(name, kMaxRecipientNameBytes));
    record.set(kRecipientPhoneNumber, truncateToUtf8Bytes(number, kMaxPhoneNumberBytes));
    record.set(kRecipientEmailAddress, email);
    record.set(kRecipientNote, note);
    record.set(kRecipientCompany, company);
    record.groupEntry = group;
    rows.push_back(std::move(record));
}

void addrBookLookup::readLocalRows() {
    ProgressWindowController progress(m_bundle);
    progress.setActDesc(msg("Retrieving status..."));
    RecipientList rows;
    // The worker reads only the handed-in entries and fills its own list; the tables keep
    // showing the old rows until it is done.
    runUnderProgress(progress, [&] {
        setProgress(progress, 0);
        if (!progress.isCancelled()) {
            const size_t n = m_addressEntries.size();
            for (size_t i = 0; i < n; ++i) {
                const ab::EntryPtr& entry = m_addressEntries[i];
                // The catalog is a set of bits, so one test covers both kinds of group. An entry
                // that matches is never treated as a person: if it is no GroupEntry or has no
                // members, it gives no row at all.
                if (entry->typeOfCatalog() & (ab::CatalogGroups | ab::CatalogLocalGroup)) {
                    auto group = std::dynamic_pointer_cast<ab::GroupEntry>(entry);
                    if (group && group->getMemberCount() > 0)
                        addItmeToTableView(rows, textOf(entry, "Name"), "Group", "", "", "", group);
                } else {
                    addItmeToTableView(rows, textOf(entry, "Name"), textOf(entry, "Phone Number"), "",
                                       textOf(entry, "Note"), textOf(entry, "Company"), nullptr);
                }
                // The index counts from 0, so four entries show 0, 25, 50 and 75. With no entries
                // the loop is not entered and nothing is divided by zero.
                setProgress(progress, double(i) / double(n) * 100.0);
                // Cancel ends the loop but keeps the rows made so far, and the book counts as read
                // afterwards.
                if (progress.isCancelled())
                    break;
            }
        }
        endProgress(progress);
    });
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
    m_addressBookInfoArray = std::move(rows);
    // The cache holds the full rows, since a search erases from m_addressBookInfoArray itself.
    m_cacheArray1 = m_addressBookInfoArray;
    m_localFlag = true;
    reloadAll();
}

// Each pass is one complete attempt. Done and Failed leave the loop, and only a refused login
// reaches the password window and goes round again. m_remoteFlag is set on Done alone, so after a
// failure or an abandoned password the next visit to the tab reads again.
void addrBookLookup::readDeviceRows() {
    for (;;) {
        const int result = reloadAddressBookFromDevice();
        if (result == DeviceReadDone) {
            m_cacheArray2 = m_addressBookInfoArray;
            m_remoteFlag = true;
            break;
        }
        if (result == DeviceReadFailed) {
            m_addressBookInfoArray.clear();
            break;
        }
        PasswordWnd passwnd(m_bundle);
        if (!passwnd.window()) {
            m_addressBookInfoArray.clear();
            break;
        }
        const bool ok = passwnd.bIsVaild();
        // authority reads the password from m_password in the next pass, so it is stored before
        // the window goes away.
        m_password = passwnd.getPassword();
        passwnd.close();
        if (!ok) {
            m_addressBookInfoArray.clear();
            break;
        }
    }
    reloadAll();
}

// Answers false when there is no printer, when none is chosen and when the test open fails; the
// caller shows the same message for all three.
bool addrBookLookup::connectToPrinter() {
    {
        PrinterSelectorController chooser;
        if (!m_printerSuper || !chooser.selectPrinter(1, *m_printerSuper))
            return false;
        m_printerURI = chooser.selectedPrinterLocation();
    }
    // A test open, released at once: the real link is opened next.
    ab::Printer test(m_linkFactories);
    return test.openPrinter(m_printerURI);
}

// DeviceReadRefused is the one result that makes readDeviceRows ask for a password. The rows on
// show are replaced only with DeviceReadDone; otherwise they are left to the caller.
int addrBookLookup::reloadAddressBookFromDevice() {
    QWidget* w = window();
    if (!connectToPrinter()) {
        showDeviceDisconnectErrMsg(w);
        return DeviceReadFailed;
    }
    ab::Printer link(m_linkFactories);
    if (!link.openPrinter(m_printerURI)) {
        showDeviceDisconnectErrMsg(w);
        return DeviceReadFailed;
    }
    if (!authority(link))
        return DeviceReadRefused;

    ProgressWindowController progress(m_bundle);
    progress.setActDesc(msg("Retrieving status..."));
    // Cancel also ends a transfer the device no longer answers.
    progress.setCancelHandler([&link] { link.cancel(); });
    // Entries from an earlier read are removed first, or the list fetched after the transfer would
    // mix them with the new ones.
    m_RaddressBookManager->deleteEntriesByType(ab::CatalogDeviceBook);
    // -1 is a failure, 0 a cancel and 1 a finished transfer. The worker sets it, and this thread
    // reads it after the join.
    std::atomic<int> status{-1};
    RecipientList rows;
    std::array<std::uint32_t, 2> timestamp{0, 0};
    ab::AddressBookManager& manager = *m_RaddressBookManager;
    runUnderProgress(progress, [&] {
        // A list read that fails after Cancel was pressed is the cancel, not a device fault.
        auto failed = [&] {
            status = progress.isCancelled() ? 0 : -1;
            endProgress(progress);
        };
        auto cancelled = [&] {
            if (!progress.isCancelled())
                return false;
            status = 0;
            endProgress(progress);
            return true;
        };
        setProgress(progress, 0);
        if (cancelled())
            return;
        if (!link.readAddressBookFromPrinter(ab::kCatalogPersonal, &manager))
            return failed();
        // The transfer fills the first half of the bar, in steps to about 16.7, 33.3 and 50, and
        // building the rows fills the second half.
        setProgress(progress, 100.0 / 6.0);
        if (cancelled())
            return;
        if (!link.readAddressBookFromPrinter(ab::kCatalogGroups, &manager) ||
            !link.readAddressBookFromPrinter(ab::kCatalogServers, &manager))
            return failed();
        setProgress(progress, 100.0 / 3.0);
        if (cancelled())
            return;
        if (!link.readAddressBookFromPrinter(ab::kCatalogEMail, &manager))
            return failed();
        setProgress(progress, 50);
        link.getTimestampDate(&timestamp[0], &timestamp[1]);
        // From here on the read counts as done: a Cancel during the loop below only cuts the rows
        // short, and those already made are kept.
        status = 1;
        const ab::EntryList entries = manager.addressEntriesOfType(ab::CatalogDeviceBook);
        // The smaller of the two counts bounds the loop, so the index stays within the list just
        // fetched.
        const size_t n = std::min<size_t>(entries.size(), manager.getEntryCountOfType(ab::CatalogDeviceBook));
        for (size_t i = 0; i < n; ++i) {
            const ab::EntryPtr& entry = entries[i];
            const std::uint32_t catalog = entry->typeOfCatalog();
            // A person must match this value exactly, while a group needs just one of the two
            // group bits and must not carry the e-mail group bit.
            if (catalog == ab::CatalogPersonal) {
                addItmeToTableView(rows, textOf(entry, "Name"), textOf(entry, "Phone Number"),
                                   textOf(entry, "E-Mail Address"), "", "", nullptr);
            } else if ((catalog & (ab::CatalogFaxGroup | ab::CatalogLocalGroup)) && !(catalog & ab::CatalogEmailGroup)) {
                auto group = std::dynamic_pointer_cast<ab::GroupEntry>(entry);
                if (group && manager.getMembersOfGroup(*group))
                    addItmeToTableView(rows, textOf(entry, "Name"), "Group", "", "", "", group);
            }
            // Four entries show 50, 62.5, 75 and 87.5.
            setProgress(progress, 50.0 + 50.0 * double(i) / double(n));
            if (progress.isCancelled())
                break;
        }
        endProgress(progress);
    });
    if (w) {
        w->raise();
        w->activateWindow();
    }
    m_DeviceTimestamp = timestamp;
    if (status == 1) {
        m_addressBookInfoArray = std::move(rows);
        return DeviceReadDone;
    }
    // A cancel returns DeviceReadFailed too, but without the message, as the user ended the read.
    if (status != 0)
        showDeviceDisconnectErrMsg(w);
    return DeviceReadFailed;
}

// Answers whether the read may go on; false sends the caller to the password window. A login
// result of 0 is success, and 2 is the one that brings the invalid password message.
bool addrBookLookup::authority(ab::Printer& link) {
    QWidget* w = window();
    bool notNeeded = false;
    // A device that cannot say is read without a login.
    if (!link.isPasswordNotNeeded(&notNeeded))
        return true;
    if (notNeeded) {
        link.login("    ");
        return true;
    }
    const std::string password = m_password.toStdString();
    // The length is counted in UTF-8 bytes, so three two-byte characters make 6 and are turned
    // down before the device is asked.
    if (password.size() > 4) {
        runFaxAlert(msg("Invalid Password."), msg("Please re-enter."), {}, w);
        return false;
    }
    // After an earlier success the stored password is tried quietly first. If that fails, the flag
    // is dropped and the login is sent once more below, where its result decides and may bring a
    // message.
    if (m_bAuthoritySuccess && link.login(password) == 0)
        return true;
    m_bAuthoritySuccess = false;
    const int result = link.login(password);
    if (result == 0) {
        m_bAuthoritySuccess = true;
        return true;
    }
    // The first try goes with no password before the user typed one: its refusal only opens
    // the password window.
    if (result == 2 && !password.empty())
        runFaxAlert(msg("Invalid Password."), msg("Please re-enter."), {}, w);
    return false;
}

} // namespace velmora::faxpane
