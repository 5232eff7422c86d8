// PNG through libpng, encoded in memory.
#include "imageio/ImageFiles.h"

#include "OutputFile.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora::imageio {

using detail::setError;

namespace {

// The encoded bytes in a malloc'd block, freed by the caller on every path.
struct Sink {
    uint8_t* data;
    size_t size, capacity;
    bool failed;
    char message[256];
};

void writeBytes(png_structp png, png_bytep bytes, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (sink->size + length > sink->capacity) {
        size_t grown = sink->capacity ? sink->capacity : size_t(1) << 16;
        while (grown < sink->size + length)
            grown *= 2;
        auto* bigger = static_cast<uint8_t*>(std::realloc(sink->data, grown));
        if (!bigger) {
            sink->failed = true;
            png_error(png, "out of memory");
        }
        sink->data = bigger;
        sink->capacity = grown;
    }
    std::memcpy(sink->data + sink->size, bytes, length);
    sink->size += length;
}

void flushBytes(png_structp) {}

void onError(png_structp png, png_const_charp text) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", text);
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

png_uint_32 pixelsPerMetre(double dpi) {
    return dpi > 0 ? png_uint_32(std::lround(dpi / 0.0254)) : 0;
}

// Only plain C data is live across the jump.
bool encode(const Bitmap& image, Resolution resolution, Sink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, onError, onWarning);
    if (!png) {
        std::snprintf(sink->message, sizeof sink->message, "cannot start libpng");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, sink, writeBytes, flushBytes);
    const int colour = image.layout() == PixelLayout::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, image.width(), image.height(), image.bitsPerSample(), colour,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, pixelsPerMetre(resolution.x), pixelsPerMetre(resolution.y),
                 PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height(); ++y)
        png_write_row(png, image.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool encodePng(const Bitmap& image, Resolution resolution, std::vector<uint8_t>& out,
               std::string* error) {
    Sink sink{};
    const bool ok = encode(image, resolution, &sink);
    if (ok)
        out.assign(sink.data, sink.data + sink.size);
    std::free(sink.data);
    if (!ok)
        setError(error, std::string("PNG: ") + sink.message);
    return ok;
}

bool writePng(const Bitmap& image, const std::filesystem::path& path, Resolution resolution,
              std::string* error) {
    std::vector<uint8_t> png;
    if (!encodePng(image, resolution, png, error))
        return false;
    return detail::storeFile(path, png, error);
}

} // namespace velmora::imageio
