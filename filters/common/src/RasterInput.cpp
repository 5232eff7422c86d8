// Raster stream opening and page header checks.
#include "filtercommon/RasterInput.h"

#include "filtercommon/Text.h"

namespace velmora::filters {

RasterHandle openRasterInput(int fd) { return RasterHandle(cupsRasterOpen(fd, CUPS_RASTER_READ)); }

bool validateRasterHeader(const cups_page_header2_t& h, std::string* reason) {
    auto fail = [&](std::string why) {
        if (reason)
            *reason = std::move(why);
        return false;
    };
    if (h.cupsBitsPerColor != 8)
        return fail(formatString("Unsupported raster: %u bits per colour (8 needed)", h.cupsBitsPerColor));
    bool gray = h.cupsColorSpace == CUPS_CSPACE_W || h.cupsColorSpace == CUPS_CSPACE_SW;
    bool rgb = h.cupsColorSpace == CUPS_CSPACE_RGB || h.cupsColorSpace == CUPS_CSPACE_SRGB;
    if (!gray && !rgb)
        return fail(formatString("Unsupported raster: colour space %u (RGB or gray needed)",
                                 static_cast<unsigned>(h.cupsColorSpace)));
    if (h.cupsColorOrder != CUPS_ORDER_CHUNKED)
        return fail("Unsupported raster: colour order must be chunked");
    uint32_t bpp = gray ? 8 : 24;
    if (h.cupsBitsPerPixel != bpp)
        return fail(formatString("Unsupported raster: %u bits per pixel for this colour space", h.cupsBitsPerPixel));
    if (h.cupsWidth == 0 || h.cupsWidth > kMaxRasterWidth)
        return fail(formatString("Invalid raster width %u", h.cupsWidth));
    if (h.cupsHeight > kMaxRasterHeight)
        return fail(formatString("Invalid raster height %u", h.cupsHeight));
    if (h.HWResolution[0] == 0 || h.HWResolution[0] > kMaxResolution || h.HWResolution[1] == 0 ||
        h.HWResolution[1] > kMaxResolution)
        return fail(formatString("Invalid raster resolution %ux%u", h.HWResolution[0], h.HWResolution[1]));
    if (h.PageSize[0] == 0 || h.PageSize[1] == 0)
        return fail("Invalid raster page size");
    if (static_cast<uint64_t>(h.cupsBytesPerLine) != static_cast<uint64_t>(h.cupsWidth) * (bpp / 8))
        return fail(formatString("Invalid raster: %u bytes per line for %u pixels", h.cupsBytesPerLine, h.cupsWidth));
    return true;
}

} // namespace velmora::filters
