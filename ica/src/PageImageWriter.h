// Writes one page from its packed rows into an image file of a client's type (TIFF, PNG,
// JPEG).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::ica {

struct PageFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;       // 1 gray, 3 RGB, 4 CMYK
    uint32_t bitsPerComponent = 8; // 8 or 16 (host order); below 8 counts as 8 (a byte a sample)
    uint32_t bytesPerRow = 0;
    uint32_t dpi = 0;
    int orientation = 1;           // 1..8 as in TIFF
};

// Fills one row of bytesPerRow bytes; false when the rows ran out.
using RowSource = std::function<bool(uint8_t* row)>;

// False (with `error`) for a type, shape or file that cannot be written; a half-written file
// is removed.
bool writePageImage(const std::string& path, const std::string& type, const PageFormat& format,
                    const RowSource& rows, std::string* error = nullptr);

} // namespace velmora::ica
