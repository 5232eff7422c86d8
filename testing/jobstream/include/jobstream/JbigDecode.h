// Decodes one T.82 bi-level image entity (BIE) with libjbig, bounded in size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::jobstream {

// One bi-level plane: (width + 7) / 8 bytes a line, MSB first, 1 = ink.
struct BiLevelImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
    size_t bytesPerLine() const { return (size_t(width) + 7) / 8; }
    bool pixel(uint32_t x, uint32_t y) const
    {
        return (bits[y * bytesPerLine() + x / 8] >> (7 - x % 8)) & 1;
    }
};

// The fields of a BIE's 20-byte header.
struct BieHeader {
    uint8_t dl = 0, d = 0, planes = 0;
    uint32_t width = 0, height = 0, stripe = 0;
    uint8_t mx = 0, my = 0, order = 0, options = 0;
};

// Reads the header of data; false (with error set) when fewer than 20 bytes.
bool parseBieHeader(const uint8_t *data, size_t len, BieHeader &header, std::string &error);

struct JbigDecodeResult {
    bool ok = false;
    std::string error;  // why decoding failed, with the byte offset where known
    size_t consumed = 0; // bytes of data the image took
    BieHeader header;
    BiLevelImage image;
};

// Decodes one single-plane BIE from data. Images larger than maxPixels pixels are refused
// before anything is allocated for them.
JbigDecodeResult decodeJbig(const uint8_t *data, size_t len,
                            uint64_t maxPixels = uint64_t(20000) * 30000);

} // namespace velmora::jobstream
