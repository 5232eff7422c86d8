// The record string codec and the EntryFileRecord frame.
#include "addressbook/RiffRecord.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace velmora::ab {

std::size_t recordStringSize(const Text& text) {
    if (!text || text->empty())
        return 2;
    // A text without an ASCII form still counts as n = 0 (3 bytes); the frame's zero padding
    // covers the one byte the encoder does not use.
    return (hasASCIIForm(*text) ? text->size() : 0) + 3;
}

std::size_t encodeRecordString(const Text& text, std::uint8_t* data, std::size_t size) {
    if (!data || size < 2)
        return 0;
    std::memset(data, 0, size);
    if (!text || text->empty())
        return 2;
    const std::size_t n = hasASCIIForm(*text) ? text->size() : 0;
    std::size_t length = n > 0 ? n + 1 : 0;
    // Cut so that the string, NUL included, ends at the buffer's last byte; the u16 field
    // bounds it too.
    length = std::min({length, size - 2, std::size_t{0xFFFF}});
    detail::writeU16(data, static_cast<std::uint16_t>(length));
    if (length > 1) {
        std::memcpy(data + 2, text->data(), length - 1);
        data[length + 1] = 0;
    }
    return length + 2;
}

std::size_t decodeRecordString(Text* field, const std::uint8_t* data, std::size_t size, bool* withoutASCIIForm) {
    if (withoutASCIIForm)
        *withoutASCIIForm = false;
    if (!field)
        return 0;
    field->reset();
    if (!data || size <= 1)
        return 0;
    std::size_t length = detail::readU16(data);
    if (length > size - 2)
        length = size - 2;
    if (length < 2)
        *field = std::string();
    else
        *field = MakeNSStringWithBuffer(data + 2, length - 1);
    if (withoutASCIIForm && length >= 2 && field->value_or(std::string()).empty())
        *withoutASCIIForm = std::any_of(data + 2, data + 2 + (length - 1), [](std::uint8_t b) { return b != 0; });
    return length + 2;
}

std::vector<std::uint8_t> encodeEntryFileRecord(RiffRecord& record) {
    const std::size_t bodySize = record.sizeOfRiffFmtData();
    if (bodySize > UINT32_MAX - kEntryFileRecordHeaderSize)
        return {};
    std::vector<std::uint8_t> buffer(bodySize + kEntryFileRecordHeaderSize, 0);
    detail::writeU32(buffer.data(), static_cast<std::uint32_t>(bodySize));
    detail::writeU32(buffer.data() + 4, record.typeOfCatalog());
    if (record.encodeRiffFmtData(buffer.data() + kEntryFileRecordHeaderSize, bodySize) == 0)
        return {};
    return buffer;
}

} // namespace velmora::ab
