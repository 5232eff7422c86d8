// The address-book manager: catalogs, IDs, membership, queries, save state and undoable edits.
#include "addressbook/AddressBookManager.h"

#include "UndoBridge.h"

#include <algorithm>

namespace velmora::ab {

namespace {
// Files address-book entries in five maps by catalog code and ID, keeps one e-mail record beside
// them, and answers queries on both. rangeOf and mapOfCatalog turn a code into its ID limits and
// its map; isEntryIdentifierUsable combines the two to decide whether a new entry may be filed.
// Fax and e-mail groups share one map, so two counters track their numbers and must change
// together with it. The undoable edits register their inverse before they change anything; an
// inverse runs through the same methods, which register the opposite step in turn.
struct CatalogRange {
    std::uint16_t first;
    std::uint16_t count;
};

// First ID and number of IDs of each catalog; count 0 for codes that are not one catalog.
CatalogRange rangeOf(std::uint32_t catalog) {
    switch (catalog) {
    case CatalogPersonal:
        return {1, 99};
    // Fax groups take IDs 1 to 6 and e-mail groups 7 to 16, so both kinds can live in one map
    // without meeting on an ID.
    case CatalogFaxGroup:
        return {1, 6};
    case CatalogEmailGroup:
        return {7, 10};
    case CatalogServer:
        return {1, 32};
    case CatalogLocalPersonal:
    case CatalogLocalGroup:
        return {1, 500};
    default:
        return {0, 0};
    }
}

// The upper bound is exclusive. For e-mail groups {7, 10} gives 7 <= ID < 17, so 16 passes and 17
// fails; a count of 0 refuses every ID.
bool inRange(std::uint32_t catalog, std::uint32_t identifier) {
    const CatalogRange r = rangeOf(catalog);
    return r.count > 0 && identifier >= r.first && identifier < static_cast<std::uint32_t>(r.first) + r.count;
}

bool isLocalCatalog(std::uint32_t catalog) { return catalog == CatalogLocalPersonal || catalog == CatalogLocalGroup; }

// Null text and empty text both count as no text.
bool hasText(const Text& t) { return t && !t->empty(); }

void appendAscending(const EntryMap& map, EntryList& out) {
    for (const auto& [id, entry] : map)
        out.push_back(entry);
}

std::shared_ptr<GroupEntry> asGroup(const EntryPtr& entry) { return std::dynamic_pointer_cast<GroupEntry>(entry); }

// Answers false for a null entry and for one that is not a group, so callers need not check the
// kind first.
bool holdsMember(const EntryPtr& group, std::uint16_t member) {
    const auto* g = dynamic_cast<const GroupEntry*>(group.get());
    return g && g->isOwnerGroupOfEntry(member);
}
} // namespace

AddressBookManager::AddressBookManager(std::shared_ptr<PreferencesStore> preferences)
    : m_deviceTarget(this), m_localTarget(this), m_preferences(std::move(preferences)) {}

AddressBookManager::~AddressBookManager() = default;

// Picks the target under which an edit is registered for undo: PC catalogs get the local one,
// every other code the device one. Membership edits pass the group here, not the member.
InvTarget* AddressBookManager::invTarget(const RiffRecord& record) {
    const std::uint32_t catalog = record.typeOfCatalog();
    if (catalog == CatalogLocalPersonal || catalog == CatalogLocalGroup || catalog == CatalogLocalBook)
        return &m_localTarget;
    return &m_deviceTarget;
}

// This overload is chosen only on a non-const manager, so the cast gives back no more access than
// the caller already has, and the switch exists once.
EntryMap* AddressBookManager::mapOfCatalog(std::uint32_t catalog) {
    return const_cast<EntryMap*>(static_cast<const AddressBookManager*>(this)->mapOfCatalog(catalog));
}

const EntryMap* AddressBookManager::mapOfCatalog(std::uint32_t catalog) const {
    switch (catalog) {
    case CatalogPersonal:
        return &m_personalEntriesDict;
    case CatalogFaxGroup:
    case CatalogEmailGroup:
        return &m_groupEntriesDict;
    case CatalogServer:
        return &m_serverEntriesDict;
    case CatalogLocalPersonal:
        return &m_localFaxEntriesDict;
    case CatalogLocalGroup:
        return &m_localGroupEntriesDict;
    // The cases match exact codes, so a mask that combines catalogs gets null. Code that starts
    // from a mask has to reduce it first, as lookupCatalog does.
    default:
        return nullptr;
    }
}

// Without a store the answer is 0, which makes identifierOfAvailble and canAddEntriesOfType use
// gaps between IDs instead of just the free run at the top.
std::int32_t AddressBookManager::speedDialPreference() const {
    return m_preferences ? m_preferences->preferenceForKey(kSpeedDialPreference) : 0;
}

// Creates the record on first use, so the setters and the decoder have one to write into. The
// getters test m_email instead and leave it absent.
EMail& AddressBookManager::ensureEmail() {
    if (!m_email)
        m_email = std::make_shared<EMail>();
    return *m_email;
}

// ---- adding and removing without undo

bool AddressBookManager::addAddressEntry(const EntryPtr& entry) {
    if (!entry)
        return false;
    const std::uint32_t catalog = entry->typeOfCatalog();
    EntryMap* map = mapOfCatalog(catalog);
    // This test has to precede the emplace: it shows that the ID is free, so the emplace does
    // insert and the counters below rise only for an entry that was really filed.
    if (!map || !isEntryIdentifierUsable(entry->identifier(), catalog))
        return false;
    map->emplace(entry->identifier(), entry);
    if (catalog == CatalogFaxGroup)
        ++m_counterOfFaxGroup;
    else if (catalog == CatalogEmailGroup)
        ++m_counterOfEMailGroup;
    return true;
}

void AddressBookManager::deleteAddressEntry(const EntryPtr& entry) {
    if (!entry)
        return;
    const std::uint32_t catalog = entry->typeOfCatalog();
    EntryMap* map = mapOfCatalog(catalog);
    if (!map)
        return;
    // Only this very entry leaves: another one filed under the same ID stays.
    const auto it = map->find(entry->identifier());
    if (it == map->end() || it->second != entry)
        return;
    map->erase(it);
    // Reached only after a real erase. A second call for the same entry returns above and leaves
    // the counter alone.
    if (catalog == CatalogFaxGroup)
        --m_counterOfFaxGroup;
    else if (catalog == CatalogEmailGroup)
        --m_counterOfEMailGroup;
}

// Clears the device catalogs named in the mask, without undo; the PC catalogs are left to
// removeAllPCEntry. With only the fax-group bit set, six fax and three e-mail groups become zero
// and three.
void AddressBookManager::deleteEntriesByType(std::uint32_t mask) {
    if (mask & CatalogPersonal)
        m_personalEntriesDict.clear();
    if (mask & CatalogGroups) {
        std::erase_if(m_groupEntriesDict, [mask](const auto& item) { return (item.second->typeOfCatalog() & mask) != 0; });
        // Recounted rather than zeroed, so that groups of a kind outside the mask stay counted.
        m_counterOfFaxGroup = 0;
        m_counterOfEMailGroup = 0;
        for (const auto& [id, group] : m_groupEntriesDict) {
            if (group->typeOfCatalog() == CatalogFaxGroup)
                ++m_counterOfFaxGroup;
            else if (group->typeOfCatalog() == CatalogEmailGroup)
                ++m_counterOfEMailGroup;
        }
    }
    if (mask & CatalogServer)
        m_serverEntriesDict.clear();
}

void AddressBookManager::removeAllPCEntry() {
    m_localFaxEntriesDict.clear();
    m_localGroupEntriesDict.clear();
}

// ---- undoable edits

void AddressBookManager::postEntryChanged(UndoManager* undo) const {
    if (detail::isUndoingOrRedoing(undo))
        detail::postAddEntryChanged(this);
}

bool AddressBookManager::addEntry(const EntryPtr& entry, UndoManager* undo, bool isDirty) {
    // A refused entry must leave no inverse behind, so the ID is tested before the registration
    // even though addAddressEntry tests it again.
    if (!entry || !isEntryIdentifierUsable(entry->identifier(), entry->typeOfCatalog()))
        return false;
    // The closure shares ownership of the entry but holds the manager and the undo manager as
    // plain pointers, so both must still exist when it runs.
    detail::registerInverse(undo, invTarget(*entry),
                            [this, entry, undo, isDirty] { deleteEntry(entry, undo, isDirty); });
    entry->setDirty(isDirty);
    addAddressEntry(entry);
    postEntryChanged(undo);
    return true;
}

void AddressBookManager::deleteEntry(const EntryPtr& entry, UndoManager* undo, bool isDirty) {
    if (!entry)
        return;
    const std::uint32_t catalog = entry->typeOfCatalog();
    const EntryMap* map = mapOfCatalog(catalog);
    // An entry that is not filed has nothing to undo; recording its addition would file it.
    if (!map)
        return;
    const auto it = map->find(entry->identifier());
    if (it == map->end() || it->second != entry)
        return;
    detail::registerInverse(undo, invTarget(*entry), [this, entry, undo, isDirty] { addEntry(entry, undo, isDirty); });
    // Membership is stored as IDs, so the links are cut before the entry goes: an ID left in a
    // group's list would hand the membership to the next person filed under it. The removals go
    // through deleteMember, which registers each one for undo.
    if (catalog & (CatalogGroups | CatalogLocalGroup)) {
        if (auto group = asGroup(entry))
            removeAllMembersFromGroupEntry(group, undo);
    } else if (catalog == CatalogPersonal || catalog == CatalogLocalPersonal) {
        removeOwnedRelationsForPersonalEntry(entry, undo);
    }
    deleteAddressEntry(entry);
    // A direct deletion raises the flag of its book, and the matching clear method lowers it. Undo
    // and redo leave both flags as they are.
    if (!detail::isUndoingOrRedoing(undo)) {
        if (catalog & CatalogDeviceBook)
            m_deviceEntryDeleted = true;
        else
            m_pcEntryDeleted = true;
    }
    postEntryChanged(undo);
}

bool AddressBookManager::setEntryAsIntValue(const EntryPtr& entry, std::int32_t value, std::string_view key,
                                            UndoManager* undo, bool isDirty) {
    if (!entry)
        return false;
    const std::int32_t old = entry->intValueForKey(key);
    // An unchanged value counts as success: no inverse is registered and the dirty flag stays as
    // it was, whatever isDirty says.
    if (old == value)
        return true;
    const std::uint32_t catalog = entry->typeOfCatalog();
    EntryMap* map = nullptr;
    // The ID is also the map key, so changing it on a filed entry means moving the entry within
    // its map. For other keys and for unfiled entries map ends up null, which selects the plain
    // assignment below.
    if (key == "ID") {
        const std::uint16_t newID = static_cast<std::uint16_t>(value);
        map = mapOfCatalog(catalog);
        // Without a map, filed is just a default iterator, so isFiled has to test map before it
        // compares or follows filed.
        const auto filed = map ? map->find(entry->identifier()) : EntryMap::iterator();
        const bool isFiled = map && filed != map->end() && filed->second == entry;
        if (isFiled) {
            // A filed entry moves only into a free ID of its own catalog: moving onto another
            // entry's ID would unfile that entry.
            if (!inRange(catalog, newID))
                return false;
            if (const auto other = map->find(newID); other != map->end() && other->second != entry)
                return false;
        } else {
            map = nullptr;
        }
    }
    const bool oldDirty = entry->isDirty();
    const std::string keyText(key);
    // The inverse carries the old dirty flag, so undo restores the flag along with the value.
    // keyText is an owned copy because key is a view whose characters may be gone when the closure
    // runs.
    detail::registerInverse(undo, invTarget(*entry), [this, entry, old, keyText, undo, oldDirty] {
        setEntryAsIntValue(entry, old, keyText, undo, oldDirty);
    });
    if (map) {
        // The order matters, since both map calls read the entry's current ID. Moving 12 to 20
        // erases key 12, sets 20 and files under 20. Setting the ID first would look for key 20 to
        // erase and leave the entry filed under 12 as well.
        map->erase(entry->identifier());
        entry->setIntValue(value, key);
        map->emplace(entry->identifier(), entry);
    } else {
        entry->setIntValue(value, key);
    }
    entry->setDirty(isDirty);
    return true;
}

bool AddressBookManager::setEntryAsValue(const EntryPtr& entry, const Text& value, std::string_view key,
                                         UndoManager* undo, bool isDirty) {
    if (!entry)
        return false;
    // Keys with an integer value ("ID", "Server Type", "Port Number") answer a formatted text
    // that setObject would not read back (a shown e-mail group ID, a localized server type), so
    // they are changed, and undone, through their integer.
    if (entry->intValueForKey(key) != -1)
        return setEntryAsIntValue(entry, intValueOfText(value.value_or(std::string())), key, undo, isDirty);
    const Text old = entry->valueForKey(key);
    // Null and empty text compare as different here, so going from one to the other is a real
    // change with its own inverse.
    if (old == value)
        return true;
    const bool oldDirty = entry->isDirty();
    const std::string keyText(key);
    detail::registerInverse(undo, invTarget(*entry), [this, entry, old, keyText, undo, oldDirty] {
        setEntryAsValue(entry, old, keyText, undo, oldDirty);
    });
    entry->setObject(value, key);
    entry->setDirty(isDirty);
    return true;
}

void AddressBookManager::addMember(const EntryPtr& member, const std::shared_ptr<GroupEntry>& group,
                                   UndoManager* undo, bool isGroupDirty, bool isMemberDirty) {
    // A member already in the group is turned away before anything is registered; otherwise undo
    // would remove a membership that existed before the call.
    if (!member || !group || group->isOwnerGroupOfEntry(member->identifier()))
        return;
    const bool groupDirty = group->isDirty();
    const bool memberDirty = member->isDirty();
    // The edit sets the dirty flag of the group and of the member, so both old flags are captured
    // and handed to deleteMember as the values to restore.
    detail::registerInverse(undo, invTarget(*group), [this, member, group, undo, groupDirty, memberDirty] {
        deleteMember(member, group, undo, groupDirty, memberDirty);
    });
    group->addGroupMember(member->identifier());
    group->setDirty(isGroupDirty);
    member->setDirty(isMemberDirty);
}

void AddressBookManager::deleteMember(const EntryPtr& member, const std::shared_ptr<GroupEntry>& group,
                                      UndoManager* undo, bool isGroupDirty, bool isMemberDirty) {
    // The mirror of the test in addMember: an inverse registered for a missing membership would
    // create one on undo.
    if (!member || !group || !group->isOwnerGroupOfEntry(member->identifier()))
        return;
    const bool groupDirty = group->isDirty();
    const bool memberDirty = member->isDirty();
    detail::registerInverse(undo, invTarget(*group), [this, member, group, undo, groupDirty, memberDirty] {
        addMember(member, group, undo, groupDirty, memberDirty);
    });
    group->deleteGroupMember(member->identifier());
    group->setDirty(isGroupDirty);
    member->setDirty(isMemberDirty);
}

void AddressBookManager::removeOwnedRelationsForPersonalEntry(const EntryPtr& person, UndoManager* undo) {
    if (!person)
        return;
    // The owners arrive as a separate list, so changing the groups does not disturb the loop.
    // asGroup yields a group for each of them, because holdsMember has already passed the same
    // cast.
    for (const EntryPtr& owner : getOwnerGroupsOfPersonalEntry(*person))
        deleteMember(person, asGroup(owner), undo, true, true);
}

void AddressBookManager::removeAllMembersFromGroupEntry(const std::shared_ptr<GroupEntry>& group, UndoManager* undo) {
    if (!group)
        return;
    // Works on a list of entries built beforehand, so deleteMember may shrink the group's own list
    // meanwhile. IDs with no filed entry are not in that list and stay in the group; a group with
    // no member IDs gives null and skips the loop.
    if (const auto members = getMembersOfGroup(*group))
        for (const EntryPtr& member : *members)
            deleteMember(member, group, undo, true, true);
}

void AddressBookManager::setEmailSubject(const Text& subject, UndoManager* undo) {
    // The record must exist before its old text can be read for the inverse. There is no test for
    // equal text, so each call registers an inverse.
    EMail& email = ensureEmail();
    const Text old = email.subject();
    detail::registerInverse(undo, &m_deviceTarget, [this, old, undo] { setEmailSubject(old, undo); });
    email.setSubject(subject);
}

void AddressBookManager::setEmailContent(const Text& content, UndoManager* undo) {
    EMail& email = ensureEmail();
    const Text old = email.content();
    detail::registerInverse(undo, &m_deviceTarget, [this, old, undo] { setEmailContent(old, undo); });
    email.setContent(content);
}

// With no record the answer is empty text rather than null, and none is created.
Text AddressBookManager::getEmailSubject() const { return m_email ? m_email->subject() : Text(std::string()); }

Text AddressBookManager::getEmailContent() const { return m_email ? m_email->content() : Text(std::string()); }

// ---- IDs and limits

bool AddressBookManager::isEntryIdentifierUsable(std::uint16_t identifier, std::uint32_t catalog) const {
    const EntryMap* map = mapOfCatalog(catalog);
    bool usable = false;
    if (map && inRange(catalog, identifier)) {
        std::size_t count = map->size();
        // Groups are counted by kind because the map holds both. With 2 fax and 8 e-mail groups
        // the map size of 10 would exceed the fax limit of 6, although 4 fax IDs are free. A
        // negative counter becomes 0 before the unsigned cast.
        if (catalog == CatalogFaxGroup)
            count = static_cast<std::size_t>(std::max(m_counterOfFaxGroup, 0));
        else if (catalog == CatalogEmailGroup)
            count = static_cast<std::size_t>(std::max(m_counterOfEMailGroup, 0));
        usable = count < rangeOf(catalog).count && !map->contains(identifier);
    }
    // ID walks probe thousands of IDs for one command: one line per user action says enough.
    static std::atomic<std::uint64_t> logged{0};
    if (!Log::isConsoleEnabled() || !Log::firstInUserAction(logged))
        return usable;
    const auto held = m_personalEntriesDict.find(identifier);
    Log::console("isEntryIdentifierUsable, %s, %d",
                 held != m_personalEntriesDict.end() ? formatID(held->first).c_str() : "(null)", usable ? 1 : 0);
    return usable;
}

// Returns 0 when it has no ID to offer; the ranges start at 1 or higher, so 0 cannot be mistaken
// for an ID.
std::uint16_t AddressBookManager::identifierOfAvailble(std::uint32_t catalog) const {
    const CatalogRange r = rangeOf(catalog);
    if (r.count == 0)
        return 0;
    const int first = r.first;
    const int top = r.first + r.count - 1;
    if (speedDialPreference() == 0 || isLocalCatalog(catalog)) {
        // Takes the lowest gap: with 1, 2 and 4 in use the answer is 3. PC catalogs come this way
        // whatever the preference is.
        for (int id = first; id <= top; ++id)
            if (isEntryIdentifierUsable(static_cast<std::uint16_t>(id), catalog))
                return static_cast<std::uint16_t>(id);
        return 0;
    }
    // Above the highest ID in use: walk down over the free IDs at the top.
    int id = top;
    // With personal IDs 10 and 40 in use, the walk stops at 40 and 41 is returned; the gap at 11
    // is passed over. In an empty catalog id ends one below first, so the answer is first itself.
    while (id >= first && isEntryIdentifierUsable(static_cast<std::uint16_t>(id), catalog))
        --id;
    // An id that never moved means the top ID is taken. The answer is then 0 even if lower IDs are
    // free: personal ID 99 alone is enough.
    return id == top ? 0 : static_cast<std::uint16_t>(id + 1);
}

bool AddressBookManager::canAddEntriesOfType(std::uint32_t catalog, std::int32_t count) const {
    const CatalogRange r = rangeOf(catalog);
    if (r.count == 0)
        return false;
    const EntryMap* map = mapOfCatalog(catalog);
    // The sum is made in 64 bits so that a large count cannot overflow it. Gaps do not matter
    // here, because PC IDs are handed out from the lowest free one.
    if (isLocalCatalog(catalog))
        return static_cast<std::int64_t>(count) + static_cast<std::int64_t>(map->size()) <= r.count;
    if (speedDialPreference() == 0) {
        std::int64_t held = static_cast<std::int64_t>(map->size());
        if (catalog == CatalogFaxGroup)
            held = m_counterOfFaxGroup;
        else if (catalog == CatalogEmailGroup)
            held = m_counterOfEMailGroup;
        return held + count <= r.count;
    }
    // Counts the same free run at the top that identifierOfAvailble draws on, so the two agree. If
    // 60 is the only personal ID in use, room is 39 (61 to 99), although 98 IDs are free.
    std::int64_t room = 0;
    for (int id = r.first + r.count - 1; id >= r.first && isEntryIdentifierUsable(static_cast<std::uint16_t>(id), catalog); --id)
        ++room;
    return room >= count;
}

// ---- queries

EntryList AddressBookManager::addressEntriesOfType(std::uint32_t mask) const {
    EntryList list;
    if (mask & CatalogPersonal) {
        for (const auto& [id, entry] : m_personalEntriesDict) {
            // The two filter bits add up: with both set, an entry needs a phone number and an
            // e-mail address.
            if ((mask & CatalogWithFax) && !hasText(entry->valueForKey("Phone Number")))
                continue;
            if ((mask & CatalogWithEmail) && !hasText(entry->valueForKey("E-Mail Address")))
                continue;
            list.push_back(entry);
        }
    }
    if (mask & CatalogLocalPersonal) {
        for (const auto& [id, entry] : m_localFaxEntriesDict) {
            // PC people without a number are left out whatever the filter bits say, so this list
            // can be shorter than the number getEntryCountOfType gives for the same mask.
            if (!hasText(entry->valueForKey("Phone Number"))) {
                Log::console("PC Fax has not fax number: %d", id);
                continue;
            }
            list.push_back(entry);
        }
    }
    if (mask & CatalogLocalGroup)
        appendAscending(m_localGroupEntriesDict, list);
    if (mask & CatalogGroups)
        for (const auto& [id, entry] : m_groupEntriesDict)
            if (entry->typeOfCatalog() & mask)
                list.push_back(entry);
    if (mask & CatalogServer)
        appendAscending(m_serverEntriesDict, list);
    return list;
}

void AddressBookManager::addEntryToMutableArray(const EntryPtr& entry, EntryList& list) {
    if (!entry)
        return;
    // Searches from the back and expects a list already in ascending ID order. An equal ID is
    // passed too, so adding 5 to 2, 5, 9 puts the new entry before the old 5.
    auto it = list.end();
    while (it != list.begin() && (*std::prev(it))->identifier() >= entry->identifier())
        --it;
    list.insert(it, entry);
}

std::optional<EntryList> AddressBookManager::getMembersOfGroup(const GroupEntry& group) const {
    // Null means that the group has no member IDs, while an empty list means that it has some but
    // none is filed. fillInfoView relies on the difference for its header.
    if (group.getMemberCount() == 0)
        return std::nullopt;
    const EntryMap& people = group.typeOfCatalog() == CatalogLocalGroup ? m_localFaxEntriesDict : m_personalEntriesDict;
    EntryList members;
    for (std::uint16_t id : group.members())
        if (const auto it = people.find(id); it != people.end())
            members.push_back(it->second);
    return members;
}

EntryList AddressBookManager::getOwnerGroupsOfPersonalEntry(const BaseEntry& person) const {
    // The person's catalog picks the group map. IDs repeat between the books, so PC person 5 must
    // not be matched against device groups that hold their own member 5.
    const EntryMap& groups =
        person.typeOfCatalog() == CatalogLocalPersonal ? m_localGroupEntriesDict : m_groupEntriesDict;
    EntryList owners;
    for (const auto& [id, entry] : groups)
        if (holdsMember(entry, person.identifier()))
            owners.push_back(entry);
    return owners;
}

namespace {
// Catalogs 1, 8, 32 and 64 name their maps; any code with a group bit names the group map.
std::uint32_t lookupCatalog(std::uint32_t catalog) {
    if (catalog == CatalogPersonal || catalog == CatalogServer || catalog == CatalogLocalPersonal ||
        catalog == CatalogLocalGroup)
        return catalog;
    // Both group kinds lead to one map, so the fax code can stand for either. As a result, a
    // search for ID 8 with the fax-group code can return an e-mail group.
    if (catalog & CatalogGroups)
        return CatalogFaxGroup;
    return 0;
}
} // namespace

EntryPtr AddressBookManager::findAddressEntryByIdentifier(std::uint16_t identifier, std::uint32_t catalog) const {
    const EntryMap* map = mapOfCatalog(lookupCatalog(catalog));
    if (!map)
        return nullptr;
    const auto it = map->find(identifier);
    return it == map->end() ? nullptr : it->second;
}

EntryPtr AddressBookManager::findAddressEntryByQueryDict(const QueryDict& query, std::uint32_t catalog) const {
    const EntryMap* map = mapOfCatalog(lookupCatalog(catalog));
    if (!map)
        return nullptr;
    // The first match in map order wins, and later ones are not looked at.
    for (const auto& [id, entry] : *map)
        if (entry->isTheSearchEntry(query))
            return entry;
    return nullptr;
}

bool AddressBookManager::isExistsOfEntryType(std::uint32_t catalog) const {
    // Only the low byte is compared, so the filter bits do not hide the personal catalog. With a
    // filter set, the map size says too little and the filtered list has to be built.
    if ((catalog & 0xFF) == CatalogPersonal) {
        if (!(catalog & (CatalogWithFax | CatalogWithEmail)))
            return !m_personalEntriesDict.empty();
        return !addressEntriesOfType(catalog).empty();
    }
    switch (catalog) {
    case CatalogFaxGroup:
        return m_counterOfFaxGroup > 0;
    case CatalogEmailGroup:
        return m_counterOfEMailGroup > 0;
    case CatalogServer:
        return !m_serverEntriesDict.empty();
    case CatalogLocalPersonal:
        return !m_localFaxEntriesDict.empty();
    case CatalogLocalGroup:
        return !m_localGroupEntriesDict.empty();
    default:
        return false;
    }
}

std::uint32_t AddressBookManager::getEntryCountOfType(std::uint32_t mask) const {
    std::uint64_t count = 0;
    if (mask & CatalogPersonal)
        count += m_personalEntriesDict.size();
    if (mask & CatalogLocalPersonal)
        count += m_localFaxEntriesDict.size();
    if (mask & CatalogLocalGroup)
        count += m_localGroupEntriesDict.size();
    if (mask & CatalogServer)
        count += m_serverEntriesDict.size();
    // A negative counter cast to unsigned would become a huge count, hence the floor of 0.
    if (mask & CatalogFaxGroup)
        count += static_cast<std::uint64_t>(std::max(m_counterOfFaxGroup, 0));
    if (mask & CatalogEmailGroup)
        count += static_cast<std::uint64_t>(std::max(m_counterOfEMailGroup, 0));
    return static_cast<std::uint32_t>(count);
}

// ---- save state

bool AddressBookManager::isElementModified(const EntryMap& map) {
    // An empty map counts as unmodified, and the search ends at the first dirty entry.
    return std::any_of(map.begin(), map.end(), [](const auto& item) { return item.second->isDirty(); });
}

void AddressBookManager::clearDirty(EntryMap& map) {
    for (auto& [id, entry] : map)
        entry->setDirty(false);
}

bool AddressBookManager::isDeviceAddressBookModified() const {
    return isElementModified(m_personalEntriesDict) || isElementModified(m_groupEntriesDict) ||
           isElementModified(m_serverEntriesDict) || (m_email && m_email->isDirty());
}

bool AddressBookManager::isLocalAddressBookModified() const {
    return isElementModified(m_localFaxEntriesDict) || isElementModified(m_localGroupEntriesDict);
}

// Lowers the deletion flag and the dirty flags together, so that later edits are told apart from
// everything before this call. A missing e-mail record is not created for it.
void AddressBookManager::clearDeviceAddressBookModified() {
    m_deviceEntryDeleted = false;
    clearDirty(m_personalEntriesDict);
    clearDirty(m_groupEntriesDict);
    clearDirty(m_serverEntriesDict);
    if (m_email)
        m_email->setDirty(false);
}

void AddressBookManager::clearLocalAddressBookModified() {
    m_pcEntryDeleted = false;
    clearDirty(m_localFaxEntriesDict);
    clearDirty(m_localGroupEntriesDict);
}

// ---- details pane

bool AddressBookManager::fillInfoView(EntryTextView* view, const EntryPtr& entry) const {
    if (!view || !entry)
        return false;
    // The entry's own details go in first; the membership text is collected separately and
    // inserted once at the end.
    entry->fillEntryInfoToTextView(view);
    auto memberLine = [](const EntryPtr& e) {
        return "\t" + e->valueForKey("Desriptions for Membership").value_or(std::string()) + "\n";
    };
    // An empty list gives no text at all, not even the label, so a person in no group adds nothing
    // to the view.
    auto section = [&](std::string_view table, std::string_view label, const EntryList& items) {
        if (items.empty())
            return std::string();
        std::string text = localizedText(table, label) + ":";
        for (const EntryPtr& e : items)
            text += memberLine(e);
        return text;
    };
    std::string text;
    const std::uint32_t catalog = entry->typeOfCatalog();
    if (catalog == CatalogPersonal) {
        EntryList faxGroups, mailGroups;
        // One pass covers both group kinds, which are then sorted into two lists because each has
        // its own label.
        for (const EntryPtr& group : addressEntriesOfType(CatalogGroups)) {
            if (!holdsMember(group, entry->identifier()))
                continue;
            (group->typeOfCatalog() == CatalogFaxGroup ? faxGroups : mailGroups).push_back(group);
        }
        text = section("Localizable", "A Fax Group Member of", faxGroups) +
               section("Localizable", "A Mail Group Member of", mailGroups);
    } else if (catalog == CatalogFaxGroup || catalog == CatalogEmailGroup || catalog == CatalogLocalGroup) {
        // The header comes with the first member ID; IDs without an entry have no line.
        const auto* group = dynamic_cast<const GroupEntry*>(entry.get());
        if (const auto members = group ? getMembersOfGroup(*group) : std::nullopt) {
            text = localizedText("Localizable", "Members in Group:");
            for (const EntryPtr& member : *members)
                text += memberLine(member);
        }
    } else if (catalog == CatalogLocalPersonal) {
        text = section("LocalBook", "A Member of", getOwnerGroupsOfPersonalEntry(*entry));
    }
    if (!text.empty())
        view->insertText(text);
    return true;
}

} // namespace velmora::ab
