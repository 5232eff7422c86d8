// The address-book lookup window: recipients picked from the loaded PC-fax book and from the
// device's own book (read over USB or the network), handed back to the recipient dialog.
#pragma once

#include "RecipientRecord.h"

#include "ablink/Printer.h"
#include "addressbook/AddressBookManager.h"
#include "foundation/Bundle.h"
#include "pde/PrintingManager.h"
#include "ui/TableView.h"
#include "ui/WindowController.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QLineEdit;
class QTabWidget;

namespace velmora::faxpane {

class addrBookLookup : public ui::WindowController,
                       public RecipientLookup,
                       private ui::TableDataSource,
                       private ui::TableViewDelegate {
public:
    enum Tab { LocalTab = 0, DeviceTab = 1 };
    // Results of a device read.
    enum DeviceRead { DeviceReadDone = 0, DeviceReadFailed = 1, DeviceReadRefused = 2 };

    explicit addrBookLookup(const Bundle& bundle);
    ~addrBookLookup() override;

    // RecipientLookup: keeps the entries, manager and printer (not owned), runs the window
    // modally and answers YES after Start.
    bool bIsVaild(ab::EntryList& addressEntries, ab::AddressBookManager& manager, const QString& password,
                  pde::PMPrinter* printer, const RecipientList& senderInfo) override;
    RecipientList getRecipentInfoArray() const override { return m_recipentInfoArray; }
    void close() override { ui::WindowController::close(); }

    ab::AddressBookManager* addressBookManager() const { return m_addressBookManager; }
    // Tests: how device links are made (default: the USB link and the panel's NetPrinter).
    void setLinkFactories(ab::LinkFactories factories) { m_linkFactories = std::move(factories); }

    // Actions.
    void startBtnClick();
    void closeBtnClick();
    void addBtnClick(Tab tab);
    void deleteBtnClick();
    void propertyBtnClick(Tab tab);
    void searchUsingToolbarSearchField(Tab tab);
    void selectTab(Tab tab);

    // Steps, public for tests.
    int reloadAddressBookFromDevice();
    bool authority(ab::Printer& link);
    bool searchByText(const QString& text, Tab tab);
    static QString stringWithSlashEscapes(const QString& text);
    // The text folded for search: decomposed, marks dropped, case folded.
    static QString foldForSearch(const QString& text);
    void sortWithDescriptor(const std::string& key, bool ascending, ui::TableView& table);
    void resort(ui::TableView& table);
    // A header click on any of the four tables.
    void tableViewDidClickTableColumn(ui::TableView& table, const std::string& column) override;

    const RecipientList& addressBookInfoArray() const { return m_addressBookInfoArray; }
    const RecipientList& cache(Tab tab) const { return tab == LocalTab ? m_cacheArray1 : m_cacheArray2; }
    ui::TableView* addressTable(Tab tab) const { return m_addressTables[tab].get(); }
    ui::TableView* recipientTable(Tab tab) const { return m_recipientTables[tab].get(); }
    Tab currentTab() const;
    bool localFlag() const { return m_localFlag; }
    bool remoteFlag() const { return m_remoteFlag; }
    const std::array<std::uint32_t, 2>& deviceTimestamp() const { return m_DeviceTimestamp; }
    ab::AddressBookManager& deviceManager() { return *m_RaddressBookManager; }

    static void showDeviceDisconnectErrMsg(QWidget* parent = nullptr);

protected:
    void windowDidLoad() override;

private:
    void awakeFromNib();
    void fillLocalTableView();
    void readLocalRows();
    void readDeviceRows();
    bool connectToPrinter();
    void tabViewDidSelectTabViewItem(int index);
    void reloadAll(bool selectFirstRows = false);
    void updateButtons(Tab tab);
    QString msg(const char* key) const;
    static void addItmeToTableView(RecipientList& rows, const QString& name, const QString& number,
                                   const QString& email, const QString& note, const QString& company,
                                   const std::shared_ptr<ab::GroupEntry>& group);
    // Adding a group's members; false when the recipient list filled up.
    void addGroupMembers(const RecipientRecord& row, Tab tab, bool multipleSelected, bool& yesToAll);
    int askDuplicate(const QString& number, const QString& name, bool multipleSelected);
    bool isRecipient(const QString& name, const QString& number) const;
    RecipientList& listOfTable(const ui::TableView& table);
    Tab tabOfTable(const ui::TableView& table) const;
    bool isRecipientTable(const ui::TableView& table) const;

    // Table data source and delegate.
    int numberOfRowsInTableView(const ui::TableView& table) const override;
    QString objectValue(const ui::TableView& table, const std::string& column, int row) const override;
    bool tableViewMouseDown(ui::TableView& table) override;
    void tableViewSelectionDidChange(ui::TableView& table) override;

    Bundle m_bundle;
    ab::AddressBookManager* m_addressBookManager = nullptr; // the recipient dialog's, not owned
    std::unique_ptr<ab::AddressBookManager> m_RaddressBookManager;
    ab::EntryList m_addressEntries;
    pde::PMPrinter* m_printerSuper = nullptr; // the job's, not owned
    ab::LinkFactories m_linkFactories;
    std::string m_printerURI;
    QString m_password;
    bool m_response = false;
    bool m_bAuthoritySuccess = false;
    bool m_localFlag = false;
    bool m_remoteFlag = false;
    bool m_switching = false;
    QString m_searchText;
    QString m_slashedSearchText;
    RecipientList m_recipentInfoArray;
    RecipientList m_addressBookInfoArray;
    RecipientList m_cacheArray1; // full rows of the local tab
    RecipientList m_cacheArray2; // full rows of the device tab
    std::array<std::uint32_t, 2> m_DeviceTimestamp{0, 0};
    QTabWidget* m_mainTabview = nullptr;
    std::array<std::unique_ptr<ui::TableView>, 2> m_addressTables;
    std::array<std::unique_ptr<ui::TableView>, 2> m_recipientTables;
    std::array<QLineEdit*, 2> m_searchBars{nullptr, nullptr};
    std::array<QAbstractButton*, 2> m_addButtons{nullptr, nullptr};
    std::array<QAbstractButton*, 2> m_propertyButtons{nullptr, nullptr};
    std::array<QAbstractButton*, 2> m_deleteButtons{nullptr, nullptr};
};

// The lookup window as the recipient dialog's factory makes it.
std::unique_ptr<RecipientLookup> makeAddrBookLookup(const Bundle& bundle);

} // namespace velmora::faxpane
