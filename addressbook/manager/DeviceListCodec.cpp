// The manager's conversion between the device's four lists and its catalogs.
#include "addressbook/AddressBookManager.h"

#include "addressbook/PersonalEntry.h"
#include "addressbook/ServerEntry.h"

namespace velmora::ab {

namespace {
struct TableLayout {
    std::size_t slotSize;
    std::size_t slotCount;
};

// Slot size and count of the table lists; {0, 0} for another code.
TableLayout layoutOf(std::uint32_t catalog) {
    switch (catalog) {
    case CatalogPersonal:
        return {kDevicePersonalSlotSize, 99};
    case CatalogGroups:
        return {kDeviceGroupSlotSize, 16};
    case CatalogServer:
        return {kDeviceServerSlotSize, 32};
    default:
        return {0, 0};
    }
}
} // namespace

std::size_t AddressBookManager::sizeOfDeviceFmtData(std::uint32_t catalog) {
    if (catalog == CatalogEMail)
        return kDeviceEMailRecordSize;
    const TableLayout layout = layoutOf(catalog);
    return layout.slotSize * layout.slotCount;
}

std::vector<HiddenRange> AddressBookManager::secretRangesOfDeviceFmtData(std::uint32_t catalog, std::size_t size) {
    if (catalog == CatalogServer)
        return ServerEntry::secretRangesOfServerTable(size);
    return {};
}

bool AddressBookManager::encodeDeviceFmtData(std::uint8_t* data, std::size_t size, std::uint32_t catalog) const {
    if (!data)
        return false;
    if (catalog == CatalogEMail)
        return m_email && m_email->encodeDeviceFmtData(data, size);
    const TableLayout layout = layoutOf(catalog);
    if (layout.slotSize == 0)
        return false;
    const EntryMap& map = catalog == CatalogPersonal ? m_personalEntriesDict
                          : catalog == CatalogServer ? m_serverEntriesDict
                                                     : m_groupEntriesDict;
    // Slots go no further than the device's table, whatever buffer the caller offers.
    const std::size_t limit = std::min(size, layout.slotSize * layout.slotCount);
    for (const auto& [id, entry] : map) {
        if (id == 0)
            return false;
        const std::size_t offset = (static_cast<std::size_t>(id) - 1) * layout.slotSize;
        if (offset + layout.slotSize > limit)
            return false;
        // An entry that cannot make a slot (no name, nothing to dial) leaves the slot empty.
        entry->encodeDeviceFmtData(data + offset, limit - offset);
    }
    return true;
}

bool AddressBookManager::decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint32_t catalog) {
    if (catalog == CatalogEMail)
        return data && ensureEmail().decodeDeviceFmtData(data, size);
    const TableLayout layout = layoutOf(catalog);
    if (layout.slotSize == 0)
        return false;
    if (!data)
        return size == 0;
    // Whole slots only, and no more than the table holds: a longer payload cannot name IDs the
    // catalog has.
    const std::size_t slots = std::min(size / layout.slotSize, layout.slotCount);
    for (std::size_t i = 0; i < slots; ++i) {
        const std::uint8_t* slot = data + i * layout.slotSize;
        if (slot[0] == 0 || slot[0] == 0xFF)
            continue;
        EntryPtr entry = BaseEntry::createEntry(catalog);
        if (!entry->decodeDeviceFmtData(slot, layout.slotSize, static_cast<std::uint16_t>(i)))
            continue;
        if (!addAddressEntry(entry))
            return false;
    }
    return true;
}

} // namespace velmora::ab
