// The device's paper table and the geometry of a printed page.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::filters {

// Device paper code of a PPD page size name (exact, case-sensitive); 0 for any other size.
uint8_t paperCodeForName(std::string_view pageSizeName);

// Device media code of a media type (cupsMediaType, or 2 when "Covers" is marked).
uint8_t mediaCodeForType(uint32_t mediaType);

struct PageGeometry {
    uint16_t widthTenthMm = 0;   // page width in 0.1 mm
    uint16_t lengthTenthMm = 0;  // page length in 0.1 mm
    int32_t lineWidth = 0;       // device line width in pixels, a multiple of 512
    uint32_t mirrorShift = 0;    // right padding plus 190 pixels per 600 dpi
};

// Geometry from the page header's PageSize (points) and HWResolution[0]. Answers false (and
// leaves `out` untouched) when the values would give no line or one too wide to allocate.
bool computePageGeometry(uint32_t widthPoints, uint32_t lengthPoints, uint32_t resolution,
                         PageGeometry& out);

// The widest device line the filters accept (pixels), so that a header from outside cannot
// size a buffer beyond what a real page needs (a 17-inch wide page at 2400 dpi fits).
constexpr int32_t kMaxLineWidth = 41472;

} // namespace velmora::filters
