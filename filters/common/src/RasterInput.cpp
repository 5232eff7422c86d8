// Raster stream opening and page header checks.
#include "filtercommon/RasterInput.h"

#include "filtercommon/Text.h"

#include <cstring>

namespace velmora::filters {

RasterHandle openRasterInput(int fd) { return RasterHandle(cupsRasterOpen(fd, CUPS_RASTER_READ)); }

namespace {

// The header's enumerations come straight from the stream: a value outside the enumeration
// must not be loaded as the enum type, so they are read as the 32-bit words they are.
template <typename Enum>
uint32_t wordOf(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(uint32_t));
    uint32_t value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

} // namespace

bool validateRasterHeader(const cups_page_header2_t& h, std::string* reason) {
    auto fail = [&](std::string why) {
        if (reason)
            *reason = std::move(why);
        return false;
    };
    if (h.cupsBitsPerColor != 8)
        return fail(formatString("Unsupported raster: %u bits per colour (8 needed)", h.cupsBitsPerColor));
    const uint32_t space = wordOf(h.cupsColorSpace);
    bool gray = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
    bool rgb = space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB;
    if (!gray && !rgb)
        return fail(formatString("Unsupported raster: colour space %u (RGB or gray needed)", space));
    if (wordOf(h.cupsColorOrder) != CUPS_ORDER_CHUNKED)
        return fail("Unsupported raster: colour order must be chunked");
    // The filters read these as booleans; anything but 0 or 1 is not a header CUPS wrote.
    const struct {
        const char* name;
        uint32_t value;
    } flags[] = {{"Collate", wordOf(h.Collate)}, {"Duplex", wordOf(h.Duplex)}};
    for (const auto& flag : flags)
        if (flag.value > 1)
            return fail(formatString("Invalid raster: %s is %u (0 or 1 needed)", flag.name, flag.value));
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
