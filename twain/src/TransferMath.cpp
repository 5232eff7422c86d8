// Row sizes, layout units and the native picture.
#include "twain/TransferMath.h"

#include "twaindsm/Fix32.h"
#include "twaindsm/Handles.h"
#include "twaindsm/NativePicture.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace velmora::twain {

namespace {
TW_UINT32 roundUp(TW_UINT32 v, TW_UINT32 to) {
    return (v + to - 1) / to * to;
}
} // namespace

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
        int sy = std::min(static_cast<int>(y * yres / limit), height - 1);
        const uint8_t* row = src + static_cast<size_t>(sy) * srcRow;
        for (int x = 0; x < newWidth; ++x) {
            int sx = std::min(static_cast<int>(x * xres / limit), width - 1);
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
            size_t j = (i % w) * h + i / w;
            if (j == start) {
                std::memcpy(data + j * bpp, held, bpp);
                break;
            }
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
    if (width <= 0 || height <= 0 || (bytesPerPixel != 1 && bytesPerPixel != 3))
        return false;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    if (page.size() < w * h * bpp)
        return false;
    uint8_t* d = page.data();
    if (rotation == 3) {
        for (size_t a = 0, b = w * h - 1; a < b; ++a, --b)
            swapPixels(d + a * bpp, d + b * bpp, bytesPerPixel);
        return true;
    }
    if (rotation != 1 && rotation != 2)
        return rotation == 0;
    if (!transposeInPlace(d, w, h, bytesPerPixel))
        return false;
    // Now h pixels per row, w rows. Clockwise mirrors each row; counter-clockwise the row order.
    if (rotation == 1) {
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

int edgeBandPixels(int mm, int dpi) {
    return static_cast<int>(mm / 25.4 * dpi + 0.5);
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

Handle makeNativePicture(const std::vector<uint8_t>& source, int width, int height, int bitsPerPixel, float xres,
                         float yres, bool invertBits) {
    if (width <= 0 || height <= 0 || xres <= 0 || yres <= 0)
        return nullptr;
    int depth = bitsPerPixel == 1 ? 1 : bitsPerPixel == 8 ? 8 : 32;
    size_t srcRow = depth == 1 ? (static_cast<size_t>(width) + 7) / 8
                               : static_cast<size_t>(width) * (depth == 8 ? 1 : 3);
    if (source.size() < srcRow * height)
        return nullptr;
    // The frame keeps the page's size; the pixels may be fewer.
    const int frameBottom = static_cast<int>(height * 72 / yres + 0.5f);
    const int frameRight = static_cast<int>(width * 72 / xres + 0.5f);
    std::vector<uint8_t> reduced;
    const std::vector<uint8_t>* page = &source;
    float hres = xres, vres = yres;
    float limit = depth == 32 ? 300.0f : depth == 8 ? 600.0f : 0.0f;
    if (limit > 0 && static_cast<int>(xres) > limit) {
        // Sampled straight from the page into room of the reduced size.
        const int bpp = depth == 32 ? 3 : 1;
        const int newWidth = reducedSize(width, limit, xres), newHeight = reducedSize(height, limit, yres);
        try {
            reduced.resize(static_cast<size_t>(newWidth) * newHeight * bpp);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        reduceRows(source.data(), reduced.data(), width, height, bpp, xres, yres, limit, newWidth, newHeight);
        width = newWidth;
        height = newHeight;
        page = &reduced;
        srcRow = static_cast<size_t>(width) * (depth == 8 ? 1 : 3);
        hres = vres = limit;
    }
    const TW_UINT32 colours = depth == 1 ? 2 : depth == 8 ? 256 : 0;
    const size_t rowBytes = depth == 32 ? static_cast<size_t>(width) * 4 : (srcRow + 3) / 4 * 4;
    const size_t pixelOffset = sizeof(TW_PICTUREHEADER) + colours * sizeof(TW_PICTURECOLOR);
    Handle h = NewHandle(static_cast<Size>(pixelOffset + rowBytes * height));
    if (!h)
        return nullptr;
    uint8_t* block = HandleBlock<uint8_t>(h);
    TW_PICTUREHEADER header{};
    header.Magic = TW_PICTURE_MAGIC;
    header.Version = 0xFFFE;
    header.Depth = static_cast<TW_UINT16>(depth);
    header.Width = width;
    header.Height = height;
    header.RowBytes = static_cast<TW_UINT32>(rowBytes);
    header.FrameBottom = static_cast<TW_INT16>(frameBottom);
    header.FrameRight = static_cast<TW_INT16>(frameRight);
    header.HRes = floatToFix32(hres);
    header.VRes = floatToFix32(vres);
    header.ColorCount = colours;
    header.PixelOffset = static_cast<TW_UINT32>(pixelOffset);
    std::memcpy(block, &header, sizeof header);
    auto* table = reinterpret_cast<TW_PICTURECOLOR*>(block + sizeof header);
    if (depth == 1) {
        table[0] = {0, 0, 0, 0};
        table[1] = {1, 65535, 65535, 65535};
    } else if (depth == 8) {
        for (TW_UINT16 i = 0; i < 256; ++i)
            table[i] = {i, static_cast<TW_UINT16>(i * 257), static_cast<TW_UINT16>(i * 257),
                        static_cast<TW_UINT16>(i * 257)};
    }
    if (depth == 32) {
        // Rows of both are unpadded, so the page widens as one run of pixels.
        expandToXrgb(page->data(), block + pixelOffset, static_cast<size_t>(width) * height);
        return h;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = page->data() + srcRow * y;
        uint8_t* dst = block + pixelOffset + rowBytes * y;
        if (depth == 1 && invertBits) {
            for (size_t i = 0; i < srcRow; ++i)
                dst[i] = static_cast<uint8_t>(~src[i]);
        } else {
            std::memcpy(dst, src, srcRow);
        }
    }
    return h;
}

} // namespace velmora::twain
