// The recipient dialog: set-up, the recipient list and its table, delayed send, Start and Stop.
#include "FaxDlg.h"

#include "FaxBundle.h"
#include "FaxJobOptions.h"
#include "addrBookLookup.h"
#include "RecipientTable.h"
#include "SystemVersion.h"

#include "pde/HelpBook.h"
#include "ui/Alert.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace velmora::faxpane {

namespace {

// Runs the modal dialog in which a user gathers fax recipients, sets an optional send time and
// password, and starts or cancels the job. bIsVaild fills the fields, runs the dialog and returns
// m_response, which startBtnClick and closeBtnClick set before they stop the modal loop.
// m_senderInfoArray is the one recipient list: the buttons change it, the table reads it through
// the data source methods and must be reloaded after a change, and the getters turn it into text
// lists.
RecipientLookupFactory& lookupFactorySlot() {
    static RecipientLookupFactory factory = makeAddrBookLookup;
    return factory;
}

} // namespace

// An empty factory is allowed: awakeFromNib then disables the lookup button.
void setRecipientLookupFactory(RecipientLookupFactory factory) { lookupFactorySlot() = std::move(factory); }
const RecipientLookupFactory& recipientLookupFactory() { return lookupFactorySlot(); }

// The base class reads resourcesPath() before the bundle is moved into m_bundle, because a base is
// initialised ahead of the members. awakeFromNib and startBtnClick both ask the clock, so a
// replacement has to be set before the window loads to reach the picker.
FaxDlg::FaxDlg(Bundle bundle)
    : WindowController(bundle.resourcesPath(), "FaxDlg"), m_bundle(std::move(bundle)),
      m_clock([] { return QDateTime::currentDateTime(); }) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    m_addressBookBackupPath = std::filesystem::path(documents.toStdString()) / "";
}

// The table wrapper was given this object as data source and delegate, so it is destroyed before
// the window is closed.
FaxDlg::~FaxDlg() {
    m_addressEntries.clear();
    m_recipentTableView.reset();
    close();
}

QString FaxDlg::msg(const char* key) const { return QString::fromStdString(m_bundle.localizedString(key, "msg")); }

void FaxDlg::setAddressBookBackupPath(const std::filesystem::path& folder) {
    m_addressBookBackupPath = folder / "";
}

void FaxDlg::windowDidLoad() { awakeFromNib(); }

