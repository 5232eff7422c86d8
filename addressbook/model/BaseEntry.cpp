// Base entry: column-key values, details-pane lines, search match and the factory.
#include "addressbook/BaseEntry.h"

#include "addressbook/EMail.h"
#include "addressbook/GroupEntry.h"
#include "addressbook/LocalPersonalEntry.h"
#include "addressbook/PersonalEntry.h"
#include "addressbook/ServerEntry.h"

#include "RecordCursor.h"

#include <cstdio>
#include <mutex>

namespace velmora::ab {

namespace {
// Provides what the entry kinds share: values read and set by column key, the head and time parts
// of a file record, the details-pane text, search matching and a factory from catalog code to
// empty entry. A derived kind such as GroupEntry answers its own keys first and hands the rest to
// valueForKey here. The one shared state is the localizer, guarded by its mutex; until one is
// installed, labels come out as their bare keys.
std::mutex g_localizerMutex;
Localizer g_localizer;
} // namespace

void setEntryLocalizer(Localizer localizer) {
    std::scoped_lock lock(g_localizerMutex);
    g_localizer = std::move(localizer);
}

std::string localizedText(std::string_view table, std::string_view key) {
    // The callback runs under the lock, so it cannot be replaced in mid-call. It must not call
    // localizedText or setEntryLocalizer itself, since the mutex is not recursive.
    std::scoped_lock lock(g_localizerMutex);
    if (g_localizer)
        return g_localizer(table, key);
    return std::string(key);
}

// Pads to three digits: 7 gives "007", while 1234 keeps its four.
std::string formatID(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%03d", value);
    return buffer;
}

BaseEntry::BaseEntry() : m_updatedOn(currentDate()) {}

std::shared_ptr<RiffRecord> BaseEntry::createEntryByType(std::uint32_t catalog) {
    if (catalog == CatalogEMail)
        return std::make_shared<EMail>();
    return createEntry(catalog);
}

std::shared_ptr<BaseEntry> BaseEntry::createEntry(std::uint32_t catalog) {
    if (catalog == CatalogPersonal)
        return std::make_shared<PersonalEntry>();
    if (catalog == CatalogLocalPersonal)
        return std::make_shared<LocalPersonalEntry>();
    // Exact codes are tested before the CatalogGroups mask, which would take any code that shares
    // a bit with it.
    if (catalog == CatalogLocalGroup) {
        auto group = std::make_shared<GroupEntry>();
        group->setAsPCFaxGroup();
        return group;
    }
    // One shared bit is enough, so a code that gets here and is not exactly CatalogFaxGroup
    // becomes an e-mail group.
    if (catalog & CatalogGroups) {
        auto group = std::make_shared<GroupEntry>();
        if (catalog == CatalogFaxGroup)
            group->setAsFaxGroup();
        else
            group->setAsEmailGroup();
        return group;
    }
    if (catalog == CatalogServer)
        return std::make_shared<ServerEntry>();
    // An unknown code gives null, which the caller has to test for.
    return nullptr;
}

Text BaseEntry::valueForKey(std::string_view key) const {
    if (key == "ID")
        return formatID(m_identifier);
    if (key == "Name")
        return m_name;
    if (key == "Updated On")
        return formatUpdatedOn(m_updatedOn);
    // An unknown key gives an empty text, not nullopt; isTheSearchEntry tells the two apart.
    return std::string();
}

void BaseEntry::setObject(const Text& value, std::string_view key) {
    if (key == "ID") {
        // A missing value is read as empty text, and the number keeps its low 16 bits: 65537
        // becomes 1.
        m_identifier = static_cast<std::uint16_t>(intValueOfText(value.value_or(std::string())));
    } else if (key == "Name") {
        m_name = value;
    } else if (key == "Updated On") {
        // Text that is missing or does not parse leaves the old date in place.
        Date date;
        if (value && parseUpdatedOn(*value, &date))
            m_updatedOn = date;
    }
}

void BaseEntry::setObject(Date value, std::string_view key) {
    if (key == "Updated On")
        m_updatedOn = value;
}

std::int32_t BaseEntry::intValueForKey(std::string_view key) const {
    if (key == "ID")
        return m_identifier;
    // IDs are stored from 16-bit unsigned values, so -1 cannot be mistaken for one.
    return -1;
}

void BaseEntry::setIntValue(std::int32_t value, std::string_view key) {
    if (key == "ID")
        m_identifier = static_cast<std::uint16_t>(value);
}

std::size_t BaseEntry::encodeString(const Text& text, std::uint8_t* data, std::size_t size) const {
    return encodeRecordString(text, data, size);
}

std::size_t BaseEntry::decodeString(Text* field, const std::uint8_t* data, std::size_t size) const {
    return decodeRecordString(field, data, size);
}

bool BaseEntry::encodeDeviceFmtData(std::uint8_t*, std::size_t) const { return false; }

bool BaseEntry::decodeDeviceFmtData(const std::uint8_t*, std::size_t, std::uint16_t) { return false; }

// Fills a separate head, so that a decoder can still adjust the ID (GroupEntry adds 6) or give up
// before takeRecordHead.
void BaseEntry::readRecordHead(detail::RecordReader& in, RecordHead& head) {
    in.u16(&head.id);
    in.string(&head.name, &head.nameWithoutASCIIForm);
}

// The ID is a parameter because a group stores its shown number, not identifier().
void BaseEntry::writeRecordHead(detail::RecordWriter& out, std::uint16_t id) const {
    out.u16(id);
    out.string(name());
}

void BaseEntry::writeUpdatedOn(detail::RecordWriter& out) {
    // Encoding a changed entry stamps it with the current time, so this alters the entry; an
    // unchanged one keeps its time.
    if (isDirty())
        setUpdatedOn(currentDate());
    const FileTime time = Utils::fileTimeSinceDate(updatedOn());
    // Low half first, the order in which the decoders read the two.
    out.u32(static_cast<std::uint32_t>(time));
    out.u32(static_cast<std::uint32_t>(time >> 32));
}

std::string BaseEntry::infoLine(std::string_view table, std::string_view label, const Text& value) {
    return localizedText(table, label) + " :\t" + value.value_or(std::string()) + "\n";
}

bool BaseEntry::fillEntryInfoToTextView(EntryTextView* view) const {
    if (!view)
        return false;
    const std::uint32_t catalog = typeOfCatalog();
    // The two PC-fax kinds show their update time in place of an ID.
    const bool local = catalog == CatalogLocalPersonal || catalog == CatalogLocalGroup;
    std::string text;
    if (!local)
        text += infoLine("CustomizeView", "ID", valueForKey("ID"));
    text += infoLine("Localizable", "Name", valueForKey("Name"));
    if (local)
        text += infoLine("LocalBook", "Updated On", valueForKey("Updated On"));
    text += "\n";
    view->insertText(text);
    return true;
}

// Every pair must match exactly, so an empty query matches any entry, and a key whose value is
// nullopt never matches.
bool BaseEntry::isTheSearchEntry(const QueryDict& query) const {
    for (const auto& [key, expected] : query) {
        const Text value = valueForKey(key);
        if (!value || *value != expected)
            return false;
    }
    return true;
}

} // namespace velmora::ab
