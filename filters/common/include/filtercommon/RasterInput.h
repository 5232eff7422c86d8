// Reading CUPS raster pages with every header value from outside checked before use.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::filters {

struct RasterCloser {
    void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};
using RasterHandle = std::unique_ptr<cups_raster_t, RasterCloser>;

// Opens the raster stream on `fd` (not owned) for reading.
RasterHandle openRasterInput(int fd);

// Limits that keep a hostile header from sizing huge buffers: a 2400 dpi page 17 x 44 inches.
constexpr uint32_t kMaxRasterWidth = 41472;
constexpr uint32_t kMaxRasterHeight = 105600;
constexpr uint32_t kMaxResolution = 2400;

// Answers true when the filters can print the page the header describes: 8 bits per colour,
// gray (W, SW) or RGB (RGB, sRGB) chunked, 8 or 24 bits per pixel to match, a width and height
// within the limits, a resolution within 1..2400, a page size, and cupsBytesPerLine equal to
// the width times the bytes per pixel. Otherwise `reason` says why (for an "ERROR:" line).
bool validateRasterHeader(const cups_page_header2_t& header, std::string* reason);

} // namespace velmora::filters
