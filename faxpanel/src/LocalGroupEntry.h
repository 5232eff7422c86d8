// A fax or e-mail group of the panel's own device-style book: its member IDs, column texts,
// file record and 48-byte device slot.
#pragma once

#include "addressbook/BaseEntry.h"

#include <cstdint>
#include <vector>

namespace velmora {
class UndoManager;
}

namespace velmora::faxpane {

inline constexpr std::size_t kLocalGroupSlotSize = 48;

class LocalGroupEntry : public ab::BaseEntry {
public:
    LocalGroupEntry();
    ~LocalGroupEntry() override;

    std::int32_t getMemberCount() const { return std::int32_t(m_membersArray.size()); }
    const std::vector<std::uint16_t>& membersUID() const { return m_membersArray; }
    // Copies at most `capacity` member IDs; answers how many.
    std::int32_t getGroupMembers(std::uint16_t* buffer, std::int32_t capacity, bool asLittleEndian = false) const;
    // Kept ascending; an ID already there is not added again. Always YES.
    bool addGroupMember(std::uint16_t member);
    bool deleteGroupMember(std::uint16_t member);
    // Replaces an ID (the list stays ascending), registering the inverse; YES when found.
    bool modefiedGroupMember(std::uint16_t oldID, std::uint16_t newID, UndoManager* undo);
    void deleteAllMembers() { m_membersArray.clear(); }
    bool isOwnerGroupOfEntry(std::uint16_t member) const;

    bool isFaxGroup() const { return m_isFaxGroup; }
    void setAsFaxGroup() { m_isFaxGroup = true; }
    void setAsEmailGroup() { m_isFaxGroup = false; }
    std::uint32_t typeOfCatalog() const override { return m_isFaxGroup ? ab::CatalogFaxGroup : ab::CatalogEmailGroup; }
    static constexpr std::uint32_t parentCatalogType() { return 7; }
    // The ID the user sees: an e-mail group's slot number minus 6.
    int shownIdentifier() const;

    ab::Text valueForKey(std::string_view key) const override;

    // Kind byte (1 fax, 0 e-mail), 16-bit ID, name, 16-bit member IDs, 8-byte update time.
    std::size_t sizeOfRiffFmtData() const override;
    std::size_t encodeRiffFmtData(std::uint8_t* data, std::size_t size) override;
    std::size_t decodeRiffFmtData(const std::uint8_t* data, std::size_t size) override;

    bool encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const override;
    bool decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t entryIndex) override;

private:
    bool m_isFaxGroup = true;
    std::vector<std::uint16_t> m_membersArray;
};

} // namespace velmora::faxpane
