// Sequential writing and reading of record bodies with every step bounded by the buffer.
#pragma once

#include "ByteOrder.h"
#include "addressbook/RiffRecord.h"

namespace velmora::ab::detail {

// Walks a record body with a position that moves only past bytes known to fit, one class for
// writing and one for reading. The first failed step makes the cursor fail for good: later steps
// do nothing and result() gives 0, so callers chain their steps and check once at the end. Fields
// have no tags, so reads must repeat the order of the writes. The templates at the end run a whole
// table of text fields through a cursor in table order.
class RecordWriter {
public:
    RecordWriter(std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // put has already moved the position, so the field starts 2 bytes back; the comma turns the
    // write into true.
    bool u16(std::uint16_t v) { return put(2) && (writeU16(m_data + m_pos - 2, v), true); }
    bool u32(std::uint32_t v) { return put(4) && (writeU32(m_data + m_pos - 4, v), true); }
    bool string(const Text& text) {
        if (!m_ok)
            return false;
        // encodeRecordString zeroes the rest of the buffer before it writes, so nothing may be
        // placed ahead of the current position.
        const std::size_t n = encodeRecordString(text, m_data + m_pos, m_size - m_pos);
        if (n == 0)
            return m_ok = false;
        m_pos += n;
        return true;
    }
    std::size_t result() const { return m_ok ? m_pos : 0; }

private:
    bool put(std::size_t n) {
        // m_pos never passes m_size, so the subtraction cannot wrap. With 10 bytes and position 8,
        // a u32 fails and the position stays 8.
        if (!m_ok || m_size - m_pos < n)
            return m_ok = false;
        m_pos += n;
        return true;
    }
    std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

class RecordReader {
public:
    RecordReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // On failure *v keeps its old value, so callers set a default beforehand.
    bool u16(std::uint16_t* v) { return take(2) && (*v = readU16(m_data + m_pos - 2), true); }
    bool u32(std::uint32_t* v) { return take(4) && (*v = readU32(m_data + m_pos - 4), true); }
    // `withoutASCIIForm`: see decodeRecordString.
    bool string(Text* field, bool* withoutASCIIForm = nullptr) {
        if (!m_ok)
            return false;
        // A length beyond the buffer is shortened to what is left, so for a given field this fails
        // only with fewer than 2 bytes remaining.
        const std::size_t n = decodeRecordString(field, m_data + m_pos, m_size - m_pos, withoutASCIIForm);
        if (n == 0)
            return m_ok = false;
        m_pos += n;
        return true;
    }
    // Zero after a failure, so a count checked against it is refused unless it is zero.
    std::size_t remaining() const { return m_ok ? m_size - m_pos : 0; }
    std::size_t result() const { return m_ok ? m_pos : 0; }

private:
    bool take(std::size_t n) {
        if (!m_ok || m_size - m_pos < n)
            return m_ok = false;
        m_pos += n;
        return true;
    }
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// An entry's table of text fields ({key, field} rows) as its record carries them, in the
// table's order: their bytes, written, read.
template <typename Entry, typename Keys>
std::size_t fieldStringsSize(const Entry& entry, const Keys& keys) {
    // Covers at least what writeFieldStrings uses; a text without an ASCII form counts one byte
    // more than it takes.
    std::size_t bytes = 0;
    for (const auto& k : keys)
        bytes += recordStringSize(entry.*k.field);
    return bytes;
}
template <typename Entry, typename Keys>
void writeFieldStrings(RecordWriter& out, const Entry& entry, const Keys& keys) {
    // The results can be ignored because the writer remembers a failure.
    for (const auto& k : keys)
        out.string(entry.*k.field);
}
template <typename Entry, typename Keys>
void readFieldStrings(RecordReader& in, Entry& entry, const Keys& keys) {
    // Once a read has failed, the fields after it keep their old values.
    for (const auto& k : keys)
        in.string(&(entry.*k.field));
}

} // namespace velmora::ab::detail
