// The two address books in memory (device book and PC-fax book): entries, IDs and limits,
// group membership, queries, save state, every undoable edit and the device list codec.
#pragma once

#include "addressbook/BaseEntry.h"
#include "addressbook/EMail.h"
#include "addressbook/GroupEntry.h"
#include "addressbook/Log.h"
#include "addressbook/PreferencesStore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {
class UndoManager;
}

namespace velmora::ab {

class AddressBookManager;

// Stands for the manager as the target of one book's undo records, so that the records of one
// book can be dropped (UndoManager::removeAllActionsWithTarget) without touching the other's.
class InvTarget {
public:
    explicit InvTarget(AddressBookManager* target) : m_target(target) {}
    AddressBookManager* target() const { return m_target; }

private:
    AddressBookManager* m_target; // not owned
};

using EntryList = std::vector<EntryPtr>;
using EntryMap = std::map<std::uint16_t, EntryPtr>;

// Posted on the default notification center, with the manager as sender, when an undo or redo
// adds or removes an entry, so that the windows reload their tables.
inline constexpr std::string_view kAddEntryChangedNotification = "FLAddEntryChanged";

// Device list sizes by list code (1 personal, 6 groups, 8 servers, 16 e-mail settings).
inline constexpr std::size_t kDevicePersonalTableSize = 15840;
inline constexpr std::size_t kDeviceGroupTableSize = 768;
inline constexpr std::size_t kDeviceServerTableSize = 11776;

// Owns every entry filed in it (shared: undo records, table rows and dialogs may hold them
// too). No locks: one thread at a time, as the application hands its work to the main thread.
// Every undoable edit takes the caller's undo manager, which may be null (then nothing is
// recorded). Undo records refer to the manager: the owner removes every record aimed at both
// targets (UndoManager::removeAllActionsWithTarget) before the manager goes away. Entries filed are identified by their ID within their catalog; an ID outside the
// catalog's range is never filed.
class AddressBookManager {
public:
    // `preferences` answers "Speed Dial Preference"; null reads as 0.
    explicit AddressBookManager(std::shared_ptr<PreferencesStore> preferences = nullptr);
    ~AddressBookManager();
    AddressBookManager(const AddressBookManager&) = delete;
    AddressBookManager& operator=(const AddressBookManager&) = delete;

    // Undo targets.
    InvTarget* deviceTarget() { return &m_deviceTarget; }
    InvTarget* localTarget() { return &m_localTarget; }
    // The local target for catalogs 32, 64 and 240, else the device target.
    InvTarget* invTarget(const RiffRecord& record);

    // The e-mail settings record, or null until first needed.
    std::shared_ptr<EMail> email() const { return m_email; }

    // Adding and removing without undo (readers, paste, the device codec).
    bool addAddressEntry(const EntryPtr& entry);
    void deleteAddressEntry(const EntryPtr& entry);
    void deleteEntriesByType(std::uint32_t mask);
    void removeAllPCEntry();

    // Undoable edits. Each records its inverse on `undo`, aimed at the entry's book target,
    // before it changes anything; edits that would change nothing record nothing.
    bool addEntry(const EntryPtr& entry, UndoManager* undo, bool isDirty);
    void deleteEntry(const EntryPtr& entry, UndoManager* undo, bool isDirty);
    // Refused (false, nothing recorded) when "ID" moves the entry onto an ID outside its
    // catalog's range or one another entry holds.
    bool setEntryAsIntValue(const EntryPtr& entry, std::int32_t value, std::string_view key, UndoManager* undo,
                            bool isDirty);
    bool setEntryAsValue(const EntryPtr& entry, const Text& value, std::string_view key, UndoManager* undo,
                         bool isDirty);
    void addMember(const EntryPtr& member, const std::shared_ptr<GroupEntry>& group, UndoManager* undo,
                   bool isGroupDirty, bool isMemberDirty);
    void deleteMember(const EntryPtr& member, const std::shared_ptr<GroupEntry>& group, UndoManager* undo,
                      bool isGroupDirty, bool isMemberDirty);
    void removeOwnedRelationsForPersonalEntry(const EntryPtr& person, UndoManager* undo);
    void removeAllMembersFromGroupEntry(const std::shared_ptr<GroupEntry>& group, UndoManager* undo);
    void setEmailSubject(const Text& subject, UndoManager* undo);
    void setEmailContent(const Text& content, UndoManager* undo);
    // The record's text (absent when it holds none), or the empty text without a record.
    Text getEmailSubject() const;
    Text getEmailContent() const;

