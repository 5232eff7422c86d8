// Baseline JPEG through libjpeg-turbo, streamed a row at a time into a file or memory.
#include "PageWriting.h"

#include <jpeglib.h>
#include <jerror.h>

#include <cmath>
#include <csetjmp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace velmora::imageio {

using detail::EncodeOutcome;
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

// Hands the encoded bytes to a sink a buffer at a time.
struct SinkDestination {
    jpeg_destination_mgr pub;
    detail::ByteSink* sink;
    JOCTET buffer[size_t(64) << 10];
};

void startDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<SinkDestination*>(info->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}

boolean passBuffer(j_compress_ptr info) {
    auto* d = reinterpret_cast<SinkDestination*>(info->dest);
    if (!d->sink->write(d->buffer, sizeof d->buffer))
        ERREXIT(info, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
    return TRUE;
}

void finishDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<SinkDestination*>(info->dest);
    const size_t used = sizeof d->buffer - d->pub.free_in_buffer;
    if (used && !d->sink->write(d->buffer, used))
        ERREXIT(info, JERR_FILE_WRITE);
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

// 0.0..1.0 onto libjpeg's 1..100 scale.
int scaledQuality(float quality) {
    const float q = std::isfinite(quality) ? quality : 0.0f;
    const int scaled = int(std::lround(q * 100.0f));
    return scaled < 1 ? 1 : scaled > 100 ? 100 : scaled;
}

// Everything the jump may cross is a plain C object made before setjmp. `spread` holds the
// 8-bit row of a 1-bit page (else null).
EncodeOutcome encode(const PageFormat& f, detail::PageRows& rows, int quality,
                     SinkDestination* destination, uint8_t* spread, const std::vector<uint8_t>* exif,
                     char* message) {
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOut;
    errors.base.emit_message = quiet;
    errors.message[0] = '\0';
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", errors.message);
        return EncodeOutcome::Failed;
    }
    jpeg_create_compress(&info);
    destination->pub.init_destination = startDestination;
    destination->pub.empty_output_buffer = passBuffer;
    destination->pub.term_destination = finishDestination;
    info.dest = &destination->pub;
    info.image_width = f.width;
    info.image_height = f.height;
    info.input_components = int(f.components);
    info.in_color_space = f.components == 1 ? JCS_GRAYSCALE : f.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // JFIF is for gray and YCbCr; a CMYK file carries libjpeg's Adobe marker instead.
    if (f.components != 4)
        info.write_JFIF_header = TRUE;
    if (f.resolution) {
        info.density_unit = 1; // dots per inch
        info.X_density = density(f.resolution->x);
        info.Y_density = density(f.resolution->y);
    }
    jpeg_start_compress(&info, TRUE);
    if (exif && exif->size())
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif->data(), unsigned(exif->size()));
    if (!f.iccProfile.empty())
        jpeg_write_icc_profile(&info, f.iccProfile.data(), unsigned(f.iccProfile.size()));
    if (!f.description.empty())
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(f.description.data()),
                          unsigned(std::min<size_t>(f.description.size(), 65533)));
    while (info.next_scanline < info.image_height) {
        uint8_t* row = rows.next();
        if (!row) {
            jpeg_destroy_compress(&info);
            return EncodeOutcome::RanOut;
        }
        if (spread)
            expandBits(row, f.width, spread);
        JSAMPROW scanline[1] = {spread ? spread : row};
        jpeg_write_scanlines(&info, scanline, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return EncodeOutcome::Done;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}

// An Exif block (little-endian TIFF structure, one directory) with the page's orientation and,
// when given, its creation time and program; empty when there is nothing to say.
std::vector<uint8_t> exifBlock(const PageFormat& f) {
    const bool oriented = f.orientation >= 2 && f.orientation <= 8;
    const bool dated = f.dateTime.size() == 19;
    const std::string software = f.software.substr(0, 200);
    if (!oriented && !dated && software.empty())
        return {};
    const uint16_t entries = uint16_t(oriented + dated + !software.empty());
    // Values longer than four bytes follow the directory.
    uint32_t data = 8 + 2 + 12u * entries + 4;
    std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, entries);
    std::string values;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(out, tag);
        put16(out, type);
        put32(out, count);
        put32(out, value);
    };
    if (oriented)
        entry(0x0112, 3, 1, uint32_t(f.orientation)); // SHORT, held in the value field
    if (!software.empty()) {
        entry(0x0131, 2, uint32_t(software.size() + 1), data + uint32_t(values.size()));
        values += software + '\0';
    }
    if (dated) {
        entry(0x0132, 2, 20, data + uint32_t(values.size()));
        values += f.dateTime + '\0';
    }
    put32(out, 0); // no further directory
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

} // namespace

namespace detail {

bool encodeJpegPage(const PageFormat& format, PageRows& rows, const PageOptions& options,
                    ByteSink& sink, std::string& message) {
    std::vector<uint8_t> spread(format.bitsPerComponent == 1 ? format.width : 0);
    auto destination = std::make_unique<SinkDestination>();
    destination->sink = &sink;
    char text[JMSG_LENGTH_MAX] = {};
    const std::vector<uint8_t> exif = exifBlock(format);
    const auto outcome = encode(format, rows, scaledQuality(options.jpegQuality), destination.get(),
                                spread.empty() ? nullptr : spread.data(), &exif, text);
    return encodeResult(outcome, sink, "JPEG", text, message);
}

} // namespace detail

bool encodeJpeg(const Bitmap& image, float quality, Resolution resolution,
                std::vector<uint8_t>& jpeg, std::string* error) {
    std::vector<uint8_t> bytes;
    detail::MemorySink sink(bytes);
    PageOptions options;
    options.jpegQuality = quality;
    std::string message;
    detail::PageRows rows(image);
    PageFormat format = detail::pageOf(image, resolution);
    bool encoded;
    if (format.bitsPerComponent == 16) {
        const RowSource high = detail::eightBitRows(format, rows);
        format = detail::eightBitFormat(format);
        detail::PageRows narrow(format, high);
        encoded = detail::encodeJpegPage(format, narrow, options, sink, message);
    } else {
        encoded = detail::encodeJpegPage(format, rows, options, sink, message);
    }
    if (!encoded) {
        setError(error, message);
        return false;
    }
    jpeg = std::move(bytes);
    return true;
}

bool writeJpeg(const Bitmap& image, const std::filesystem::path& path, float quality,
               Resolution resolution, std::string* error) {
    PageOptions options;
    options.jpegQuality = quality;
    detail::PageRows rows(image);
    return detail::writePageFile(path, ImageFileType::Jpeg, detail::pageOf(image, resolution), rows,
                                 options, error);
}

} // namespace velmora::imageio
