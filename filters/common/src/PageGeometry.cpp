// Paper codes, media codes, page sizes and the device line width.
#include "filtercommon/PageGeometry.h"

#include <cmath>
#include <utility>

namespace velmora::filters {

// Translates a page description into the numbers the device takes. Paper names and media types go
// through fixed tables, with 0 for an unknown paper and 1 for a media type beyond the table. The
// geometry step works separately: it rounds the page width in dots up to a multiple of 512 and
// derives how far a mirrored line must be shifted to fit that width.
uint8_t paperCodeForName(std::string_view name) {
    static constexpr std::pair<std::string_view, uint8_t> table[] = {
        {"A4", 1},          {"B5", 2},          {"A5", 3},
        {"Letter", 4},      {"Executive", 5},   {"FanFoldGermanLegal", 6},
        {"Legal", 7},       {"Statement", 8},   {"Env10", 9},
        {"EnvMonarch", 10}, {"EnvMonarchRotated", 10},
        {"EnvC5", 11},      {"EnvDL", 12},      {"EnvDLRotated", 12},
        {"Postcard1", 13},  {"Postcard2", 14},  {"Yougata2", 15},
        {"Yougata3", 16},   {"Yougata4", 17},   {"Yougata6", 18},
        {"Younaga3", 19},   {"Nagagata3", 20},  {"Nagagata4", 21},
        {"Kakugata3", 22},
    };
    for (const auto& [n, code] : table)
        if (n == name)
            return code;
    return 0;
}

uint8_t mediaCodeForType(uint32_t mediaType) {
    static constexpr uint8_t codes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 17};
    // The codes are not simply index plus one: index 12 gives 14 and index 13 gives 17.
    return mediaType < std::size(codes) ? codes[mediaType] : 1;
}

bool computePageGeometry(uint32_t widthPoints, uint32_t lengthPoints, uint32_t res, PageGeometry& out) {
    // Single precision on purpose: the device's firmware placement was tuned to these values.
    float x = static_cast<float>(widthPoints) / 72.0f * static_cast<float>(res);
    // Checking the float first keeps the conversion to int32_t below within range.
    if (!(x >= 1.0f) || x > static_cast<float>(kMaxLineWidth))
        return false;
    int32_t w = static_cast<int32_t>(x);
    // The division is whole-numbered: 600 dpi gives 190, 1200 gives 380, and anything below 600
    // gives 0.
    uint32_t fixedShift = 190u * (res / 600u);
    PageGeometry g;
    if (w % 512 != 0) {
        // A width of 595 points at 600 dpi is about 4958.3 dots, which rounds up to 5120. The
        // shift is then 5120 - 4958.3 + 190, cut to 351.
        g.lineWidth = (w & ~511) + 512;
        float shift = -static_cast<float>(widthPoints) / 72.0f * static_cast<float>(res) +
                      static_cast<float>(g.lineWidth) + static_cast<float>(fixedShift);
        g.mirrorShift = shift > 0 ? static_cast<uint32_t>(shift) : 0;
    } else {
        g.lineWidth = w;
        g.mirrorShift = fixedShift;
    }
    // Rounding up can pass the limit even when the unrounded width did not. On failure, out is
    // left untouched.
    if (g.lineWidth > kMaxLineWidth)
        return false;
    // Fractions are cut off: 595 points become 2099 tenths of a millimetre.
    g.widthTenthMm = static_cast<uint16_t>(widthPoints * 254u / 72u);
    g.lengthTenthMm = static_cast<uint16_t>(lengthPoints * 254u / 72u);
    out = g;
    return true;
}

} // namespace velmora::filters
