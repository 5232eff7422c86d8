// The record interface every file record object answers, the record string codec and the
// EntryFileRecord frame (u32 body size, u32 catalog code, body).
#pragma once

#include "addressbook/TextHelpers.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::ab {

// What the backup, PC-fax book and pasteboard code needs of an object: entries and the e-mail
// settings record both answer it. The encoders and decoders answer the bytes written or
// consumed, 0 on any failure (the object is then to be discarded).
class RiffRecord {
public:
    virtual ~RiffRecord() = default;
    virtual std::uint32_t typeOfCatalog() const = 0;
    virtual std::size_t sizeOfRiffFmtData() const = 0;
    // Updates the object where the format says so (the save time of a dirty PC-fax record).
    virtual std::size_t encodeRiffFmtData(std::uint8_t* data, std::size_t size) = 0;
    virtual std::size_t decodeRiffFmtData(const std::uint8_t* data, std::size_t size) = 0;
};

// Record string: u16 length counting the text bytes and a NUL, the bytes, the NUL; an absent or
// empty text is the length 0 alone.
std::size_t recordStringSize(const Text& text);
std::size_t encodeRecordString(const Text& text, std::uint8_t* data, std::size_t size);
// `field` becomes the decoded text (the empty text for bytes that are not ASCII; then
// `withoutASCIIForm`, when given, is set, so that a reader can tell such a text from an empty one).
std::size_t decodeRecordString(Text* field, const std::uint8_t* data, std::size_t size,
                               bool* withoutASCIIForm = nullptr);

// The size, catalog and body of `record` in one buffer; empty when the record cannot encode.
std::vector<std::uint8_t> encodeEntryFileRecord(RiffRecord& record);

inline constexpr std::size_t kEntryFileRecordHeaderSize = 8;

} // namespace velmora::ab
