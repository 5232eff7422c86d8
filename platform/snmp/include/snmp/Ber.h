// Bounded BER encoder and decoder for the few types SNMPv1 needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::snmp {

// Tags of the universal and SNMP context types we read and write.
namespace tag {
inline constexpr uint8_t Integer = 0x02;
inline constexpr uint8_t OctetString = 0x04;
inline constexpr uint8_t Null = 0x05;
inline constexpr uint8_t ObjectId = 0x06;
inline constexpr uint8_t Sequence = 0x30;
inline constexpr uint8_t GetRequest = 0xA0;
inline constexpr uint8_t GetNextRequest = 0xA1;
inline constexpr uint8_t GetResponse = 0xA2;
inline constexpr uint8_t SetRequest = 0xA3;
} // namespace tag

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Constructed elements nest at most this deep in anything we accept from the network.
inline constexpr int kMaxBerDepth = 8;

// Appends a BER length: short form below 0x80, else long form with the fewest bytes.
void appendLength(Bytes& out, size_t length);
// Appends tag, length and content.
void appendTlv(Bytes& out, uint8_t tagByte, ByteView content);
// Appends an INTEGER element in the fewest two's-complement bytes.
void appendInteger(Bytes& out, int64_t value);
// Appends an OCTET STRING element.
void appendOctetString(Bytes& out, std::string_view text);
// Appends a NULL element.
void appendNull(Bytes& out);

// Content bytes of an object identifier given as dotted text ("1.3.6.1.2.1.1.2.0").
// False for any other character, fewer than two arcs, a first arc above 2, a second arc
// above 39 under arcs 0 and 1, an empty arc or an arc above 2^32-1.
bool encodeOid(std::string_view dotted, Bytes& out);
// Dotted text of object identifier content bytes; false when the bytes are not a valid OID.
bool decodeOid(ByteView content, std::string& dotted);

// One element as read: its tag, its content and how many bytes tag, length and content take.
struct Tlv {
    uint8_t tag = 0;
    ByteView content;
    size_t size = 0;
};

// Reads elements one after another from a buffer it never runs past.
class BerReader {
public:
    explicit BerReader(ByteView data) : m_data(data) {}

    bool atEnd() const { return m_pos >= m_data.size(); }
    size_t remaining() const { return m_data.size() - m_pos; }

    // Reads the next element. Fails (and does not move) on a multi-byte tag, the indefinite
    // length, a length of more than four bytes, or a length that runs past the buffer.
    bool next(Tlv& out);
    // next() that also requires the given tag.
    bool expect(uint8_t tagByte, Tlv& out);

private:
    ByteView m_data;
    size_t m_pos = 0;
};

// Decodes INTEGER content of 1..8 bytes (two's complement, big-endian).
bool decodeInteger(ByteView content, int64_t& value);

// True when the bytes are a series of complete elements whose constructed elements hold
// complete elements in turn, nesting at most maxDepth deep. Iterative: no recursion.
bool isWellFormed(ByteView data, int maxDepth = kMaxBerDepth);

} // namespace velmora::snmp
