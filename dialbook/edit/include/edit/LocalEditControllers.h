// The modal dialogs of the PC-fax book: one person (LocalPersonalEditController, layout
// "LocalPersonalAddress") and one PC-fax group (LocalGroupEditController, layout "LocalGroup").
// Identifiers are not shown: a new entry takes the lowest free one when the dialog opens.
#pragma once

#include "addressbook/AddressBookManager.h"
#include "addressbook/LocalPersonalEntry.h"
#include "edit/EditDialog.h"
#include "edit/EntryEditControllers.h"
#include "edit/EntryTable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::dialbook::edit {

class LocalPersonalEditController : public PersonDialogBase {
public:
    LocalPersonalEditController();
    ~LocalPersonalEditController() override;

    // 1 after OK with changes, 0 after Cancel or an unchanged OK.
    bool edit(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager* undo);
    void beginEdit(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager* undo);

    void done();
    void addOrDelete();
    void controlTextDidChange();

protected:
    void windowDidLoad() override;

private:
    bool isUnchanged() const;
};

class LocalGroupEditController : public GroupDialogBase {
public:
    LocalGroupEditController();
    ~LocalGroupEditController() override;

    bool edit(const ab::EntryPtr& group, std::uint32_t catalog, ab::AddressBookManager& manager, UndoManager* undo);
    void beginEdit(const ab::EntryPtr& group, std::uint32_t catalog, ab::AddressBookManager& manager,
                   UndoManager* undo);

    std::uint16_t identifier() const { return m_uid; }

    void done();
    void addOrDelete();
    void controlTextDidChange();

protected:
    void windowDidLoad() override;

private:
    bool isUnchanged() const;

    std::uint16_t m_uid = 0;
};

} // namespace velmora::dialbook::edit
