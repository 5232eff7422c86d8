// Server destinations: values, file record and device slot.
#include "addressbook/ServerEntry.h"

#include "ByteOrder.h"
#include "RecordCursor.h"
#include "SlotText.h"

#include <cstring>

namespace velmora::ab {

namespace {
// Length byte, field offset and width of each slot text.
struct SlotField {
    // These positions are offsets into one device slot. The text bytes at offset carry no
    // terminator, so the length byte is the only record of how long the text is, and width is both
    // the cut on writing and the limit on reading.
    std::size_t lengthByte;
    std::size_t offset;
    std::size_t width;
};
// The fields follow one another from byte 12: 12 + 32 = 44 starts the address, 44 + 64 = 108 the
// user name. The user name ends at 205 and the password starts at 208, so bytes 205 to 207 belong
// to no field and keep the 0xFF fill of encodeDeviceFmtData.
constexpr SlotField kName{2, 12, 32};
constexpr SlotField kAddress{3, 44, 64};
constexpr SlotField kUserName{4, 108, 97};
constexpr SlotField kPassword{5, 208, 32};
constexpr SlotField kShareName{6, 240, 32};
constexpr SlotField kPath{7, 272, 96};
// ID, type, port and six empty strings.
constexpr std::size_t kMinimumRecordSize = 18;
} // namespace

// A type other than the two named here has no default port and gives 0.
std::uint16_t ServerEntry::defaltPortWithServerType(std::uint8_t type) {
    if (type == FTPServer)
        return 21;
    if (type == SMBComputer)
        return 139;
    return 0;
}

// Walks the table slot by slot and gives two ranges for each: the password's length byte and its
// text. Slot 0 yields 5 with 1 byte and 208 with 32 bytes; later slots add their start offset.
// Taking both from kPassword keeps the ranges in step with the slot layout.
std::vector<HiddenRange> ServerEntry::secretRangesOfServerTable(std::size_t size) {
    std::vector<HiddenRange> ranges;
    for (std::size_t slot = 0; slot < size; slot += kDeviceServerSlotSize) {
        ranges.emplace_back(slot + kPassword.lengthByte, 1);
        ranges.emplace_back(slot + kPassword.offset, kPassword.width);
    }
    return ranges;
}

// The text fields by column key, in the order the file record carries them.
std::span<const BaseEntry::TextKey<ServerEntry>> ServerEntry::textKeys() {
    // Static storage is required because the returned span only points at the array. The file
    // record is written and read in this order, so moving a row changes the file format.
    static constexpr TextKey<ServerEntry> keys[] = {
        {"Server Name/IP Address", &ServerEntry::m_address},
        {"Share Name", &ServerEntry::m_shareName},
        {"Path", &ServerEntry::m_path},
        {"Login Name", &ServerEntry::m_userName},
        {"Password", &ServerEntry::m_password},
    };
    return keys;
}

// Handles the keys that need computing first and leaves the plain texts to the table lookup. An
// absent address is answered as an empty text under "Register".
Text ServerEntry::valueForKey(std::string_view key) const {
    auto orEmpty = [](const Text& t) { return t.value_or(std::string()); };
    if (key == "Type")
        return localizedText("Localizable", "Server");
    if (key == "Register")
        return orEmpty(m_address);
    // The display text knows two kinds: a type other than FTPServer is shown as the SMB computer.
    if (key == "Server Type")
        return localizedText("Localizable", m_typeOfServer == FTPServer ? "Server (FTP)" : "Computer (SMB)");
    if (key == "Port Number")
        return std::to_string(m_portNumber);
    if (key == "Updated On")
        return std::nullopt;
    return tableValueForKey(*this, textKeys(), key);
}

// Both numeric keys expect decimal digits as text, so "Server Type" takes the type number and not
// the display text valueForKey returns. An absent value becomes an empty text, which
// intValueOfText reads as 0.
void ServerEntry::setObject(const Text& value, std::string_view key) {
    const std::string text = value.value_or(std::string());
    if (key == "Server Type")
        m_typeOfServer = static_cast<std::uint8_t>(intValueOfText(text));
    else if (key == "Port Number")
        m_portNumber = static_cast<std::uint16_t>(intValueOfText(text));
    else
        setTableObject(*this, textKeys(), value, key);
}

std::int32_t ServerEntry::intValueForKey(std::string_view key) const {
    if (key == "Server Type")
        return m_typeOfServer;
    if (key == "Port Number")
        return m_portNumber;
    return BaseEntry::intValueForKey(key);
}

void ServerEntry::setIntValue(std::int32_t value, std::string_view key) {
    if (key == "Server Type")
        m_typeOfServer = static_cast<std::uint8_t>(value);
    else if (key == "Port Number")
        m_portNumber = static_cast<std::uint16_t>(value);
    else
        BaseEntry::setIntValue(value, key);
}

// Must stay in step with encodeRiffFmtData, which uses this sum to check the buffer before it
// writes. With six empty strings of two bytes each it comes to 2 + 2 + 2 + 12 = 18, the value of
// kMinimumRecordSize.
std::size_t ServerEntry::sizeOfRiffFmtData() const {
    // ID, name, type, the text fields, port.
    return 2 + recordStringSize(name()) + 2 + detail::fieldStringsSize(*this, textKeys()) + 2;
}

// Returns 0 without touching the buffer when it is null or too small.
std::size_t ServerEntry::encodeRiffFmtData(std::uint8_t* data, std::size_t size) {
    if (!data || size < sizeOfRiffFmtData())
        return 0;
    detail::RecordWriter out(data, size);
    writeRecordHead(out, identifier());
    // The type is one byte in the entry but takes two in the file record; decoding narrows it
    // again.
    out.u16(m_typeOfServer);
    detail::writeFieldStrings(out, *this, textKeys());
    out.u16(m_portNumber);
    return out.result();
}

// Reads in exactly the order encodeRiffFmtData writes: head, type, the five texts of textKeys,
// port. The minimum size only rules out records too short for even empty strings; the reader is
// given the real size for the rest.
std::size_t ServerEntry::decodeRiffFmtData(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kMinimumRecordSize)
        return 0;
    detail::RecordReader in(data, size);
    RecordHead head;
    std::uint16_t type = 0, port = 0;
    readRecordHead(in, head);
    in.u16(&type);
    detail::readFieldStrings(in, *this, textKeys());
    in.u16(&port);
    takeRecordHead(std::move(head));
    m_typeOfServer = static_cast<std::uint8_t>(type);
    m_portNumber = port;
    return in.result();
}

