// The arithmetic of the transfers, kept apart so that it can be checked on its own: row sizes
// and host padding, layout units, the native picture and the page reduction it makes.
#pragma once

#include "twaindsm/twain.h"

#include <cstdint>
#include <vector>

namespace velmora::twain {

struct RowSizes {
    TW_UINT32 unpadded;    // bytes of one row's pixels
    TW_UINT32 bytesPerRow; // what the host is told (padded for hosts that want it)
    TW_UINT32 lineSize;    // the line size handed to the line reader
};

// Row sizes of an image W pixels wide at 1, 8 or 24 (any other) bits per pixel. `padRows`:
// 8-bit rows to a multiple of 4 bytes, 1-bit rows to a multiple of 2; 24-bit rows never.
RowSizes rowSizes(TW_UINT32 width, int bitsPerPixel, bool padRows);

struct LayoutInches {
    float left, top, right, bottom;
};

// A host's frame in `units` (1 centimetres, 5 pixels at the given resolutions, others inches)
// as inches, clamped to the glass (8.5 x 11.69) or the feeder (8.5 x 14).
LayoutInches layoutToInches(const TW_FRAME& frame, TW_UINT32 units, float xResolution, float yResolution,
                            bool feeder);

// The native picture of a page of unpadded rows (1, 8 or 24 bits per pixel): colour pages
// above 300 dpi and gray pages above 600 dpi are reduced to that limit, the frame is the
// page's size at 72 dpi. `invertBits` inverts 1-bit rows. Null when memory is short.
Handle makeNativePicture(const std::vector<uint8_t>& page, int width, int height, int bitsPerPixel, float xres,
                         float yres, bool invertBits);

// Widens `pixels` packed RGB pixels to the picture's 32-bit form (a zero byte, then R, G, B).
void expandToXrgb(const uint8_t* rgb, uint8_t* xrgb, size_t pixels);

// Reduces packed rows of `bytesPerPixel` in place to `limit` dpi by nearest sample; answers the
// new width and height.
void reducePage(std::vector<uint8_t>& page, int& width, int& height, int bytesPerPixel, float xres, float yres,
                float limit);

// Turns a page of packed pixels (1 or 3 bytes each, width x height) in place: rotation 1 90
// degrees clockwise, 2 counter-clockwise, 3 180 degrees. Width and height follow the turn. The
// only extra memory is one bit per pixel, so a page never needs room for two copies. False
// (page untouched) for a page shorter than its size says or when that bit map cannot be had.
bool rotateInPlace(std::vector<uint8_t>& page, int& width, int& height, int bytesPerPixel, int rotation);

// A band width in pixels for `mm` millimetres at `dpi`.
int edgeBandPixels(int mm, int dpi);

} // namespace velmora::twain
