// The recipient dialog: the recipient list (typed numbers, rows from the lookup window), the
// delayed-send time and the fax password, and copying recipients into a local PC-fax book.
#pragma once

#include "CustomTextFieldFormatter.h"
#include "PCFaxBook.h"
#include "RecipientRecord.h"

#include "addressbook/AddressBookManager.h"
#include "foundation/UndoManager.h"
#include "ui/TableView.h"
#include "ui/WindowController.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;

namespace velmora::faxpane {

inline constexpr int kMaxRecipientNameBytes = 32;
inline constexpr int kMaxPhoneNumberBytes = 50;
inline constexpr int kMaxPasswordDigits = 4;
inline constexpr qint64 kMaxDelaySeconds = 86340; // 23 hours 59 minutes
inline constexpr int kMaxLocalPersonalEntries = 500;

class FaxDlg : public ui::WindowController, private ui::TableDataSource, private ui::TableViewDelegate {
public:
    using Clock = std::function<QDateTime()>;
    // Who pressed Add: the Edit action adds a pending recipient on its own terms.
    enum class Sender { None, AddButton, EditButton };

    // The dialog over the layout "FaxDlg" of the bundle.
    explicit FaxDlg(Bundle bundle);
    ~FaxDlg() override;

    // Puts the texts into the fields (adding the number at once when there is one), runs the
    // dialog modally, and answers whether the user started the fax with a valid list.
    bool bIsVaild(const QString& name, const QString& phone, pde::PMPrinter* printer);

    // The lists, each item preceded by ";" in list order.
    QString getPhoneNumber() const;
    QString getSenderName() const;
    // The send time "HH:MM" (local time).
    QString getDelay() const;
    QString getPasswd() const;
    bool isDelay() const { return m_isDelaySend; }
    ab::AddressBookManager& addressBookManager() { return *m_addressBookManager; }
    const RecipientList& recipients() const { return m_senderInfoArray; }
    const ab::EntryList& addressEntries() const { return m_addressEntries; }
    const std::filesystem::path& addressBookBackupPath() const { return m_addressBookBackupPath; }
    bool answer() const { return m_response; }

    // Tests: the time "now", and the folder of the PC-fax books (before the window loads).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setAddressBookBackupPath(const std::filesystem::path& folder);

    // The actions of the layout's controls.
    void addBtnClick(Sender sender);
    void editBtnClick();
    void deleteBtnClick();
    void startBtnClick();
    void closeBtnClick();
    void delaySendBtnClick();
    void helpBtnClick();
    void lookupAddrBookBtnClick();
    void addToAddrBookBtnClick();
    void myAddrBookFilePopUpPush();

    // Adds one recipient (name and number cut to their limits); -1 for an empty number.
    int addItmeToTableView(const QString& name, const QString& number);
    // Loads the book the pop-up selects; false (with the alert) when it exists but is unreadable.
    bool myAddrBookFilePopUpClick();
    // The open panel for a book or folder; 1 when a book was chosen, else 0.
    int dirBtnClick();
    bool shouldShowHelp();
    void sortWithDescriptor(const std::string& key, bool ascending);

protected:
    void windowDidLoad() override;

private:
    void awakeFromNib();
    void refreshList(const std::filesystem::path& folder, bool listFolder);
    bool browseSelected() const;
    void updateAddToBookButton();
    std::filesystem::path selectedBookPath() const;
    void readFromADDRFile(PCFaxBookContents contents);
    void deleteEntry(const ab::EntryPtr& entry);
    bool addEntry(const ab::EntryPtr& entry);
    void emptyLoadedBook();
    void reloadTable();
    QString msg(const char* key) const;

    // Table data source and delegate.
    int numberOfRowsInTableView(const ui::TableView& table) const override;
    QString objectValue(const ui::TableView& table, const std::string& column, int row) const override;
    bool tableViewMouseDown(ui::TableView& table) override;
    void tableViewSelectionDidChange(ui::TableView& table) override;
    void tableViewDidClickTableColumn(ui::TableView& table, const std::string& column) override;

    Bundle m_bundle;
    Clock m_clock;
    std::filesystem::path m_addressBookBackupPath;
    std::unique_ptr<ab::AddressBookManager> m_addressBookManager;
    std::unique_ptr<RecipientLookup> m_addrBookLookup;
    std::shared_ptr<CustomTextFieldFormatter> m_passwordFormatter, m_nameFormatter, m_phoneFormatter;
    QLineEdit* m_senderNameTextField = nullptr;
    QLineEdit* m_phoneNumberTextField = nullptr;
    QComboBox* m_myAddrBookFilePopUp = nullptr;
    QAbstractButton* m_lookupAddrBookButton = nullptr;
    QAbstractButton* m_helpButton = nullptr;
    QLineEdit* m_passwordSecureTextField = nullptr;
    QPushButton* m_addButton = nullptr;
    QAbstractButton* m_editButton = nullptr;
    std::unique_ptr<ui::TableView> m_recipentTableView;
    QAbstractButton* m_deleteButton = nullptr;
    QAbstractButton* m_addToAddrBookButton = nullptr;
    QCheckBox* m_delaySendButton = nullptr;
    QDateTimeEdit* m_timeDatePicker = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_startButton = nullptr;
    pde::PMPrinter* m_printer = nullptr;
    RecipientList m_senderInfoArray;
    ab::EntryList m_addressEntries;
    // What the loaded book held that is not in the manager: written back unchanged.
    PCFaxBookContents m_unreadRecords;
    std::unique_ptr<UndoManager> m_undoManager;
    int m_numberOfLocalFiles = 0;
    bool m_response = false;
    bool m_isDelaySend = false;
};

} // namespace velmora::faxpane
