// Page files through libtiff, libpng and libjpeg.
#include "PageImageWriter.h"

#include <icd/ICD.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace velmora::ica {

namespace {

// Writes one page as TIFF, PNG or JPEG. writePageImage checks the page's shape, picks a writer by
// the type string and removes what a failed writer left behind. Each writer first describes the
// page to its library from the PageFormat, then pulls one row at a time from the RowSource into a
// single row buffer and passes it on, so the pixels are not gathered here. The PNG and JPEG
// writers also catch their library's errors with setjmp, as those libraries report by jumping, not
// by a return value.
bool fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

bool writeTiff(const std::string& path, const PageFormat& f, const RowSource& rows, std::string* error) {
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
    if (!tif)
        return fail(error, "cannot create " + path);
    uint16_t bits = f.bitsPerComponent == 16 ? 16 : 8;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(f.components));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC,
                 f.components == 1 ? PHOTOMETRIC_MINISBLACK : f.components == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_SEPARATED);
    // PHOTOMETRIC_SEPARATED says only that the samples are inks; this tag says which ones.
    if (f.components == 4)
        TIFFSetField(tif.get(), TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // libtiff works the default strip height out from the bytes in a row, so width, samples and
    // bit depth have to be set before this call.
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
    TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, uint16_t(f.orientation >= 1 && f.orientation <= 8 ? f.orientation : 1));
    // Without a dpi the tags are left out, so the file states no resolution rather than a made-up
    // one.
    if (f.dpi) {
        TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, float(f.dpi));
        TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, float(f.dpi));
    }
    std::vector<uint8_t> row(f.bytesPerRow);
    for (uint32_t y = 0; y < f.height; ++y) {
        if (!rows(row.data()))
            return fail(error, "the page ended early");
        if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0)
            return fail(error, "cannot write " + path);
    }
    return true;
}

bool writePng(const std::string& path, const PageFormat& f, const RowSource& rows, std::string* error) {
    if (f.components != 1 && f.components != 3)
        return fail(error, "PNG holds no CMYK");
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return fail(error, "cannot create " + path);
    // With null error handlers libpng falls back to its own, which jumps to png_jmpbuf; the setjmp
    // below must be in place before any further png call.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail(error, "out of memory");
    }
    // Built before setjmp, so that a jump out of libpng does not skip its destructor.
    std::vector<uint8_t> row(f.bytesPerRow);
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file.get());
        int bits = f.bitsPerComponent == 16 ? 16 : 8;
        png_set_IHDR(png, info, f.width, f.height, bits, f.components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // PNG counts pixels per metre: 300 dpi is 300 / 0.0254 = 11811.02, and adding 0.5 before
        // the cast rounds it to 11811.
        if (f.dpi)
            png_set_pHYs(png, info, png_uint_32(f.dpi / 0.0254 + 0.5), png_uint_32(f.dpi / 0.0254 + 0.5),
                         PNG_RESOLUTION_METER);
        png_set_compression_level(png, 3);
        png_write_info(png, info);
        if (bits == 16)
            png_set_swap(png); // our samples are in host order, PNG's are big-endian
        ok = true;
        for (uint32_t y = 0; y < f.height && ok; ++y) {
            bool got = rows(row.data());
            ok = got;
            if (got)
                png_write_row(png, row.data());
        }
        if (ok)
            png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return ok ? true : fail(error, "cannot write " + path);
}

// mgr must stay the first member: libjpeg hands back only a pointer to it, and error_exit casts
// that pointer to the whole JpegError to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

bool writeJpeg(const std::string& path, const PageFormat& f, const RowSource& rows, std::string* error) {
    if (f.bitsPerComponent == 16)
        return fail(error, "JPEG holds 8 bits a sample");
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return fail(error, "cannot create " + path);
    jpeg_compress_struct cinfo{};
    JpegError jerr{};
    cinfo.err = jpeg_std_error(&jerr.mgr);
    // libjpeg's own error_exit ends the process. This one must not return either, so it jumps back
    // into writeJpeg.
    jerr.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    std::vector<uint8_t> row(f.bytesPerRow);
    // Set before jpeg_create_compress so that an error there lands here too; destroying the still
    // zeroed cinfo is then harmless.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        return fail(error, "cannot write " + path);
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = int(f.components);
    cinfo.in_color_space = f.components == 1 ? JCS_GRAYSCALE : f.components == 3 ? JCS_RGB : JCS_CMYK;
    // The defaults are chosen from in_color_space, so the input fields come first. Quality and
    // density come after, because this call would reset them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (f.dpi) {
        cinfo.density_unit = 1;
        cinfo.X_density = cinfo.Y_density = uint16_t(f.dpi);
    }
    jpeg_start_compress(&cinfo, TRUE);
    bool ok = true;
    while (cinfo.next_scanline < cinfo.image_height && ok) {
        ok = rows(row.data());
        JSAMPROW r = row.data();
        if (ok)
            jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Finishing with fewer lines than image_height is itself an error in libjpeg, so a page that
    // ended early is only destroyed.
    if (ok)
        jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return ok ? true : fail(error, "the page ended early");
}

} // namespace

bool writePageImage(const std::string& path, const std::string& type, const PageFormat& format, const RowSource& rows,
                    std::string* error) {
    // Beyond these checks the caller must make bytesPerRow cover a full row, since the libraries
    // read that much from the buffer: 100 RGB pixels take 300 bytes at 8 bits and 600 at 16.
    if (format.width == 0 || format.height == 0 || format.bytesPerRow == 0 ||
        (format.components != 1 && format.components != 3 && format.components != 4))
        return fail(error, "no page");
    bool ok;
    if (type == icd::kUTTypeTIFF)
        ok = writeTiff(path, format, rows, error);
    else if (type == icd::kUTTypePNG)
        ok = writePng(path, format, rows, error);
    else if (type == icd::kUTTypeJPEG)
        ok = writeJpeg(path, format, rows, error);
    else
        return fail(error, "no writer for " + type);
    // The writer has closed its file by now. The error code overload keeps a failed removal from
    // throwing, and the writer's own message stays in `error`.
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

} // namespace velmora::ica
