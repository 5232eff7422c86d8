// Bitmap allocation with every size checked before it reaches the allocator.
#include "imageio/Bitmap.h"

#include <limits>
#include <new>

namespace velmora::imageio {

namespace {
constexpr size_t kRowAlignment = 16;

void fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}
} // namespace

// Leaves the pixels empty; create() fills them before anyone gets the bitmap, as row() points into
// them.
Bitmap::Bitmap(uint32_t width, uint32_t height, PixelLayout layout, size_t rowBytes,
               size_t bytesPerRow)
    : m_width(width), m_height(height), m_layout(layout), m_rowBytes(rowBytes),
      m_bytesPerRow(bytesPerRow) {}

// Takes signed 64-bit sizes so that a bad value reaches the range check intact: as a uint32_t, -1
// would already have become 4294967295.
std::unique_ptr<Bitmap> Bitmap::create(int64_t width, int64_t height, int bitsPerSample,
                                       int samplesPerPixel, std::string* error) {
    PixelLayout layout;
    if (bitsPerSample == 1 && samplesPerPixel == 1)
        layout = PixelLayout::BlackAndWhite;
    else if (bitsPerSample == 8 && samplesPerPixel == 1)
        layout = PixelLayout::Gray;
    else if (bitsPerSample == 8 && samplesPerPixel == 3)
        layout = PixelLayout::Rgb;
    else if (bitsPerSample == 16 && samplesPerPixel == 1)
        layout = PixelLayout::Gray16;
    else if (bitsPerSample == 16 && samplesPerPixel == 3)
        layout = PixelLayout::Rgb16;
    else {
        fail(error, "unsupported pixel layout: " + std::to_string(bitsPerSample) +
                        " bits x " + std::to_string(samplesPerPixel) + " samples");
        return nullptr;
    }
    // This must come before the casts below, where a width of 4294967296 would turn into 0.
    if (width <= 0 || height <= 0 || width > std::numeric_limits<uint32_t>::max() ||
        height > std::numeric_limits<uint32_t>::max()) {
        fail(error, "image size out of range: " + std::to_string(width) + " x " +
                        std::to_string(height));
        return nullptr;
    }
    return create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), layout, error);
}

std::unique_ptr<Bitmap> Bitmap::create(uint32_t width, uint32_t height, PixelLayout layout,
                                       std::string* error) {
    // Checked here too because this overload can be called directly, and the height is a divisor
    // further down.
    if (width == 0 || height == 0) {
        fail(error, "empty image");
        return nullptr;
    }
    const uint64_t bits = layout == PixelLayout::BlackAndWhite ? 1
                          : layout == PixelLayout::Gray    ? 8
                          : layout == PixelLayout::Gray16  ? 16
                          : layout == PixelLayout::Rgb     ? 24
                                                           : 48;
    // Rounds up to whole bytes, then to the row step: 10 one-bit pixels take 2 bytes and a step of
    // 16, 100 RGB pixels take 300 bytes and a step of 304. Even 48 bits times the largest width
    // stays far within 64 bits.
    const uint64_t rowBytes = (bits * width + 7) / 8;
    const uint64_t step = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    // Refuse what the address space could never hold before multiplying further.
    if (step > std::numeric_limits<size_t>::max() / height) {
        fail(error, "image too large");
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Bitmap> b(new Bitmap(width, height, layout, rowBytes, step));
    try {
        // The product cannot wrap after the check above. Zero bytes make the new image black in
        // each of the layouts.
        b->m_pixels.assign(step * height, 0);
    } catch (const std::bad_alloc&) {
        fail(error, "not enough memory for a " + std::to_string(width) + " x " +
                        std::to_string(height) + " image");
        return nullptr;
    } catch (const std::length_error&) {
        // A vector's own size limit can be lower than that of size_t, so a size that passed the
        // earlier check can still end up here.
        fail(error, "image too large");
        return nullptr;
    }
    return b;
}

} // namespace velmora::imageio
