// Uncompressed Windows bitmaps, written by hand (the format is a header and bottom-up rows).
#include "imageio/ImageFiles.h"

#include "OutputFile.h"

#include <cmath>
#include <limits>
#include <new>

namespace velmora::imageio {

using detail::setError;

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

int32_t pixelsPerMetre(double dpi) {
    if (!(dpi > 0))
        return 0;
    const double v = std::lround(dpi / 0.0254);
    return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                   : int32_t(v);
}

constexpr size_t kFileHeader = 14, kInfoHeader = 40;

} // namespace

bool encodeBmp(const Bitmap& image, Resolution resolution, std::vector<uint8_t>& bmp,
               std::string* error) {
    const int bits = image.bitsPerPixel();
    const uint32_t colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const uint64_t stride = (uint64_t(image.width()) * bits + 31) / 32 * 4;
    const uint64_t offset = kFileHeader + kInfoHeader + 4ull * colours;
    const uint64_t total = offset + stride * image.height();
    if (total > std::numeric_limits<uint32_t>::max() ||
        image.height() > uint32_t(std::numeric_limits<int32_t>::max()) ||
        image.width() > uint32_t(std::numeric_limits<int32_t>::max())) {
        setError(error, "image too large for BMP");
        return false;
    }
    try {
        bmp.assign(size_t(total), 0);
    } catch (const std::bad_alloc&) {
        setError(error, "not enough memory for the BMP");
        return false;
    }
    uint8_t* h = bmp.data();
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, uint32_t(total));
    put32(h + 10, uint32_t(offset));
    uint8_t* info = h + kFileHeader;
    put32(info, kInfoHeader);
    put32(info + 4, image.width());
    put32(info + 8, image.height()); // positive: bottom row first
    put16(info + 12, 1);
    put16(info + 14, uint16_t(bits));
    put32(info + 16, 0); // BI_RGB
    put32(info + 20, uint32_t(stride * image.height()));
    put32(info + 24, uint32_t(pixelsPerMetre(resolution.x)));
    put32(info + 28, uint32_t(pixelsPerMetre(resolution.y)));
    put32(info + 32, colours);
    put32(info + 36, 0);
    // A gray ramp palette: index 0 black, so 1-bit and gray values mean what they mean here.
    uint8_t* palette = info + kInfoHeader;
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t v = colours == 2 ? uint8_t(i * 255) : uint8_t(i);
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = v;
    }
    uint8_t* pixels = h + offset;
    for (uint32_t y = 0; y < image.height(); ++y) {
        const uint8_t* src = image.row(image.height() - 1 - y);
        uint8_t* dst = pixels + size_t(stride) * y;
        if (image.layout() == PixelLayout::Rgb) {
            for (uint32_t x = 0; x < image.width(); ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else {
            std::copy(src, src + image.rowBytes(), dst);
        }
    }
    return true;
}

bool writeBmp(const Bitmap& image, const std::filesystem::path& path, Resolution resolution,
              std::string* error) {
    std::vector<uint8_t> bmp;
    if (!encodeBmp(image, resolution, bmp, error))
        return false;
    return detail::storeFile(path, bmp, error);
}

} // namespace velmora::imageio
