// Pages streamed into files: the shape checks, the choice of encoder, and bitmaps as pages.
#include "PageWriting.h"

#include <cstring>

namespace velmora::imageio {

using detail::setError;

namespace detail {

// A page, given as a bitmap or as a row callback, is checked against the file type and passed row
// by row to the encoder for that type. Both kinds of input become a PageRows, from which encoders
// pull one row at a time, so only a single row from a callback is buffered. writePageFile() is
// where the public calls meet: it narrows 16-bit pages for the types that need it, and for PNG and
// JPEG it also runs the temporary file, the flush and the commit.
size_t packedRowBytes(const PageFormat& f) {
    // Rounded up to whole bytes: 10 one-bit samples give (10 + 7) / 8 = 2. Widening the width to
    // size_t first keeps the product from wrapping at 32 bits.
    return (size_t(f.width) * f.components * f.bitsPerComponent + 7) / 8;
}

// The first rule broken gives the reason, so the tests for single file types can count on a page
// whose size, samples and row length are already sound. Rows longer than needed are accepted; the
// extra bytes are padding.
bool checkPage(ImageFileType type, const PageFormat& f, std::string* error) {
    const char* why = nullptr;
    if (f.width == 0 || f.height == 0)
        why = "no page: the page is empty";
    else if (f.components != 1 && f.components != 3 && f.components != 4)
        why = "no page: a pixel holds 1, 3 or 4 samples";
    else if (f.bitsPerComponent != 1 && f.bitsPerComponent != 8 && f.bitsPerComponent != 16)
        why = "no page: a sample holds 1, 8 or 16 bits";
    else if (f.bitsPerComponent == 1 && f.components != 1)
        why = "no page: only gray pages have 1-bit samples";
    else if (f.bytesPerRow < packedRowBytes(f))
        why = "no page: the rows are shorter than the page is wide";
    else if (type == ImageFileType::Png && f.components == 4)
        why = "PNG holds no CMYK";
    else if (type == ImageFileType::Bmp && f.components == 4)
        why = "BMP holds no CMYK";
    else if (type == ImageFileType::Pdf && f.components == 4)
        why = "the PDF writer takes no CMYK";
    else if (type != ImageFileType::Tiff && type != ImageFileType::Png && type != ImageFileType::Jpeg &&
             type != ImageFileType::Bmp && type != ImageFileType::Pdf)
        why = "no writer for that file type";
    if (why)
        setError(error, why);
    return why == nullptr;
}

// The sink's reason comes before the library's, because a library knows only that its output
// callback failed, while the sink may hold the errno text. `message` is left alone on success.
bool encodeResult(EncodeOutcome outcome, const ByteSink& sink, const char* format,
                  const char* libraryMessage, std::string& message) {
    if (outcome == EncodeOutcome::Done)
        return true;
    if (outcome == EncodeOutcome::RanOut)
        message = kPageEndedEarly;
    else
        message = sink.failure().empty() ? std::string(format) + ": " + libraryMessage
                                         : sink.failure();
    return false;
}

PageFormat pageOf(const Bitmap& image, Resolution resolution) {
    PageFormat f;
    f.width = image.width();
    f.height = image.height();
    f.components = uint32_t(image.samplesPerPixel());
    f.bitsPerComponent = uint32_t(image.bitsPerSample());
    f.bytesPerRow = image.rowBytes();
    f.resolution = resolution;
    return f;
}

// Only the address of `source` is kept, so the source must outlive this object. The buffer has
// room for bytesPerRow bytes, padding included, and that is what the source may fill.
PageRows::PageRows(const PageFormat& format, const RowSource& source)
    : m_source(&source), m_buffer(format.bytesPerRow) {}

PageRows::PageRows(const Bitmap& image) : m_image(&image) {}

// A source's rows all come through the same buffer, so a returned pointer holds good only until
// the next call.
uint8_t* PageRows::next(bool toChange) {
    if (m_source)
        return (*m_source)(m_buffer.data()) ? m_buffer.data() : nullptr;
    if (m_y >= m_image->height())
        return nullptr;
    const uint8_t* row = m_image->row(m_y++);
    if (!toChange)
        return const_cast<uint8_t*>(row); // read only by the caller
    m_buffer.assign(row, row + m_image->rowBytes());
    return m_buffer.data();
}

PageFormat eightBitFormat(const PageFormat& format) {
    PageFormat narrow = format;
    narrow.bitsPerComponent = 8;
    // The narrowed rows carry no padding, so they exactly meet checkPage()'s minimum when the page
    // is checked again.
    narrow.bytesPerRow = size_t(format.width) * format.components;
    return narrow;
}

// The returned source holds `wide` by reference and takes one row from it per call, so `wide` must
// outlive it and must not be read elsewhere meanwhile.
RowSource eightBitRows(const PageFormat& format, PageRows& wide) {
    const size_t samples = size_t(format.width) * format.components;
    return [&wide, samples](uint8_t* out) {
        const uint8_t* row = wide.next();
        if (!row)
            return false;
        for (size_t i = 0; i < samples; ++i) {
            uint16_t v;
            // Samples are in the machine's byte order. memcpy reads them without needing the row
            // to be aligned; 0xABCD becomes 0xAB, and values below 256 become 0.
            std::memcpy(&v, row + 2 * i, 2);
            out[i] = uint8_t(v >> 8);
        }
        return true;
    };
}

bool writePageFile(const std::filesystem::path& path, ImageFileType type,
                   const PageFormat& format, PageRows& rows, const PageOptions& options,
                   std::string* error) {
    // Checked before a file is opened or a row is pulled, so a refused page leaves the target and
    // the source untouched.
    if (!checkPage(type, format, error))
        return false;
    // The call below goes round just once, since the narrowed page has 8-bit samples. `high` and
    // `narrowRows` refer to each other's data by address and live here until that call returns.
    if (format.bitsPerComponent == 16 && type != ImageFileType::Tiff && type != ImageFileType::Png) {
        const PageFormat narrow = eightBitFormat(format);
        const RowSource high = eightBitRows(format, rows);
        PageRows narrowRows(narrow, high);
        return writePageFile(path, type, narrow, narrowRows, options, error);
    }
    if (type == ImageFileType::Tiff)
        return writeTiffFile(path, format, rows, options, false, error);
    if (type == ImageFileType::Bmp)
        return writeBmpFile(path, format, rows, error);
    if (type == ImageFileType::Pdf)
        return writePdfFile(path, format, rows, options, error);
    OutputFile out;
    if (!out.open(path, error))
        return false;
    FileSink sink(out);
    std::string message;
    const bool encoded = type == ImageFileType::Png
                             ? encodePngPage(format, rows, options, sink, message)
                             : encodeJpegPage(format, rows, options, sink, message);
    // Returning without commit() is enough to clean up: the destructor of `out` removes the
    // temporary file.
    if (!encoded) {
        setError(error, message);
        return false;
    }
    // The end of the image is usually still in the sink's buffer; committing without this flush
    // would store a truncated file.
    if (!sink.flush()) {
        setError(error, sink.failure());
        return false;
    }
    return out.commit(error);
}

} // namespace detail

// This is the same test writePage() makes first, so a caller can learn the answer before producing
// any rows.
bool canWritePage(ImageFileType type, const PageFormat& format, std::string* error) {
    return detail::checkPage(type, format, error);
}

bool writePage(const std::filesystem::path& path, ImageFileType type, const PageFormat& format,
               const RowSource& rows, const PageOptions& options, std::string* error) {
    detail::PageRows pageRows(format, rows);
    return detail::writePageFile(path, type, format, pageRows, options, error);
}

bool appendTiffPage(const std::filesystem::path& path, const PageFormat& format,
                    const RowSource& rows, const PageOptions& options, std::string* error) {
    detail::PageRows pageRows(format, rows);
    // The check must come first, since writeTiffFile() expects a page that has passed it.
    return detail::checkPage(ImageFileType::Tiff, format, error) &&
           detail::writeTiffFile(path, format, pageRows, options, true, error);
}

} // namespace velmora::imageio
