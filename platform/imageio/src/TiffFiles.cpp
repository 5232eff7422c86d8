// TIFF pages through libtiff, streamed a row at a time into a temporary file renamed into place.
#include "imageio/ImageFiles.h"

#include "PageWriting.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::imageio {

using detail::errnoText;
using detail::OutputFile;
using detail::setError;

namespace {

// libtiff's messages go to the failing call's error text instead of standard error.
int collectError(TIFF*, void* user, const char* module, const char* format, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    auto* message = static_cast<std::string*>(user);
    if (message->empty())
        *message = std::string(module ? module : "libtiff") + ": " + text;
    return 1;
}
int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens libtiff on a copy of `fd` (libtiff closes the descriptor it is given).
TiffHandle openOn(int fd, const std::string& name, const char* mode, std::string& message) {
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        message = errnoText("cannot open " + name);
        return nullptr;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, collectError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, nullptr);
    TIFF* tif = TIFFFdOpenExt(own, name.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        ::close(own);
        if (message.empty())
            message = "cannot open " + name + " as TIFF";
    }
    return TiffHandle(tif);
}

// Strips of about 64 KiB: few enough to keep the directory small, small enough for readers
// that load a strip at a time.
uint32_t rowsPerStrip(const PageFormat& f) {
    const size_t rows = (size_t(64) << 10) / detail::packedRowBytes(f);
    return rows == 0 ? 1 : rows > f.height ? f.height : uint32_t(rows);
}

uint16_t photometric(const PageFormat& f) {
    return f.components == 1   ? PHOTOMETRIC_MINISBLACK
           : f.components == 3 ? PHOTOMETRIC_RGB
                               : PHOTOMETRIC_SEPARATED;
}

// Writes one directory (page) at the end of an open file.
bool writeDirectory(TIFF* tif, const PageFormat& f, detail::PageRows& rows,
                    const PageOptions& options, std::string& message) {
    const uint16_t orientation =
        f.orientation >= 1 && f.orientation <= 8 ? uint16_t(f.orientation) : ORIENTATION_TOPLEFT;
    const bool predicted = options.tiffPredictor &&
                           options.tiffCompression == TiffCompression::Lzw && f.bitsPerComponent >= 8;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(f.bitsPerComponent)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(f.components)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric(f)) &&
              (f.components != 4 || TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(options.tiffCompression)) &&
              (!predicted || TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL)) &&
              (!f.resolution || (TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
                                 TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(f.resolution->x)) &&
                                 TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(f.resolution->y)))) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(f)) &&
              (f.iccProfile.empty() ||
               TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(f.iccProfile.size()), f.iccProfile.data())) &&
              // DateTime holds exactly "YYYY:MM:DD HH:MM:SS".
              (f.dateTime.size() != 19 || TIFFSetField(tif, TIFFTAG_DATETIME, f.dateTime.c_str())) &&
              (f.software.empty() || TIFFSetField(tif, TIFFTAG_SOFTWARE, f.software.c_str())) &&
              (f.description.empty() || TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, f.description.c_str()));
    if (!ok) {
        if (message.empty())
            message = "cannot set the TIFF fields";
        return false;
    }
    for (uint32_t y = 0; y < f.height; ++y) {
        // The predictor differences the row in place; without it libtiff only reads the row.
        uint8_t* row = rows.next(predicted);
        if (!row) {
            message = detail::kPageEndedEarly;
            return false;
        }
        if (TIFFWriteScanline(tif, row, y, 0) < 0) {
            if (message.empty())
                message = "cannot write TIFF row " + std::to_string(y);
            return false;
        }
    }
    if (!TIFFWriteDirectory(tif)) {
        if (message.empty())
            message = "cannot write the TIFF directory";
        return false;
    }
    return true;
}

// Copies `from` into the open descriptor `to`.
bool copyInto(const std::filesystem::path& from, int to, std::string& message) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        message = errnoText("cannot read " + from.string());
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            message = errnoText("cannot read " + from.string());
            ok = false;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                message = errnoText("cannot copy " + from.string());
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    return ok;
}

// Writes the page into `out` with libtiff in `mode` ("w" new, "a" after the pages there) and
// puts the file in place. Errors libtiff reports while closing count too.
bool finishPage(OutputFile& out, const std::filesystem::path& path, const char* mode,
                const PageFormat& format, detail::PageRows& rows, const PageOptions& options,
                std::string* error) {
    std::string message;
    {
        TiffHandle tif = openOn(out.fd(), path.string(), mode, message);
        if (!tif || !writeDirectory(tif.get(), format, rows, options, message)) {
            setError(error, message);
            return false;
        }
    }
    if (!message.empty()) {
        setError(error, message);
        return false;
    }
    return out.commit(error);
}

} // namespace

namespace detail {

bool writeTiffFile(const std::filesystem::path& path, const PageFormat& format, PageRows& rows,
                   const PageOptions& options, bool append, std::string* error) {
    std::error_code ec;
    if (!append || !std::filesystem::exists(path, ec)) {
        OutputFile out;
        return out.open(path, error) && finishPage(out, path, "w", format, rows, options, error);
    }
    if (!std::filesystem::is_regular_file(path, ec)) {
        setError(error, path.string() + " is not a file");
        return false;
    }
    // The new page goes onto a copy, which replaces the file only once it is complete: the
    // pages already stored are never at risk, and they are carried over without re-encoding.
    OutputFile out;
    if (!out.open(path, error))
        return false;
    std::string message;
    if (!copyInto(path, out.fd(), message)) {
        setError(error, message);
        return false;
    }
    // libtiff reads the header from the descriptor's current offset.
    if (::lseek(out.fd(), 0, SEEK_SET) != 0) {
        setError(error, errnoText("cannot read back " + path.string()));
        return false;
    }
    return finishPage(out, path, "a", format, rows, options, error);
}

} // namespace detail

namespace {

PageOptions tiffOptions(TiffCompression compression) {
    PageOptions options;
    options.tiffCompression = compression;
    return options;
}

} // namespace

bool writeTiff(const Bitmap& image, const std::filesystem::path& path, TiffCompression compression,
               Resolution resolution, std::string* error) {
    detail::PageRows rows(image);
    return detail::writePageFile(path, ImageFileType::Tiff, detail::pageOf(image, resolution), rows,
                                 tiffOptions(compression), error);
}

bool appendTiffPage(const std::filesystem::path& path, const Bitmap& image,
                    TiffCompression compression, Resolution resolution, std::string* error) {
    detail::PageRows rows(image);
    return detail::writeTiffFile(path, detail::pageOf(image, resolution), rows,
                                 tiffOptions(compression), true, error);
}

} // namespace velmora::imageio
