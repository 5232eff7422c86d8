// Test decoders over libtiff, libjpeg and libpng.
#include "ImageReaders.h"

#include "foundation/Spawn.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdarg>
#include <fstream>
#include <iterator>

namespace velmora::imageio::testing {

namespace {
// Keeps libtiff's warnings off standard error. The handler is global, so once readTiffPages has
// set it, it stays for the rest of the process.
void quietTiff(const char*, const char*, va_list) {}
} // namespace

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The result is all of standard output followed by all of standard error, not interleaved as the
// tool wrote them. Pass null for ok when only the text matters.
std::string runTool(const std::vector<std::string>& argv, bool* ok) {
    SpawnOptions o;
    o.captureStdout = o.captureStderr = true;
    auto r = runProgram(argv, o);
    if (ok)
        *ok = r.succeeded();
    return r.standardOutput + r.standardError;
}

// Returns the pages in file order. A file that does not open gives no pages, and one unreadable
// row discards the pages already decoded, so a check on the page count also catches damage.
std::vector<DecodedImage> readTiffPages(const std::filesystem::path& path) {
    TIFFSetWarningHandler(quietTiff);
    std::vector<DecodedImage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return pages;
    // TIFFOpen has already loaded the first directory, so the body runs before the first move to
    // the next one.
    do {
        DecodedImage d;
        // libtiff writes through untyped variadic pointers, so these must have exactly the tag's
        // type; they are copied into the result's own fields afterwards.
        uint16_t bps = 0, spp = 0, comp = 0, photo = 0, unit = RESUNIT_INCH;
        float xr = 0, yr = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
        // The defaulted calls supply the standard value where a file leaves the tag out.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        // These stay 0 when the tag is absent, so a test can tell a missing tag from a written
        // one.
        uint16_t orientation = 0, predictor = 0, inkSet = 0;
        TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
        if (comp == COMPRESSION_LZW) // the tag belongs to the codec
            TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetField(tif, TIFFTAG_INKSET, &inkSet);
        d.orientation = orientation;
        d.predictor = predictor;
        d.inkSet = inkSet;
        d.bitsPerSample = bps;
        d.samplesPerPixel = spp;
        d.compression = comp;
        d.photometric = photo;
        // Resolution is reported per inch: 100 dots per centimetre become 254.
        d.xResolution = unit == RESUNIT_CENTIMETER ? xr * 2.54 : xr;
        d.yResolution = unit == RESUNIT_CENTIMETER ? yr * 2.54 : yr;
        d.pixels.resize(d.rowBytes() * d.height);
        for (uint32_t y = 0; y < d.height; ++y)
            if (TIFFReadScanline(tif, d.pixels.data() + d.rowBytes() * y, y, 0) < 0) {
                TIFFClose(tif);
                return {};
            }
        pages.push_back(std::move(d));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Joins the strips of one page as stored, still compressed, with pages counted from 0. A file that
// does not open or a page that is not there gives an empty result.
std::vector<uint8_t> rawTiffStrips(const std::filesystem::path& path, int page) {
    std::vector<uint8_t> raw;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return raw;
    if (TIFFSetDirectory(tif, tdir_t(page))) {
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            const uint64_t size = TIFFRawStripSize64(tif, s);
            // The old size is where this strip starts, so it must be taken before the resize.
            const size_t at = raw.size();
            raw.resize(at + size);
            TIFFReadRawStrip(tif, s, raw.data() + at, tmsize_t(size));
        }
    }
    TIFFClose(tif);
    return raw;
}

namespace {
// The base must stay the first member, because jpegFail casts libjpeg's pointer to it back to the
// whole struct.
struct JpegErrors {
    jpeg_error_mgr base;
    jmp_buf jump;
};
// Replaces libjpeg's default handler, which ends the process. It must not return, so it jumps back
// into jpegDecode.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// The result belongs to the caller, so a jump out of libjpeg passes over no destructor of the
// pixel vector.
bool jpegDecode(const std::vector<uint8_t>& jpeg, DecodedImage* d) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFail;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    d->width = info.output_width;
    d->height = info.output_height;
    d->bitsPerSample = 8;
    d->samplesPerPixel = info.output_components;
    // Unit 1 means dots per inch. With other units the resolution fields are left alone.
    if (info.density_unit == 1) {
        d->xResolution = info.X_density;
        d->yResolution = info.Y_density;
    }
    d->pixels.resize(d->rowBytes() * d->height);
    // jpeg_read_scanlines moves output_scanline on, which both ends the loop and picks the next
    // row's place.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = d->pixels.data() + d->rowBytes() * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The read position in a byte vector that it does not own; the vector must outlive the decoding.
struct PngSource {
    const std::vector<uint8_t>* bytes;
    size_t at;
};
// libpng expects exactly n bytes from each call, so a short source is raised as an error, which
// jumps back to the setjmp in pngDecode.
void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    if (s->at + n > s->bytes->size())
        png_error(png, "short");
    std::copy(s->bytes->begin() + long(s->at), s->bytes->begin() + long(s->at + n), out);
    s->at += n;
}

bool pngDecode(const std::vector<uint8_t>& bytes, DecodedImage* d) {
    // With null handlers libpng uses its own, which print the message and jump to the point set
    // below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSource source{&bytes, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    d->width = png_get_image_width(png, info);
    d->height = png_get_image_height(png, info);
    d->bitsPerSample = png_get_bit_depth(png, info);
    d->samplesPerPixel = png_get_channels(png, info);
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    // The stored unit is pixels per metre, so 11811 becomes 299.9994 dpi. Without the chunk the
    // resolution is left alone.
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
        d->xResolution = xppm * 0.0254;
        d->yResolution = yppm * 0.0254;
    }
    d->pixels.resize(d->rowBytes() * d->height);
    for (uint32_t y = 0; y < d->height; ++y)
        png_read_row(png, d->pixels.data() + d->rowBytes() * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
} // namespace

// Keeps the image outside the function that jumps; after a failure the partly filled image is
// dropped here.
std::optional<DecodedImage> decodeJpeg(const std::vector<uint8_t>& jpeg) {
    DecodedImage d;
    if (!jpegDecode(jpeg, &d))
        return std::nullopt;
    return d;
}

std::optional<DecodedImage> decodePng(const std::vector<uint8_t>& png) {
    DecodedImage d;
    if (!pngDecode(png, &d))
        return std::nullopt;
    return d;
}

} // namespace velmora::imageio::testing

namespace velmora::imageio::testing {

// Reads only uncompressed, bottom-up files with a 40-byte info header and 1, 8 or 24 bits a pixel;
// others give no image.
std::optional<DecodedImage> decodeBmp(const std::vector<uint8_t>& bmp) {
    auto get16 = [&](size_t at) { return uint32_t(bmp[at]) | uint32_t(bmp[at + 1]) << 8; };
    auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
    // The size test comes first because the two readers above do not check bounds, and the fixed
    // header fields lie within these 54 bytes.
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M' || get32(14) != 40 || get32(30) != 0)
        return std::nullopt;
    DecodedImage d;
    d.width = get32(18);
    const int32_t height = int32_t(get32(22));
    const int bits = int(get16(28));
    // A negative height would mean rows stored from the top down, which is refused along with
    // zero.
    if (height <= 0 || (bits != 1 && bits != 8 && bits != 24))
        return std::nullopt;
    d.height = uint32_t(height);
    // The palette is not consulted: 1-bit and 8-bit pixels come back as the stored indexes.
    d.samplesPerPixel = bits == 24 ? 3 : 1;
    d.bitsPerSample = bits == 24 ? 8 : bits;
    d.xResolution = get32(38) * 0.0254;
    d.yResolution = get32(42) * 0.0254;
    // Rows are padded to four bytes: 37 one-bit pixels give (37 + 31) / 32 * 4 = 8.
    const size_t offset = get32(10), stride = (size_t(d.width) * bits + 31) / 32 * 4;
    // The row loop below checks no bounds, so the pixel data must fit first. The size recorded in
    // the header must also match the real one.
    if (offset + stride * d.height > bmp.size() || get32(2) != bmp.size())
        return std::nullopt;
    for (uint32_t y = 0; y < d.height; ++y) {
        // Turns the rows the right way up: with three rows, y = 0 reads stored row 2. The padding
        // at the end of a row is not copied.
        const uint8_t* row = bmp.data() + offset + stride * (d.height - 1 - y);
        if (bits == 24)
            for (uint32_t x = 0; x < d.width; ++x)
                d.pixels.insert(d.pixels.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        else
            d.pixels.insert(d.pixels.end(), row, row + d.rowBytes());
    }
    return d;
}

} // namespace velmora::imageio::testing
