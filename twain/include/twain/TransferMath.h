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

// A native picture filled row by row: the header, the colour table and room for the rows of a
// picture that needs no reduction (see makeNativePicture). Rows are widened into it as they come,
// so that no page-sized copy of the scan is needed.
class NativePictureRows {
public:
    // A picture of width x height pixels at 1, 8 or 24 (any other) bits per pixel; empty (see
    // ok()) when memory is short or the sizes are not those of a picture.
    NativePictureRows(int width, int height, int bitsPerPixel, float xres, float yres, bool invertBits);
    ~NativePictureRows();
    NativePictureRows(const NativePictureRows&) = delete;
    NativePictureRows& operator=(const NativePictureRows&) = delete;

    // True when a picture of these bits and resolution is reduced on its way out, so it cannot
    // be filled with the page's rows as they are.
    static bool reduces(int bitsPerPixel, float xres);
    bool ok() const { return m_handle != nullptr; }
    // The frame of a page of these sizes at 72 dpi (at first the picture's own; a reduced
    // picture keeps the frame of the page it was made from).
    void setFrameOf(int width, int height, float xres, float yres);
    // Bytes of one unpadded source row, which putRow reads.
    size_t sourceRowBytes() const { return m_sourceRow; }
    // Widens one unpadded source row (1, 8 or 24 bits per pixel) into picture row y.
    void putRow(const uint8_t* row, int y);
    // The filled picture; the object holds nothing afterwards.
    Handle release();

private:
    Handle m_handle = nullptr;
    uint8_t* m_pixels = nullptr;
    int m_width = 0, m_height = 0, m_depth = 0;
    size_t m_sourceRow = 0, m_rowBytes = 0;
    bool m_invertBits = false;
};

// The native picture of a page of unpadded rows (1, 8 or 24 bits per pixel): colour pages
// above 300 dpi and gray pages above 600 dpi are reduced to that limit, the frame is the
// page's size at 72 dpi. `invertBits` inverts 1-bit rows. Null when memory is short.
Handle makeNativePicture(const std::vector<uint8_t>& page, int width, int height, int bitsPerPixel, float xres,
                         float yres, bool invertBits);

// Asks the kernel for large pages on the whole 2 MiB blocks of a fresh page-sized buffer that
// is about to be written, so that it is faulted in a few hundred steps instead of thousands.
// Contents and size are unchanged; a small buffer, or a kernel that declines, is left alone.
void adviseLargePages(void* buffer, size_t bytes);

// Gives `v` room for `bytes` (fresh room advised as above) without changing its contents;
// throws std::bad_alloc as reserve() does.
void reserveWithLargePages(std::vector<uint8_t>& v, size_t bytes);

// Makes `v` hold `bytes` zeros, its fresh room advised as above before the zeros fault it in.
// False, with `v` empty and its room let go, when memory is short.
bool allocateZeroed(std::vector<uint8_t>& v, size_t bytes);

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
