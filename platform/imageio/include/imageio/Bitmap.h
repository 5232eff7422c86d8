// An image held in memory: rows of 1-bit, 8- or 16-bit gray or 8- or 16-bit RGB pixels, with
// its resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::imageio {

// The pixel layouts the writers take. Bits are packed most significant first; 1-bit and gray
// pixels count 0 as black (the scanner's own convention), RGB samples are interleaved; 16-bit
// samples are in the host's byte order.
enum class PixelLayout { BlackAndWhite, Gray, Rgb, Gray16, Rgb16 };

struct Resolution {
    double x = 72, y = 72; // dots per inch
};

// Owns its pixels. Rows start on 16-byte boundaries so that a row copy never depends on the
// width; bytesPerRow() is the step between rows, rowBytes() the pixel bytes of one row.
class Bitmap {
public:
    // Answers null (with the reason in `error`) for a zero or negative size, a layout the
    // writers do not take, or pixels that cannot be had (the size is worked out in 64 bits).
    static std::unique_ptr<Bitmap> create(int64_t width, int64_t height, int bitsPerSample,
                                          int samplesPerPixel, std::string* error = nullptr);
    static std::unique_ptr<Bitmap> create(uint32_t width, uint32_t height, PixelLayout layout,
                                          std::string* error = nullptr);

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    PixelLayout layout() const { return m_layout; }
    int bitsPerSample() const {
        return m_layout == PixelLayout::BlackAndWhite                              ? 1
               : m_layout == PixelLayout::Gray16 || m_layout == PixelLayout::Rgb16 ? 16
                                                                                   : 8;
    }
    int samplesPerPixel() const {
        return m_layout == PixelLayout::Rgb || m_layout == PixelLayout::Rgb16 ? 3 : 1;
    }
    int bitsPerPixel() const { return bitsPerSample() * samplesPerPixel(); }
    size_t rowBytes() const { return m_rowBytes; }
    size_t bytesPerRow() const { return m_bytesPerRow; }

    uint8_t* row(uint32_t y) { return m_pixels.data() + size_t(y) * m_bytesPerRow; }
    const uint8_t* row(uint32_t y) const { return m_pixels.data() + size_t(y) * m_bytesPerRow; }

    Resolution resolution() const { return m_resolution; }
    void setResolution(Resolution r) { m_resolution = r; }

private:
    Bitmap(uint32_t width, uint32_t height, PixelLayout layout, size_t rowBytes,
           size_t bytesPerRow);

    uint32_t m_width, m_height;
    PixelLayout m_layout;
    size_t m_rowBytes, m_bytesPerRow;
    Resolution m_resolution;
    std::vector<uint8_t> m_pixels;
};

} // namespace velmora::imageio
