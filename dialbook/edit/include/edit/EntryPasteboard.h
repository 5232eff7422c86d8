// Copy and paste of entries under the private pasteboard type: the data codec, the rule of
// which node takes which catalogs, and the copy and paste commands over the pasteboard.
//
// Data (little-endian): six u8 counts of the catalogs 1, 2, 4, 8, 32, 64 (saturating at 255),
// two zero bytes, then per entry {u32 catalog, u32 n, n bytes of its file record}.
#pragma once

#include "addressbook/AddressBookManager.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::dialbook::edit {

inline constexpr const char* AddressBookPBoardType = "AddressBookPBoardTypeForCatalogType";
// The catalogs in the order of the data's counts.
inline constexpr std::array<std::uint32_t, 6> kPasteTypes{1, 2, 4, 8, 32, 64};

using EntryData = std::vector<std::uint8_t>;

// The data of the entries in their order; empty for no entries. An entry that does not encode
// ends the data before it.
EntryData encodeEntries(const ab::EntryList& entries);

// The catalog an entry of `type` becomes in a node of `mask`, or 0 when the node refuses it:
// PC-fax persons become persons in the device nodes (15, 7), persons become PC-fax persons in
// the PC-fax node (240), every other type needs its own bit in the mask.
std::uint32_t pasteTargetType(std::uint32_t type, std::uint32_t mask);

// At least 8 bytes, a non-zero header, and every counted catalog taken by the node.
bool canPasteData(const std::optional<EntryData>& data, std::uint32_t mask);

enum class PasteResult {
    Nothing, // no data, short or empty data
    Refused, // a catalog the node does not take: nothing added
    NoRoom,  // the book has no room for them all: nothing added
    Pasted,  // every record walked and added
    Damaged, // a record did not decode: the ones before it were added
};

struct PasteOutcome {
    PasteResult result = PasteResult::Nothing;
    int added = 0;
};

// Adds the data's entries to the node of `mask` through `addEntry` (the window's undoable
// addition), each with a fresh ID of its catalog; the room check counts per target catalog,
// converted persons with their new catalog. No alert: the caller shows NoRoom.
PasteOutcome pasteEntryData(const EntryData& data, std::uint32_t mask, ab::AddressBookManager& manager,
                            const std::function<void(const ab::EntryPtr&)>& addEntry);

// The copy and paste commands of the main window over the application's pasteboard.
class EntryPasteboard {
public:
    ~EntryPasteboard();

    bool lockPasteboard();
    void unlockPasteboard() { m_pasteboardInUsing = false; }

    // Copies the entries (the selected rows in ascending row order); nothing without any.
    void copy(const ab::EntryList& selected);
    bool canPaste(std::uint32_t mask) const;
    // Pastes into the node of `mask`; shows "Cannot add." when there is no room.
    PasteOutcome paste(std::uint32_t mask, ab::AddressBookManager& manager,
                       const std::function<void(const ab::EntryPtr&)>& addEntry);
    // Empties the private type on the pasteboard (when the window goes away).
    void clearPasteboard();

    const std::array<std::uint8_t, 4>& pbCounter() const { return m_pbCounter; }
    // How many copies' data the pasteboard has asked for so far: copy only declares the type.
    int handedOverCount() const { return m_pbData->handedOver; }

private:
    // Shared with the pasteboard's provider, which may outlive the commands.
    struct CopyData {
        EntryData data;
        int handedOver = 0;
    };
    bool m_pasteboardInUsing = false;
    std::shared_ptr<CopyData> m_pbData = std::make_shared<CopyData>();
    std::array<std::uint8_t, 4> m_pbCounter{};
};

} // namespace velmora::dialbook::edit
