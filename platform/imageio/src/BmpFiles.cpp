// Uncompressed Windows bitmaps, written by hand (the format is a header and bottom-up rows).
#include "imageio/ImageFiles.h"

#include "PageWriting.h"

#include <cerrno>
#include <unistd.h>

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

// The shape of a BMP file: bits a pixel, palette size, row stride and where the rows start.
struct BmpLayout {
    int bits = 0;
    uint32_t colours = 0;
    uint64_t stride = 0, offset = 0, total = 0;
};

bool bmpLayout(uint32_t width, uint32_t height, int bits, BmpLayout& l, std::string* error) {
    l.bits = bits;
    l.colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    l.stride = (uint64_t(width) * bits + 31) / 32 * 4;
    l.offset = kFileHeader + kInfoHeader + 4ull * l.colours;
    l.total = l.offset + l.stride * height;
    if (l.total > std::numeric_limits<uint32_t>::max() ||
        height > uint32_t(std::numeric_limits<int32_t>::max()) ||
        width > uint32_t(std::numeric_limits<int32_t>::max())) {
        setError(error, "image too large for BMP");
        return false;
    }
    return true;
}

// The file and information headers and the palette, into the first l.offset bytes of `h`.
void putHeaders(uint8_t* h, uint32_t width, uint32_t height, const BmpLayout& l,
                std::optional<Resolution> resolution) {
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, uint32_t(l.total));
    put32(h + 10, uint32_t(l.offset));
    uint8_t* info = h + kFileHeader;
    put32(info, kInfoHeader);
    put32(info + 4, width);
    put32(info + 8, height); // positive: bottom row first
    put16(info + 12, 1);
    put16(info + 14, uint16_t(l.bits));
    put32(info + 16, 0); // BI_RGB
    put32(info + 20, uint32_t(l.stride * height));
    put32(info + 24, uint32_t(resolution ? pixelsPerMetre(resolution->x) : 0));
    put32(info + 28, uint32_t(resolution ? pixelsPerMetre(resolution->y) : 0));
    put32(info + 32, l.colours);
    put32(info + 36, 0);
    // A gray ramp palette: index 0 black, so 1-bit and gray values mean what they mean here.
    uint8_t* palette = info + kInfoHeader;
    for (uint32_t i = 0; i < l.colours; ++i) {
        const uint8_t v = l.colours == 2 ? uint8_t(i * 255) : uint8_t(i);
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = v;
    }
}

// One row as BMP stores it: RGB turned to BGR, gray and 1-bit rows as they are.
void putRow(const uint8_t* src, uint32_t width, bool rgb, size_t rowBytes, uint8_t* dst) {
    if (rgb) {
        for (uint32_t x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    } else {
        std::copy(src, src + rowBytes, dst);
    }
}

bool writeAt(int fd, const uint8_t* data, size_t size, uint64_t offset, const std::filesystem::path& path,
             std::string* error) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(error, detail::errnoText("cannot write " + path.string()));
            return false;
        }
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

} // namespace

bool encodeBmp(const Bitmap& image, Resolution resolution, std::vector<uint8_t>& bmp,
               std::string* error) {
    if (image.bitsPerSample() == 16) {
        setError(error, "BMP holds 8 bits a sample: write the file with writeBmp");
        return false;
    }
    BmpLayout l;
    if (!bmpLayout(image.width(), image.height(), image.bitsPerPixel(), l, error))
        return false;
    try {
        bmp.assign(size_t(l.total), 0);
    } catch (const std::bad_alloc&) {
        setError(error, "not enough memory for the BMP");
        return false;
    }
    putHeaders(bmp.data(), image.width(), image.height(), l, resolution);
    uint8_t* pixels = bmp.data() + l.offset;
    for (uint32_t y = 0; y < image.height(); ++y)
        putRow(image.row(image.height() - 1 - y), image.width(), image.layout() == PixelLayout::Rgb,
               image.rowBytes(), pixels + size_t(l.stride) * y);
    return true;
}

bool writeBmp(const Bitmap& image, const std::filesystem::path& path, Resolution resolution,
              std::string* error) {
    // The streaming writer, which also takes 16-bit bitmaps (as 8 bits a sample).
    detail::PageRows rows(image);
    return detail::writePageFile(path, ImageFileType::Bmp, detail::pageOf(image, resolution), rows, {}, error);
}

namespace detail {

bool writeBmpFile(const std::filesystem::path& path, const PageFormat& f, PageRows& rows,
                  std::string* error) {
    BmpLayout l;
    if (!bmpLayout(f.width, f.height, int(f.components * f.bitsPerComponent), l, error))
        return false;
    OutputFile out;
    if (!out.open(path, error))
        return false;
    std::vector<uint8_t> head(size_t(l.offset), 0), row(size_t(l.stride), 0);
    putHeaders(head.data(), f.width, f.height, l, f.resolution);
    if (!writeAt(out.fd(), head.data(), head.size(), 0, path, error))
        return false;
    // Rows come top first and go bottom up: each lands at its own place in the file.
    for (uint32_t y = 0; y < f.height; ++y) {
        const uint8_t* src = rows.next();
        if (!src) {
            setError(error, kPageEndedEarly);
            return false;
        }
        putRow(src, f.width, f.components == 3, packedRowBytes(f), row.data());
        if (!writeAt(out.fd(), row.data(), row.size(), l.offset + l.stride * (f.height - 1 - y), path, error))
            return false;
    }
    return out.commit(error);
}

} // namespace detail

} // namespace velmora::imageio
