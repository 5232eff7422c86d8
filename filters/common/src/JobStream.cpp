// Byte layout of the job stream's records and PJL lines.
#include "filtercommon/JobStream.h"

#include "filtercommon/Text.h"

namespace velmora::filters {

// Builds the two kinds of data in a job stream, binary records that open with 0x1B and PJL text
// lines, and returns them without writing anything. Numbers in the records are stored low byte
// first by shifting, so the result does not depend on the host's byte order. Text values placed in
// PJL lines pass through lineSafe, so a value holding a line break cannot begin a command of its
// own.
void putLE16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putLE32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLE32(const uint8_t* at) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
    // fit after moving up 24 bits.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

Record64 JobRecord::bytes() const {
    // Starting from zeros means that bytes not set below, such as r[6], go out as 0.
    Record64 r{};
    r[0] = 0x1B;
    r[1] = 'J';
    r[2] = 'P';
    r[3] = kind;
    putLE16(&r[4], copies);
    r[7] = byte7;
    r[8] = barcodeMode;
    r[9] = imageEnhancement;
    return r;
}

PageStartRecord::PageStartRecord() {
    m_bytes[0] = 0x1B;
    m_bytes[1] = 'P';
    m_bytes[2] = 'S';
    m_bytes[3] = '<';
}

void PageStartRecord::setStreamLengths(uint32_t y, uint32_t m, uint32_t c, uint32_t k) {
    // The four lengths stand back to back from offset 26 to 41. These offsets are not multiples of
    // four, which bytewise storing copes with.
    putLE32(&m_bytes[26], y);
    putLE32(&m_bytes[30], m);
    putLE32(&m_bytes[34], c);
    putLE32(&m_bytes[38], k);
}

void PageStartRecord::setPageSize(uint16_t width, uint16_t length) {
    // The sizes follow directly after the stream lengths, two bytes each.
    putLE16(&m_bytes[42], width);
    putLE16(&m_bytes[44], length);
}

void PageStartRecord::clearPageSize() { setPageSize(0, 0); }

Record64 pageEndRecord(bool cancelled) {
    Record64 r{};
    r[0] = 0x1B;
    r[1] = 'P';
    r[2] = 'E';
    r[3] = '<';
    r[4] = cancelled ? 1 : 0;
    return r;
}

// This record has 8 bytes, unlike the 64-byte records above, so a reader must tell them apart by
// the bytes after 0x1B.
std::array<uint8_t, 8> keepAliveRecord() { return {0x1B, 'D', 'M', 0x04, 0, 0, 0, 0}; }

// The universal exit sequence carries no line ending; the next PJL command follows it directly.
std::string pjlOutputUEL() { return "\x1b%-12345X"; }

std::string pjlOutputJobName(std::string_view name) {
    return "@PJL JOB NAME=" + lineSafe(name) + "\r\n";
}

std::string pjlOutputSetJobAttr(std::string_view key, std::string_view value) {
    return "@PJL SET JOBATTR=" + lineSafe(key) + ":" + lineSafe(value) + "\r\n";
}

std::string pjlOutputSetDuplex(std::string_view value) {
    return "@PJL SET DUPLEX=" + lineSafe(value) + "\r\n";
}

std::string pjlOutputSetMediaSource(int source) {
    return formatString("@PJL SET MEDIASOURCE=%d\r\n", source);
}

std::string pjlOutputSetRenderMode(std::string_view mode) {
    return "@PJL SET RENDERMODE=" + lineSafe(mode) + "\r\n";
}

std::string pjlOutputSetNum(std::string_view name, long long value) {
    // Only the name needs cleaning, as a formatted integer cannot contain a line break.
    return "@PJL SET " + lineSafe(name) + formatString("=%lld\r\n", value);
}

std::string pjlOutputSetStr(std::string_view name, std::string_view value) {
    return "@PJL SET " + lineSafe(name) + "=" + lineSafe(value) + "\r\n";
}

std::string pjlOutputEnterLanguage(std::string_view language) {
    return "@PJL ENTER LANGUAGE=" + lineSafe(language) + "\r\n";
}

std::string pjlOutputComment(std::string_view text) { return "@PJL COMMENT " + lineSafe(text) + "\r\n"; }

std::string pjlOutputEOJ(bool aborted) { return aborted ? "@PJL EOJ Abort\r\n" : "@PJL EOJ\r\n"; }

} // namespace velmora::filters
