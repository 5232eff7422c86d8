// One page: image information, the memory transfer into a bitmap, and its file.
#include "pushscan/AppDelegate.h"

#include "foundation/SafeLog.h"
#include "twaindsm/Fix32.h"

#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace velmora::pushscan {

namespace {
// A transfer buffer larger than this is not a size any source means.
constexpr uint32_t kLargestBuffer = 64u << 20;
// Successive empty blocks after which a source is taken to be stuck.
constexpr unsigned kMostEmptyBlocks = 10000;

// These texts are also the lookup keys for localize, which hands back the key itself when the
// table lacks it, so a changed wording here also needs a changed table entry.
constexpr const char* kNoDestination = "The Output Destination was not found.";
constexpr const char* kNotWritable = "The destination path is not available.";
constexpr const char* kNoSpace =
    "Insufficient memory or hard disk space. Free up disk space and try again.";
// "%s" is what could not be saved, and why.
constexpr const char* kPageNotSaved = "A scanned page could not be saved: %s.";

// A block fits when every answered row lies inside the buffer and holds a whole bitmap row.
bool blockFits(const TW_IMAGEMEMXFER& xfer, size_t rowBytes, size_t bufferSize) {
    // This test comes first because Rows - 1 would wrap around to 4294967295 for an empty block.
    if (xfer.Rows == 0)
        return true;
    if (xfer.BytesPerRow < rowBytes)
        return false;
    // The last row needs no padding, so it counts with its bare row bytes: 10 rows of 104 bytes
    // holding 100-byte bitmap rows end at 9 * 104 + 100 = 1036, not 1040. The cast to 64 bits
    // comes before the multiplication, so large answers from the source cannot overflow the sum.
    const uint64_t end = uint64_t(xfer.Rows - 1) * xfer.BytesPerRow + rowBytes;
    return end <= bufferSize;
}
// `text` with its "%s" replaced by `value`.
std::string replacePlaceholder(std::string text, const std::string& value) {
    // The value is inserted by position instead of being used in a format call, so percent signs
    // in it stay plain text. A text without the placeholder comes back unchanged.
    if (auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// The planes of a page (all first samples, then all second ones, ...) into its pixels.
void interleavePlanes(const imageio::Bitmap& planes, imageio::Bitmap& page) {
    const uint32_t samples = uint32_t(page.samplesPerPixel());
    const size_t sampleBytes = size_t(page.bitsPerSample()) / 8;
    for (uint32_t y = 0; y < page.height(); ++y) {
        uint8_t* out = page.row(y);
        for (uint32_t c = 0; c < samples; ++c) {
            // Plane c starts c page heights down: with a page of 100 rows, row 5 of the second
            // plane is row 105. In the page, 8-bit sample 1 of pixel 2 with three samples goes to
            // byte (2 * 3 + 1) * 1 = 7.
            const uint8_t* in = planes.row(c * page.height() + y);
            for (uint32_t x = 0; x < page.width(); ++x)
                std::memcpy(out + (size_t(x) * samples + c) * sampleBytes, in + size_t(x) * sampleBytes, sampleBytes);
        }
    }
}
} // namespace

// Asks the source for its next block. The source overwrites the fields with what it delivered, so
// they are set back to "don't care" before each request. The flags say that the application owns
// the memory and passes a plain pointer; the buffer must therefore stay alive and keep its size
// during the call.
TW_UINT16 AppDelegate::transferBlock(std::vector<uint8_t>& buffer, TW_IMAGEMEMXFER& xfer) {
    xfer.Compression = TWON_DONTCARE16;
    xfer.BytesPerRow = xfer.Columns = xfer.Rows = TWON_DONTCARE32;
    xfer.XOffset = xfer.YOffset = xfer.BytesWritten = TWON_DONTCARE32;
    xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    xfer.Memory.Length = TW_UINT32(buffer.size());
    xfer.Memory.TheMem = buffer.data();
    return m_twain->messageDS(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
}

// Answers the key of the message to show, or null when the page can be stored. Whether the folder
// exists was settled at launch; access rights and free space are looked up anew for each page.
const char* AppDelegate::destinationProblem(const imageio::Bitmap& bitmap) {
    if (!m_destinationPathExists)
        return kNoDestination;
    const auto folder = outputFolder();
    // Creating a file in a folder takes both write and search permission.
    if (folder.empty() || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return kNotWritable;
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0)
        return kNotWritable;
    // f_bavail counts the blocks an unprivileged user may take, in units of f_frsize.
    const uint64_t available = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    // The estimate is one byte per pixel for 1-bit and 8-bit pages and three for the others: 2480
    // x 3508 pixels at 24 bits ask for 8699840 * 3 = 26099520 bytes. Compression is not taken into
    // account.
    uint64_t needed = uint64_t(bitmap.width()) * bitmap.height();
    if (bitmap.bitsPerPixel() != 1 && bitmap.bitsPerPixel() != 8)
        needed *= 3;
    return available < needed ? kNoSpace : nullptr;
}

// Takes one page through the TWAIN memory transfer: image information, bitmap, buffer size,
// blocks, file, and then the end of the transfer. A page that gets no bitmap or no buffer skips
// the blocks but still reaches MSG_ENDXFER, so the source can move on to the next page.
void AppDelegate::completeMemoryXfer() {
    log("    doMemoryBasedTransfer...");
    TW_IMAGEINFO info{};
    m_twain->messageDS(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    const float xRes = twain::fix32ToFloat(info.XResolution);
    const float yRes = twain::fix32ToFloat(info.YResolution);

    std::string error;
    // A planar page arrives a plane at a time: its rows are gathered, then interleaved.
    const bool planar = info.Planar && info.SamplesPerPixel > 1;
    std::unique_ptr<imageio::Bitmap> bitmap = imageio::Bitmap::create(
        int64_t(info.ImageWidth), int64_t(info.ImageLength), info.BitsPerSample[0], info.SamplesPerPixel, &error);
    if (bitmap)
        bitmap->setResolution({xRes, yRes});
    else
        systemLog(LOG_ERR, "page not taken: %s", error.c_str());
    std::unique_ptr<imageio::Bitmap> planes;
    if (bitmap && planar) {
        // One plane row is a gray row of the same sample size; the planes lie one below another.
        planes = imageio::Bitmap::create(int64_t(info.ImageWidth), int64_t(info.ImageLength) * info.SamplesPerPixel,
                                         info.BitsPerSample[0], 1, &error);
        // Dropping the page bitmap too lets the single test below cover both failed allocations.
        if (!planes) {
            systemLog(LOG_ERR, "page not taken: %s", error.c_str());
            bitmap.reset();
        }
    }
    // The reason is built from the source's own figures, such as "16-bit 3-sample planar pixels
    // (...)", followed by the bitmap error in brackets.
    if (!bitmap)
        m_services.alert(replacePlaceholder(m_services.localize(kPageNotSaved),
                                            std::to_string(info.BitsPerSample[0]) + "-bit " +
                                                std::to_string(info.SamplesPerPixel) + "-sample " +
                                                (info.Planar ? "planar " : "") + "pixels (" + error + ")"));

    TW_PENDINGXFERS pending{};
    m_twain->messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending);
    TW_SETUPMEMXFER setup{};
    m_twain->messageDS(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    std::vector<uint8_t> buffer;
    // A preferred size of zero or above 64 MiB (67108864 bytes) leaves the buffer empty, and so
    // does a failed allocation; an empty buffer means that no block is requested.
    if (setup.Preferred > 0 && setup.Preferred <= kLargestBuffer) {
        try {
            buffer.resize(setup.Preferred);
        } catch (const std::bad_alloc&) {
            systemLog(LOG_ERR, "no transfer buffer of %u bytes", unsigned(setup.Preferred));
        }
    }
    m_pageFormat = fileType();
    // Cleared before the transfer, so that a page that breaks off is not opened on the strength of
    // the page before it.
    m_pageWritten = false;

    if (bitmap && !buffer.empty()) {
        // The destination is checked before the page is read in full. On a problem one block is
        // fetched and discarded, the user is told, and closeRequest ends the whole run; the return
        // keeps the steps below from ending it a second time.
        if (const char* problem = destinationProblem(*bitmap)) {
            TW_IMAGEMEMXFER xfer{};
            transferBlock(buffer, xfer);
            m_services.alert(m_services.localize(problem));
            bitmap.reset();
            closeRequest();
            return;
        }

        TW_IMAGEMEMXFER xfer{};
        TW_UINT16 rc;
        uint32_t rows = 0;
        unsigned empty = 0;
        bool damaged = false;
        // A planar page fills the tall plane bitmap and any other page its final bitmap, so one
        // loop serves both.
        imageio::Bitmap& target = planes ? *planes : *bitmap;
        const size_t rowBytes = target.rowBytes();
        do {
            rc = transferBlock(buffer, xfer);
            // A failed or cancelled answer carries no rows worth keeping.
            if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE)
                break;
            // The block is checked before any row is copied, since the copy below relies on the
            // row count and row length the source reported.
            if (!blockFits(xfer, rowBytes, buffer.size())) {
                systemLog(LOG_ERR, "block of %u rows of %u bytes does not fit the %zu-byte buffer",
                          unsigned(xfer.Rows), unsigned(xfer.BytesPerRow), buffer.size());
                damaged = true;
                break;
            }
            // Rows beyond the bitmap are dropped: with 96 of 100 rows filled, a block of 8 adds 4.
            // The loop still runs on until the source reports the transfer as done.
            for (uint32_t r = 0; r < xfer.Rows && rows < target.height(); ++r, ++rows)
                std::memcpy(target.row(rows), buffer.data() + size_t(r) * xfer.BytesPerRow,
                            rowBytes);
            // Only successive empty blocks count, as a block with rows sets the counter back to
            // zero. The 10001st in a row ends the loop, which could otherwise go on forever.
            if (rc == TWRC_SUCCESS && xfer.Rows == 0 && ++empty > kMostEmptyBlocks) {
                systemLog(LOG_ERR, "the source delivers no rows");
                damaged = true;
                break;
            }
            if (xfer.Rows)
                empty = 0;
        } while (rc == TWRC_SUCCESS);

        // Completeness is judged by the rows received. A failure answer after the last row leaves
        // the page complete, whereas a cancelled or damaged transfer is not saved whatever its row
        // count.
        const bool complete = !damaged && rc != TWRC_CANCEL && rows >= target.height();
        if (complete && planes)
            interleavePlanes(*planes, *bitmap);
        // Without a packet there is no format, and the page is transferred but not stored.
        if (complete && m_pageFormat) {
            savePage(*bitmap, xRes, yRes, *m_pageFormat);
            if (!m_pageWritten && !m_pageError.empty())
                m_services.alert(replacePlaceholder(m_services.localize(kPageNotSaved), m_pageError));
        }
    }
    bitmap.reset();
    planes.reset();
    buffer = {};

    // A source that cannot end the transfer cannot be trusted to announce another page.
    if (m_twain->messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS)
        pending.Count = 0;
    // After MSG_ENDXFER the count tells what is still to come, and a source that does not know the
    // number answers with a nonzero value. The next page then starts with its own transfer-ready
    // notice. At zero, afterLastPage goes first because closeRequest ends the application.
    if (pending.Count != 0) {
        afterPage();
    } else {
        afterLastPage();
        closeRequest();
    }
}

void AppDelegate::savePage(const imageio::Bitmap& bitmap, float xRes, float yRes,
                           FileFormat format) {
    const int xr = int(xRes), yr = int(yRes);
    m_pageError.clear();
    // Every page gets a new path except in a PDF run, where the first page's path is kept for the
    // document. For a multi-page TIFF this call also sets s_mutilTiff, which is used further down.
    if (format != FileFormat::Pdf || !destPath)
        destPath = destPathForPushScan();
    if (!destPath)
        return;
    std::string error;
    if (format == FileFormat::Pdf) {
        // The document is created with the first page and stays open across pages until
        // afterLastPage or closeRequest closes it.
        if (!pdfContext) {
            pdfContext = imageio::PdfDocument::create(*destPath, &error);
            if (!pdfContext) {
                systemLog(LOG_ERR, "PDF page dropped: %s", error.c_str());
                m_pageError = error;
                return;
            }
        }
        // PDF sizes are in points of 1/72 inch: 2550 pixels at 300 dpi give 2550 * 72 / 300 = 612
        // points. The unrounded resolution is used here, while the image data gets the whole
        // number.
        const double width = bitmap.width() * 72.0 / xRes, height = bitmap.height() * 72.0 / yRes;
        // The page goes in as JPEG, made in memory; a page the encoder refuses goes in as it
        // was transferred.
        std::vector<uint8_t> jpeg;
        bool added = imageio::encodeJpeg(bitmap, getJPEGCompressionRatio(), {double(xr), double(yr)},
                                         jpeg, &error) &&
                     pdfContext->addJpegPage(jpeg, width, height, &error);
        if (!added)
            added = pdfContext->addImagePage(bitmap, width, height, &error);
        if (!added) {
            systemLog(LOG_ERR, "PDF page dropped: %s", error.c_str());
            m_pageError = error;
        }
        m_pageWritten = added;
        return;
    }
    // The page is appended to the run's merged file; destPath is not written in this mode.
    if (format == FileFormat::MultiPageTiff) {
        m_pageWritten = writeImage(&bitmap, s_mutilTiff, format, xr, yr);
        return;
    }
    m_pageWritten = writeImage(&bitmap, destPath, format, xr, yr);
}

// Picks the writer for the format and reads the compression choice from the packet at that moment.
// A failure is logged and left in m_pageError, with its line breaks replaced, for
// completeMemoryXfer to show.
bool AppDelegate::writeImage(const imageio::Bitmap* image,
                             const std::optional<std::filesystem::path>& url, FileFormat format,
                             int xRes, int yRes) {
    if (!image || !url)
        return false;
    const imageio::Resolution dpi{double(xRes), double(yRes)};
    std::string error;
    bool ok = false;
    switch (format) {
    case FileFormat::Tiff:
        ok = imageio::writeTiff(*image, *url, tiffCompression(getTIFFCompressionRatio()), dpi, &error);
        break;
    case FileFormat::MultiPageTiff:
        ok = imageio::appendTiffPage(*url, *image, tiffCompression(getTIFFCompressionRatio()), dpi,
                                     &error);
        break;
    case FileFormat::Jpeg:
        ok = imageio::writeJpeg(*image, *url, getJPEGCompressionRatio(), dpi, &error);
        break;
    case FileFormat::Bmp:
        ok = imageio::writeBmp(*image, *url, dpi, &error);
        break;
    // Leaves ok false, so the call fails with this reason; savePage adds PDF pages to pdfContext
    // itself.
    case FileFormat::Pdf:
        error = "PDF pages go through the run's document";
        break;
    }
    if (!ok) {
        systemLog(LOG_ERR, "page not written: %s", replaceLineBreaks(error).c_str());
        m_pageError = replaceLineBreaks(error);
    }
    return ok;
}

// Opens a single-page file as soon as it is written. PDF and multi-page TIFF files are still
// growing at this point and wait for afterLastPage.
void AppDelegate::afterPage() {
    if (m_pageWritten && openImageFlag() && m_pageFormat != FileFormat::Pdf &&
        m_pageFormat != FileFormat::MultiPageTiff && destPath)
        openDocument(*destPath);
}

void AppDelegate::afterLastPage() {
    // The PDF is closed before it is opened below, so that the viewer gets a finished file. The
    // reset also keeps closeRequest from closing it again.
    if (pdfContext) {
        std::string error;
        if (!pdfContext->close(&error))
            systemLog(LOG_ERR, "PDF not written: %s", error.c_str());
        pdfContext.reset();
    }
    if (openImageFlag()) {
        if (s_bMutilTiff && s_mutilTiff)
            openDocument(*s_mutilTiff);
        else if (destPath && (m_pageWritten || m_pageFormat == FileFormat::Pdf))
            openDocument(*destPath);
    }
    // Clearing both makes the next page saved start with a new date and a new name.
    destPath.reset();
    date.reset();
}

} // namespace velmora::pushscan
