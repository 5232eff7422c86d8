// The read-only property window of one lookup row: a local or a device person, or a group
// with its member table.
#pragma once

#include "RecipientRecord.h"

#include "addressbook/AddressBookManager.h"
#include "foundation/Bundle.h"
#include "ui/TableView.h"
#include "ui/WindowController.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora::faxpane {

class Property : public ui::WindowController, private ui::TableDataSource, private ui::TableViewDelegate {
public:
    enum Mode { LocalMode = 0, DeviceMode = 1, GroupMode = 2 };

    // Over the layout "Property", "RProperty" or "GroupProperty" of the bundle.
    Property(const Bundle& bundle, const std::string& layout);
    ~Property() override;

    // Fills the fields the mode shows (an absent text leaves the layout's), runs the window
    // modally until Close and answers NO. In group mode the members come from `manager`
    // (not kept) for the row's group entry.
    bool bIsVaild(const std::optional<QString>& name, const std::optional<QString>& phone,
                  const std::optional<QString>& mail, const std::optional<QString>& note,
                  const std::optional<QString>& company, const RecipientRecord* groupRow,
                  const ab::AddressBookManager* manager, int mode);
    void closeBtnClick();

    const RecipientList& senderInfoArray() const { return m_senderInfoArray; }
    ui::TableView* memberTableView() const { return m_memberTableView.get(); }
    void sortWithDescriptor(const std::string& key, bool ascending);
    // A header click on the member table.
    void tableViewDidClickTableColumn(ui::TableView& table, const std::string& column) override;

protected:
    void windowDidLoad() override;

private:
    int numberOfRowsInTableView(const ui::TableView& table) const override;
    QString objectValue(const ui::TableView& table, const std::string& column, int row) const override;
    bool tableViewMouseDown(ui::TableView&) override { return true; }

    RecipientList m_senderInfoArray;
    std::unique_ptr<ui::TableView> m_memberTableView;
    bool m_response = false;
    int m_gMode = LocalMode;
};

} // namespace velmora::faxpane
