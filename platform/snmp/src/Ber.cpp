// Bounded BER encoding and decoding.
#include "snmp/Ber.h"

#include <charconv>
#include <limits>

namespace velmora::snmp {

// Writes and reads the tag-length-value elements that SNMPv1 messages are made of. The append
// functions add to the caller's buffer, and content is finished before its header is written,
// because the length comes first and has to be known. Decoding goes through a reader that moves
// only past a whole element whose length fits the bytes left; nested content is read by starting
// another reader on that element's view. A decoder or encodeOid that refuses its input returns
// false and leaves the output as it was.
void appendLength(Bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t digits[sizeof(size_t)];
    int n = 0;
    // Digits come out lowest byte first and are pushed in reverse: 2049 gives 0x01, 0x08 and is
    // written 0x82 0x08 0x01.
    for (size_t v = length; v != 0; v >>= 8)
        digits[n++] = static_cast<uint8_t>(v & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 | n));
    while (n > 0)
        out.push_back(digits[--n]);
}

void appendTlv(Bytes& out, uint8_t tagByte, ByteView content) {
    out.push_back(tagByte);
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

void appendInteger(Bytes& out, int64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (56 - 8 * i));
    // Drop leading bytes that only repeat the sign of the next one.
    int start = 0;
    // Stopping at byte 7 keeps one byte for 0 and -1. 128 keeps its leading 0x00, since 0x80 alone
    // would read back as -128.
    while (start < 7 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                         (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
        ++start;
    appendTlv(out, tag::Integer, ByteView(bytes + start, 8 - start));
}

void appendOctetString(Bytes& out, std::string_view text) {
    appendTlv(out, tag::OctetString,
              ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void appendNull(Bytes& out) {
    out.push_back(tag::Null);
    out.push_back(0);
}

namespace {

// Splits the value into groups of seven bits and sets the top bit on all but the last one written:
// 886 is 6 * 128 + 118 and becomes 0x86 0x76.
void appendBase128(Bytes& out, uint64_t value) {
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

} // namespace

bool encodeOid(std::string_view dotted, Bytes& out) {
    std::vector<uint64_t> arcs;
    size_t pos = 0;
    // The <= gives a trailing dot, or an empty text, one more pass with an empty arc, which is
    // refused.
    while (pos <= dotted.size()) {
        size_t dot = dotted.find('.', pos);
        if (dot == std::string_view::npos)
            dot = dotted.size();
        std::string_view arc = dotted.substr(pos, dot - pos);
        if (arc.empty())
            return false;
        uint64_t value = 0;
        auto [end, ec] = std::from_chars(arc.data(), arc.data() + arc.size(), value);
        if (ec != std::errc() || end != arc.data() + arc.size() ||
            value > std::numeric_limits<uint32_t>::max())
            return false;
        arcs.push_back(value);
        pos = dot + 1;
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39))
        return false;
    Bytes content;
    // The first two arcs share one number: 1.3 becomes 43 (0x2B), and 2.100 becomes 180, written
    // 0x81 0x34.
    appendBase128(content, arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i)
        appendBase128(content, arcs[i]);
    out = std::move(content);
    return true;
}

bool decodeOid(ByteView content, std::string& dotted) {
    if (content.empty() || (content.back() & 0x80))
        return false;
    std::string text;
    uint64_t value = 0;
    bool first = true;
    int groups = 0;
    for (uint8_t byte : content) {
        if (groups == 0 && byte == 0x80)
            return false; // a padded arc is not DER and hides an overlong encoding
        if (++groups > 5)
            return false; // beyond 32 bits
        value = (value << 7) | (byte & 0x7F);
        if (byte & 0x80)
            continue;
        if (first) {
            // Only a first arc of 2 may have a second arc above 39, so everything from 80 up
            // belongs to it: 180 reads as 2.100.
            uint64_t head = value < 80 ? value / 40 : 2;
            text = std::to_string(head) + "." + std::to_string(value - head * 40);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
        groups = 0;
    }
    dotted = std::move(text);
    return true;
}

bool BerReader::next(Tlv& out) {
    size_t pos = m_pos;
    const size_t size = m_data.size();
    if (pos >= size)
        return false;
    uint8_t tagByte = m_data[pos++];
    if ((tagByte & 0x1F) == 0x1F)
        return false; // multi-byte tags never occur in SNMPv1
    if (pos >= size)
        return false;
    uint8_t first = m_data[pos++];
    size_t length = first;
    if (first & 0x80) {
        size_t n = first & 0x7F;
        if (n == 0 || n > 4)
            return false; // indefinite form, or more than any datagram can hold
        if (n > size - pos)
            return false;
        length = 0;
        for (size_t i = 0; i < n; ++i)
            length = (length << 8) | m_data[pos++];
    }
    // Compared with the bytes left instead of adding to pos, so a huge length cannot wrap around
    // and pass.
    if (length > size - pos)
        return false;
    out.tag = tagByte;
    out.content = m_data.subspan(pos, length);
    // Counts from the old position, so the tag and length bytes are included.
    out.size = pos + length - m_pos;
    m_pos = pos + length;
    return true;
}

bool BerReader::expect(uint8_t tagByte, Tlv& out) {
    // Reads on a copy, so a wrong tag or a broken element leaves this reader where it stood.
    BerReader probe = *this;
    Tlv element;
    if (!probe.next(element) || element.tag != tagByte)
        return false;
    *this = probe;
    out = element;
    return true;
}

bool decodeInteger(ByteView content, int64_t& value) {
    if (content.empty() || content.size() > 8)
        return false;
    // Starting from all ones extends the sign of short content: 0xFF 0x7F becomes -129.
    uint64_t v = (content[0] & 0x80) ? ~uint64_t{0} : 0;
    for (uint8_t byte : content)
        v = (v << 8) | byte;
    value = static_cast<int64_t>(v);
    return true;
}

bool isWellFormed(ByteView data, int maxDepth) {
    // An explicit stack of the constructed elements being walked stands in for recursion.
    std::vector<BerReader> stack;
    stack.emplace_back(data);
    while (!stack.empty()) {
        BerReader& reader = stack.back();
        if (reader.atEnd()) {
            stack.pop_back();
            continue;
        }
        Tlv element;
        if (!reader.next(element))
            return false;
        if (element.tag & 0x20) {
            // The stack holds one reader for the data itself and one for each open element, so
            // exactly maxDepth constructed elements may be nested.
            if (static_cast<int>(stack.size()) > maxDepth)
                return false;
            // Growing the vector can move its readers, so the reference taken above must not be
            // used after this.
            stack.emplace_back(element.content);
        }
    }
    return true;
}

} // namespace velmora::snmp
