// Image pages through libharu; the document lives in memory until close() writes it.
#include "imageio/PdfDocument.h"

#include "PageWriting.h"

#include <hpdf.h>

#include <cstdio>
#include <limits>
#include <new>
#include <unistd.h>

namespace velmora::imageio {

using detail::setError;

// Each image becomes one page of a libharu document that is built in memory and written out once.
// create() tests the folder and starts the library, the add calls load an image and stretch it
// over a new page, and close() saves through an OutputFile, after which the object takes no more
// pages. Library errors arrive through a callback that stores their codes here, and takeError()
// turns them into text. writePdfFile() runs the whole path for a single page encoded as JPEG.
struct PdfDocument::Impl {
    HPDF_Doc doc = nullptr;
    HPDF_STATUS lastError = HPDF_OK, lastDetail = 0;
    bool closed = false;

    ~Impl() {
        // close() frees the document itself after saving and nulls the pointer, so it is freed
        // here only if that point was not reached.
        if (doc)
            HPDF_Free(doc);
    }
    std::string takeError(const char* what) {
        char text[96];
        std::snprintf(text, sizeof text, "%s (PDF library error 0x%04X, detail %u)", what,
                      unsigned(lastError), unsigned(lastDetail));
        lastError = HPDF_OK;
        // libharu keeps an error in the document and refuses further work until it is reset, so
        // without this one bad image would spoil the pages after it.
        HPDF_ResetError(doc);
        return text;
    }
};

namespace {
// libharu reports through this and carries on returning failure codes: no jump is taken.
void recordError(HPDF_STATUS code, HPDF_STATUS detail, void* user) {
    // `user` is the Impl that create() gave to HPDF_New.
    auto* impl = static_cast<PdfDocument::Impl*>(user);
    impl->lastError = code;
    impl->lastDetail = detail;
}

// libharu draws pages in points and refuses boxes outside 3..14400.
bool pageSizeValid(double w, double h) {
    // Written as tests that must hold, so a NaN size fails too. The upper limit of 14400 points is
    // 200 inches.
    return w >= 3 && h >= 3 && w <= 14400 && h <= 14400;
}
} // namespace

PdfDocument::PdfDocument(std::filesystem::path path, std::unique_ptr<Impl> impl)
    : m_path(std::move(path)), m_impl(std::move(impl)) {}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::create(const std::filesystem::path& path,
                                                 std::string* error) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    // Tested up front so that an unwritable folder is reported before any page is prepared. Making
    // and renaming the temporary file needs both write and search permission on the folder. The
    // error_code form reports a failed lookup as false instead of throwing.
    if (!std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        setError(error, "cannot write in " + folder.string());
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    // libharu keeps this raw pointer for its error callback. The Impl lives on the heap, so its
    // address stays the same when the unique_ptr moves into the PdfDocument.
    impl->doc = HPDF_New(recordError, impl.get());
    if (!impl->doc) {
        setError(error, "cannot start the PDF library");
        return nullptr;
    }
    // Raw pages are deflated; JPEG pages keep their own compression.
    HPDF_SetCompressionMode(impl->doc, HPDF_COMP_ALL);
    HPDF_SetInfoAttr(impl->doc, HPDF_INFO_PRODUCER, "Kestrel Scan Desk");
    return std::unique_ptr<PdfDocument>(new PdfDocument(path, std::move(impl)));
}

bool PdfDocument::addImage(void* handle, double widthPoints, double heightPoints,
                           std::string* error) {
    auto image = static_cast<HPDF_Image>(handle);
    // The loaders return null on failure, and both add calls pass their result on unchecked, so a
    // refused image is reported here for both.
    if (!image) {
        setError(error, m_impl->takeError("the PDF library refused the image"));
        return false;
    }
    HPDF_Page page = HPDF_AddPage(m_impl->doc);
    // The page must have its size before the image is drawn from the lower left corner across the
    // full width and height. The image is stretched to fit, so the caller's size decides its
    // proportions.
    if (!page || HPDF_Page_SetWidth(page, HPDF_REAL(widthPoints)) != HPDF_OK ||
        HPDF_Page_SetHeight(page, HPDF_REAL(heightPoints)) != HPDF_OK ||
        HPDF_Page_DrawImage(page, image, 0, 0, HPDF_REAL(widthPoints), HPDF_REAL(heightPoints)) !=
            HPDF_OK) {
        setError(error, m_impl->takeError("cannot add the PDF page"));
        return false;
    }
    // Counted only when each step has succeeded, since close() refuses a document whose count is
    // 0.
    ++m_pages;
    return true;
}

bool PdfDocument::acceptsPage(double widthPoints, double heightPoints, std::string* error) const {
    // This test also guards the library calls that follow: after a successful save the document
    // pointer is null.
    if (m_impl->closed) {
        setError(error, "the PDF is closed");
        return false;
    }
    if (!pageSizeValid(widthPoints, heightPoints)) {
        setError(error, "page size out of range");
        return false;
    }
    return true;
}

bool PdfDocument::addJpegPage(const std::vector<uint8_t>& jpeg, double widthPoints,
                              double heightPoints, std::string* error) {
    if (!acceptsPage(widthPoints, heightPoints, error))
        return false;
    // The library takes the length as an HPDF_UINT; a larger size would be cut by the cast below.
    if (jpeg.empty() || jpeg.size() > std::numeric_limits<HPDF_UINT>::max()) {
        setError(error, "no JPEG data");
        return false;
    }
    HPDF_Image image = HPDF_LoadJpegImageFromMem(m_impl->doc, jpeg.data(), HPDF_UINT(jpeg.size()));
    return addImage(image, widthPoints, heightPoints, error);
}

bool PdfDocument::addImagePage(const Bitmap& bitmap, double widthPoints, double heightPoints,
                               std::string* error) {
    if (!acceptsPage(widthPoints, heightPoints, error))
        return false;
    if (bitmap.bitsPerSample() == 16) {
        setError(error, "the PDF writer takes 8-bit pages: add the page as JPEG");
        return false;
    }
    HPDF_Image image = nullptr;
    // The two flags say that a 0 bit is black and that the first row is the top one.
    if (bitmap.layout() == PixelLayout::BlackAndWhite) {
        // The loader takes a row stride, so the bitmap's own rows serve.
        image = HPDF_Image_LoadRaw1BitImageFromMem(m_impl->doc, bitmap.row(0), bitmap.width(),
                                                   bitmap.height(), HPDF_UINT(bitmap.bytesPerRow()),
                                                   HPDF_FALSE, HPDF_TRUE);
    } else {
        // The loader wants rows back to back.
        std::vector<uint8_t> tight;
        // A large page can ask for more memory than there is. Caught here, that fails this page
        // only, and the document can still take others.
        try {
            tight.resize(bitmap.rowBytes() * bitmap.height());
        } catch (const std::bad_alloc&) {
            setError(error, "not enough memory for the PDF page");
            return false;
        }
        // Drops the padding between rows: if rows of 30 bytes lie 32 apart, row 2 moves from
        // offset 64 to offset 60.
        for (uint32_t y = 0; y < bitmap.height(); ++y)
            std::copy(bitmap.row(y), bitmap.row(y) + bitmap.rowBytes(),
                      tight.data() + bitmap.rowBytes() * y);
        image = HPDF_LoadRawImageFromMem(
            m_impl->doc, tight.data(), bitmap.width(), bitmap.height(),
            bitmap.layout() == PixelLayout::Rgb ? HPDF_CS_DEVICE_RGB : HPDF_CS_DEVICE_GRAY, 8);
    }
    return addImage(image, widthPoints, heightPoints, error);
}

bool PdfDocument::close(std::string* error) {
    if (m_impl->closed) {
        setError(error, "the PDF is closed");
        return false;
    }
    // Set before anything can fail, so a failed close() is final as well: later calls report a
    // closed document and do not try again.
    m_impl->closed = true;
    if (m_pages == 0) {
        setError(error, "the PDF has no page");
        return false;
    }
    // On each failure below, the destructor removes the temporary file and the target keeps its
    // earlier content.
    detail::OutputFile out;
    if (!out.open(m_path, error))
        return false;
    // libharu writes by name; the name is our own fresh temporary file.
    if (HPDF_SaveToFile(m_impl->doc, out.temporaryPath().c_str()) != HPDF_OK) {
        setError(error, m_impl->takeError(("cannot write " + m_path.string()).c_str()));
        return false;
    }
    // Freed only after a good save, because takeError() above still needs the document. The null
    // keeps ~Impl from freeing it again.
    HPDF_Free(m_impl->doc);
    m_impl->doc = nullptr;
    // The library wrote through its own handle to the same file, so syncing the descriptor held by
    // `out` covers those bytes.
    return out.commit(error);
}

} // namespace velmora::imageio

namespace velmora::imageio::detail {

bool writePdfFile(const std::filesystem::path& path, const PageFormat& format, PageRows& rows,
                  const PageOptions& options, std::string* error) {
    // The page is held only as its JPEG, so a large page costs its compressed size.
    std::vector<uint8_t> jpeg;
    MemorySink sink(jpeg);
    std::string message;
    if (!encodeJpegPage(format, rows, options, sink, message)) {
        setError(error, message);
        return false;
    }
    // A page without a resolution takes the default values of Resolution.
    const Resolution dpi = format.resolution.value_or(Resolution{});
    // Rejects zero, negative and NaN values before they are used as divisors.
    if (!(dpi.x > 0) || !(dpi.y > 0)) {
        setError(error, "no page size: the resolution is not positive");
        return false;
    }
    auto document = PdfDocument::create(path, error);
    // Pixels become points at 72 to the inch: 2480 pixels at 300 dpi give 2480 * 72 / 300 = 595.2.
    // The chain stops at the first failure, whose reason is already in `error`, and the target is
    // replaced only by the final close().
    return document && document->addJpegPage(jpeg, format.width * 72.0 / dpi.x, format.height * 72.0 / dpi.y, error) &&
           document->close(error);
}

} // namespace velmora::imageio::detail
