// Groups: member list, values, file record and device slot.
#include "addressbook/GroupEntry.h"

#include "RecordCursor.h"
#include "SlotText.h"
#include "addressbook/Log.h"

#include <algorithm>
#include <cstring>

namespace velmora::ab {

namespace {
// Keeps a group's member IDs in one ascending vector without duplicates and converts it to a
// counted list in the file record or a bitmap in the device slot. The group type steers the values
// shown, the catalog code and the record layout. It must be set before decodeRiffFmtData, which
// uses it to decide whether a time follows the name; decodeDeviceFmtData takes it from the slot
// instead. E-mail groups follow the six fax groups in the ID range, so their shown and stored
// numbers are 6 lower than identifier().
constexpr std::size_t kBitmapOffset = 34;
constexpr std::size_t kBitmapBytes = 14;
// 14 bytes of 8 bits give members 1 to 112 one bit each.
constexpr std::uint16_t kMaxBitmapMember = 112;
} // namespace

std::int32_t GroupEntry::getGroupMembers(std::int32_t* members, std::int32_t capacity, bool) const {
    if (!members || capacity <= 0)
        return 0;
    // The result is the number copied, which is below getMemberCount() when the caller's array is
    // smaller.
    const std::int32_t n = std::min(capacity, getMemberCount());
    for (std::int32_t i = 0; i < n; ++i)
        members[i] = m_membersArray[static_cast<std::size_t>(i)];
    return n;
}

bool insertSortedMember(std::vector<std::uint16_t>& members, std::uint16_t member) {
    // Finds the first member not below the new one: 4 goes before 5 in {2, 5}. The vector must
    // already be sorted.
    const auto it = std::lower_bound(members.begin(), members.end(), member);
    if (it == members.end() || *it != member)
        members.insert(it, member);
    // True for a duplicate too, since the member is in the list either way.
    return true;
}

bool eraseSortedMember(std::vector<std::uint16_t>& members, std::uint16_t member) {
    const auto it = std::lower_bound(members.begin(), members.end(), member);
    // lower_bound may stop at a larger member, so equality is checked before anything is erased.
    if (it == members.end() || *it != member)
        return false;
    members.erase(it);
    return true;
}

bool GroupEntry::addGroupMember(std::uint16_t member) { return insertSortedMember(m_membersArray, member); }

bool GroupEntry::deleteGroupMember(std::uint16_t member) { return eraseSortedMember(m_membersArray, member); }

bool GroupEntry::deleteAllMembers() {
    m_membersArray.clear();
    return true;
}

bool GroupEntry::isOwnerGroupOfEntry(std::uint16_t member) const {
    // Depends on the ascending order that every change to the list has to keep.
    return std::binary_search(m_membersArray.begin(), m_membersArray.end(), member);
}

int GroupEntry::shownIdentifier() const {
    // E-mail group 7 is shown as 1 and 16 as 10.
    if (m_grouptype == EmailGroup && identifier() > 6)
        return identifier() - 6;
    return identifier();
}

Text GroupEntry::valueForKey(std::string_view key) const {
    if (key == "ID")
        return formatID(shownIdentifier());
    if (key == "Type") {
        if (m_grouptype == FaxGroup)
            return localizedText("Localizable", "Fax Group");
        if (m_grouptype == EmailGroup)
            return localizedText("Localizable", "E-Mail Group");
        if (m_grouptype == PCFaxGroup)
            return localizedText("LocalBook", "PC Fax Group");
        return std::string();
    }
    if (key == "Register")
        return "(" + std::to_string(getMemberCount()) + ")";
    if (key == "Phone Number" || key == "E-Mail Address")
        return std::string();
    if (key == "Desriptions for Membership") {
        // A PC-fax group is labelled by name alone; the other kinds get their shown number in
        // front, as in "002.Sales ".
        if (m_grouptype == PCFaxGroup)
            return name().value_or(std::string());
        return formatID(shownIdentifier()) + "." + name().value_or(std::string()) + " ";
    }
    // Records of these kinds carry no time, so nullopt hides the date that the base constructor
    // set.
    if (key == "Updated On" && m_grouptype != PCFaxGroup)
        return std::nullopt;
    return BaseEntry::valueForKey(key);
}

std::uint32_t GroupEntry::typeOfCatalog() const {
    switch (m_grouptype) {
    case FaxGroup:
        return CatalogFaxGroup;
    case EmailGroup:
        return CatalogEmailGroup;
    case PCFaxGroup:
        return CatalogLocalGroup;
    default:
        Log::console("GroupEntry: typeOfCatalog error!");
        return 0;
    }
}

std::size_t GroupEntry::sizeOfRiffFmtData() const {
    // ID, name, time for PC-fax groups only, count, then 4 bytes a member. A PC-fax group "Team"
    // with 3 members needs 2 + 7 + 8 + 4 + 12 = 33.
    return 2 + recordStringSize(name()) + (m_grouptype == PCFaxGroup ? 8 : 0) + 4 + 4 * m_membersArray.size();
}

std::size_t GroupEntry::encodeRiffFmtData(std::uint8_t* data, std::size_t size) {
    if (!data || size < sizeOfRiffFmtData())
        return 0;
    detail::RecordWriter out(data, size);
    // Writes the shown number; decodeRiffFmtData adds the 6 back for e-mail groups.
    writeRecordHead(out, static_cast<std::uint16_t>(shownIdentifier()));
    if (m_grouptype == PCFaxGroup)
        writeUpdatedOn(out);
    out.u32(static_cast<std::uint32_t>(m_membersArray.size()));
    for (std::uint16_t member : m_membersArray)
        out.u32(member);
    return out.result();
}

std::size_t GroupEntry::decodeRiffFmtData(const std::uint8_t* data, std::size_t size) {
    // An empty group of the same type gives the least size a record can have: 8 bytes, or 16 with
    // the time.
    GroupEntry empty;
    empty.m_grouptype = m_grouptype;
    if (!data || size < empty.sizeOfRiffFmtData())
        return 0;
    detail::RecordReader in(data, size);
    RecordHead head;
    readRecordHead(in, head);
    if (m_grouptype == PCFaxGroup) {
        std::uint32_t low = 0, high = 0;
        // The date changes only when both halves were read.
        if (in.u32(&low) && in.u32(&high))
            setUpdatedOn(Utils::dateWithFileTime(low, high));
    }
    std::uint32_t count = 0;
    if (!in.u32(&count))
        return 0;
    // The count comes from the file: it must fit the bytes that are really there (a negative
    // signed count is a huge unsigned one and fails here too).
    if (count > in.remaining() / 4)
        return 0;
    // Cleared only once the count has been accepted, so a record refused above leaves the members
    // as they were.
    m_membersArray.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t member = 0;
        in.u32(&member);
        // Goes through the sorted insert because the file's order is not relied on; duplicates
        // collapse here as well.
        addGroupMember(static_cast<std::uint16_t>(member));
    }
    // The ID is stored signed; an e-mail group stores its shown number.
    int stored = static_cast<std::int16_t>(head.id);
    // Reverses shownIdentifier: a stored 1 becomes 7.
    if (m_grouptype == EmailGroup)
        stored += 6;
    head.id = static_cast<std::uint16_t>(stored);
    // ID and name are taken over last, so the early returns above leave both unchanged.
    takeRecordHead(std::move(head));
    return in.result();
}

