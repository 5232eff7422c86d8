// Groups of the panel's own book: members, texts, file record and device slot.
#include "LocalGroupEntry.h"

#include "addressbook/GroupEntry.h"
#include "addressbook/Log.h"
#include "addressbook/Utils.h"
#include "foundation/UndoManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace velmora::faxpane {

namespace {
// Slot layout in bytes: 0 kind, 1 name length, 2 to 33 name, 34 to 47 member bitmap, which ends
// exactly at the 48 of kLocalGroupSlotSize. Encoder and decoder both rely on these offsets, so
// they must change together.
constexpr std::size_t kNameOffset = 2;
constexpr std::size_t kNameBytes = 32;
constexpr std::size_t kBitmapOffset = 34;
constexpr std::size_t kBitmapBytes = 14;
// One bit per member ID: 14 bytes of 8 bits give IDs 1 to 112.
constexpr std::uint16_t kMaxBitmapMember = 112;

void logSlot(const char* what, const std::uint8_t* slot, std::size_t size) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char date[32] = {};
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    ab::Log::writeDebugLogWithFormat("%s LocalGroupEntry %s, size = %zu\n", date, what, size);
    ab::Log::writeDebugDataLog(slot, size);
}
} // namespace

LocalGroupEntry::LocalGroupEntry() {
    ab::Log::writeDebugLogWithFormat("LocalGroupEntry (%d) init, retainCount = %d\n", identifier(), 1);
}

LocalGroupEntry::~LocalGroupEntry() {
    // The counts in these log lines are fixed figures, not read from any shared owner.
    ab::Log::writeDebugLogWithFormat("LocalGroupEntry (%d) release, retainCount = %d.\n", identifier(), 1);
    ab::Log::writeDebugLogWithFormat("LocalGroupEntry (%d) dealloc, retainCount = %d.\n", identifier(), 0);
}

std::int32_t LocalGroupEntry::getGroupMembers(std::uint16_t* buffer, std::int32_t capacity, bool) const {
    if (!buffer || capacity <= 0)
        return 0;
    // A short buffer gets the lowest IDs, since the list is ascending.
    const std::int32_t n = std::min(capacity, getMemberCount());
    std::copy_n(m_membersArray.begin(), n, buffer);
    return n;
}

bool LocalGroupEntry::addGroupMember(std::uint16_t member) { return ab::insertSortedMember(m_membersArray, member); }

bool LocalGroupEntry::deleteGroupMember(std::uint16_t member) { return ab::eraseSortedMember(m_membersArray, member); }

bool LocalGroupEntry::modefiedGroupMember(std::uint16_t oldID, std::uint16_t newID, UndoManager* undo) {
    // An ID that is not in the group leaves the list untouched and registers nothing to undo.
    if (!deleteGroupMember(oldID))
        return false;
    // Removing and reinserting, rather than overwriting in place, keeps the order: 5 to 9 in {3,
    // 5, 7} gives {3, 7, 9}.
    addGroupMember(newID);
    if (undo)
        undo->registerUndo(this, [this, oldID, newID, undo] { modefiedGroupMember(newID, oldID, undo); });
    return true;
}

bool LocalGroupEntry::isOwnerGroupOfEntry(std::uint16_t member) const {
    // Binary search is valid only while the list is ascending, so whatever fills m_membersArray
    // has to keep that order.
    return std::binary_search(m_membersArray.begin(), m_membersArray.end(), member);
}

int LocalGroupEntry::shownIdentifier() const {
    // E-mail group 7 shows as 1 and 9 as 3; IDs up to 6 and all fax group IDs show unchanged.
    return !m_isFaxGroup && identifier() > 6 ? identifier() - 6 : identifier();
}

ab::Text LocalGroupEntry::valueForKey(std::string_view key) const {
    if (key == "Type")
        return ab::localizedText("Localizable", m_isFaxGroup ? "Fax Group" : "E-Mail Group");
    if (key == "ID")
        return ab::formatID(shownIdentifier());
    if (key == "Register")
        return "(" + std::to_string(getMemberCount()) + ")";
    // The key's spelling is part of the lookup and has to match what callers pass.
    if (key == "Desriptions for Membership")
        return ab::formatID(shownIdentifier()) + "." + name().value_or(std::string()) + " ";
    return BaseEntry::valueForKey(key);
}

std::size_t LocalGroupEntry::sizeOfRiffFmtData() const {
    // Three bytes of kind and ID, the name, two per member and eight for the time.
    // encodeRiffFmtData checks the buffer against this sum, so a new field must be counted here
    // too.
    return 3 + ab::recordStringSize(name()) + 2 * m_membersArray.size() + 8;
}

