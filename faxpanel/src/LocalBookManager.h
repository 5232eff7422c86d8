// A device-style address book held by the panel itself: persons, fax and e-mail groups,
// servers and the e-mail settings, with undo-aware edits, IDs under the device's limits, its
// own undo count and the device list codec.
#pragma once

#include "ablink/Printer.h"
#include "addressbook/AddressBookManager.h"
#include "addressbook/EMail.h"
#include "addressbook/PreferencesStore.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {
class UndoManager;
}

namespace velmora::faxpane {

// The preferences the panel's book answers "Speed Dial Preference" from: the print dialog
// host's user defaults, then the AddressBook.plist of its main bundle, then 0.
std::shared_ptr<ab::PreferencesStore> hostApplicationPreferences();

// Owns every entry filed in it. One thread at a time; undo records refer to the manager, so
// its owner drops them (UndoManager::removeAllActionsWithTarget(this)) before it goes away.
class LocalBookManager : public ab::DeviceListCodec {
public:
    explicit LocalBookManager(std::shared_ptr<ab::PreferencesStore> preferences = hostApplicationPreferences());
    ~LocalBookManager() override;

    // The undo count and the saved position.
    void undoStackIncrement() { ++m_countInUndoStack; }
    void undoStackDecrement() { --m_countInUndoStack; }
    std::int32_t countInUndoStack() const { return m_countInUndoStack; }
    float savedPosition() const { return m_savedPosition; }
    void updateSavedPosition();
    void updateSavedPositionForBeginUndo();
    bool isNeedToSave() const;
    void clearUndoStackInfo();

    // New entries of catalogs 1, 2, 4 and 8 (none for others), owned by the caller. Undoing
    // the creation takes the entry out of the book again (when it was filed by then).
    ab::EntryPtr newEntry(std::uint32_t catalog, UndoManager* undo);
    // Drops the caller's entry and takes it out of the book; undoing brings the same entry back.
    void releaseEntry(ab::EntryPtr& entry, UndoManager* undo);
    bool setEntryAsIntValue(const ab::EntryPtr& entry, std::int32_t value, std::string_view key, UndoManager* undo);
    bool setEntryAsValue(const ab::EntryPtr& entry, const ab::Text& value, std::string_view key, UndoManager* undo);
    void addMember(const ab::EntryPtr& member, const ab::EntryPtr& group, UndoManager* undo);
    void deleteMember(const ab::EntryPtr& member, const ab::EntryPtr& group, UndoManager* undo);

    bool isEntryIdentifierUsable(std::uint16_t identifier, std::uint32_t catalog) const;
    std::uint16_t identifierOfAvailble(std::uint32_t catalog) const;
    bool canAddEntriesOfType(std::uint32_t catalog, std::int32_t count) const;
    bool addAddressEntry(const ab::EntryPtr& entry);
    void deleteAddressEntry(const ab::EntryPtr& entry);
    void deleteEntriesByType(std::uint32_t mask);
    static void addEntryToMutableArray(const ab::EntryPtr& entry, ab::EntryList& list) {
        ab::AddressBookManager::addEntryToMutableArray(entry, list);
    }

    ab::EntryList addressEntriesOfType(std::uint32_t mask) const;
    ab::EntryList getOwnerGroupsOfPersonalEntry(const ab::EntryPtr& person) const;
    ab::EntryList getSelectableOwnerGroupsOfPersonalEntry(const ab::EntryPtr& person) const;
    std::optional<ab::EntryList> getMembersOfGroup(const ab::EntryPtr& group) const;
    ab::EntryList getSelectableMembersOfGroup(const ab::EntryPtr& group) const;
    std::optional<ab::EntryList> getSelectedMemberRelationshipItemsOfEntry(const ab::EntryPtr& entry) const;
    std::optional<ab::EntryList> getSelectableMemberRelationshipItemsOfEntry(const ab::EntryPtr& entry) const;

    std::string getEmailSubject() const;
    std::string getEmailContent() const;
    std::shared_ptr<ab::EMail> email() const { return m_email; }
    void setEmailSubject(const ab::Text& subject, UndoManager* undo);
    void setEmailContent(const ab::Text& content, UndoManager* undo);

    ab::EntryPtr findAddressEntryByIdentifier(std::uint16_t identifier, std::uint32_t catalog) const;
    ab::EntryPtr findAddressEntryByQueryDict(const ab::QueryDict& query, std::uint32_t catalog) const;
    bool isDeviceAddressBookModified() const;
    // Clears every entry's and the e-mail settings' changed mark.
    void clearDeviceAddressBookModified();
    bool isPersonalEntryExists() const { return !m_personalEntriesDict.empty(); }
    bool isGroupEntryExists() const { return !m_groupEntriesDict.empty(); }
    bool isExistsOfEntryType(std::uint32_t catalog) const;
    std::uint32_t getEntryCountOfType(std::uint32_t mask) const;

    // Device lists 1, 6, 8 and 16.
    bool encodeDeviceFmtData(std::uint8_t* buffer, std::size_t size, int catalog) override;
    bool decodeDeviceFmtData(const std::uint8_t* buffer, std::size_t size, int catalog) override;
    bool fillInfoView(ab::EntryTextView* view, const ab::EntryPtr& entry) const;

    std::int32_t counterOfFaxGroup() const { return m_counterOfFaxGroup; }
    std::int32_t counterOfEMailGroup() const { return m_counterOfEMailGroup; }

private:
    ab::EntryMap* mapOfCatalog(std::uint32_t catalog);
    const ab::EntryMap* mapOfCatalog(std::uint32_t catalog) const;
    std::int32_t speedDialPreference() const;
    void recountGroups();
    // The undo pair of creation and release: each registers the other as its inverse.
    void takeOutOfBook(const ab::EntryPtr& entry, UndoManager* undo);
    void putBackInBook(const ab::EntryPtr& entry, bool filed, UndoManager* undo);

    ab::EntryMap m_personalEntriesDict;
    ab::EntryMap m_groupEntriesDict;
    ab::EntryMap m_serverEntriesDict;
    std::shared_ptr<ab::EMail> m_email;
    std::int32_t m_counterOfFaxGroup = 0;
    std::int32_t m_counterOfEMailGroup = 0;
    std::int32_t m_countInUndoStack = 0;
    float m_savedPosition = 0;
    bool m_redoItemBeDeleted = false;
    std::shared_ptr<ab::PreferencesStore> m_preferences;
};

} // namespace velmora::faxpane
