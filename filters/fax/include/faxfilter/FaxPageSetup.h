// Per-page values of the fax: device geometry, resolution code, stream padding, density
// adjustment and screen choice.
#pragma once

#include <cups/cups.h>
#include <printcolor/ZQVCMS.h>

#include <cstdint>

namespace velmora::faxfilter {

struct FaxGeometry {
    uint32_t lineWidth = 0;       // 1728 at 203 dpi across, 3456 at 406
    uint8_t paperCode = 1;        // page start record byte 20
    uint32_t lineShift = 0;       // white pixels put before each line (A4 and Letter widths)
    uint16_t resolutionCode = 0;  // page start record bytes 24-25
};

// Geometry from the page size in points and the resolution. False for a resolution across
// other than 203 or 406 dpi, which the fax cannot send. Sizes without an entry of their own
// take fixed values (paper code 0 for unknown Letter-width lengths, no shift for other widths).
bool faxGeometry(uint32_t widthPt, uint32_t lengthPt, uint32_t xres, uint32_t yres, FaxGeometry& out);

// Zero bytes that pad a gray page's K stream of `length` bytes to a multiple of 64.
constexpr uint32_t faxStreamPadding(uint32_t length) { return length % 64 ? 64 - length % 64 : 0; }

// The density adjustment from the twelve density job options ("+3".."-3"); a gray page takes
// the three black ones alone. All zero when every level is 0.
ADJUSTSTR faxAdjustment(int numOptions, cups_option_t* options, bool colour);

// The colour library's screen flags for the page's cupsMediaType.
constexpr uint32_t faxScreenFlags(uint32_t mediaType) {
    return mediaType == 4 ? 4 : (mediaType >= 10 && mediaType <= 13) ? 2 : 1;
}

} // namespace velmora::faxfilter
