// PC-fax person: values and file record.
#include "addressbook/LocalPersonalEntry.h"

#include "RecordCursor.h"

namespace velmora::ab {

namespace {
// ID, four empty strings and the time.
constexpr std::size_t kMinimumRecordSize = 18;
} // namespace

// The text fields by column key, in the order the file record carries them.
std::span<const BaseEntry::TextKey<LocalPersonalEntry>> LocalPersonalEntry::textKeys() {
    // These rows drive lookup, setting, size, encoding and decoding alike, so adding or moving one
    // changes the file layout and must be matched in kMinimumRecordSize. Static storage keeps the
    // returned span valid.
    static constexpr TextKey<LocalPersonalEntry> keys[] = {
        {"Phone Number", &LocalPersonalEntry::m_faxNumber},
        {"Company", &LocalPersonalEntry::m_company},
        {"Note", &LocalPersonalEntry::m_note},
    };
    return keys;
}

Text LocalPersonalEntry::valueForKey(std::string_view key) const {
    auto orEmpty = [](const Text& t) { return t.value_or(std::string()); };
    // Keys with a computed value are answered first; the rest go to the table.
    if (key == "Type")
        return localizedText("LocalBook", "PC Fax Address Book");
    if (key == "Register")
        return orEmpty(m_faxNumber);
    if (key == "Desriptions for Membership")
        return orEmpty(name());
    return tableValueForKey(*this, textKeys(), key);
}

void LocalPersonalEntry::setObject(const Text& value, std::string_view key) {
    setTableObject(*this, textKeys(), value, key);
}

// ID, name, the text fields, the time.
std::size_t LocalPersonalEntry::sizeOfRiffFmtData() const {
    // Ann with no other text takes 2 + 6 + 3 * 2 + 8 = 22 bytes.
    return 2 + recordStringSize(name()) + detail::fieldStringsSize(*this, textKeys()) + 8;
}

std::size_t LocalPersonalEntry::encodeRiffFmtData(std::uint8_t* data, std::size_t size) {
    if (!data || size < sizeOfRiffFmtData())
        return 0;
    detail::RecordWriter out(data, size);
    writeRecordHead(out, identifier());
    detail::writeFieldStrings(out, *this, textKeys());
    // Comes last because the decoder reads the time after the text fields. It may refresh the
    // date, but the size stays at 8 bytes.
    writeUpdatedOn(out);
    return out.result();
}

std::size_t LocalPersonalEntry::decodeRiffFmtData(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kMinimumRecordSize)
        return 0;
    detail::RecordReader in(data, size);
    RecordHead head;
    // The reader leaves its targets alone on failure, so they start at zero.
    std::uint32_t low = 0, high = 0;
    readRecordHead(in, head);
    // Text fields are decoded straight into the entry, while head and time wait in locals.
    detail::readFieldStrings(in, *this, textKeys());
    in.u32(&low);
    in.u32(&high);
    // One check covers all the reads above, since the reader stays failed after its first failure.
    // ID, name and date are then left as they were.
    if (in.result() == 0)
        return 0;
    takeRecordHead(std::move(head));
    setUpdatedOn(Utils::dateWithFileTime(low, high));
    return in.result();
}

bool LocalPersonalEntry::fillEntryInfoToTextView(EntryTextView* view) const {
    // The base refuses a null view, so the view can be used below.
    if (!BaseEntry::fillEntryInfoToTextView(view))
        return false;
    view->insertText(infoLine("Localizable", "Phone Number", valueForKey("Phone Number")) +
                     infoLine("LocalBook", "Company", valueForKey("Company")) +
                     infoLine("LocalBook", "Note", valueForKey("Note")));
    return true;
}

} // namespace velmora::ab
