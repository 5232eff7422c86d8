// Row sizes, layout units and the native picture.
#include "twain/TransferMath.h"

#include "twaindsm/Fix32.h"
#include "twaindsm/Handles.h"
#include "twaindsm/NativePicture.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace velmora::twain {

namespace {
// Does the arithmetic and pixel work between a scanned page and what the host receives: row sizes,
// layout frames in inches, reduction, rotation and the native picture. makeNativePicture() is the
// whole-page route; it samples the page down first if NativePictureRows::reduces() says so, then
// feeds rows to a NativePictureRows, which owns the handle until release() hands it over. Page
// buffers are packed, with no padding between rows, while picture rows are padded to 4 bytes.
// Large buffers are advised for large pages before they are filled.
TW_UINT32 roundUp(TW_UINT32 v, TW_UINT32 to) {
    return (v + to - 1) / to * to;
}
} // namespace

// A 1-bit row of 101 pixels takes 13 bytes, padded to 14; an 8-bit row takes 101, padded to 104.
// Colour rows take 303 and ignore padRows.
RowSizes rowSizes(TW_UINT32 width, int bitsPerPixel, bool padRows) {
    RowSizes s{};
    if (bitsPerPixel == 1) {
        s.unpadded = (width + 7) / 8;
        s.lineSize = roundUp(width, 4);
        s.bytesPerRow = padRows ? roundUp(s.unpadded, 2) : s.unpadded;
    } else if (bitsPerPixel == 8) {
        s.unpadded = width;
        s.lineSize = roundUp(width, 4);
        s.bytesPerRow = padRows ? roundUp(s.unpadded, 4) : s.unpadded;
    } else {
        s.unpadded = 3 * width;
        s.lineSize = roundUp(3 * width, 4);
        s.bytesPerRow = s.unpadded;
    }
    return s;
}

LayoutInches layoutToInches(const TW_FRAME& frame, TW_UINT32 units, float xResolution, float yResolution,
                            bool feeder) {
    LayoutInches f{fix32ToFloat(frame.Left), fix32ToFloat(frame.Top), fix32ToFloat(frame.Right),
                   fix32ToFloat(frame.Bottom)};
    // Unit 1 is centimetres and unit 5 pixels, so 2550 pixels at 300 dpi give 8.5 inches. Other
    // units pass through as inches.
    if (units == 1) {
        f.left /= 2.54f;
        f.top /= 2.54f;
        f.right /= 2.54f;
        f.bottom /= 2.54f;
    } else if (units == 5) {
        // A resolution of 0 cannot size a pixel; the frame is then taken as inches.
        if (xResolution > 0) {
            f.left /= xResolution;
            f.right /= xResolution;
        }
        if (yResolution > 0) {
            f.top /= yResolution;
            f.bottom /= yResolution;
        }
    }
    // Cuts the frame to the largest area: 8.5 inches wide, and 14 long for the feeder or 11.69 for
    // the glass.
    f.left = std::max(f.left, 0.0f);
    f.top = std::max(f.top, 0.0f);
    f.right = std::min(f.right, 8.5f);
    f.bottom = std::min(f.bottom, feeder ? 14.0f : 11.69f);
    return f;
}

namespace {

// Nearest-sample reduction of packed rows into `out`, which may be `src` itself: output row y
// never lies past source row y, nor pixel x past source pixel x.
void reduceRows(const uint8_t* src, uint8_t* out, int width, int height, int bytesPerPixel, float xres, float yres,
                float limit, int newWidth, int newHeight) {
    const size_t srcRow = static_cast<size_t>(width) * bytesPerPixel;
    for (int y = 0; y < newHeight; ++y) {
        // From 600 to 300 dpi, output row 10 takes source row 20. The bound keeps float rounding
        // from stepping past the last row.
        int sy = std::min(static_cast<int>(y * yres / limit), height - 1);
        const uint8_t* row = src + static_cast<size_t>(sy) * srcRow;
        for (int x = 0; x < newWidth; ++x) {
            int sx = std::min(static_cast<int>(x * xres / limit), width - 1);
            // In place, source and target can be the same pixel, as at x and y 0, which memcpy
            // does not allow.
            std::memmove(out, row + static_cast<size_t>(sx) * bytesPerPixel, bytesPerPixel);
            out += bytesPerPixel;
        }
    }
}

int reducedSize(int size, float limit, float res) {
    return static_cast<int>(size * limit / res + 0.5f);
}

} // namespace

