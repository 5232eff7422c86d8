// What the entry dialogs share: the opener's result (the entry that took the changes, an
// overwritten one), the manager and undo manager of an opening, the table of their text fields
// {field, key, limit} that fills, compares and stores them, the "specify ID" box and the
// member picker.
#pragma once

#include "addressbook/AddressBookManager.h"
#include "edit/EditDialog.h"
#include "edit/EntryTable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace velmora {
class UndoManager;
}

namespace velmora::dialbook::edit {

// What the opener reads after a YES: the entry that received the changes (a new one the caller
// adds to the book unless isOverwrite), and for an overwrite the entry the dialog was opened
// for, which the caller deletes (null when the dialog was opened for a new entry).
class EntryEditResult {
public:
    virtual ~EntryEditResult() = default;
    virtual ab::EntryPtr resultEntry() const = 0;
    bool isOverwrite() const { return m_isOverwrite; }
    const ab::EntryPtr& reservedEntryForOverwrite() const { return m_reservedEntryForOverwrite; }

protected:
    void clearOverwrite() {
        m_isOverwrite = false;
        m_reservedEntryForOverwrite.reset();
    }
    bool m_isOverwrite = false;
    ab::EntryPtr m_reservedEntryForOverwrite;
};

// One text field of an entry dialog: its object name, the entry's value key and the byte limit
// of its formatter. A required value must be stored for the field to match it (an unset one
// counts as changed).
struct EntryField {
    const char* name;
    const char* key;
    std::int32_t limit;
    bool required = false;
};
using EntryFields = std::span<const EntryField>;

// A stored value's text; an unset value reads as empty.
inline std::string textOf(const ab::Text& text) { return text.value_or(std::string()); }

// Not owned: the manager and the undo manager, which outlive the dialog.
class EntryDialog : public EditDialog, public EntryEditResult {
protected:
    explicit EntryDialog(std::string layoutName) : EditDialog(std::move(layoutName)) {}

    // The first step of each opening: the run state cleared, no overwrite, the managers taken.
    void openWith(ab::AddressBookManager& manager, UndoManager* undo);

    // Byte limits on the fields; Return in each acts as `done`, each edit calls `changed`.
    void setUpFields(EntryFields fields, const std::function<void()>& done, const std::function<void()>& changed);
    // The entry's values into the fields; no entry: every field empty.
    void fillFields(EntryFields fields, const ab::BaseEntry* entry);
    // True when `text` is not the entry's value of the field (or a required value is unset).
    static bool fieldDiffers(const EntryField& f, const ab::BaseEntry& entry, const std::string& text);
    // True when every field holds the entry's value.
    bool fieldsMatch(EntryFields fields, const ab::BaseEntry& entry);
    // Hands each field whose text differs from the target's value to the manager, in order.
    void storeChangedFields(EntryFields fields, const ab::EntryPtr& target);

    // The "specify ID" box {specifyIdCheckBox} over {idTextField}: the field is editable while
    // the box is on; off, it shows `defaultId` again (a negative one leaves its text).
    void followSpecifyIdBox(int defaultId);
    // The ID field shows `id` again, not editable, with the "specify ID" box off.
    void showDefaultId(int id);
    // The title from the format, the ID field and the name field.
    void refreshTitle();
    // The title from a format that takes the name field alone (the PC-fax dialogs show no ID).
    void refreshTitleWithName();

    // Done's first step: an opening with nothing changed ends as a Cancel (true).
    bool closeIfUnchanged(bool unchanged);
    // Done's checks. The ID out of 1..maximum: the alert naming the field's label, the field
    // selected, true (refused).
    bool refuseIdOutside(std::int32_t id, int maximum, const char* labelKey);
    // An entry other than the opened one and the target with the same values: true when the
    // user saves anyway. `table`: the string table of the message.
    bool acceptSameEntry(const ab::EntryPtr& same, const ab::EntryPtr& opened, const ab::EntryPtr& target,
                         const char* message, const char* table = "Localizable");
    // The entry holding the chosen ID: unless it is the opened one or an overwrite the user
    // already accepted, asks (Yes or `refuse`); Yes makes it the target of an overwrite of
    // `opened`. False when the user keeps it, with the ID field selected if `selectId`.
    template <typename Entry>
    bool acceptOverwrite(const std::shared_ptr<Entry>& holder, const std::shared_ptr<Entry>& opened,
                         std::shared_ptr<Entry>& target, const char* refuse = "Cancel", bool selectId = true) {
        if (!holder || holder == opened || (m_isOverwrite && holder == target))
            return true;
        if (!askOverwrite(refuse, selectId))
            return false;
        m_isOverwrite = true;
        m_reservedEntryForOverwrite = opened;
        target = holder;
        return true;
    }

    // The member picker (layout `layout`) over the table's entries for the catalogs `related`;
    // on OK the chosen ones replace them. `edited`: the entry whose groups are picked.
    void pickInto(const char* layout, EntryTable& table, std::uint32_t related, const ab::EntryPtr& edited = nullptr);

    ab::AddressBookManager* m_manager = nullptr;
    UndoManager* m_undo = nullptr;
    std::string m_titleFormat;

private:
    bool askOverwrite(const char* refuse, bool selectId);
};

// What the speed-dial and PC-fax person dialogs share: the entry, where its changes go, its
// default ID and the groups it is to belong to.
class PersonDialogBase : public EntryDialog {
public:
    ab::EntryPtr newEntry() const { return m_target; }
    ab::EntryPtr resultEntry() const override { return m_target; }
    const ab::EntryList& ownedGroups() const { return m_groups->items(); }
    EntryTable& groupTable() { return *m_groups; }
    std::uint16_t defaultIdentifier() const { return m_defaultIdentifier; }

protected:
    using EntryDialog::EntryDialog;

    // An opening's entry, when it is an `Entry` (else none: a new one), with its default ID,
    // fields and groups; a new entry takes the lowest free ID of `catalog` and empty fields.
    template <typename Entry>
    void takeEntry(const ab::EntryPtr& entry, EntryFields fields, std::uint32_t catalog) {
        m_entry = std::dynamic_pointer_cast<Entry>(entry) ? entry : nullptr;
        m_target = m_entry;
        if (m_entry) {
            m_defaultIdentifier = m_entry->identifier();
            fillFields(fields, m_entry.get());
            m_groups->setItems(m_manager->getOwnerGroupsOfPersonalEntry(*m_entry));
        } else {
            m_defaultIdentifier = m_manager->identifierOfAvailble(catalog);
            fillFields(fields, nullptr);
            m_groups->setItems({});
        }
    }

    ab::EntryPtr m_entry;  // the entry the dialog was opened for
    ab::EntryPtr m_target; // where the changes go
    std::uint16_t m_defaultIdentifier = 0;
    std::unique_ptr<EntryTable> m_groups;
};

} // namespace velmora::dialbook::edit
