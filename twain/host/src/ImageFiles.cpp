// Pages as PNG, TIFF and PNM files, written row by row (1-bit pages: a set bit is white).
#include "TwainHost.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace velmora::twainhost {

namespace {

// Writes one page at a time to a PNG, TIFF or PNM file behind the common PageWriter interface.
// PageWriter::create() checks the page's shape, builds the writer for the format and opens it,
// which puts the header out; the caller then passes the rows from top to bottom to writeRow() and
// ends with finish(). Each writer remembers a failed row, so finish() reports it even if the
// caller ignored it. Only a successful finish() keeps the file; a writer destroyed before that
// removes it.
size_t rowBytes(const Page& page) {
    return page.bitsPerPixel == 1 ? (static_cast<size_t>(page.width) + 7) / 8
                                  : static_cast<size_t>(page.width) * (page.bitsPerPixel / 8);
}

// create() asks this before it builds a writer, because building one already removes the old file:
// a page refused here leaves that file in place. The writers' choices of colour type, magic and
// row length rely on these three depths.
bool shapeIsSound(const Page& page, std::string& error) {
    if (page.width <= 0 || page.height <= 0 ||
        (page.bitsPerPixel != 1 && page.bitsPerPixel != 8 && page.bitsPerPixel != 24)) {
        error = "the page has no sound size";
        return false;
    }
    return true;
}

// Closes a file that is dropped on an error path; the result of fclose is lost here, so a finished
// page goes through PageFile::close() instead.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// A page's file with a buffer of its own. Pages are large: they go out in large pieces rather
// than stdio's few kilobytes (glibc's setvbuf ignores the size when it is to find the buffer
// itself, so the buffer is given). The buffer outlives the stream: the file closes first.
class PageFile {
public:
    static constexpr size_t kBufferBytes = 1 << 20;
    bool open(const std::filesystem::path& path) {
        m_file.reset(std::fopen(path.c_str(), "wb"));
        if (!m_file)
            return false;
        // Left uninitialised, since stdio writes each byte before it reads it; clearing a megabyte
        // per page would gain nothing.
        m_buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
        // setvbuf has to come before any other operation on the stream.
        std::setvbuf(m_file.get(), m_buffer.get(), _IOFBF, kBufferBytes);
        return true;
    }
    FILE* get() const { return m_file.get(); }
    // Needs an open file. release() gives up ownership first, so the deleter does not close the
    // stream a second time. fclose writes out what is still buffered, so a full disk may show up
    // only here.
    bool close() { return std::fclose(m_file.release()) == 0; }

private:
    // Members are destroyed in reverse order, so this one must stay declared before m_file: fclose
    // still reads from the buffer.
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<FILE, FileCloser> m_file;
};

class PngWriter : public PageWriter {
public:
    PngWriter(const std::filesystem::path& path) : PageWriter(path) {}
    // Also frees what a half-done open() left. Afterwards m_file closes, and only then does the
    // base destructor remove an unfinished file.
    ~PngWriter() override {
        if (m_png)
            png_destroy_write_struct(&m_png, &m_info);
    }
    bool open(const Page& page, std::string& error) {
        const bool opened = m_file.open(m_part);
        // With no handlers given, libpng reports errors by jumping to the point that setjmp marked
        // last.
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        m_info = m_png ? png_create_info_struct(m_png) : nullptr;
        if (!opened || !m_png || !m_info) {
            error = "cannot create the file";
            return false;
        }
        // A jump into a function that has returned is undefined, so each method that calls libpng
        // marks its own return point before its first call that can fail.
        if (setjmp(png_jmpbuf(m_png))) {
            error = "the PNG could not be written";
            return false;
        }
        png_init_io(m_png, m_file.get());
        // A grey PNG sample of 1 is white at one bit, which matches the page's own bits, so rows
        // need no inversion.
        png_set_IHDR(m_png, m_info, page.width, page.height, page.bitsPerPixel == 1 ? 1 : 8,
                     page.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // PNG stores pixels per metre: 300 dpi / 0.0254 = 11811.02, rounded to 11811. An unknown
        // resolution leaves the chunk out.
        if (page.xResolution > 0)
            png_set_pHYs(m_png, m_info, static_cast<png_uint_32>(page.xResolution / 0.0254 + 0.5),
                         static_cast<png_uint_32>(page.yResolution / 0.0254 + 0.5), PNG_RESOLUTION_METER);
        // The fastest level that still compresses; it must be set before rows are written.
        png_set_compression_level(m_png, 1);
        png_write_info(m_png, m_info);
        return true;
    }
    bool writeRow(const uint8_t* row) override {
        if (m_failed)
            return false;
        // Reached a second time when libpng fails: the assignment makes the failure stick and the
        // negation returns false.
        if (setjmp(png_jmpbuf(m_png)))
            return !(m_failed = true);
        png_write_row(m_png, const_cast<png_bytep>(row));
        return true;
    }

private:
    bool close() override {
        if (m_failed)
            return false;
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        // Ends the PNG stream first, since closing the file is what flushes its last bytes to
        // disk.
        png_write_end(m_png, m_info);
        return m_file.close();
    }
    PageFile m_file;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    bool m_failed = false;
};

class TiffWriter : public PageWriter {
public:
    TiffWriter(const std::filesystem::path& path) : PageWriter(path) {}
    // Closes only what close() has not: an abandoned page, which the base destructor then removes.
    ~TiffWriter() override {
        if (m_tif)
            TIFFClose(m_tif);
    }
    bool open(const Page& page, std::string& error) {
        m_tif = TIFFOpen(m_part.c_str(), "w");
        if (!m_tif) {
            error = "cannot create the file";
            return false;
        }
        const bool colour = page.bitsPerPixel == 24;
        TIFFSetField(m_tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
        TIFFSetField(m_tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
        TIFFSetField(m_tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
        TIFFSetField(m_tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerPixel == 1 ? 1 : 8);
        // MINISBLACK makes 0 black, so a set bit is white here as in the page, and rows go out
        // unchanged.
        TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(m_tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(m_tif, TIFFTAG_ROWSPERSTRIP, 64u);
        if (page.xResolution > 0) {
            TIFFSetField(m_tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(m_tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.xResolution));
            TIFFSetField(m_tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.yResolution));
        }
        return true;
    }
    bool writeRow(const uint8_t* row) override {
        // After one failed row the short circuit keeps later rows away from libtiff, and m_y stays
        // put.
        m_ok = m_ok && TIFFWriteScanline(m_tif, const_cast<uint8_t*>(row), m_y++, 0) == 1;
        return m_ok;
    }

private:
    bool close() override {
        TIFF* t = m_tif;
        // Cleared before closing so that the destructor does not close the handle again.
        m_tif = nullptr;
        TIFFClose(t);
        return m_ok;
    }
    TIFF* m_tif = nullptr;
    uint32_t m_y = 0;
    bool m_ok = true;
};

class PnmWriter : public PageWriter {
public:
    PnmWriter(const std::filesystem::path& path) : PageWriter(path) {}
    bool open(const Page& page, std::string& error) {
        if (!m_file.open(m_part)) {
            error = "cannot create the file";
            return false;
        }
        m_bits = page.bitsPerPixel == 1;
        m_stride = rowBytes(page);
        // The binary PNM kinds: P6 is colour, P5 grey, P4 bitmap. A bitmap's header has no maximum
        // value, hence the two format strings.
        const char magic = page.bitsPerPixel == 24 ? '6' : page.bitsPerPixel == 8 ? '5' : '4';
        std::fprintf(m_file.get(), m_bits ? "P%c\n%d %d\n" : "P%c\n%d %d\n255\n", magic, page.width, page.height);
        m_row.resize(m_stride);
        return true;
    }
    bool writeRow(const uint8_t* row) override {
        // PBM counts a set bit as black; the page's set bits are white.
        if (m_bits) {
            // Inverts into a row of its own because the caller's data is const: 0xF0 becomes 0x0F.
            for (size_t i = 0; i < m_stride; ++i)
                m_row[i] = static_cast<uint8_t>(~row[i]);
            row = m_row.data();
        }
        m_ok = m_ok && std::fwrite(row, 1, m_stride, m_file.get()) == m_stride;
        return m_ok;
    }

private:
    // The file is closed first, so that it happens even when a row has failed.
    bool close() override { return m_file.close() && m_ok; }
    PageFile m_file;
    std::vector<uint8_t> m_row;
    size_t m_stride = 0;
    bool m_bits = false;
    bool m_ok = true;
};

} // namespace

// The file is written in place, as a new file: an old page of that name is removed first
// (renaming over it, or truncating it, makes the file system flush the new page at once). A
// page that never completes is removed again.
PageWriter::PageWriter(std::filesystem::path path) : m_path(std::move(path)), m_part(m_path) {
    std::error_code ec;
    // Usually there is no old file, so the error is ignored.
    std::filesystem::remove(m_path, ec);
}

PageWriter::~PageWriter() {
    // Runs after the derived writer has closed its file. close() cannot be called from here, as
    // the derived part is already gone.
    if (!m_done) {
        std::error_code ec;
        std::filesystem::remove(m_part, ec);
    }
}

bool PageWriter::finish(std::string& error) {
    // On failure m_done stays false, so destroying the writer removes the file.
    if (!close()) {
        error = "the file could not be written";
        return false;
    }
    m_done = true;
    return true;
}

std::unique_ptr<PageWriter> PageWriter::create(FileFormat format, const Page& page, const std::filesystem::path& path,
                                               std::string& error) {
    if (!shapeIsSound(page, error))
        return nullptr;
    // A writer whose open() fails is destroyed on return, which also removes a file it had begun.
    auto make = [&](auto writer) -> std::unique_ptr<PageWriter> {
        if (!writer->open(page, error))
            return nullptr;
        return writer;
    };
    switch (format) {
    case FileFormat::Tiff:
        return make(std::make_unique<TiffWriter>(path));
    case FileFormat::Pnm:
        return make(std::make_unique<PnmWriter>(path));
    default:
        return make(std::make_unique<PngWriter>(path));
    }
}

std::string fileSuffix(FileFormat format, int bitsPerPixel) {
    switch (format) {
    case FileFormat::Tiff:
        return ".tif";
    case FileFormat::Pnm:
        // Must agree with the magic that PnmWriter writes for the same depth.
        return bitsPerPixel == 24 ? ".ppm" : bitsPerPixel == 8 ? ".pgm" : ".pbm";
    default:
        return ".png";
    }
}

} // namespace velmora::twainhost