// Fetches the controls, sets their starting state and only then connects the actions, so no action
// runs on a half-built dialog.
void FaxDlg::awakeFromNib() {
    QWidget* w = window();
    m_senderNameTextField = outlet<QLineEdit>("senderNameTextField");
    m_phoneNumberTextField = outlet<QLineEdit>("phoneNumberTextField");
    m_myAddrBookFilePopUp = outlet<QComboBox>("myAddrBookFilePopUp");
    m_lookupAddrBookButton = outlet<QAbstractButton>("lookupAddrBookButton");
    m_helpButton = outlet<QAbstractButton>("helpButton");
    m_passwordSecureTextField = outlet<QLineEdit>("passwordSecureTextField");
    m_addButton = outlet<QPushButton>("addButton");
    m_editButton = outlet<QAbstractButton>("editButton");
    m_deleteButton = outlet<QAbstractButton>("deleteButton");
    m_addToAddrBookButton = outlet<QAbstractButton>("addToAddrBookButton");
    m_delaySendButton = outlet<QCheckBox>("delaySendButton");
    m_timeDatePicker = outlet<QDateTimeEdit>("timeDatePicker");
    m_stopButton = outlet<QPushButton>("stopButton");
    m_startButton = outlet<QPushButton>("startButton");
    auto* table = outlet<QTableView>("recipentTableView");

    // Start takes Return, Stop takes Escape (also the dialog's own reject).
    for (QPushButton* b : w->findChildren<QPushButton*>())
        b->setAutoDefault(false);
    if (m_startButton)
        m_startButton->setDefault(true);
    if (auto* dialog = qobject_cast<QDialog*>(w))
        QObject::connect(dialog, &QDialog::rejected, this, [this] { closeBtnClick(); });
    else if (m_stopButton)
        m_stopButton->setShortcut(QKeySequence(Qt::Key_Escape));
    m_isDelaySend = false;
    // The list's items need one common type and m_addButton is a QPushButton, hence the cast. The
    // buttons start disabled because no row is selected and no number typed yet.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(m_deleteButton), m_addToAddrBookButton,
                               static_cast<QAbstractButton*>(m_addButton), m_editButton})
        if (b)
            b->setEnabled(false);

    // The formatters of the three fields; the number field's enables Add while it has text.
    m_passwordFormatter = CustomTextFieldFormatter::attach(m_passwordSecureTextField, kMaxPasswordDigits);
    m_passwordFormatter->setNumberOnly(true);
    m_nameFormatter = CustomTextFieldFormatter::attach(m_senderNameTextField, kMaxRecipientNameBytes);
    m_phoneFormatter = CustomTextFieldFormatter::attach(m_phoneNumberTextField, kMaxPhoneNumberBytes);
    m_phoneFormatter->setPhoneNumber(true);
    m_phoneFormatter->setTF(0, m_addButton);

    m_undoManager = std::make_unique<UndoManager>();
    m_undoManager->setLevelsOfUndo(9);
    if (m_timeDatePicker) {
        m_timeDatePicker->setDateTime(m_clock());
        m_timeDatePicker->setEnabled(false);
    }
    m_addressBookManager = std::make_unique<ab::AddressBookManager>();
    m_addressEntries.clear();
    m_senderInfoArray.clear();

    if (table) {
        m_recipentTableView = std::make_unique<ui::TableView>(table, static_cast<ui::TableDataSource*>(this),
                                                               static_cast<ui::TableViewDelegate*>(this));
        // The column identifiers are the record keys themselves, which lets objectValue pass the
        // column straight to value().
        m_recipentTableView->setColumns({
            {kRecipientName, msg("Name"), 200, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
            {kRecipientPhoneNumber, msg("Phone Number"), 200, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
        });
        m_recipentTableView->setAllowsMultipleSelection(true);
        table->horizontalHeader()->setStretchLastSection(true);
        // Both columns within the view, as the layout has them: no sideways scrolling.
        m_recipentTableView->setSizesColumnsToFit(true);
    }

    refreshList(m_addressBookBackupPath, true);
    reloadTable();
    if (!recipientLookupFactory() && m_lookupAddrBookButton)
        m_lookupAddrBookButton->setEnabled(false);

    connectAction("addButton", [this] { addBtnClick(Sender::AddButton); });
    connectAction("editButton", [this] { editBtnClick(); });
    connectAction("deleteButton", [this] { deleteBtnClick(); });
    connectAction("startButton", [this] { startBtnClick(); });
    connectAction("stopButton", [this] { closeBtnClick(); });
    connectAction("delaySendButton", [this] { delaySendBtnClick(); });
    connectAction("helpButton", [this] { helpBtnClick(); });
    connectAction("lookupAddrBookButton", [this] { lookupAddrBookBtnClick(); });
    connectAction("addToAddrBookButton", [this] { addToAddrBookBtnClick(); });
    // Qt sends activated for a choice by the user, not when code changes the index, so filling the
    // pop-up does not trigger this.
    if (m_myAddrBookFilePopUp)
        QObject::connect(m_myAddrBookFilePopUp, &QComboBox::activated, this, [this] { myAddrBookFilePopUpPush(); });
}

// A number goes straight through addBtnClick, which checks it and clears both fields once it is
// handled. A name without a number stays in its field for the user to complete.
bool FaxDlg::bIsVaild(const QString& name, const QString& phone, pde::PMPrinter* printer) {
    QWidget* w = window();
    if (!w)
        return false;
    if (m_senderNameTextField)
        m_senderNameTextField->setText(truncateToUtf8Bytes(name, kMaxRecipientNameBytes));
    if (m_phoneNumberTextField)
        m_phoneNumberTextField->setText(phone);
    if (!phone.isEmpty())
        addBtnClick(Sender::None);
    m_printer = printer;
    // No close, minimise or zoom box: Start and Stop end the dialog.
    w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Cleared before each run, so that the answer of an earlier run cannot be returned again.
    m_response = false;
    runModal();
    return m_response;
}

// The separator comes first: the numbers 111 and 222 give ";111;222".
QString FaxDlg::getPhoneNumber() const {
    QString list;
    for (const RecipientRecord& r : m_senderInfoArray)
        list += ";" + r.value(kRecipientPhoneNumber);
    return list;
}

// An unnamed recipient still takes a place, so that item n here belongs to item n of
// getPhoneNumber. A semicolon within a name would split the item, so "Lab;2" becomes ";Lab,2".
QString FaxDlg::getSenderName() const {
    QString list;
    for (const RecipientRecord& r : m_senderInfoArray) {
        const QString name = r.value(kRecipientName);
        list += ";" + (name.isEmpty() ? QString("<NONAME>") : listItemText(name));
    }
    return list;
}

// The date is dropped. The text still names one moment, because startBtnClick refuses a time 23
// hours 59 minutes or more ahead.
QString FaxDlg::getDelay() const {
    return m_timeDatePicker ? m_timeDatePicker->dateTime().toLocalTime().toString("HH:mm") : QString();
}

QString FaxDlg::getPasswd() const { return m_passwordSecureTextField ? m_passwordSecureTextField->text() : QString(); }

void FaxDlg::reloadTable() {
    if (m_recipentTableView)
        m_recipentTableView->reloadData();
}

// Moves the two fields into the list. With a limit of 30, a list of 30 refuses Add but lets an
// edit pass, since 30 > 30 is false; the list then holds 31 until editBtnClick erases the edited
// row.
void FaxDlg::addBtnClick(Sender sender) {
    QWidget* w = window();
    const int count = int(m_senderInfoArray.size());
    if (sender == Sender::EditButton) {
        // The edited row leaves right after, so a full list may take one more for a moment.
        if (count > kMaxRecipients)
            return;
    } else if (count >= kMaxRecipients) {
        runFaxAlert("", msg("Cannot add to Recipient List.\r\nOnly up to 30 entries can be added to Recipient List."), {}, w);
        return;
    }
    const QString number = m_phoneNumberTextField ? m_phoneNumberTextField->text() : QString();
    if (!IsUsedFromStringTable(number, kPhoneCharacters)) {
        QString kept;
        // Keeps the allowed characters in their order. The test against 128 comes before the cast
        // to char, which could turn other characters into allowed ones, and NUL is excluded
        // because strchr would find the table's terminator.
        for (QChar c : number)
            if (c.unicode() < 128 && std::strchr(kPhoneCharacters, char(c.unicode())) && c.unicode() != 0)
                kept += c;
        m_phoneNumberTextField->setText(kept);
        ShowFaxCheckError("Phone Number", w);
        m_phoneNumberTextField->selectAll();
        m_phoneNumberTextField->setFocus();
        return;
    }
    addItmeToTableView(m_senderNameTextField ? m_senderNameTextField->text() : QString(), number);
    if (m_senderNameTextField)
        m_senderNameTextField->clear();
    if (m_phoneNumberTextField)
        m_phoneNumberTextField->clear();
    if (m_addButton)
        m_addButton->setEnabled(false);
    reloadTable();
}

// Returns -1 only for an empty number. The answer 0 also covers a duplicate the user declined, so
// a caller that must know whether a row was added compares the list size, as startBtnClick does.
int FaxDlg::addItmeToTableView(const QString& name, const QString& number) {
    QWidget* w = window();
    if (number.isEmpty()) {
        ShowFaxCheckError("Phone Number", w);
        if (m_phoneNumberTextField) {
            m_phoneNumberTextField->selectAll();
            m_phoneNumberTextField->setFocus();
        }
        return -1;
    }
    // Cut before the comparison below because the stored records were cut the same way; the uncut
    // text would miss a duplicate of a long entry.
    const QString cutNumber = truncateToUtf8Bytes(number, kMaxPhoneNumberBytes);
    const QString cutName = truncateToUtf8Bytes(name, kMaxRecipientNameBytes);
    // A duplicate needs both name and number equal: the same number under another name is added
    // without a question.
    for (const RecipientRecord& r : m_senderInfoArray)
        if (r.value(kRecipientName) == cutName && r.value(kRecipientPhoneNumber) == cutNumber) {
            const QString text = fillTemplate(
                msg("The following recipient has been registered in the Recipient List.\r\nPhone Number : %@\r\nName : %@\r\nAdd the same recipient?"),
                {cutNumber, cutName});
            if (runFaxAlert("", text, {msg("Yes"), msg("Cancel")}, w) != ui::AlertFirstButtonReturn)
                return 0;
            break;
        }
    RecipientRecord record;
    record.set(kRecipientName, cutName);
    record.set(kRecipientPhoneNumber, cutNumber);
    record.set(kRecipientEmailAddress, "");
    m_senderInfoArray.push_back(std::move(record));
    return 0;
}

// Takes the first selected row out of the list and back into the fields. From then on only the
// fields hold the recipient, and adding it again places it at the end, so an edit changes the
// order.
void FaxDlg::editBtnClick() {
    if (!m_recipentTableView)
        return;
    const std::vector<int> rows = m_recipentTableView->selectedRows();
    if (rows.empty())
        return;
    // The row is taken first: a pending recipient added below goes to the end.
    const int row = rows.front();
    const bool pending = (m_senderNameTextField && !m_senderNameTextField->text().isEmpty()) ||
                         (m_phoneNumberTextField && !m_phoneNumberTextField->text().isEmpty());
    if (pending)
        addBtnClick(Sender::EditButton);
    if (row >= int(m_senderInfoArray.size()))
        return;
    const RecipientRecord record = m_senderInfoArray[size_t(row)];
    if (m_senderNameTextField)
        m_senderNameTextField->setText(truncateToUtf8Bytes(record.value(kRecipientName), kMaxRecipientNameBytes));
    if (m_phoneNumberTextField)
        m_phoneNumberTextField->setText(truncateToUtf8Bytes(record.value(kRecipientPhoneNumber), kMaxPhoneNumberBytes));
    if (m_addButton)
        m_addButton->setEnabled(true);
    m_senderInfoArray.erase(m_senderInfoArray.begin() + row);
    reloadTable();
    // The selection goes by row number, and after the erase the same number would mark the
    // following recipient.
    m_recipentTableView->clearSelection();
}

void FaxDlg::deleteBtnClick() {
    if (!m_recipentTableView || !deleteSelectedRecipients(m_senderInfoArray, *m_recipentTableView, window()))
        return;
    reloadTable();
    m_recipentTableView->clearSelection();
}

// The picker and the flag that isDelay() reports are set from one value; without a check box both
// count as off.
void FaxDlg::delaySendBtnClick() {
    const bool on = m_delaySendButton && m_delaySendButton->isChecked();
    if (m_timeDatePicker)
        m_timeDatePicker->setEnabled(on);
    m_isDelaySend = on;
}

// Ends the dialog with a positive answer once no number is left in the field, the send time is
// near enough and the list is not empty. A failed check returns with the dialog still open.
void FaxDlg::startBtnClick() {
    QWidget* w = window();
    if (m_phoneNumberTextField && !m_phoneNumberTextField->text().isEmpty()) {
        m_phoneNumberTextField->setFocus();
        // A full list, a wrong character or a declined duplicate can stop the add, so the growth
        // of the list decides whether the notice is shown. Either way this press does not send;
        // the user has to press Start again.
        const size_t before = m_senderInfoArray.size();
        addBtnClick(Sender::None);
        if (m_senderInfoArray.size() > before)
            runFaxAlert("", msg("The current Phone Number has been added automatically to the Recipient List."), {}, w);
        return;
    }
    if (m_delaySendButton && m_delaySendButton->isChecked() && m_timeDatePicker) {
        // Seconds from now to the chosen time, negative for a past one. At 10:00:00, tomorrow
        // 09:00:00 is 82800 ahead and passes; tomorrow 09:59:00 is 86340 ahead and is refused,
        // since the limit itself is excluded.
        const qint64 ahead = m_clock().secsTo(m_timeDatePicker->dateTime());
        if (ahead >= kMaxDelaySeconds) {
            runFaxAlert(msg("Invaild delay interval"), msg("Interval must less than 23 hours and 59 minutes"), {}, w);
            return;
        }
        // A time already past sends at once.
        if (ahead <= 0)
            m_isDelaySend = false;
    }
    if (m_senderInfoArray.empty()) {
        runFaxAlert(msg("Invaild recipent"), msg("You have not specified a recipent"), {}, w);
        return;
    }
    // Set before stopModal, since bIsVaild returns this value once runModal comes back.
    m_response = true;
    if (m_senderNameTextField)
        m_senderNameTextField->setFocus();
    w->update();
    stopModal(1);
}

// Stop and the dialog's rejected signal both lead here. Outside the modal run nothing changes, so
// a late signal cannot turn the answer of Start into false.
void FaxDlg::closeBtnClick() {
    if (!isRunningModal())
        return;
    m_response = false;
    stopModal(0);
}

bool FaxDlg::shouldShowHelp() {
    pde::AHRegisterHelpBook(m_bundle.bundlePath());
    pde::AHGotoPage("FaxpanePlugInHelp", {}, {});
    return false;
}

void FaxDlg::helpBtnClick() { shouldShowHelp(); }

int FaxDlg::numberOfRowsInTableView(const ui::TableView&) const { return int(m_senderInfoArray.size()); }

// A row outside the list gives an empty value, which matters if the view asks before it has been
// reloaded.
QString FaxDlg::objectValue(const ui::TableView&, const std::string& column, int row) const {
    if (row < 0 || row >= int(m_senderInfoArray.size()))
        return {};
    return m_senderInfoArray[size_t(row)].value(column);
}

bool FaxDlg::tableViewMouseDown(ui::TableView&) {
    editBtnClick();
    return true;
}

// Edit is enabled for several rows too, though editBtnClick takes just the first of them.
void FaxDlg::tableViewSelectionDidChange(ui::TableView& table) {
    const bool selected = table.numberOfSelectedRows() > 0;
    if (m_editButton)
        m_editButton->setEnabled(selected);
    if (m_deleteButton)
        m_deleteButton->setEnabled(selected);
    if (m_addToAddrBookButton)
        m_addToAddrBookButton->setEnabled(selected && !browseSelected());
}

void FaxDlg::tableViewDidClickTableColumn(ui::TableView& table, const std::string& column) {
    sortWithDescriptor(column, clickSortColumn(table, column));
}

// The recipient array itself is reordered, so a sort also changes the order in getPhoneNumber and
// getSenderName; both read the same array and stay paired.
void FaxDlg::sortWithDescriptor(const std::string& key, bool ascending) {
    if (m_recipentTableView)
        sortRecipientsKeepingSelection(m_senderInfoArray, key, ascending, *m_recipentTableView);
}

} // namespace velmora::faxpane
