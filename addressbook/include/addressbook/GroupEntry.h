// A group of entries: device fax or e-mail group, or PC-fax group. Holds member IDs, not
// entries.
#pragma once

#include "addressbook/BaseEntry.h"

#include <vector>

namespace velmora::ab {

inline constexpr std::size_t kDeviceGroupSlotSize = 48;

// Member lists kept ascending and free of duplicates: insert (true either way) and remove
// (false when the ID was not there). Shared by the group classes of both deliverables.
bool insertSortedMember(std::vector<std::uint16_t>& members, std::uint16_t member);
bool eraseSortedMember(std::vector<std::uint16_t>& members, std::uint16_t member);

class GroupEntry : public BaseEntry {
public:
    enum Kind : std::int32_t { FaxGroup = 1, EmailGroup = 2, PCFaxGroup = 3 };

    GroupEntry() = default;

    void setAsFaxGroup() { m_grouptype = FaxGroup; }
    void setAsEmailGroup() { m_grouptype = EmailGroup; }
    void setAsPCFaxGroup() { m_grouptype = PCFaxGroup; }
    std::int32_t grouptype() const { return m_grouptype; }

    std::int32_t getMemberCount() const { return static_cast<std::int32_t>(m_membersArray.size()); }
    // Copies at most `capacity` member IDs in list order; answers how many.
    std::int32_t getGroupMembers(std::int32_t* members, std::int32_t capacity, bool asLittleEndian = false) const;
    const std::vector<std::uint16_t>& members() const { return m_membersArray; }
    // Keeps the list ascending and free of duplicates; always true.
    bool addGroupMember(std::uint16_t member);
    // False when the ID was not a member.
    bool deleteGroupMember(std::uint16_t member);
    bool deleteAllMembers();
    bool isOwnerGroupOfEntry(std::uint16_t member) const;

    // The ID the user sees: an e-mail group's slot number minus 6.
    int shownIdentifier() const;

    Text valueForKey(std::string_view key) const override;

    // 2, 4 or 64 by kind; 0 (after a console line) for any other kind.
    std::uint32_t typeOfCatalog() const override;
    std::size_t sizeOfRiffFmtData() const override;
    std::size_t encodeRiffFmtData(std::uint8_t* data, std::size_t size) override;
    std::size_t decodeRiffFmtData(const std::uint8_t* data, std::size_t size) override;

    // DeviceGroupSlot, 48 bytes; the ID is the slot's position (index + 1).
    bool encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const override;
    bool decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t entryIndex) override;

private:
    std::int32_t m_grouptype = 0;
    std::vector<std::uint16_t> m_membersArray;
};

} // namespace velmora::ab
