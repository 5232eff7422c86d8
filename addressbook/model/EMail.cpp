// E-mail settings: file record and device record.
#include "addressbook/EMail.h"

#include "RecordCursor.h"
#include "SlotText.h"

#include <cstring>

namespace velmora::ab {

namespace {
// Holds a subject and a content text and converts them between two layouts: a file record of two
// length-prefixed strings, and a device record of fixed fields with the subject at byte 0 and the
// content at byte 52. The file side goes through the bounded record cursors, the device side
// copies bytes directly. Both sides refuse a null or too small buffer before touching it.
constexpr std::size_t kSubjectField = 52;
// Two bytes less than the field, so a zero always follows the subject and readZeroEnded stops
// there.
constexpr std::size_t kSubjectLimit = 50;
constexpr std::size_t kContentOffset = 52;
constexpr std::size_t kContentLimit = 200;

Text readZeroEnded(const std::uint8_t* field, std::size_t width) {
    // A leading zero means no text at all, which is returned as nullopt.
    if (field[0] == 0)
        return std::nullopt;
    const void* zero = std::memchr(field, 0, width);
    // Without a zero in the field, its whole width is text.
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field) : width;
    return MakeNSStringWithBuffer(field, n);
}
} // namespace

std::size_t EMail::sizeOfRiffFmtData() const { return recordStringSize(m_subject) + recordStringSize(m_content); }

std::size_t EMail::encodeString(const Text& text, std::uint8_t* data, std::size_t size) const {
    return encodeRecordString(text, data, size);
}

std::size_t EMail::decodeString(Text* field, const std::uint8_t* data, std::size_t size) const {
    return decodeRecordString(field, data, size);
}

std::size_t EMail::encodeRiffFmtData(std::uint8_t* data, std::size_t size) {
    if (!data || size < sizeOfRiffFmtData())
        return 0;
    detail::RecordWriter out(data, size);
    out.string(m_subject);
    out.string(m_content);
    return out.result();
}

std::size_t EMail::decodeRiffFmtData(const std::uint8_t* data, std::size_t size) {
    // Two empty strings take two length bytes each, so no record is shorter than 4.
    if (!data || size < 4)
        return 0;
    detail::RecordReader in(data, size);
    in.string(&m_subject);
    in.string(&m_content);
    return in.result();
}

bool EMail::encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const {
    if (!data || size < kDeviceEMailRecordSize)
        return false;
    // The copies below write no terminator; this fill supplies it and the padding.
    std::memset(data, 0, kDeviceEMailRecordSize);
    // Copies only when there is something to copy; a length of 60 is cut to 50.
    if (const std::size_t n = std::min(detail::slotTextLength(m_subject), kSubjectLimit))
        std::memcpy(data, m_subject->data(), n);
    if (const std::size_t n = std::min(detail::slotTextLength(m_content), kContentLimit))
        std::memcpy(data + kContentOffset, m_content->data(), n);
    return true;
}

bool EMail::decodeDeviceFmtData(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kDeviceEMailRecordSize)
        return false;
    m_subject = readZeroEnded(data, kSubjectField);
    m_content = readZeroEnded(data + kContentOffset, kDeviceEMailRecordSize - kContentOffset);
    return true;
}

} // namespace velmora::ab
