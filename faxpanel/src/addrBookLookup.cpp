// The lookup window: layout, tables, the two tabs and their caches, Start and Cancel, and the
// property windows of address rows.
#include "addrBookLookup.h"

#include "CustomTextFieldFormatter.h"
#include "FaxBundle.h"
#include "NetPrinter.h"
#include "Property.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>

namespace velmora::faxpane {

// Runs the lookup window as a modal dialog with a tab for the loaded book and one for the
// device's. The rows of the tab on show live in m_addressBookInfoArray, with a cache and a read
// flag per tab, while m_recipentInfoArray serves the recipient tables of both. Loading the layout
// wires the outlets in awakeFromNib; after that bIsVaild takes the data, reads the current tab and
// blocks until Start or Cancel. The tables fetch their cells from these lists through the data
// source methods, so a changed list shows only after a reload.
addrBookLookup::addrBookLookup(const Bundle& bundle)
    : WindowController(bundle.resourcesPath(), "addrBookLookup"), m_bundle(bundle) {
    m_linkFactories.network = [] { return std::make_unique<NetPrinter>(); };
}

// The tables hold this object as data source and delegate and wrap views of the window. Members
// are destroyed only after this body, so the tables are released by hand before the window is
// closed.
addrBookLookup::~addrBookLookup() {
    for (auto& t : m_addressTables)
        t.reset();
    for (auto& t : m_recipientTables)
        t.reset();
    ui::WindowController::close();
}

// Asking for the window here finds a layout that cannot be loaded early, and the caller gets null
// and not an object that is unable to run.
std::unique_ptr<RecipientLookup> makeAddrBookLookup(const Bundle& bundle) {
    auto lookup = std::make_unique<addrBookLookup>(bundle);
    if (!lookup->window())
        return nullptr;
    return lookup;
}

QString addrBookLookup::msg(const char* key) const {
    return QString::fromStdString(m_bundle.localizedString(key, "msg"));
}

void addrBookLookup::windowDidLoad() { awakeFromNib(); }

void addrBookLookup::awakeFromNib() {
    QWidget* w = window();
    m_mainTabview = outlet<QTabWidget>("mainTabview");
    // The device tab's outlets carry an R before the local name, as in "RaddButton" for
    // "addButton", so one loop can wire both tabs.
    const char* prefixes[2] = {"", "R"};
    for (int tab : {LocalTab, DeviceTab}) {
        auto name = [&](const char* base) { return std::string(prefixes[tab]) + base; };
        m_searchBars[tab] = outlet<QLineEdit>(name("searchBar").c_str());
        m_addButtons[tab] = outlet<QAbstractButton>(name("addButton").c_str());
        m_propertyButtons[tab] = outlet<QAbstractButton>(name("propertyButton").c_str());
        m_deleteButtons[tab] = outlet<QAbstractButton>(name("deleteButton").c_str());
        // Nothing is selected yet; updateButtons enables the buttons once a selection calls for
        // them.
        for (QAbstractButton* b : {m_addButtons[tab], m_propertyButtons[tab], m_deleteButtons[tab]})
            if (b)
                b->setEnabled(false);
        if (auto* view = outlet<QTableView>(name("addressBookTableView").c_str())) {
            view->horizontalHeader()->setStretchLastSection(true);
            // The tab number is handed over with the table, and tabOfTable gets the tab back from
            // the table's tag.
            m_addressTables[tab] = std::make_unique<ui::TableView>(view, static_cast<ui::TableDataSource*>(this),
                                                                   static_cast<ui::TableViewDelegate*>(this), tab);
            std::vector<ui::TableColumn> columns = {
                {kRecipientName, msg("Name"), 170, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
                {kRecipientPhoneNumber, msg("Phone Number"), 150, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
            };
            // The two books differ in their third column: local rows carry a company, device rows
            // an e-mail address. The search covers the columns set here.
            if (tab == LocalTab)
                columns.push_back({kRecipientCompany, "Company", 150, Qt::AlignLeft | Qt::AlignVCenter, {}, true});
            else
                columns.push_back({kRecipientEmailAddress, "E-Mail Address", 170, Qt::AlignLeft | Qt::AlignVCenter, {}, true});
            m_addressTables[tab]->setColumns(std::move(columns));
            m_addressTables[tab]->setAllowsMultipleSelection(true);
        }
        if (auto* view = outlet<QTableView>(name("recipentTableView").c_str())) {
            view->horizontalHeader()->setStretchLastSection(true);
            m_recipientTables[tab] = std::make_unique<ui::TableView>(view, static_cast<ui::TableDataSource*>(this),
                                                                     static_cast<ui::TableViewDelegate*>(this), tab);
            m_recipientTables[tab]->setColumns({
                {kRecipientName, msg("Name"), 220, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
                {kRecipientPhoneNumber, msg("Phone Number"), 220, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
            });
            m_recipientTables[tab]->setAllowsMultipleSelection(true);
        }
        // The handlers run long after this loop, so they keep their own copy of the tab.
        const Tab t = Tab(tab);
        connectAction(name("addButton").c_str(), [this, t] { addBtnClick(t); });
        connectAction(name("propertyButton").c_str(), [this, t] { propertyBtnClick(t); });
        // Delete takes no tab, because deleteBtnClick asks for the current one when it runs.
        connectAction(name("deleteButton").c_str(), [this] { deleteBtnClick(); });
        if (m_searchBars[tab])
            QObject::connect(m_searchBars[tab], &QLineEdit::textChanged, this,
                             [this, t] { searchUsingToolbarSearchField(t); });
    }

    // Start takes Return, Cancel takes Escape and the close box.
    for (QPushButton* b : w->findChildren<QPushButton*>())
        b->setAutoDefault(false);
    if (auto* start = outlet<QPushButton>("startButton"))
        start->setDefault(true);
    connectAction("startButton", [this] { startBtnClick(); });
    connectCancelAction("stopButton", [this] { closeBtnClick(); });

    // The device book gets its own manager, so clearing its entries before each read leaves the
    // loaded book alone.
    m_RaddressBookManager = std::make_unique<ab::AddressBookManager>();
    m_searchText.clear();
    m_localFlag = m_remoteFlag = false;
    m_addressBookInfoArray.clear();
    // Only here, when the layout loads, is a first row selected (the tables are empty then);
    // later reads never pick a person on the user's behalf.
    reloadAll(true);
}

// Blocks while the window runs and answers true only after Start; without a window it answers
// false at once. The manager and the printer are kept as pointers, so both must outlive the run.
bool addrBookLookup::bIsVaild(ab::EntryList& addressEntries, ab::AddressBookManager& manager,
                              const QString& password, pde::PMPrinter* printer, const RecipientList& senderInfo) {
    if (!window())
        return false;
    m_password = password;
    m_printerSuper = printer;
    m_addressEntries = addressEntries;
    m_addressBookManager = &manager;
    m_cacheArray1.clear();
    m_cacheArray2.clear();
    // The window works on its own copy of the recipients, so senderInfo stays as it was even after
    // Start.
    m_recipentInfoArray = senderInfo;
    if (m_recipientTables[LocalTab])
        m_recipientTables[LocalTab]->reloadData();
    // Connected only once the entries, the printer and the password are in place, because a tab
    // change can start a read that uses them.
    if (m_mainTabview)
        QObject::connect(m_mainTabview, &QTabWidget::currentChanged, this,
                         [this](int index) { tabViewDidSelectTabViewItem(index); });
    // Set before the window runs, so any end that does not pass through startBtnClick answers
    // false.
    m_response = false;
    fillLocalTableView();
    runModal();
    return m_response;
}

void addrBookLookup::startBtnClick() {
    m_response = true;
    stopModal(1);
}

void addrBookLookup::closeBtnClick() {
    m_response = false;
    stopModal(0);
}

// Without a tab view, or with an index other than the device tab's, the local tab is meant.
addrBookLookup::Tab addrBookLookup::currentTab() const {
    return m_mainTabview && m_mainTabview->currentIndex() == DeviceTab ? DeviceTab : LocalTab;
}

void addrBookLookup::selectTab(Tab tab) {
    if (m_mainTabview)
        m_mainTabview->setCurrentIndex(tab);
}

// Fills whichever tab is current when the window opens. A local book already read comes from its
// cache, while the device tab is read from the device.
void addrBookLookup::fillLocalTableView() {
    if (!m_mainTabview)
        return;
    if (currentTab() == LocalTab) {
        if (!m_localFlag) {
            readLocalRows();
        } else {
            m_addressBookInfoArray = m_cacheArray1;
            m_addressTables[LocalTab]->reloadData();
        }
    } else {
        readDeviceRows();
    }
}

// Swaps the rows on show when the tab changes: the search is dropped, the rows of the tab being
// left are put in its cache, and those of the new tab come from its cache or from a first read.
void addrBookLookup::tabViewDidSelectTabViewItem(int index) {
    const Tab to = index == DeviceTab ? DeviceTab : LocalTab;
    const Tab from = to == DeviceTab ? LocalTab : DeviceTab;
    // Leaving a tab clears its search: its full rows come back before they are kept.
    for (QLineEdit* bar : m_searchBars)
        if (bar) {
            // Clearing the field would otherwise signal a text change and start a search in the
            // middle of the swap.
            QSignalBlocker block(bar);
            bar->clear();
        }
    m_searchText.clear();
    m_slashedSearchText.clear();
    // Only a tab that has been read has full rows to bring back. Without this step a filtered list
    // would be written over its cache below, and the rows hidden by the search would be lost.
    if (from == LocalTab ? m_localFlag : m_remoteFlag)
        m_addressBookInfoArray = cache(from);

    if (to == LocalTab) {
        if (m_localFlag) {
            // Saving comes before the next line replaces the rows on show; the other order would
            // put the local rows into the device cache.
            m_cacheArray2 = m_addressBookInfoArray;
            m_addressBookInfoArray = m_cacheArray1;
            reloadAll();
        } else {
            readLocalRows();
        }
        return;
    }
    // Saved before the device read, which replaces the rows on show when it succeeds and empties
    // them when it fails.
    m_cacheArray1 = m_addressBookInfoArray;
    if (m_remoteFlag) {
        m_addressBookInfoArray = m_cacheArray2;
        reloadAll();
        return;
    }
    // Reached on the first visit and again after each read that did not succeed, as the flag is
    // then still unset.
    readDeviceRows();
}

// Both address tables draw on the same rows and both recipient tables on the same list, so the
// tables of the hidden tab are reloaded too.
void addrBookLookup::reloadAll(bool selectFirstRows) {
    for (int tab : {LocalTab, DeviceTab}) {
        for (auto* table : {m_addressTables[tab].get(), m_recipientTables[tab].get()}) {
            if (!table)
                continue;
            table->reloadData();
            // Only an address table with rows and no selection gets its first row selected;
            // recipient tables are left alone, so Delete does not become available by itself.
            if (selectFirstRows && table->numberOfRows() > 0 && table->numberOfSelectedRows() == 0 &&
                !isRecipientTable(*table))
                table->selectRows({0});
        }
        // Comes after the reloads and the selecting, since the buttons follow the selection as it
        // stands then.
        updateButtons(Tab(tab));
    }
}

// Add and Property follow the address selection, Delete the recipient selection. A missing table
// counts as having no selection, so its buttons are disabled.
void addrBookLookup::updateButtons(Tab tab) {
    const bool address = m_addressTables[tab] && m_addressTables[tab]->numberOfSelectedRows() > 0;
    const bool recipient = m_recipientTables[tab] && m_recipientTables[tab]->numberOfSelectedRows() > 0;
    if (m_addButtons[tab])
        m_addButtons[tab]->setEnabled(address);
    if (m_propertyButtons[tab])
        m_propertyButtons[tab]->setEnabled(address);
    if (m_deleteButtons[tab])
        m_deleteButtons[tab]->setEnabled(recipient);
}

// Compares addresses, so a recipient table that was never created matches nothing.
bool addrBookLookup::isRecipientTable(const ui::TableView& table) const {
    return &table == m_recipientTables[LocalTab].get() || &table == m_recipientTables[DeviceTab].get();
}

addrBookLookup::Tab addrBookLookup::tabOfTable(const ui::TableView& table) const {
    return table.tag() == DeviceTab ? DeviceTab : LocalTab;
}

// Sorting uses this to reach the right list: both recipient tables lead to the recipients, both
// address tables to the rows of the current tab.
RecipientList& addrBookLookup::listOfTable(const ui::TableView& table) {
    return isRecipientTable(table) ? m_recipentInfoArray : m_addressBookInfoArray;
}

int addrBookLookup::numberOfRowsInTableView(const ui::TableView& table) const {
    return int(isRecipientTable(table) ? m_recipentInfoArray.size() : m_addressBookInfoArray.size());
}

QString addrBookLookup::objectValue(const ui::TableView& table, const std::string& column, int row) const {
    const RecipientList& list = isRecipientTable(table) ? m_recipentInfoArray : m_addressBookInfoArray;
    // A table may ask for a row that has just been removed before it is reloaded; it then gets an
    // empty text.
    if (row < 0 || row >= int(list.size()))
        return {};
    return list[size_t(row)].value(column);
}

// Does what the Add button does for an address table and what Delete does for a recipient table,
// including the questions they ask.
bool addrBookLookup::tableViewMouseDown(ui::TableView& table) {
    if (isRecipientTable(table))
        deleteBtnClick();
    else
        addBtnClick(tabOfTable(table));
    return true;
}

void addrBookLookup::tableViewSelectionDidChange(ui::TableView& table) { updateButtons(tabOfTable(table)); }

void addrBookLookup::showDeviceDisconnectErrMsg(QWidget* parent) {
    runFaxAlert(localized("Unable to connect to the device."),
                localized("The USB or network may be disconnected, or the power may be off."), {}, parent);
}

void addrBookLookup::propertyBtnClick(Tab tab) {
    ui::TableView* table = m_addressTables[tab].get();
    if (!table)
        return;
    std::vector<int> rows = table->selectedRows();
    // Goes from the last selected row to the first and gives each a window of its own, which is
    // closed before the next is built.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it >= int(m_addressBookInfoArray.size()))
            continue;
        // The group branch passes the address of this copy to the window, so it stays valid even
        // if the rows on show change meanwhile.
        const RecipientRecord row = m_addressBookInfoArray[size_t(*it)];
        // Both signs are needed: a person whose number happens to read "Group" has no group entry
        // and gets the person's layout.
        const bool group = row.value(kRecipientPhoneNumber) == "Group" && row.groupEntry;
        // Groups share one layout in both tabs, while persons get one for each tab.
        const char* layout = group ? "GroupProperty" : tab == LocalTab ? "Property" : "RProperty";
        Property property(m_bundle, layout);
        if (!property.window())
            continue;
        // As when adding, a group's members are found through the manager of the tab it came from;
        // persons are shown from the row alone and need none.
        ab::AddressBookManager* manager = tab == LocalTab ? m_addressBookManager : m_RaddressBookManager.get();
        if (group)
            property.bIsVaild(row.value(kRecipientName), "Group", {}, {}, {}, &row, manager, Property::GroupMode);
        else if (tab == LocalTab)
            property.bIsVaild(row.value(kRecipientName), row.value(kRecipientPhoneNumber),
                              row.value(kRecipientEmailAddress), row.value(kRecipientNote),
                              row.value(kRecipientCompany), nullptr, nullptr, Property::LocalMode);
        else
            property.bIsVaild(row.value(kRecipientName), row.value(kRecipientPhoneNumber),
                              row.value(kRecipientEmailAddress), {}, {}, nullptr, nullptr, Property::DeviceMode);
        property.close();
    }
}

} // namespace velmora::faxpane