    // IDs and limits.
    bool isEntryIdentifierUsable(std::uint16_t identifier, std::uint32_t catalog) const;
    // An ID to offer for a new entry of the catalog, 0 when there is none.
    std::uint16_t identifierOfAvailble(std::uint32_t catalog) const;
    bool canAddEntriesOfType(std::uint32_t catalog, std::int32_t count) const;

    // Queries. Lists are new; the entries in them stay the manager's.
    EntryList addressEntriesOfType(std::uint32_t mask) const;
    // Inserts after the last element with a smaller ID.
    static void addEntryToMutableArray(const EntryPtr& entry, EntryList& list);
    // None when the group has no members; member IDs without an entry are skipped.
    std::optional<EntryList> getMembersOfGroup(const GroupEntry& group) const;
    EntryList getOwnerGroupsOfPersonalEntry(const BaseEntry& person) const;
    EntryPtr findAddressEntryByIdentifier(std::uint16_t identifier, std::uint32_t catalog) const;
    EntryPtr findAddressEntryByQueryDict(const QueryDict& query, std::uint32_t catalog) const;
    bool isPersonalEntryExists() const { return !m_personalEntriesDict.empty(); }
    bool isLocalFaxEntryExists() const { return !m_localFaxEntriesDict.empty(); }
    bool isGroupEntryExists() const { return !m_groupEntriesDict.empty(); }
    bool isLocalGroupEntryExists() const { return !m_localGroupEntriesDict.empty(); }
    bool isExistsOfEntryType(std::uint32_t catalog) const;
    std::uint32_t getEntryCountOfType(std::uint32_t mask) const;

    // Save state.
    static bool isElementModified(const EntryMap& map);
    static void clearDirty(EntryMap& map);
    bool isDeviceAddressBookModified() const;
    bool isLocalAddressBookModified() const;
    bool isDeviceNeedToSave() const { return isDeviceAddressBookModified() || m_deviceEntryDeleted; }
    bool isPCNeedToSave() const { return isLocalAddressBookModified() || m_pcEntryDeleted; }
    bool isNeedToSave() const { return isDeviceNeedToSave() || isPCNeedToSave(); }
    void clearDeviceAddressBookModified();
    void clearLocalAddressBookModified();

    // The entry's own details-pane lines, then its membership lines.
    bool fillInfoView(EntryTextView* view, const EntryPtr& entry) const;

    // Device lists by list code 1, 6, 8 or 16.
    bool encodeDeviceFmtData(std::uint8_t* data, std::size_t size, std::uint32_t catalog) const;
    bool decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint32_t catalog);
    // The byte size of a device list (0 for another code).
    static std::size_t sizeOfDeviceFmtData(std::uint32_t catalog);
    // Bytes of a device list of that code that hold passwords and must stay out of dumps.
    static std::vector<HiddenRange> secretRangesOfDeviceFmtData(std::uint32_t catalog, std::size_t size);

    // The maps, for readers that walk a whole catalog.
    const EntryMap& personalEntriesDict() const { return m_personalEntriesDict; }
    const EntryMap& groupEntriesDict() const { return m_groupEntriesDict; }
    const EntryMap& serverEntriesDict() const { return m_serverEntriesDict; }
    const EntryMap& localFaxEntriesDict() const { return m_localFaxEntriesDict; }
    const EntryMap& localGroupEntriesDict() const { return m_localGroupEntriesDict; }
    std::int32_t counterOfFaxGroup() const { return m_counterOfFaxGroup; }
    std::int32_t counterOfEMailGroup() const { return m_counterOfEMailGroup; }

private:
    EntryMap* mapOfCatalog(std::uint32_t catalog);
    const EntryMap* mapOfCatalog(std::uint32_t catalog) const;
    std::int32_t speedDialPreference() const;
    EMail& ensureEmail();
    void postEntryChanged(UndoManager* undo) const;

    EntryMap m_personalEntriesDict;
    EntryMap m_groupEntriesDict;
    EntryMap m_serverEntriesDict;
    EntryMap m_localFaxEntriesDict;
    EntryMap m_localGroupEntriesDict;
    std::shared_ptr<EMail> m_email;
    std::int32_t m_counterOfFaxGroup = 0;
    std::int32_t m_counterOfEMailGroup = 0;
    bool m_deviceEntryDeleted = false;
    bool m_pcEntryDeleted = false;
    InvTarget m_deviceTarget;
    InvTarget m_localTarget;
    std::shared_ptr<PreferencesStore> m_preferences;
};

} // namespace velmora::ab
