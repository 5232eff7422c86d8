// Pages as PNG and TIFF files (1-bit pages: a set bit is white).
#include "TwainHost.h"

#include "foundation/AtomicFile.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <memory>

namespace velmora::twainhost {

namespace {

size_t rowBytes(const Page& page) {
    return page.bitsPerPixel == 1 ? (static_cast<size_t>(page.width) + 7) / 8
                                  : static_cast<size_t>(page.width) * (page.bitsPerPixel / 8);
}

bool pageIsSound(const Page& page, std::string& error) {
    if (page.width <= 0 || page.height <= 0 || (page.bitsPerPixel != 1 && page.bitsPerPixel != 8 && page.bitsPerPixel != 24) ||
        page.rows.size() < rowBytes(page) * page.height) {
        error = "the page has no sound size";
        return false;
    }
    return true;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

bool writePng(const Page& page, const std::filesystem::path& path, std::string& error) {
    if (!pageIsSound(page, error))
        return false;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create the file";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        error = "no memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "the PNG could not be written";
        return false;
    }
    png_init_io(png, file.get());
    int depth = page.bitsPerPixel == 1 ? 1 : 8;
    int type = page.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, page.width, page.height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (page.xResolution > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(page.xResolution / 0.0254 + 0.5),
                     static_cast<png_uint_32>(page.yResolution / 0.0254 + 0.5), PNG_RESOLUTION_METER);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    const size_t stride = rowBytes(page);
    for (int y = 0; y < page.height; ++y)
        png_write_row(png, const_cast<png_bytep>(page.rows.data() + stride * y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writeTiff(const Page& page, const std::filesystem::path& path, std::string& error) {
    if (!pageIsSound(page, error))
        return false;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        error = "cannot create the file";
        return false;
    }
    const bool colour = page.bitsPerPixel == 24;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerPixel == 1 ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64u);
    if (page.xResolution > 0) {
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.xResolution));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.yResolution));
    }
    const size_t stride = rowBytes(page);
    bool ok = true;
    for (int y = 0; y < page.height && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(page.rows.data() + stride * y), static_cast<uint32_t>(y), 0) == 1;
    TIFFClose(tif);
    if (!ok)
        error = "the TIFF could not be written";
    return ok;
}

} // namespace velmora::twainhost
