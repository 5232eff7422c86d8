// The private pasteboard data of entries and the paste rules.
#include "edit/EntryPasteboard.h"

#include "addressbook/Log.h"
#include "edit/EditCommon.h"
#include "ui/Pasteboard.h"

#include <algorithm>
#include <map>

namespace velmora::dialbook::edit {

namespace {

// Packs entries into private pasteboard data and pastes them back into a book. The data starts
// with eight bytes of counts per entry type, followed by records made of a type, a length and a
// body. Copying encodes at once but hands the bytes over only on request; pasting checks types and
// room for the whole data before adding the first entry. A busy flag shared by copy and paste
// keeps one from starting inside the other.
void putU32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The lowest byte comes first, so 2C 01 00 00 reads as 300. Widening each byte before the shift
// keeps a high top byte out of the sign bit of an int.
std::uint32_t getU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The index is also the position of the type's count byte in the header, so the order of
// kPasteTypes is part of the data format.
int countIndex(std::uint32_t type) {
    auto it = std::find(kPasteTypes.begin(), kPasteTypes.end(), type);
    return it == kPasteTypes.end() ? -1 : static_cast<int>(it - kPasteTypes.begin());
}

// Also guards the count bytes: callers index the header only after this has answered false.
bool isEmptyHeader(const EntryData& data) {
    return data.size() < 8 || std::all_of(data.begin(), data.begin() + 8, [](std::uint8_t b) { return b == 0; });
}

struct Record {
    std::uint32_t type;
    size_t body;   // offset of the record's body
    size_t length; // its length, cut to the bytes there are
};

// The records as their headers frame them, each length cut to what follows; the walk ends at
// a length below 1.
std::vector<Record> frameRecords(const EntryData& data) {
    std::vector<Record> records;
    size_t offset = 8;
    // Demands at least one body byte behind the record header, which also keeps the subtraction
    // below from wrapping.
    while (data.size() > offset + 8) {
        std::uint32_t type = getU32(&data[offset]);
        // In 30 bytes of data, a first record announcing 100 bytes has its body at offset 16 and
        // is cut to the 14 bytes left.
        size_t length = std::min<size_t>(getU32(&data[offset + 4]), data.size() - offset - 8);
        if (length < 1)
            break;
        records.push_back({type, offset + 8, length});
        offset += 8 + length;
    }
    return records;
}

} // namespace

EntryData encodeEntries(const ab::EntryList& entries) {
    if (entries.empty())
        return {};
    size_t length = 8;
    for (const ab::EntryPtr& e : entries)
        length += 8 + e->sizeOfRiffFmtData();
    EntryData data(length, 0);
    size_t offset = 8;
    for (const ab::EntryPtr& e : entries) {
        if (offset + 8 > data.size())
            break;
        std::uint32_t type = e->typeOfCatalog();
        size_t announced = e->sizeOfRiffFmtData();
        // The size is asked again here, so the space is checked before writing even if an entry
        // now announces more than in the first pass.
        size_t written = offset + 8 + announced <= data.size() ? e->encodeRiffFmtData(&data[offset + 8], announced) : 0;
        if (written == 0) {
            // Encoding stops at the first failure; the records before it stay and are still handed
            // out.
            ab::Log::console("encode error");
            break;
        }
        // Counts are single bytes: they stop at 255 rather than wrap to a small number.
        int index = countIndex(type);
        if (index >= 0 && data[static_cast<size_t>(index)] < 255)
            ++data[static_cast<size_t>(index)];
        putU32(&data[offset], type);
        putU32(&data[offset + 4], static_cast<std::uint32_t>(written));
        // Advances by the bytes actually written, so a body shorter than announced leaves no gap,
        // and the final resize drops the spare bytes.
        offset += 8 + written;
    }
    data.resize(offset);
    return offset > 8 ? data : EntryData{};
}

// Answers the catalog an entry of this type lands in, or 0 if it cannot be pasted under the mask.
// The two personal catalogs are converted into each other for the masks named here; any other type
// must share a bit with the mask and stays as it is.
std::uint32_t pasteTargetType(std::uint32_t type, std::uint32_t mask) {
    if (type == ab::CatalogLocalPersonal && (mask == 15 || mask == 7))
        return ab::CatalogPersonal;
    if (type == ab::CatalogPersonal && mask == 240)
        return ab::CatalogLocalPersonal;
    return (mask & type) ? type : 0;
}

bool canPasteData(const std::optional<EntryData>& data, std::uint32_t mask) {
    if (!data || isEmptyHeader(*data))
        return false;
    // One type without a target rules out the whole paste. Only the header counts are looked at,
    // not the records.
    for (size_t i = 0; i < kPasteTypes.size(); ++i)
        if ((*data)[i] != 0 && pasteTargetType(kPasteTypes[i], mask) == 0)
            return false;
    return true;
}

PasteOutcome pasteEntryData(const EntryData& data, std::uint32_t mask, ab::AddressBookManager& manager,
                            const std::function<void(const ab::EntryPtr&)>& addEntry) {
    PasteOutcome outcome;
    if (isEmptyHeader(data))
        return outcome;
    for (size_t i = 0; i < kPasteTypes.size(); ++i) {
        if (data[i] != 0 && pasteTargetType(kPasteTypes[i], mask) == 0) {
            outcome.result = PasteResult::Refused;
            return outcome;
        }
    }
    // Room per target catalog: persons converted into the other book count with the entries
    // that are already of that catalog, and the records themselves are counted, since a
    // count byte stops at 255.
    std::vector<Record> records = frameRecords(data);
    std::map<std::uint32_t, std::int32_t> needed;
    for (const Record& r : records)
        if (std::uint32_t target = pasteTargetType(r.type, mask); target != 0 && countIndex(r.type) >= 0)
            ++needed[target];
    // If the header counts a type but no record was found for its target, the count byte stands in
    // for the number.
    for (size_t i = 0; i < kPasteTypes.size(); ++i)
        if (std::uint32_t target = pasteTargetType(kPasteTypes[i], mask); data[i] != 0 && needed[target] == 0)
            needed[target] = data[i];
    // All targets are checked before anything is added, so a lack of room leaves the book
    // unchanged.
    for (const auto& [target, count] : needed) {
        if (!manager.canAddEntriesOfType(target, count)) {
            outcome.result = PasteResult::NoRoom;
            return outcome;
        }
    }
    outcome.result = PasteResult::Pasted;
    for (const Record& r : records) {
        std::uint32_t target = pasteTargetType(r.type, mask);
        if (target == 0 || countIndex(r.type) < 0)
            continue;
        ab::EntryPtr decoded = ab::BaseEntry::createEntry(r.type);
        if (!decoded)
            continue;
        // A body that cannot be decoded ends the paste. Entries added before it remain and are
        // included in outcome.added.
        if (decoded->decodeRiffFmtData(&data[r.body], r.length) < 1) {
            outcome.result = PasteResult::Damaged;
            break;
        }
        ab::EntryPtr entry = decoded;
        if (target != r.type) {
            // Across the books only the name and the fax number travel.
            entry = ab::BaseEntry::createEntry(target);
            entry->setObject(decoded->valueForKey("Name"), "Name");
            entry->setObject(decoded->valueForKey("Phone Number"), "Phone Number");
        }
        std::uint16_t id = manager.identifierOfAvailble(target);
        // An entry that gets no identifier is skipped without changing the result, so added may be
        // lower than the number of records.
        if (id == 0)
            continue;
        entry->setIdentifier(id);
        entry->setDirty(true);
        addEntry(entry);
        ++outcome.added;
    }
    return outcome;
}

EntryPasteboard::~EntryPasteboard() = default;

// Answers false instead of waiting. After a true answer, each way out of the caller must pass
// unlockPasteboard, or later copies and pastes are refused.
bool EntryPasteboard::lockPasteboard() {
    if (m_pasteboardInUsing)
        return false;
    m_pasteboardInUsing = true;
    return true;
}

void EntryPasteboard::copy(const ab::EntryList& selected) {
    if (!lockPasteboard())
        return;
    // An empty selection leaves the previous copy and the pasteboard as they are.
    if (!selected.empty()) {
        auto copy = std::make_shared<CopyData>();
        copy->data = encodeEntries(selected);
        copy->handedOver = m_pbData->handedOver;
        std::copy_n(copy->data.begin(), std::min<size_t>(4, copy->data.size()), m_pbCounter.begin());
        m_pbData = copy;
        // The bytes reach the pasteboard only when a reader asks for them.
        std::weak_ptr<CopyData> owner = copy;
        ui::pasteboard().declareType(AddressBookPBoardType, [owner] {
            auto held = owner.lock();
            if (!held)
                return EntryData();
            ++held->handedOver;
            return held->data;
        });
    }
    unlockPasteboard();
}

bool EntryPasteboard::canPaste(std::uint32_t mask) const {
    return canPasteData(ui::pasteboard().data(AddressBookPBoardType), mask);
}

PasteOutcome EntryPasteboard::paste(std::uint32_t mask, ab::AddressBookManager& manager,
                                    const std::function<void(const ab::EntryPtr&)>& addEntry) {
    PasteOutcome outcome;
    if (!lockPasteboard())
        return outcome;
    std::optional<EntryData> data = ui::pasteboard().data(AddressBookPBoardType);
    if (data) {
        outcome = pasteEntryData(*data, mask, manager, addEntry);
        // Only a lack of room is reported here; the caller learns of refused or damaged data from
        // the outcome. The flag is still set while the alert is open, so no other paste can start
        // then.
        if (outcome.result == PasteResult::NoRoom)
            showAlert(L("Cannot add."), L("Exceeds the available number of registration."));
    }
    unlockPasteboard();
    return outcome;
}

// Empty data is shorter than the header, so canPaste refuses it afterwards.
void EntryPasteboard::clearPasteboard() {
    if (ui::pasteboard().hasType(AddressBookPBoardType))
        ui::pasteboard().setData(AddressBookPBoardType, {});
}

} // namespace velmora::dialbook::edit
