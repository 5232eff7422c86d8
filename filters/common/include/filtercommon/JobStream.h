// The device job stream: PJL header lines, the HBPL job, page and keep-alive records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::filters {

using Record64 = std::array<uint8_t, 64>;

// Stores `value` little-endian at `offset`, whatever the host's byte order.
void putLE16(uint8_t* at, uint16_t value);
void putLE32(uint8_t* at, uint32_t value);
uint32_t getLE32(const uint8_t* at);

// The 64-byte job record. `kind` is byte 3 (0x04 for the printer, '<' for the fax).
struct JobRecord {
    uint8_t kind = 0x04;
    uint16_t copies = 1;
    uint8_t byte7 = 1;
    uint8_t barcodeMode = 0;
    uint8_t imageEnhancement = 0;
    Record64 bytes() const;
};

// The page start record. One object per job: fields a page does not set keep what an earlier
// page left in them, as the device expects.
class PageStartRecord {
public:
    PageStartRecord();
    void setLineWidth(uint32_t pixels) { putLE32(&m_bytes[4], pixels); }
    void setLines(uint32_t lines) { putLE32(&m_bytes[8], lines); }
    void setRawBytes(uint32_t bytes) { putLE32(&m_bytes[12], bytes); }
    void setTotalStreamBytes(uint32_t bytes) { putLE32(&m_bytes[16], bytes); }
    void setPaperCode(uint8_t code) { m_bytes[20] = code; }
    void setMediaCode(uint8_t code) { m_bytes[21] = code; }
    void setColour() { m_bytes[22] = 1; }
    void setResolution(uint16_t dpi) { putLE16(&m_bytes[24], dpi); }
    // Stream lengths of the Y, M, C and K planes (bytes 26, 30, 34, 38).
    void setStreamLengths(uint32_t y, uint32_t m, uint32_t c, uint32_t k);
    // Bytes 42-45: page width and length in 0.1 mm.
    void setPageSize(uint16_t width, uint16_t length);
    void clearPageSize();
    const Record64& bytes() const { return m_bytes; }

private:
    Record64 m_bytes{};
};

// The page end record; byte 4 tells the device the job was cancelled.
Record64 pageEndRecord(bool cancelled);

// The 8-byte keep-alive record the device takes between pages.
std::array<uint8_t, 8> keepAliveRecord();

// PJL pieces. Every value is made line-safe (CR and LF become spaces); lines have no length
// limit, so a long user name or title is sent whole rather than cut mid-character.
std::string pjlOutputUEL();                                             // ESC "%-12345X"
std::string pjlOutputJobName(std::string_view name);                    // @PJL JOB NAME=
std::string pjlOutputSetJobAttr(std::string_view key, std::string_view value);
std::string pjlOutputSetDuplex(std::string_view value);
std::string pjlOutputSetMediaSource(int source);
std::string pjlOutputSetRenderMode(std::string_view mode);
std::string pjlOutputSetNum(std::string_view name, long long value);
std::string pjlOutputSetStr(std::string_view name, std::string_view value);
std::string pjlOutputEnterLanguage(std::string_view language);
std::string pjlOutputComment(std::string_view text);
std::string pjlOutputEOJ(bool aborted);

} // namespace velmora::filters
