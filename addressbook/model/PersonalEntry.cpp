// Speed-dial entry: values, file record and device slot.
#include "addressbook/PersonalEntry.h"

#include "RecordCursor.h"
#include "SlotText.h"

#include <cstring>

namespace velmora::ab {

using detail::hasText;

namespace {
// ID and three empty strings.
constexpr std::size_t kMinimumRecordSize = 8;
} // namespace

// The text fields by column key, in the order the file record carries them.
std::span<const BaseEntry::TextKey<PersonalEntry>> PersonalEntry::textKeys() {
    // Lookup, setting, size, encoding and decoding all follow these rows, so a new row lengthens
    // the file record and raises kMinimumRecordSize by 2. Static storage keeps the span valid
    // after the return.
    static constexpr TextKey<PersonalEntry> keys[] = {
        {"Phone Number", &PersonalEntry::m_faxNumber},
        {"E-Mail Address", &PersonalEntry::m_emailAddress},
    };
    return keys;
}

std::string PersonalEntry::getRegisterDescription() const {
    std::string text;
    if (hasText(m_faxNumber))
        text = *m_faxNumber;
    // The slash appears only between two present values; one value alone stands bare, and none
    // gives an empty text.
    if (hasText(m_faxNumber) && hasText(m_emailAddress))
        text += "/";
    if (hasText(m_emailAddress))
        text += *m_emailAddress;
    return text;
}

Text PersonalEntry::valueForKey(std::string_view key) const {
    if (key == "Type")
        return localizedText("Localizable", "Personal Address");
    if (key == "Register")
        return getRegisterDescription();
    // ID 5, name Ann and only the number 123 give "005.Ann (123)".
    if (key == "Desriptions for Membership")
        return formatID(identifier()) + "." + name().value_or(std::string()) + " (" + getRegisterDescription() + ")";
    // A speed-dial record carries no time, so nullopt hides the date set at construction and a
    // search on this key never matches.
    if (key == "Updated On")
        return std::nullopt;
    return tableValueForKey(*this, textKeys(), key);
}

void PersonalEntry::setObject(const Text& value, std::string_view key) {
    setTableObject(*this, textKeys(), value, key);
}

// ID, name, the text fields.
std::size_t PersonalEntry::sizeOfRiffFmtData() const {
    // No time is stored, unlike in the PC-fax person's record. Ann with the number 123 and no
    // address takes 2 + 6 + 6 + 2 = 16 bytes.
    return 2 + recordStringSize(name()) + detail::fieldStringsSize(*this, textKeys());
}

std::size_t PersonalEntry::encodeRiffFmtData(std::uint8_t* data, std::size_t size) {
    if (!data || size < sizeOfRiffFmtData())
        return 0;
    detail::RecordWriter out(data, size);
    writeRecordHead(out, identifier());
    detail::writeFieldStrings(out, *this, textKeys());
    return out.result();
}

std::size_t PersonalEntry::decodeRiffFmtData(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kMinimumRecordSize)
        return 0;
    detail::RecordReader in(data, size);
    RecordHead head;
    // The head must be read first: each read starts where the last one ended.
    readRecordHead(in, head);
    detail::readFieldStrings(in, *this, textKeys());
    takeRecordHead(std::move(head));
    return in.result();
}

bool PersonalEntry::encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const {
    // A slot needs a name and at least a number or an address; otherwise the buffer is left
    // untouched.
    if (!data || size < kDevicePersonalSlotSize || detail::slotTextLength(name()) == 0 ||
        (detail::slotTextLength(m_faxNumber) == 0 && detail::slotTextLength(m_emailAddress) == 0))
        return false;
    // Bytes that nothing below writes stay 0xFF.
    std::memset(data, 0xFF, kDevicePersonalSlotSize);
    // One byte holds the ID; the decoder accepts 1 to 99.
    data[148] = static_cast<std::uint8_t>(identifier());
    // The texts lie in the order name (0 to 31), address (32 to 95), number (96 to 147), and their
    // lengths follow in that same order at 149, 150 and 151. The decoder uses the same offsets, so
    // the two must change together.
    detail::putSlotText(name(), data, 32, data + 149);
    detail::putSlotText(m_faxNumber, data + 96, 52, data + 151);
    detail::putSlotText(m_emailAddress, data + 32, 64, data + 150);
    return true;
}

bool PersonalEntry::decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t) {
    if (!data || size < kDevicePersonalSlotSize)
        return false;
    // The ID comes from the slot itself, so the index parameter is unused, unlike for groups. A
    // slot filled with 0xFF reads as 255 and is refused.
    const std::uint8_t id = data[148];
    if (id < 1 || id > 99)
        return false;
    setIdentifier(id);
    Text slotName = detail::takeSlotText(data, data[149], 32);
    // Without a name the slot is unusable, whatever else it holds.
    if (!slotName)
        return false;
    setName(std::move(slotName));
    m_faxNumber = detail::takeSlotText(data + 96, data[151], 52);
    m_emailAddress = detail::takeSlotText(data + 32, data[150], 64);
    // The same demand as in encodeDeviceFmtData: a name alone is not enough. The fields are
    // already set when this gives false.
    return hasText(m_faxNumber) || hasText(m_emailAddress);
}

bool PersonalEntry::fillEntryInfoToTextView(EntryTextView* view) const {
    // The common lines go in first; a null view ends the call here.
    if (!BaseEntry::fillEntryInfoToTextView(view))
        return false;
    view->insertText(infoLine("Localizable", "Phone Number", valueForKey("Phone Number")) +
                     infoLine("Localizable", "E-Mail Address", valueForKey("E-Mail Address")));
    return true;
}

} // namespace velmora::ab