bool GroupEntry::encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const {
    // A group without a usable name gets no slot, and the buffer stays untouched.
    if (!data || size < kDeviceGroupSlotSize || detail::slotTextLength(name()) == 0)
        return false;
    // Sets every bitmap bit, which means no members; the loop below clears one bit for each
    // member.
    std::memset(data, 0xFF, kDeviceGroupSlotSize);
    data[0] = m_grouptype == FaxGroup ? 1 : m_grouptype == EmailGroup ? 2 : 0;
    // The name takes bytes 2 to 33 and its length goes into byte 1.
    detail::putSlotText(name(), data + 2, 32, data + 1);
    for (std::uint16_t member : m_membersArray) {
        // The bitmap has no bit for such a member, so it is left out and the others are still
        // written.
        if (member < 1 || member > kMaxBitmapMember)
            continue;
        // Member 10 is bit 9: byte 1 of the bitmap, mask 0x40, counted from the high bit.
        const unsigned bit = member - 1u;
        data[kBitmapOffset + bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    }
    return true;
}

bool GroupEntry::decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t entryIndex) {
    if (!data || size < kDeviceGroupSlotSize)
        return false;
    // Slots count from 0 and IDs from 1, so slot 6 holds e-mail group 7.
    const std::uint32_t id = entryIndex + 1u;
    // The device writes only fax groups into slots 1-6 and e-mail groups into 7-16; any other
    // kind, or a kind in the other kind's slots, would file a group the book cannot hold, so
    // such a slot is skipped like any other unusable one.
    const std::uint8_t kind = data[0];
    if (!((kind == FaxGroup && id >= 1 && id <= 6) || (kind == EmailGroup && id >= 7 && id <= 16)))
        return false;
    m_grouptype = kind;
    setIdentifier(static_cast<std::uint16_t>(id));
    Text groupName = detail::takeSlotText(data + 2, data[1], 32);
    if (!groupName)
        return false;
    setName(std::move(groupName));
    m_membersArray.clear();
    for (std::size_t k = 0; k < kBitmapBytes; ++k) {
        const std::uint8_t byte = data[kBitmapOffset + k];
        if (byte == 0xFF)
            continue;
        // Bits are read from high to low, so 0xBF in byte 1 yields j = 2 and member 10. Members
        // come out ascending, which is why a plain push_back keeps the list sorted.
        for (unsigned j = 1; j <= 8; ++j)
            if (!(byte & (0x80u >> (j - 1))))
                m_membersArray.push_back(static_cast<std::uint16_t>(k * 8 + j));
    }
    return true;
}

} // namespace velmora::ab
