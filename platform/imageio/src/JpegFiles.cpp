// Baseline JPEG through libjpeg-turbo, encoded in memory.
#include "imageio/ImageFiles.h"

#include "OutputFile.h"

#include <jpeglib.h>
#include <jerror.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace velmora::imageio {

using detail::setError;

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the encoder's one setjmp point, where only plain C data is live.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jumpOut(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void quiet(j_common_ptr, int) {}

// The encoded bytes in a malloc'd block that the caller frees on every path (libjpeg's own
// memory destination hands its block out only once compression has finished).
struct MemoryDestination {
    jpeg_destination_mgr pub;
    JOCTET* data;
    size_t capacity;
    size_t used;
};

void startDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
    if (!d->data) {
        d->capacity = size_t(1) << 16;
        d->data = static_cast<JOCTET*>(std::malloc(d->capacity));
        if (!d->data)
            ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
    d->pub.next_output_byte = d->data;
    d->pub.free_in_buffer = d->capacity;
}

boolean growDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
    const size_t grown = d->capacity * 2;
    auto* bigger = static_cast<JOCTET*>(std::realloc(d->data, grown));
    if (!bigger)
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
    d->data = bigger;
    d->pub.next_output_byte = bigger + d->capacity;
    d->pub.free_in_buffer = grown - d->capacity;
    d->capacity = grown;
    return TRUE;
}

void finishDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
    d->used = d->capacity - d->pub.free_in_buffer;
}

// 1-bit rows spread to 8-bit gray, 0 black and 255 white.
void expandBits(const uint8_t* bits, uint32_t width, uint8_t* gray) {
    for (uint32_t x = 0; x < width; ++x)
        gray[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

uint16_t density(double dpi) {
    if (!(dpi >= 1))
        return 1;
    return dpi > 65535 ? 65535 : uint16_t(dpi);
}

// Everything the jump may cross is a plain C object made before setjmp.
bool encode(const Bitmap& image, int quality, Resolution resolution, uint8_t* spread,
            MemoryDestination* destination, char* message) {
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOut;
    errors.base.emit_message = quiet;
    errors.message[0] = '\0';
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", errors.message);
        return false;
    }
    jpeg_create_compress(&info);
    destination->pub.init_destination = startDestination;
    destination->pub.empty_output_buffer = growDestination;
    destination->pub.term_destination = finishDestination;
    info.dest = &destination->pub;
    info.image_width = image.width();
    info.image_height = image.height();
    info.input_components = image.layout() == PixelLayout::Rgb ? 3 : 1;
    info.in_color_space = image.layout() == PixelLayout::Rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.write_JFIF_header = TRUE;
    info.density_unit = 1; // dots per inch
    info.X_density = density(resolution.x);
    info.Y_density = density(resolution.y);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const uint8_t* row = image.row(info.next_scanline);
        if (spread) {
            expandBits(row, image.width(), spread);
            row = spread;
        }
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

bool encodeJpeg(const Bitmap& image, float quality, Resolution resolution,
                std::vector<uint8_t>& jpeg, std::string* error) {
    // 0.0..1.0 onto libjpeg's 1..100 scale.
    float q = std::isfinite(quality) ? quality : 0.0f;
    int scaled = int(std::lround(q * 100.0f));
    scaled = scaled < 1 ? 1 : scaled > 100 ? 100 : scaled;

    std::vector<uint8_t> spread;
    if (image.layout() == PixelLayout::BlackAndWhite)
        spread.resize(image.width());
    MemoryDestination destination{};
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = encode(image, scaled, resolution, spread.empty() ? nullptr : spread.data(),
                           &destination, message);
    if (ok)
        jpeg.assign(destination.data, destination.data + destination.used);
    std::free(destination.data);
    if (!ok)
        setError(error, std::string("JPEG: ") + message);
    return ok;
}

bool writeJpeg(const Bitmap& image, const std::filesystem::path& path, float quality,
               Resolution resolution, std::string* error) {
    std::vector<uint8_t> jpeg;
    if (!encodeJpeg(image, quality, resolution, jpeg, error))
        return false;
    return detail::storeFile(path, jpeg, error);
}

} // namespace velmora::imageio