std::size_t LocalGroupEntry::encodeRiffFmtData(std::uint8_t* data, std::size_t size) {
    const std::size_t total = sizeOfRiffFmtData();
    if (!data || size < total)
        return 0;
    std::size_t at = 0;
    data[at++] = m_isFaxGroup ? 1 : 0;
    data[at++] = std::uint8_t(identifier());
    data[at++] = std::uint8_t(identifier() >> 8);
    // A result of 0 means the name could not be written, and the whole record is given up.
    const std::size_t text = encodeString(name(), data + at, size - at);
    if (text == 0)
        return 0;
    at += text;
    for (std::uint16_t m : m_membersArray) {
        data[at++] = std::uint8_t(m);
        data[at++] = std::uint8_t(m >> 8);
    }
    const ab::FileTime time = ab::Utils::fileTimeSinceDate(updatedOn());
    for (int i = 0; i < 8; ++i)
        data[at++] = std::uint8_t(time >> (8 * i));
    return at;
}

std::size_t LocalGroupEntry::decodeRiffFmtData(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 3 + 2 + 8)
        return 0;
    ab::Text groupName;
    const std::size_t text = decodeString(&groupName, data + 3, size - 3);
    if (text == 0)
        return 0;
    // The members fill what the record holds between the name and the time.
    const std::size_t rest = size - 3 - text;
    // What follows the name must be the 8-byte time plus whole 2-byte IDs: 18 bytes left means 5
    // members, 17 is refused. No field has been assigned yet, so a refused record leaves the group
    // as it was.
    if (rest < 8 || (rest - 8) % 2 != 0)
        return 0;
    m_isFaxGroup = data[0] == 1;
    setIdentifier(std::uint16_t(data[1] | data[2] << 8));
    setName(std::move(groupName));
    m_membersArray.clear();
    const std::uint8_t* p = data + 3 + text;
    // Going through addGroupMember sorts the IDs and drops repeats, whatever order the record has
    // them in.
    for (std::size_t i = 0; i < (rest - 8) / 2; ++i, p += 2)
        addGroupMember(std::uint16_t(p[0] | p[1] << 8));
    // The loop above leaves p on the first byte of the time, stored low byte first.
    std::uint32_t low = 0, high = 0;
    for (int i = 0; i < 4; ++i) {
        low |= std::uint32_t(p[i]) << (8 * i);
        high |= std::uint32_t(p[4 + i]) << (8 * i);
    }
    setUpdatedOn(ab::Utils::dateWithFileTime(low, high));
    return size;
}

bool LocalGroupEntry::encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const {
    const std::string text = name().value_or(std::string());
    // An empty name is refused because the decoder accepts only lengths 1 to 32.
    if (!data || size < kLocalGroupSlotSize || text.empty())
        return false;
    // Bitmap bits are inverted: set means absent, so filling with 0xFF starts with no members and
    // also pads the name.
    std::memset(data, 0xFF, kLocalGroupSlotSize);
    data[0] = m_isFaxGroup ? 1 : 2;
    const std::size_t n = std::min(text.size(), kNameBytes);
    data[1] = std::uint8_t(n);
    std::memcpy(data + kNameOffset, text.data(), n);
    for (std::uint16_t member : m_membersArray) {
        // IDs outside the bitmap are left out of the slot but stay in the group's list.
        if (member < 1 || member > kMaxBitmapMember)
            continue;
        const unsigned bit = member - 1u;
        // Clears the member's bit, highest bit first: ID 10 is bit 9, so byte 35 loses 0x40.
        data[kBitmapOffset + bit / 8] &= std::uint8_t(~(0x80u >> (bit % 8)));
    }
    logSlot("encode", data, kLocalGroupSlotSize);
    return true;
}

bool LocalGroupEntry::decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t entryIndex) {
    if (!data || size < kLocalGroupSlotSize)
        return false;
    logSlot("decode", data, kLocalGroupSlotSize);
    const std::size_t length = data[1];
    // This also turns away a slot filled with 0xFF, whose length reads as 255.
    if (length < 1 || length > kNameBytes)
        return false;
    m_isFaxGroup = data[0] == 1;
    // The slot carries no ID; its position supplies it, index 0 becoming ID 1.
    setIdentifier(std::uint16_t(entryIndex + 1));
    setName(std::string(reinterpret_cast<const char*>(data + kNameOffset), length));
    m_membersArray.clear();
    for (std::size_t k = 0; k < kBitmapBytes; ++k)
        for (unsigned j = 0; j < 8; ++j)
            if (!(data[kBitmapOffset + k] & (0x80u >> j)))
                m_membersArray.push_back(std::uint16_t(k * 8 + j + 1));
    return true;
}

} // namespace velmora::faxpane