void reducePage(std::vector<uint8_t>& page, int& width, int& height, int bytesPerPixel, float xres, float yres,
                float limit) {
    // Neither resolution may be below limit, or the output would outgrow the page it is written
    // into. Both sizes are worked out before width and height are overwritten, since reduceRows()
    // needs the old ones.
    const int newWidth = reducedSize(width, limit, xres);
    const int newHeight = reducedSize(height, limit, yres);
    reduceRows(page.data(), page.data(), width, height, bytesPerPixel, xres, yres, limit, newWidth, newHeight);
    width = newWidth;
    height = newHeight;
    page.resize(static_cast<size_t>(newWidth) * newHeight * bytesPerPixel);
}

namespace {

void swapPixels(uint8_t* a, uint8_t* b, int bytesPerPixel) {
    for (int k = 0; k < bytesPerPixel; ++k)
        std::swap(a[k], b[k]);
}

// Transposes an h x w matrix of pixels into w x h by following each permutation cycle once.
bool transposeInPlace(uint8_t* data, size_t w, size_t h, int bpp) {
    const size_t n = w * h;
    std::vector<bool> done;
    try {
        // One bit per pixel marks what has been moved. If there is no room for it, the page is
        // still unchanged.
        done.assign(n, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t held[4], next[4];
    for (size_t start = 0; start < n; ++start) {
        if (done[start])
            continue;
        // Pixel at i (row i / w, column i % w) belongs at column-major position (i % w) * h + i / w.
        size_t i = start;
        std::memcpy(held, data + i * bpp, bpp);
        for (;;) {
            done[i] = true;
            // With w 3 and h 2, pixel 1 goes to 2, 2 to 4, 4 to 3 and 3 back to 1, which closes
            // the cycle.
            size_t j = (i % w) * h + i / w;
            if (j == start) {
                std::memcpy(data + j * bpp, held, bpp);
                break;
            }
            // The target's pixel is saved before it is overwritten, and becomes the one to place
            // next.
            std::memcpy(next, data + j * bpp, bpp);
            std::memcpy(data + j * bpp, held, bpp);
            std::memcpy(held, next, bpp);
            i = j;
        }
    }
    return true;
}

} // namespace

bool rotateInPlace(std::vector<uint8_t>& page, int& width, int& height, int bytesPerPixel, int rotation) {
    // Sizes of at least 1 keep the "- 1" bounds below from wrapping, and at most 3 bytes per pixel
    // fit the transpose's 4-byte buffers.
    if (width <= 0 || height <= 0 || (bytesPerPixel != 1 && bytesPerPixel != 3))
        return false;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    if (page.size() < w * h * bpp)
        return false;
    uint8_t* d = page.data();
    // Rotation 3 is a half turn: swapping pixels from both ends inward reverses the page, and
    // width and height stay as they are.
    if (rotation == 3) {
        for (size_t a = 0, b = w * h - 1; a < b; ++a, --b)
            swapPixels(d + a * bpp, d + b * bpp, bytesPerPixel);
        return true;
    }
    // Rotation 0 succeeds with nothing to do; any other value is refused.
    if (rotation != 1 && rotation != 2)
        return rotation == 0;
    if (!transposeInPlace(d, w, h, bytesPerPixel))
        return false;
    // Now h pixels per row, w rows. Clockwise mirrors each row; counter-clockwise the row order.
    if (rotation == 1) {
        // A page ABC over DEF is now AD, BE, CF; mirroring each row gives DA, EB, FC, the
        // clockwise turn. Reversing the row order instead gives CF, BE, AD.
        for (size_t r = 0; r < w; ++r) {
            uint8_t* row = d + r * h * bpp;
            for (size_t a = 0, b = h - 1; a < b; ++a, --b)
                swapPixels(row + a * bpp, row + b * bpp, bytesPerPixel);
        }
    } else {
        for (size_t a = 0, b = w - 1; a < b; ++a, --b)
            std::swap_ranges(d + a * h * bpp, d + (a + 1) * h * bpp, d + b * h * bpp);
    }
    std::swap(width, height);
    return true;
}

// Rounds to the nearest pixel: 2 mm at 300 dpi is 23.6, so 24.
int edgeBandPixels(int mm, int dpi) {
    return static_cast<int>(mm / 25.4 * dpi + 0.5);
}

void adviseLargePages(void* buffer, size_t bytes) {
    constexpr uintptr_t kBlock = uintptr_t(2) << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    // Only whole 2 MiB blocks inside the buffer are advised, so the start rounds up and the end
    // down: 4 MiB starting at 1 MiB gives the range from 2 to 4 MiB. The call is a hint, so its
    // result is not needed.
    const uintptr_t first = (start + kBlock - 1) & ~(kBlock - 1);
    const uintptr_t end = (start + bytes) & ~(kBlock - 1);
    if (buffer && end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void reserveWithLargePages(std::vector<uint8_t>& v, size_t bytes) {
    if (v.capacity() >= bytes)
        return;
    // The advice should come before the memory is first written, so a new buffer is reserved and
    // advised, and only then filled with the old contents. Pointers into v are no longer valid
    // after the swap.
    std::vector<uint8_t> room;
    room.reserve(bytes);
    adviseLargePages(room.data(), bytes);
    room.assign(v.begin(), v.end());
    v.swap(room);
}

bool allocateZeroed(std::vector<uint8_t>& v, size_t bytes) {
    try {
        // Emptied first so that no old contents are copied into the new room.
        v.clear();
        reserveWithLargePages(v, bytes);
        v.assign(bytes, 0);
        return true;
    } catch (const std::bad_alloc&) {
        // On failure the old storage is given back too, leaving v empty.
        v.clear();
        v.shrink_to_fit();
        return false;
    }
}

void expandToXrgb(const uint8_t* rgb, uint8_t* xrgb, size_t pixels) {
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four bytes read at each pixel hold R, G, B and the next pixel's first byte; shifted up
        // by one byte they are the zero byte and R, G, B. The last pixel is left to the plain loop
        // so that nothing past the source is read.
        for (; i + 1 < pixels; ++i) {
            uint32_t v;
            std::memcpy(&v, rgb + 3 * i, 4);
            v <<= 8;
            std::memcpy(xrgb + 4 * i, &v, 4);
        }
    }
    for (; i < pixels; ++i) {
        xrgb[4 * i] = 0;
        xrgb[4 * i + 1] = rgb[3 * i];
        xrgb[4 * i + 2] = rgb[3 * i + 1];
        xrgb[4 * i + 3] = rgb[3 * i + 2];
    }
}

bool NativePictureRows::reduces(int bitsPerPixel, float xres) {
    // 1-bit pictures are never reduced, 8-bit ones above 600 dpi and colour above 300. Only the
    // horizontal resolution decides, with its fraction dropped, so 300.5 does not count as above
    // 300.
    const float limit = bitsPerPixel == 1 ? 0.0f : bitsPerPixel == 8 ? 600.0f : 300.0f;
    return limit > 0 && static_cast<int>(xres) > limit;
}

NativePictureRows::NativePictureRows(int width, int height, int bitsPerPixel, float xres, float yres,
                                     bool invertBits)
    : m_width(width), m_height(height), m_invertBits(invertBits) {
    if (width <= 0 || height <= 0 || xres <= 0 || yres <= 0)
        return;
    m_depth = bitsPerPixel == 1 ? 1 : bitsPerPixel == 8 ? 8 : 32;
    m_sourceRow = m_depth == 1 ? (static_cast<size_t>(width) + 7) / 8
                               : static_cast<size_t>(width) * (m_depth == 8 ? 1 : 3);
    const TW_UINT32 colours = m_depth == 1 ? 2 : m_depth == 8 ? 256 : 0;
    // Rows are padded to 4 bytes: 101 one-bit pixels need 13 and take 16. At depth 32 they come
    // out even by themselves.
    m_rowBytes = m_depth == 32 ? static_cast<size_t>(width) * 4 : (m_sourceRow + 3) / 4 * 4;
    const size_t pixelOffset = sizeof(TW_PICTUREHEADER) + colours * sizeof(TW_PICTURECOLOR);
    m_handle = NewHandle(static_cast<Size>(pixelOffset + m_rowBytes * height));
    if (!m_handle)
        return;
    uint8_t* block = HandleBlock<uint8_t>(m_handle);
    adviseLargePages(block, pixelOffset + m_rowBytes * height);
    m_pixels = block + pixelOffset;
    TW_PICTUREHEADER header{};
    header.Magic = TW_PICTURE_MAGIC;
    header.Version = 0xFFFE;
    header.Depth = static_cast<TW_UINT16>(m_depth);
    header.Width = width;
    header.Height = height;
    header.RowBytes = static_cast<TW_UINT32>(m_rowBytes);
    header.HRes = floatToFix32(xres);
    header.VRes = floatToFix32(yres);
    header.ColorCount = colours;
    header.PixelOffset = static_cast<TW_UINT32>(pixelOffset);
    std::memcpy(block, &header, sizeof header);
    setFrameOf(width, height, xres, yres);
    auto* table = reinterpret_cast<TW_PICTURECOLOR*>(block + sizeof header);
    // Index 0 is black and 1 white; m_invertBits is for sources with the opposite sense.
    if (m_depth == 1) {
        table[0] = {0, 0, 0, 0};
        table[1] = {1, 65535, 65535, 65535};
    } else if (m_depth == 8) {
        // Multiplying by 257 spreads 8 bits over 16, so 255 becomes exactly 65535.
        for (TW_UINT16 i = 0; i < 256; ++i)
            table[i] = {i, static_cast<TW_UINT16>(i * 257), static_cast<TW_UINT16>(i * 257),
                        static_cast<TW_UINT16>(i * 257)};
    }
}

NativePictureRows::~NativePictureRows() {
    if (m_handle)
        DisposeHandle(m_handle);
}

void NativePictureRows::setFrameOf(int width, int height, float xres, float yres) {
    if (!m_handle)
        return;
    auto* header = HandleBlock<TW_PICTUREHEADER>(m_handle);
    // The frame is in units of 1/72 inch: 3300 rows at 300 dpi give 792.
    header->FrameBottom = static_cast<TW_INT16>(static_cast<int>(height * 72 / yres + 0.5f));
    header->FrameRight = static_cast<TW_INT16>(static_cast<int>(width * 72 / xres + 0.5f));
}

void NativePictureRows::putRow(const uint8_t* row, int y) {
    // Rows may come in any order; one outside the picture, or after release(), is ignored.
    if (!m_handle || y < 0 || y >= m_height)
        return;
    uint8_t* dst = m_pixels + m_rowBytes * static_cast<size_t>(y);
    if (m_depth == 32) {
        expandToXrgb(row, dst, static_cast<size_t>(m_width));
    } else if (m_depth == 1 && m_invertBits) {
        for (size_t i = 0; i < m_sourceRow; ++i)
            dst[i] = static_cast<uint8_t>(~row[i]);
    } else {
        std::memcpy(dst, row, m_sourceRow);
    }
}

Handle NativePictureRows::release() {
    // The caller now owns the handle, and the destructor finds null and disposes nothing.
    return std::exchange(m_handle, nullptr);
}

Handle makeNativePicture(const std::vector<uint8_t>& source, int width, int height, int bitsPerPixel, float xres,
                         float yres, bool invertBits) {
    if (width <= 0 || height <= 0 || xres <= 0 || yres <= 0)
        return nullptr;
    const int depth = bitsPerPixel == 1 ? 1 : bitsPerPixel == 8 ? 8 : 32;
    const int bpp = depth == 32 ? 3 : 1;
    const size_t srcRow = depth == 1 ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width) * bpp;
    // Checked up front, as the row loops and the sampling read the page without further tests.
    if (source.size() < srcRow * height)
        return nullptr;
    if (!NativePictureRows::reduces(bitsPerPixel, xres)) {
        NativePictureRows picture(width, height, bitsPerPixel, xres, yres, invertBits);
        if (!picture.ok())
            return nullptr;
        for (int y = 0; y < height; ++y)
            picture.putRow(source.data() + srcRow * y, y);
        return picture.release();
    }
    // Sampled straight from the page into room of the reduced size; the frame keeps the page's
    // size, the pixels are fewer.
    const float limit = depth == 32 ? 300.0f : 600.0f;
    // A 5100 by 6600 colour page at 600 dpi becomes 2550 by 3300. A very small side can round to
    // 0, in which case the picture is not made and null is returned.
    const int newWidth = reducedSize(width, limit, xres), newHeight = reducedSize(height, limit, yres);
    std::vector<uint8_t> reduced;
    try {
        reduced.resize(static_cast<size_t>(newWidth) * newHeight * bpp);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    reduceRows(source.data(), reduced.data(), width, height, bpp, xres, yres, limit, newWidth, newHeight);
    NativePictureRows picture(newWidth, newHeight, bitsPerPixel, limit, limit, invertBits);
    if (!picture.ok())
        return nullptr;
    // The constructor set the frame from the rounded reduced size, so it is replaced by one from
    // the page's own size and resolution.
    picture.setFrameOf(width, height, xres, yres);
    for (int y = 0; y < newHeight; ++y)
        picture.putRow(reduced.data() + static_cast<size_t>(newWidth) * bpp * y, y);
    return picture.release();
}

} // namespace velmora::twain
