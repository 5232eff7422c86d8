// The property window: fields by mode, the member table sorted by its headers, Close.
#include "Property.h"

#include "RecipientTable.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>


namespace velmora::faxpane {

// Shows one recipient's details in a modal window, or a group's members in a sortable table.
// bIsVaild fills the fields or the member list for the mode before the modal run starts, and the
// table reads its cells from that list through the data source methods. Closing the window ends
// the run.
Property::Property(const Bundle& bundle, const std::string& layout)
    : WindowController(bundle.resourcesPath(), layout) {}

Property::~Property() {
    // The table wrapper goes before the window closes, as it was built on a view of that window
    // and with this object as its data source.
    m_memberTableView.reset();
    close();
}

void Property::windowDidLoad() {
    // Close is the default button and also takes Escape and the close box.
    if (auto* stop = outlet<QPushButton>("stopButton")) {
        stop->setAutoDefault(false);
        stop->setDefault(true);
    }
    connectCancelAction("stopButton", [this] { closeBtnClick(); });
    // A layout without this view leaves m_memberTableView null, which is why later uses test it.
    if (auto* view = outlet<QTableView>("memberTableView")) {
        view->horizontalHeader()->setStretchLastSection(true);
        m_memberTableView = std::make_unique<ui::TableView>(view, static_cast<ui::TableDataSource*>(this),
                                                            static_cast<ui::TableViewDelegate*>(this));
        // The column identifiers are the record keys, so objectValue can look a cell up by its
        // column directly.
        m_memberTableView->setColumns({
            {kRecipientName, "Name", 180, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
            {kRecipientPhoneNumber, "Phone Number", 160, Qt::AlignLeft | Qt::AlignVCenter, {}, true},
        });
        m_memberTableView->setAllowsMultipleSelection(true);
    }
}

bool Property::bIsVaild(const std::optional<QString>& name, const std::optional<QString>& phone,
                        const std::optional<QString>& mail, const std::optional<QString>& note,
                        const std::optional<QString>& company, const RecipientRecord* groupRow,
                        const ab::AddressBookManager* manager, int mode) {
    if (!window())
        return false;
    m_gMode = mode;
    auto show = [this](const char* field, const std::optional<QString>& text) {
        // An absent text leaves the field alone, while an empty one clears it.
        if (!text)
            return;
        if (auto* edit = outlet<QLineEdit>(field))
            edit->setText(*text);
    };
    show("name", name);
    if (mode == DeviceMode) {
        show("phoneNumber", phone);
        show("mail", mail);
    } else if (mode == LocalMode) {
        show("phoneNumber", phone);
        show("company", company);
        show("note", note);
    } else {
        // Reached for any mode other than the device and local ones. The old members go first, so
        // a missing manager or group entry shows an empty table and not the last group.
        m_senderInfoArray.clear();
        if (manager && groupRow && groupRow->groupEntry)
            if (const auto members = manager->getMembersOfGroup(*groupRow->groupEntry))
                for (const ab::EntryPtr& member : *members) {
                    RecipientRecord record;
                    // A member without this key gets no value, and its cell reads as empty text.
                    if (auto v = member->valueForKey("Name"))
                        record.set(kRecipientName, QString::fromStdString(*v));
                    if (auto v = member->valueForKey("Phone Number"))
                        record.set(kRecipientPhoneNumber, QString::fromStdString(*v));
                    m_senderInfoArray.push_back(std::move(record));
                }
        if (m_memberTableView)
            m_memberTableView->reloadData();
    }
    m_response = false;
    runModal();
    // Closing also stores false, so the result says nothing about what the user did.
    return m_response;
}

void Property::closeBtnClick() {
    m_response = false;
    stopModal(0);
}

int Property::numberOfRowsInTableView(const ui::TableView&) const { return int(m_senderInfoArray.size()); }

QString Property::objectValue(const ui::TableView&, const std::string& column, int row) const {
    // A row outside the list, such as row 3 of 3 members, gives an empty cell.
    if (row < 0 || row >= int(m_senderInfoArray.size()))
        return {};
    return m_senderInfoArray[size_t(row)].value(column);
}

void Property::tableViewDidClickTableColumn(ui::TableView& table, const std::string& column) {
    // clickSortColumn supplies the direction for the clicked column, and the sort then reorders
    // m_senderInfoArray itself.
    sortWithDescriptor(column, clickSortColumn(table, column));
}

void Property::sortWithDescriptor(const std::string& key, bool ascending) {
    if (m_memberTableView)
        sortRecipientsKeepingSelection(m_senderInfoArray, key, ascending, *m_memberTableView);
}

} // namespace velmora::faxpane