bool ServerEntry::encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const {
    if (!data || size < kDeviceServerSlotSize)
        return false;
    // Fills the whole slot first because the steps below write only the bytes they have. Whatever
    // a short text leaves over therefore stays 0xFF.
    std::memset(data, 0xFF, kDeviceServerSlotSize);
    data[0] = m_typeOfServer;
    // Byte 1 depends on whether the port fits in one byte: port 21 gives 1, port 8080 gives 2.
    data[1] = m_portNumber < 256 ? 1 : 2;
    // The port takes four bytes, 8 to 11, directly before the name at 12.
    detail::writeU32(data + 8, m_portNumber);
    // Pairs each text with its place in the slot, by pointer to avoid copying the strings. An
    // absent or non-ASCII text gets length 0 and its field keeps the fill.
    const std::pair<const Text*, SlotField> fields[] = {{&name(), kName},         {&m_address, kAddress},
                                                        {&m_userName, kUserName}, {&m_password, kPassword},
                                                        {&m_shareName, kShareName}, {&m_path, kPath}};
    for (const auto& [text, field] : fields)
        detail::putSlotText(*text, data + field.offset, field.width, data + field.lengthByte);
    return true;
}

// The index counts from 0 and identifiers from 1, so slot 0 becomes entry 1. The name decides
// whether the slot is in use; on a false return the entry is only partly filled.
bool ServerEntry::decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t entryIndex) {
    if (!data || size < kDeviceServerSlotSize)
        return false;
    setIdentifier(static_cast<std::uint16_t>(entryIndex + 1u));
    m_typeOfServer = data[0];
    m_portNumber = static_cast<std::uint16_t>(detail::readU32(data + 8));
    auto take = [data](const SlotField& f) {
        return detail::takeSlotText(data + f.offset, data[f.lengthByte], f.width);
    };
    // A slot full of 0xFF has a name length of 255, which is above the width of 32, so the name is
    // absent and the slot counts as unused. A length of 0 has the same effect.
    Text serverName = take(kName);
    if (!serverName)
        return false;
    setName(std::move(serverName));
    m_address = take(kAddress);
    m_userName = take(kUserName);
    m_password = take(kPassword);
    m_shareName = take(kShareName);
    m_path = take(kPath);
    return true;
}

// Collects the whole text first and inserts it in one call. The password is not among the keys
// listed.
bool ServerEntry::fillEntryInfoToTextView(EntryTextView* view) const {
    if (!view)
        return false;
    std::string text = infoLine("Localizable", "Address ID", valueForKey("ID"));
    text += infoLine("Localizable", "Name", valueForKey("Name")) + "\n";
    for (const char* key : {"Server Name/IP Address", "Server Type", "Share Name", "Path", "Login Name", "Port Number"})
        text += infoLine("Localizable", key, valueForKey(key));
    view->insertText(text);
    return true;
}

} // namespace velmora::ab
