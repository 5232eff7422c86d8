// Builds device job streams for tests, with planes encoded by the jbf encoder.
#pragma once

#include "jobstream/JbigDecode.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::jobstream {

// Encodes one plane with the jbf calls and values the filters use (stripe 128 or the height,
// options 64). Answers the whole stream.
std::string encodePlane(const BiLevelImage &plane);

struct BuildPage {
    uint32_t width = 512;
    uint32_t lines = 64;
    bool colour = false;
    // Ink of plane p (0 C, 1 M, 2 Y, 3 K) at x, y; null: a blank page.
    std::function<bool(int plane, uint32_t x, uint32_t y)> ink;
    // Ready planes C, M, Y, K (or K alone) of width x lines; when given, ink is not used.
    std::vector<BiLevelImage> planeImages;
    uint8_t paperCode = 1, mediaCode = 1;
    uint16_t resolution = 600;
    uint16_t widthTenthMm = 2099, lengthTenthMm = 2970;
    uint8_t cancelled = 0;
};

class StreamBuilder {
public:
    explicit StreamBuilder(bool fax = false) : m_fax(fax) {}

    // The universal exit and the job line ("PRINTER" or "FAX").
    StreamBuilder &begin();
    // A PJL line; CR LF is added.
    StreamBuilder &pjl(const std::string &line);
    // "@PJL ENTER LANGUAGE=HBPL" and the 64-byte job record.
    StreamBuilder &jobRecord(uint16_t copies = 1, uint8_t byte7 = 1, uint8_t barcode = 0,
                             uint8_t imageEnhancement = 0);
    StreamBuilder &page(const BuildPage &page);
    StreamBuilder &keepAlive();
    StreamBuilder &end(bool abort = false);
    StreamBuilder &raw(const std::string &bytes);

    const std::string &bytes() const { return m_bytes; }
    // Offset of the last page start record written.
    size_t lastPageOffset() const { return m_lastPage; }

private:
    bool m_fax;
    std::string m_bytes;
    size_t m_lastPage = 0;
};

} // namespace velmora::jobstream
