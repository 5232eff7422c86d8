// Fax page geometry and the density adjustment from the job options.
#include "faxfilter/FaxPageSetup.h"

#include <filtercommon/OptionReaders.h>

#include <algorithm>
#include <iterator>

namespace velmora::faxfilter {

namespace {

// Maps page size and resolution to the fax line geometry, and the density options to the colour
// library's adjustment words. faxGeometry refuses horizontal resolutions other than 203 and 406
// and writes its out parameter on success alone. faxAdjustment reads this table by position, three
// keys to a colour with black first, so a gray page reads the first three and the order must stay
// as it is.
constexpr const char* kDensityKeys[12] = {
    "KWColorDensityBlackHigh",   "KWColorDensityBlackMid",   "KWColorDensityBlackLow",
    "KWColorDensityCyanHigh",    "KWColorDensityCyanMid",    "KWColorDensityCyanLow",
    "KWColorDensityMagentaHigh", "KWColorDensityMagentaMid", "KWColorDensityMagentaLow",
    "KWColorDensityYellowHigh",  "KWColorDensityYellowMid",  "KWColorDensityYellowLow"};

// Density level -3..+3 to the colour library's nibble.
constexpr uint32_t DensityCode[7] = {1, 2, 3, 0, 4, 5, 6};

} // namespace

bool faxGeometry(uint32_t widthPt, uint32_t lengthPt, uint32_t xres, uint32_t yres, FaxGeometry& out) {
    if (xres != 203 && xres != 406)
        return false;
    FaxGeometry g;
    g.lineWidth = xres == 203 ? 1728 : 3456;
    if (widthPt == 595) {
        g.lineShift = xres == 203 ? 25 : 50;
    } else if (widthPt == 612) {
        g.lineShift = xres == 203 ? 2 : 5;
        // The length counts for width 612 alone; there an unlisted length gives code 0, while
        // other widths keep the default code.
        g.paperCode = lengthPt == 792 ? 4 : lengthPt == 936 ? 6 : lengthPt == 1008 ? 7 : 0;
    }
    if (yres == 196)
        g.resolutionCode = 1;
    else if (yres == 392)
        g.resolutionCode = xres == 203 ? 2 : 3;
    out = g;
    return true;
}

ADJUSTSTR faxAdjustment(int numOptions, cups_option_t* options, bool colour) {
    ADJUSTSTR adjust{};
    int8_t levels[12] = {};
    const int count = colour ? 12 : 3;
    for (int i = 0; i < count; ++i)
        if (const char* v = cupsGetOption(kDensityKeys[i], numOptions, options))
            levels[i] = filters::densityFromText(v);
    if (std::none_of(std::begin(levels), std::end(levels), [](int8_t l) { return l != 0; }))
        return adjust;
    adjust.AdjustFlags = ZQV_ADJUST_DENSITY;
    auto word = [&](int c) {
        // Adding 3 turns a level into an index, so levels must stay within -3..+3. Level +2 reads
        // entry 5, code 5; level 0 reads entry 3, code 0.
        return DensityCode[levels[3 * c] + 3] << ZQV_DENSITY_HIGH_SHIFT |
               DensityCode[levels[3 * c + 1] + 3] << ZQV_DENSITY_MID_SHIFT |
               DensityCode[levels[3 * c + 2] + 3] << ZQV_DENSITY_LOW_SHIFT;
    };
    adjust.DensityK = word(0);
    if (colour) {
        adjust.DensityC = word(1);
        adjust.DensityM = word(2);
        adjust.DensityY = word(3);
    }
    return adjust;
}

} // namespace velmora::faxfilter
