// The modal dialogs that create or edit one entry of the device book: a speed-dial entry
// (PersonalEditController), a fax or e-mail group (GroupEditController) and a server
// (ServerEditController). Each validates on Done in a fixed order and only then hands its
// changes, field by field, to the address-book manager with the caller's undo manager.
#pragma once

#include "addressbook/AddressBookManager.h"
#include "addressbook/PersonalEntry.h"
#include "addressbook/ServerEntry.h"
#include "edit/EntryDialog.h"
#include "edit/EntryTable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora::dialbook {
class NumberFormatter;
}

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace velmora {
class UndoManager;
}

namespace velmora::dialbook::edit {

// Layout "PersonalAddress". Not owned: the manager and the undo manager, which outlive it.
class PersonalEditController : public PersonDialogBase {
public:
    PersonalEditController();
    ~PersonalEditController() override;

    // Fills the dialog and runs it; YES when Done handed changes over.
    bool edit(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager* undo);
    // Fills the dialog without running it (edit() is this and the modal run).
    void beginEdit(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager* undo);

    // Actions.
    void done();
    void addOrDelete();
    void specifyAnAddressNumber();
    void updateAddOrDeleteButton();
    bool needUpdateOwnersArray() const;
    void updateOwnersArray();

protected:
    void windowDidLoad() override;

private:
    bool isEdit() const;
};

// What the device and PC-fax group dialogs share: the group being edited, its member list and
// the last steps of Done (the overwrite question, the empty-group question, the changes).
class GroupDialogBase : public EntryDialog {
public:
    std::shared_ptr<ab::GroupEntry> groupEntry() const { return m_target; }
    ab::EntryPtr resultEntry() const override { return m_target; }
    EntryTable& memberTable() { return *m_members; }

protected:
    explicit GroupDialogBase(std::string layoutName) : EntryDialog(std::move(layoutName)) {}
    // An opening's group, or none (a new one): its name and members into the dialog. Answers
    // its ID; a new group's is the lowest free one of `catalog`.
    std::uint16_t takeGroup(const ab::EntryPtr& group, std::uint32_t catalog);
    // Asks to overwrite `holder` (a group of the same kind holding the chosen ID, or null)
    // and to register a group without members; then hands ID, name and members over.
    void finishDone(const std::shared_ptr<ab::GroupEntry>& holder, std::uint16_t id, const std::string& name);

    std::uint32_t m_catalog = 0;
    std::shared_ptr<ab::GroupEntry> m_entry;
    std::shared_ptr<ab::GroupEntry> m_target;
    std::unique_ptr<EntryTable> m_members;
};

// Layout "Group": a fax group (catalog 2, IDs 1-6) or an e-mail group (4, stored 7-16 and
// shown as 1-10).
class GroupEditController : public GroupDialogBase {
public:
    GroupEditController();
    ~GroupEditController() override;

    bool edit(const ab::EntryPtr& group, std::uint32_t catalog, ab::AddressBookManager& manager, UndoManager* undo);
    void beginEdit(const ab::EntryPtr& group, std::uint32_t catalog, ab::AddressBookManager& manager,
                   UndoManager* undo);

    void done();
    void addOrDelete();
    void specifyAnAddressNumber();
    // The ID as the user sees it for a stored ID.
    int shownID(int stored) const;

protected:
    void windowDidLoad() override;

private:
    bool isEdit() const;
    int maximumID() const { return m_catalog == ab::CatalogFaxGroup ? 6 : 10; }
    // The ID field's formatter, which takes the catalog's range on each opening.
    std::shared_ptr<dialbook::NumberFormatter> m_idFormatter;
};

// Layout "ServerAddress": an FTP server or an SMB computer. The stored password is never
// shown: its fields show "****" while one is stored, and only an edit that leaves them
// different from that placeholder counts as a new password.
class ServerEditController : public EntryDialog {
public:
    enum Flag { FlagID, FlagName, FlagAddress, FlagShare, FlagPath, FlagLogin, FlagPassword, FlagConfirm, FlagPort, FlagType, FlagCount };
    static constexpr const char* kPasswordPlaceholder = "****";

    ServerEditController();
    ~ServerEditController() override;

    bool edit(const ab::EntryPtr& server, ab::AddressBookManager& manager, UndoManager* undo);
    void beginEdit(const ab::EntryPtr& server, ab::AddressBookManager& manager, UndoManager* undo);

    std::shared_ptr<ab::ServerEntry> serverEntry() const { return m_target; }
    ab::EntryPtr resultEntry() const override { return m_target; }
    bool editFlag(Flag flag) const { return m_editFlag[flag]; }

    void done();
    void serverTypeChanged();
    void useDefultPortNumber();
    void specifyAnAddressNumber();
    void textDidChangeWithControlTag(int tag);

    // The port a field text names: digits read as a number that saturates at 65536, so that a
    // long run of digits is refused as out of range rather than wrapped into it.
    static std::int32_t parsePort(const std::string& text);

protected:
    void windowDidLoad() override;

private:
    bool isSMB() const;
    std::uint8_t selectedType() const { return isSMB() ? ab::ServerEntry::SMBComputer : ab::ServerEntry::FTPServer; }
    bool hasStoredPassword() const;
    // The password fields hold something other than the placeholder of a stored password.
    bool passwordTouched() const;

    std::shared_ptr<ab::ServerEntry> m_entry;
    std::shared_ptr<ab::ServerEntry> m_target;
    std::array<bool, FlagCount> m_editFlag{};
    bool m_filling = false;
};

} // namespace velmora::dialbook::edit
