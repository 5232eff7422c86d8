// The panel's own device-style book.
#include "LocalBookManager.h"

#include "LocalGroupEntry.h"

#include "addressbook/ApplicationPreferences.h"
#include "addressbook/GroupEntry.h"
#include "addressbook/PersonalEntry.h"
#include "addressbook/ServerEntry.h"
#include "foundation/Bundle.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"

#include <algorithm>

namespace velmora::faxpane {

namespace {

// Keeps an address book of persons, groups and servers in maps keyed by ID, together with one
// e-mail text, and converts it to and from device tables of fixed slots. limitOf gives each
// catalogue its ID range, addAddressEntry files only an ID that isEntryIdentifierUsable accepts,
// and the group counters behind that check must be recounted after a change to the group map.
// Changes that take an UndoManager register the opposite step, which registers its own opposite
// when run, so undo and redo alternate. These steps hold raw pointers to this object and to the
// undo manager.
struct Limit {
    std::uint16_t first;
    std::uint16_t count;
};

// Both kinds of group share one map, so their ranges must not overlap: fax groups have IDs 1 to 6,
// e-mail groups 7 to 16. A catalogue not listed gets a count of 0, which the callers treat as a
// refusal.
Limit limitOf(std::uint32_t catalog) {
    switch (catalog) {
    case ab::CatalogPersonal:
        return {1, 99};
    case ab::CatalogFaxGroup:
        return {1, 6};
    case ab::CatalogEmailGroup:
        return {7, 10};
    case ab::CatalogServer:
        return {1, 32};
    default:
        return {0, 0};
    }
}

// Both group classes answer the same questions about their members.
std::vector<std::uint16_t> membersOf(const ab::EntryPtr& entry) {
    // newEntry creates ab::GroupEntry objects while decodeDeviceFmtData creates LocalGroupEntry
    // objects, so both types have to be tried.
    if (auto* g = dynamic_cast<const ab::GroupEntry*>(entry.get()))
        return g->members();
    if (auto* g = dynamic_cast<const LocalGroupEntry*>(entry.get()))
        return g->membersUID();
    return {};
}

bool isGroup(const ab::EntryPtr& entry) {
    return dynamic_cast<const ab::GroupEntry*>(entry.get()) || dynamic_cast<const LocalGroupEntry*>(entry.get());
}

bool holds(const ab::EntryPtr& group, std::uint16_t id) {
    const auto m = membersOf(group);
    return std::find(m.begin(), m.end(), id) != m.end();
}

// Does nothing for an entry that is neither kind of group. The casts to void drop the results and
// give both branches of the conditional one type.
void changeMember(const ab::EntryPtr& group, std::uint16_t id, bool add) {
    if (auto* g = dynamic_cast<ab::GroupEntry*>(group.get()))
        add ? (void)g->addGroupMember(id) : (void)g->deleteGroupMember(id);
    else if (auto* g = dynamic_cast<LocalGroupEntry*>(group.get()))
        add ? (void)g->addGroupMember(id) : (void)g->deleteGroupMember(id);
}

bool hasText(const ab::Text& t) { return t && !t->empty(); }

} // namespace

std::shared_ptr<ab::PreferencesStore> hostApplicationPreferences() {
    const std::optional<Bundle> main = Bundle::mainBundle();
    std::shared_ptr<UserDefaults> defaults;
    if (main && !main->bundleIdentifier().empty())
        defaults = std::make_shared<UserDefaults>(main->bundleIdentifier());
    if (main)
        return ab::makeApplicationPreferences(std::move(defaults), *main);
    return ab::makeApplicationPreferences(std::move(defaults), std::filesystem::path());
}

LocalBookManager::LocalBookManager(std::shared_ptr<ab::PreferencesStore> preferences)
    : m_preferences(std::move(preferences)) {}

LocalBookManager::~LocalBookManager() = default;

// With no preference store the answer is 0, which makes identifierOfAvailble pick the lowest free
// ID.
std::int32_t LocalBookManager::speedDialPreference() const {
    return m_preferences ? m_preferences->preferenceForKey(ab::kSpeedDialPreference) : 0;
}

void LocalBookManager::updateSavedPosition() {
    m_savedPosition = float(m_countInUndoStack);
    m_redoItemBeDeleted = false;
}

// When the saved position lies above the present count, the saved state can be reached only by
// redo, and a new change discards those steps. Saved at 5, undone to 3, then changed twice, the
// count is 5 again with other contents; the flag keeps isNeedToSave true in that case.
void LocalBookManager::updateSavedPositionForBeginUndo() {
    if (m_savedPosition > float(m_countInUndoStack))
        m_redoItemBeDeleted = true;
}

bool LocalBookManager::isNeedToSave() const {
    return float(m_countInUndoStack) != m_savedPosition || m_redoItemBeDeleted;
}

void LocalBookManager::clearUndoStackInfo() {
    m_countInUndoStack = 0;
    m_savedPosition = 0;
}

ab::EntryMap* LocalBookManager::mapOfCatalog(std::uint32_t catalog) {
    return const_cast<ab::EntryMap*>(static_cast<const LocalBookManager*>(this)->mapOfCatalog(catalog));
}

// Both group catalogues and the combined value lead to the same map, so its size covers both
// kinds; the two counters exist to tell them apart.
const ab::EntryMap* LocalBookManager::mapOfCatalog(std::uint32_t catalog) const {
    if (catalog == ab::CatalogPersonal)
        return &m_personalEntriesDict;
    if (catalog == ab::CatalogFaxGroup || catalog == ab::CatalogEmailGroup || catalog == ab::CatalogGroups)
        return &m_groupEntriesDict;
    if (catalog == ab::CatalogServer)
        return &m_serverEntriesDict;
    return nullptr;
}

// The new entry is not in the book until addAddressEntry files it. An unknown catalogue gives null
// and registers no undo step.
ab::EntryPtr LocalBookManager::newEntry(std::uint32_t catalog, UndoManager* undo) {
    ab::EntryPtr entry;
    if (catalog == ab::CatalogPersonal) {
        entry = std::make_shared<ab::PersonalEntry>();
    } else if (catalog == ab::CatalogFaxGroup || catalog == ab::CatalogEmailGroup) {
        auto group = std::make_shared<ab::GroupEntry>();
        catalog == ab::CatalogFaxGroup ? group->setAsFaxGroup() : group->setAsEmailGroup();
        entry = group;
    } else if (catalog == ab::CatalogServer) {
        entry = std::make_shared<ab::ServerEntry>();
    }
    // Undoing the creation lets the entry go again: out of the book, when it was filed there
    // by then (the step keeps the entry so that a redo can bring it back).
    if (entry && undo)
        undo->registerUndo(this, [this, entry, undo] { takeOutOfBook(entry, undo); });
    return entry;
}

void LocalBookManager::releaseEntry(ab::EntryPtr& entry, UndoManager* undo) {
    if (!entry)
        return;
    // The entry leaves the book; undoing the release brings the same entry back into it.
    takeOutOfBook(entry, undo);
    entry.reset();
}

// The entry counts as filed only if the map holds this very object under its ID, so an unfiled
// entry cannot remove another with the same ID. The undo step remembers this, and putBackInBook
// files again only what was filed before.
void LocalBookManager::takeOutOfBook(const ab::EntryPtr& entry, UndoManager* undo) {
    const ab::EntryMap* map = mapOfCatalog(entry->typeOfCatalog());
    const auto it = map ? map->find(entry->identifier()) : ab::EntryMap::const_iterator();
    const bool filed = map && it != map->end() && it->second == entry;
    if (filed)
        deleteAddressEntry(entry);
    if (undo)
        undo->registerUndo(this, [this, entry, filed, undo] { putBackInBook(entry, filed, undo); });
}

// The opposite step is registered even for an entry that was not filed, so the chain of undo and
// redo does not break.
void LocalBookManager::putBackInBook(const ab::EntryPtr& entry, bool filed, UndoManager* undo) {
    if (filed)
        addAddressEntry(entry);
    if (undo)
        undo->registerUndo(this, [this, entry, undo] { takeOutOfBook(entry, undo); });
}

// The field "ID" is also the map key, so a filed entry must move to its new key or lookups would
// still find it under the old one. An unchanged value counts as success and registers no undo
// step.
bool LocalBookManager::setEntryAsIntValue(const ab::EntryPtr& entry, std::int32_t value, std::string_view key,
                                          UndoManager* undo) {
    if (!entry)
        return false;
    const std::int32_t old = entry->intValueForKey(key);
    if (old == value)
        return true;
    ab::EntryMap* map = key == "ID" ? mapOfCatalog(entry->typeOfCatalog()) : nullptr;
    const bool filed = map && map->count(entry->identifier()) && map->at(entry->identifier()) == entry;
    // The new ID must fit the 16-bit key and must not be taken. The check comes before the undo
    // step and the erase, so a refusal changes nothing.
    if (filed && (value < 0 || value > 0xFFFF || map->count(std::uint16_t(value))))
        return false;
    if (undo)
        undo->registerUndo(this, [this, entry, old, k = std::string(key), undo] { setEntryAsIntValue(entry, old, k, undo); });
    // Erased while identifier() still gives the old ID; after setIntValue it gives the new one,
    // under which the entry is filed again.
    if (filed)
        map->erase(entry->identifier());
    entry->setIntValue(value, key);
    if (filed)
        map->emplace(entry->identifier(), entry);
    return true;
}

bool LocalBookManager::setEntryAsValue(const ab::EntryPtr& entry, const ab::Text& value, std::string_view key,
                                       UndoManager* undo) {
    if (!entry)
        return false;
    // An answer of -1 is taken to mean that the key holds no integer. Integer keys go to
    // setEntryAsIntValue, which also moves the entry in its map when the ID changes.
    if (entry->intValueForKey(key) != -1)
        return setEntryAsIntValue(entry, ab::intValueOfText(value.value_or(std::string())), key, undo);
    const ab::Text old = entry->valueForKey(key);
    if (old == value)
        return true;
    if (undo)
        undo->registerUndo(this, [this, entry, old, k = std::string(key), undo] { setEntryAsValue(entry, old, k, undo); });
    entry->setObject(value, key);
    return true;
}

// A member already present is ignored without an undo step; otherwise undoing would remove someone
// who was there before.
void LocalBookManager::addMember(const ab::EntryPtr& member, const ab::EntryPtr& group, UndoManager* undo) {
    if (!member || !isGroup(group) || holds(group, member->identifier()))
        return;
    if (undo)
        undo->registerUndo(this, [this, member, group, undo] { deleteMember(member, group, undo); });
    changeMember(group, member->identifier(), true);
}

// The member must be present, so that an undo does not add someone who was not in the group.
void LocalBookManager::deleteMember(const ab::EntryPtr& member, const ab::EntryPtr& group, UndoManager* undo) {
    if (!member || !isGroup(group) || !holds(group, member->identifier()))
        return;
    if (undo)
        undo->registerUndo(this, [this, member, group, undo] { addMember(member, group, undo); });
    changeMember(group, member->identifier(), false);
}

// True for a free ID within the range while the catalogue still has room. The map size would count
// both kinds of group, so a group catalogue uses its own counter.
bool LocalBookManager::isEntryIdentifierUsable(std::uint16_t identifier, std::uint32_t catalog) const {
    const Limit limit = limitOf(catalog);
    const ab::EntryMap* map = mapOfCatalog(catalog);
    if (!map || limit.count == 0 || identifier < limit.first || identifier >= limit.first + limit.count)
        return false;
    std::int32_t held = std::int32_t(map->size());
    if (catalog == ab::CatalogFaxGroup)
        held = m_counterOfFaxGroup;
    else if (catalog == ab::CatalogEmailGroup)
        held = m_counterOfEMailGroup;
    return held < limit.count && !map->count(identifier);
}

// Returns 0 when there is no ID to give, which works as a failure value because the ranges start
// at 1 or above.
std::uint16_t LocalBookManager::identifierOfAvailble(std::uint32_t catalog) const {
    const Limit limit = limitOf(catalog);
    if (limit.count == 0)
        return 0;
    const int first = limit.first, last = limit.first + limit.count - 1;
    // Preference 0 fills gaps: with 1, 2 and 4 in use the answer is 3.
    if (speedDialPreference() == 0) {
        for (int id = first; id <= last; ++id)
            if (isEntryIdentifierUsable(std::uint16_t(id), catalog))
                return std::uint16_t(id);
        return 0;
    }
    // One above the highest ID in use: the lowest of the free run at the top.
    int id = last;
    // Walks down from the top until it meets an ID in use. For persons with 3 and 10 used it stops
    // at 10 and returns 11; an empty catalogue ends at 0 and returns 1. If 99 is used the walk
    // never starts and the answer is 0, even with lower IDs free.
    while (id >= first && isEntryIdentifierUsable(std::uint16_t(id), catalog))
        --id;
    return id == last ? 0 : std::uint16_t(id + 1);
}

// Has to agree with identifierOfAvailble: under preference 0 gaps count as room, otherwise only
// the free run at the top does. With 97 the highest person in use, that run is 98 and 99, so two
// can be added but not three.
bool LocalBookManager::canAddEntriesOfType(std::uint32_t catalog, std::int32_t count) const {
    const Limit limit = limitOf(catalog);
    const ab::EntryMap* map = mapOfCatalog(catalog);
    if (!map || limit.count == 0)
        return false;
    if (speedDialPreference() == 0) {
        std::int64_t held = std::int64_t(map->size());
        if (catalog == ab::CatalogFaxGroup)
            held = m_counterOfFaxGroup;
        else if (catalog == ab::CatalogEmailGroup)
            held = m_counterOfEMailGroup;
        return held + count <= limit.count;
    }
    std::int64_t room = 0;
    for (int id = limit.first + limit.count - 1; id >= limit.first && isEntryIdentifierUsable(std::uint16_t(id), catalog); --id)
        ++room;
    return room >= count;
}

// The entry's ID must be set beforehand, as it becomes the map key. A null entry, an ID out of
// range or taken, or a full catalogue gives false and leaves the book unchanged.
bool LocalBookManager::addAddressEntry(const ab::EntryPtr& entry) {
    if (!entry)
        return false;
    const std::uint32_t catalog = entry->typeOfCatalog();
    ab::EntryMap* map = mapOfCatalog(catalog);
    if (!map || catalog == ab::CatalogGroups || !isEntryIdentifierUsable(entry->identifier(), catalog))
        return false;
    map->emplace(entry->identifier(), entry);
    recountGroups();
    return true;
}

// Removes only this very object, not another entry with the same ID. Groups that list a deleted
// person keep the ID, and getMembersOfGroup passes over it.
void LocalBookManager::deleteAddressEntry(const ab::EntryPtr& entry) {
    if (!entry)
        return;
    ab::EntryMap* map = mapOfCatalog(entry->typeOfCatalog());
    if (!map)
        return;
    const auto it = map->find(entry->identifier());
    if (it != map->end() && it->second == entry)
        map->erase(it);
    recountGroups();
}

void LocalBookManager::recountGroups() {
    m_counterOfFaxGroup = m_counterOfEMailGroup = 0;
    for (const auto& [id, group] : m_groupEntriesDict)
        ++(group->typeOfCatalog() == ab::CatalogFaxGroup ? m_counterOfFaxGroup : m_counterOfEMailGroup);
}

void LocalBookManager::deleteEntriesByType(std::uint32_t mask) {
    if (mask & ab::CatalogPersonal)
        m_personalEntriesDict.clear();
    if (mask & (ab::CatalogPersonal | ab::CatalogServer))
        m_serverEntriesDict.clear();
    // Each group is tested by its own type, so fax groups can be cleared while e-mail groups stay.
    if (mask & ab::CatalogGroups)
        std::erase_if(m_groupEntriesDict, [mask](const auto& item) { return (item.second->typeOfCatalog() & mask) != 0; });
    // Counted again, so that groups of a kind the mask left keep their count.
    recountGroups();
}

// The fax and e-mail flags narrow the persons only; with both set, a person needs a number and an
// address to be listed.
ab::EntryList LocalBookManager::addressEntriesOfType(std::uint32_t mask) const {
    ab::EntryList list;
    if (mask & ab::CatalogPersonal)
        for (const auto& [id, e] : m_personalEntriesDict) {
            if ((mask & ab::CatalogWithFax) && !hasText(e->valueForKey("Phone Number")))
                continue;
            if ((mask & ab::CatalogWithEmail) && !hasText(e->valueForKey("E-Mail Address")))
                continue;
            list.push_back(e);
        }
    for (const auto& [id, e] : m_groupEntriesDict)
        if (e->typeOfCatalog() & mask & ab::CatalogGroups)
            list.push_back(e);
    if (mask & ab::CatalogServer)
        for (const auto& [id, e] : m_serverEntriesDict)
            list.push_back(e);
    return list;
}

// Membership is stored in the groups as person IDs, so each group has to be asked. A null person
// gives an empty list.
ab::EntryList LocalBookManager::getOwnerGroupsOfPersonalEntry(const ab::EntryPtr& person) const {
    ab::EntryList out;
    for (const auto& [id, g] : m_groupEntriesDict)
        if (person && holds(g, person->identifier()))
            out.push_back(g);
    return out;
}

// A null person gives an empty list here too, not the list of all groups.
ab::EntryList LocalBookManager::getSelectableOwnerGroupsOfPersonalEntry(const ab::EntryPtr& person) const {
    ab::EntryList out;
    for (const auto& [id, g] : m_groupEntriesDict)
        if (person && !holds(g, person->identifier()))
            out.push_back(g);
    return out;
}

// No value means that the group lists no member or the entry is not a group. An ID without a
// person in the book is skipped, so a returned list can be shorter than the group's own, or even
// empty.
std::optional<ab::EntryList> LocalBookManager::getMembersOfGroup(const ab::EntryPtr& group) const {
    const auto ids = membersOf(group);
    if (ids.empty())
        return std::nullopt;
    ab::EntryList out;
    for (std::uint16_t id : ids)
        if (const auto it = m_personalEntriesDict.find(id); it != m_personalEntriesDict.end())
            out.push_back(it->second);
    return out;
}

// An entry that is not a group holds nobody, so it gets the full list of persons.
ab::EntryList LocalBookManager::getSelectableMembersOfGroup(const ab::EntryPtr& group) const {
    ab::EntryList out;
    for (const auto& [id, p] : m_personalEntriesDict)
        if (!holds(group, id))
            out.push_back(p);
    return out;
}

std::optional<ab::EntryList> LocalBookManager::getSelectedMemberRelationshipItemsOfEntry(const ab::EntryPtr& entry) const {
    if (!entry)
        return std::nullopt;
    if (entry->typeOfCatalog() == ab::CatalogPersonal)
        return getOwnerGroupsOfPersonalEntry(entry);
    if (isGroup(entry))
        return getMembersOfGroup(entry);
    return std::nullopt;
}

std::optional<ab::EntryList> LocalBookManager::getSelectableMemberRelationshipItemsOfEntry(const ab::EntryPtr& entry) const {
    if (!entry)
        return std::nullopt;
    if (entry->typeOfCatalog() == ab::CatalogPersonal)
        return getSelectableOwnerGroupsOfPersonalEntry(entry);
    if (isGroup(entry))
        return getMembersOfGroup(entry);
    return std::nullopt;
}

std::string LocalBookManager::getEmailSubject() const { return m_email ? m_email->subject().value_or("") : std::string(); }
std::string LocalBookManager::getEmailContent() const { return m_email ? m_email->content().value_or("") : std::string(); }

// The e-mail object is created on demand, before its old subject is read for the undo step.
void LocalBookManager::setEmailSubject(const ab::Text& subject, UndoManager* undo) {
    if (!m_email)
        m_email = std::make_shared<ab::EMail>();
    if (undo)
        undo->registerUndo(this, [this, old = m_email->subject(), undo] { setEmailSubject(old, undo); });
    m_email->setSubject(subject);
}

void LocalBookManager::setEmailContent(const ab::Text& content, UndoManager* undo) {
    if (!m_email)
        m_email = std::make_shared<ab::EMail>();
    if (undo)
        undo->registerUndo(this, [this, old = m_email->content(), undo] { setEmailContent(old, undo); });
    m_email->setContent(content);
}

ab::EntryPtr LocalBookManager::findAddressEntryByIdentifier(std::uint16_t identifier, std::uint32_t catalog) const {
    const ab::EntryMap* map = mapOfCatalog(catalog);
    if (!map)
        return nullptr;
    const auto it = map->find(identifier);
    return it == map->end() ? nullptr : it->second;
}

ab::EntryPtr LocalBookManager::findAddressEntryByQueryDict(const ab::QueryDict& query, std::uint32_t catalog) const {
    if (const ab::EntryMap* map = mapOfCatalog(catalog))
        for (const auto& [id, e] : *map)
            if (e->isTheSearchEntry(query))
                return e;
    return nullptr;
}

// Goes by the dirty marks of the entries and the e-mail, independently of isNeedToSave, which goes
// by the undo position.
bool LocalBookManager::isDeviceAddressBookModified() const {
    for (const ab::EntryMap* map : {&m_personalEntriesDict, &m_groupEntriesDict, &m_serverEntriesDict})
        if (ab::AddressBookManager::isElementModified(*map))
            return true;
    return m_email && m_email->isDirty();
}

void LocalBookManager::clearDeviceAddressBookModified() {
    for (ab::EntryMap* map : {&m_personalEntriesDict, &m_groupEntriesDict, &m_serverEntriesDict})
        ab::AddressBookManager::clearDirty(*map);
    if (m_email)
        m_email->setDirty(false);
}

// Comparing the low byte alone lets a request for persons carry flags above it;
// addressEntriesOfType then applies them.
bool LocalBookManager::isExistsOfEntryType(std::uint32_t catalog) const {
    if ((catalog & 0xFF) == ab::CatalogPersonal)
        return !addressEntriesOfType(catalog).empty();
    if (catalog == ab::CatalogFaxGroup)
        return m_counterOfFaxGroup > 0;
    if (catalog == ab::CatalogEmailGroup)
        return m_counterOfEMailGroup > 0;
    if (catalog == ab::CatalogServer)
        return !m_serverEntriesDict.empty();
    return false;
}

// Persons are counted whole: the fax and e-mail flags have no effect here, unlike in
// addressEntriesOfType.
std::uint32_t LocalBookManager::getEntryCountOfType(std::uint32_t mask) const {
    std::uint32_t n = 0;
    if (mask & ab::CatalogPersonal)
        n += std::uint32_t(m_personalEntriesDict.size());
    if (mask & ab::CatalogServer)
        n += std::uint32_t(m_serverEntriesDict.size());
    if (mask & ab::CatalogFaxGroup)
        n += std::uint32_t(m_counterOfFaxGroup);
    if (mask & ab::CatalogEmailGroup)
        n += std::uint32_t(m_counterOfEMailGroup);
    return n;
}

namespace {
// Describes one device table: the bytes of a slot, the number of slots and the map that fills
// them. The slot counts used match limitOf; the 16 for groups are 6 fax and 10 e-mail groups.
struct Table {
    std::size_t slot;
    std::size_t slots;
    const ab::EntryMap* map;
};
} // namespace

// An entry goes into slot ID - 1, so ID 1 starts at byte 0 and ID 3 at twice the slot size. The
// buffer must have room for the whole table, not just the used slots. Slots without an entry keep
// the caller's bytes, and a failure part way leaves earlier slots written.
bool LocalBookManager::encodeDeviceFmtData(std::uint8_t* buffer, std::size_t size, int catalog) {
    if (!buffer)
        return false;
    if (catalog == ab::kCatalogEMail)
        return m_email && m_email->encodeDeviceFmtData(buffer, size);
    const Table t = catalog == ab::kCatalogPersonal ? Table{ab::kDevicePersonalSlotSize, 99, &m_personalEntriesDict}
                    : catalog == ab::kCatalogGroups ? Table{kLocalGroupSlotSize, 16, &m_groupEntriesDict}
                    : catalog == ab::kCatalogServers ? Table{ab::kDeviceServerSlotSize, 32, &m_serverEntriesDict}
                                                     : Table{0, 0, nullptr};
    if (!t.map || size < t.slot * t.slots)
        return false;
    for (const auto& [id, entry] : *t.map) {
        // An ID outside the table, 0 included, has no slot: the table fails.
        if (id == 0 || id > t.slots || !entry->encodeDeviceFmtData(buffer + (id - 1) * t.slot, t.slot))
            return false;
    }
    return true;
}

// Adds to what the book already holds, and a taken ID makes it fail, so reading over a filled
// catalogue can return false. Entries read before a failure stay in the book.
bool LocalBookManager::decodeDeviceFmtData(const std::uint8_t* buffer, std::size_t size, int catalog) {
    if (!buffer)
        return false;
    if (catalog == ab::kCatalogEMail) {
        if (!m_email)
            m_email = std::make_shared<ab::EMail>();
        return m_email->decodeDeviceFmtData(buffer, size);
    }
    std::size_t slot = 0;
    std::uint32_t kind = 0;
    if (catalog == ab::kCatalogPersonal)
        slot = ab::kDevicePersonalSlotSize, kind = ab::CatalogPersonal;
    else if (catalog == ab::kCatalogGroups)
        slot = kLocalGroupSlotSize, kind = ab::CatalogGroups;
    else if (catalog == ab::kCatalogServers)
        slot = ab::kDeviceServerSlotSize, kind = ab::CatalogServer;
    else
        return false;
    // Reads whole slots only; a remainder shorter than one slot is ignored.
    for (std::size_t i = 0; (i + 1) * slot <= size; ++i) {
        const std::uint8_t* s = buffer + i * slot;
        // A slot that begins with 0 or 0xFF is passed over as unused but still counts in i, which
        // tells each entry its position in the table.
        if (s[0] == 0 || s[0] == 0xFF)
            continue;
        ab::EntryPtr entry;
        if (kind == ab::CatalogGroups)
            entry = std::make_shared<LocalGroupEntry>();
        else if (kind == ab::CatalogPersonal)
            entry = std::make_shared<ab::PersonalEntry>();
        else
            entry = std::make_shared<ab::ServerEntry>();
        if (!entry->decodeDeviceFmtData(s, slot, std::uint16_t(i)) || !addAddressEntry(entry))
            return false;
    }
    return true;
}

// The entry writes its own details first; the membership text is then gathered and inserted in one
// piece. A person's fax and mail groups are collected apart, so a heading appears only when it has
// lines below it.
bool LocalBookManager::fillInfoView(ab::EntryTextView* view, const ab::EntryPtr& entry) const {
    if (!view || !entry)
        return false;
    entry->fillEntryInfoToTextView(view);
    auto line = [](const ab::EntryPtr& e) {
        return "\t" + e->valueForKey("Desriptions for Membership").value_or(std::string()) + "\n";
    };
    std::string text;
    if (entry->typeOfCatalog() == ab::CatalogPersonal) {
        std::string fax, mail;
        for (const ab::EntryPtr& g : getOwnerGroupsOfPersonalEntry(entry))
            (g->typeOfCatalog() == ab::CatalogFaxGroup ? fax : mail) += line(g);
        if (!fax.empty())
            text += ab::localizedText("Localizable", "A Fax Group Member of") + ":" + fax;
        if (!mail.empty())
            text += ab::localizedText("Localizable", "A Mail Group Member of") + ":" + mail;
    } else if (isGroup(entry)) {
        if (const auto members = getMembersOfGroup(entry)) {
            text = ab::localizedText("Localizable", "Members in Group:");
            for (const ab::EntryPtr& m : *members)
                text += line(m);
        }
    }
    if (!text.empty())
        view->insertText(text);
    return true;
}

} // namespace velmora::faxpane
