// CUPS raster writer for tests, over libcups's raster stream.
#include "jobstream/RasterWriter.h"

#include <cups/raster.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace velmora::jobstream {

namespace {

// Writes test pages as a CUPS raster stream of 8-bit gray or RGB pixels. writeRaster opens the
// file and passes its descriptor to writeRasterFd, which writes a page's header, then has the
// page's filler draw one line at a time and sends it to libcups. namedFiller supplies ready-made
// patterns for that role. Failures come back as false with a text in error, and a file already
// begun stays on disk.
struct RasterCloser {
    void operator()(cups_raster_t *r) const { cupsRasterClose(r); }
};

// Gray is a weighted mean whose weights add up to 1000, so white stays 255 and pure red gives 255
// * 299 / 1000 = 76.
void setPixel(uint8_t *line, uint32_t x, RasterColor color, uint8_t r, uint8_t g, uint8_t b)
{
    if (color == RasterColor::Gray) {
        line[x] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
    } else {
        line[3 * x] = r;
        line[3 * x + 1] = g;
        line[3 * x + 2] = b;
    }
}

} // namespace

// A width of 0 is derived from points at 72 to the inch: 612 pt at 600 dpi gives 5100. The product
// is taken in 64 bits before dividing.
uint32_t RasterPage::pixelWidth() const
{
    return width ? width : static_cast<uint32_t>(uint64_t(pageWidthPt) * resolution / 72);
}

// Height 0 already means deriving it from the page length, so kEmpty is the way to ask for a page
// with no lines.
uint32_t RasterPage::pixelHeight() const
{
    if (height == kEmpty)
        return 0;
    return height ? height : static_cast<uint32_t>(uint64_t(pageLengthPt) * resolution / 72);
}

// An unknown name gives an empty filler, which writeRasterFd turns into white lines, so a caller
// that wants to catch a wrong name must test the result.
LineFiller namedFiller(const std::string &name)
{
    auto flat = [](uint8_t v) {
        return [v](uint32_t, uint8_t *line, uint32_t w, RasterColor c) {
            std::memset(line, v, size_t(w) * (c == RasterColor::Gray ? 1 : 3));
        };
    };
    if (name == "white")
        return flat(255);
    if (name == "black")
        return flat(0);
    if (name == "gray50")
        return flat(128);
    if (name == "bars")
        return [](uint32_t, uint8_t *line, uint32_t w, RasterColor c) {
            static const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255},
                                               {255, 255, 0},   {255, 0, 0},   {0, 255, 0},
                                               {0, 0, 255},     {0, 0, 0}};
            for (uint32_t x = 0; x < w; ++x) {
                // With x below w the index stays within 0 to 7; for w = 100, x = 12 gives 0 and x
                // = 13 gives 1.
                const auto &b = bars[uint64_t(x) * 8 / w];
                setPixel(line, x, c, b[0], b[1], b[2]);
            }
        };
    if (name == "ramp")
        return [](uint32_t, uint8_t *line, uint32_t w, RasterColor c) {
            for (uint32_t x = 0; x < w; ++x) {
                // Dividing by w - 1 brings the last pixel to exactly 0; a width of 1 divides by 1
                // instead of 0.
                const auto v = static_cast<uint8_t>(255 - uint64_t(x) * 255 / (w > 1 ? w - 1 : 1));
                setPixel(line, x, c, v, v, v);
            }
        };
    if (name == "checker")
        return [](uint32_t y, uint8_t *line, uint32_t w, RasterColor c) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t v = ((x / 32) + (y / 32)) % 2 ? 0 : 255;
                setPixel(line, x, c, v, v, v);
            }
        };
    if (name == "text")
        return [](uint32_t y, uint8_t *line, uint32_t w, RasterColor c) {
            std::memset(line, 255, size_t(w) * (c == RasterColor::Gray ? 1 : 3));
            if (y % 60 >= 20)
                return;
            // Strokes are 7 pixels wide with gaps of 14, and lines up to 200 pixels wide stay
            // blank because of the margins.
            for (uint32_t x = 100; x + 100 < w; ++x)
                if ((x / 7) % 3 == 0)
                    setPixel(line, x, c, 0, 0, 0);
        };
    return nullptr;
}

bool writeRasterFd(int fd, const std::vector<RasterPage> &pages, std::string &error)
{
    // Closes the stream on every return; the descriptor stays open for the caller.
    std::unique_ptr<cups_raster_t, RasterCloser> ras(cupsRasterOpen(fd, CUPS_RASTER_WRITE));
    if (!ras) {
        error = "cupsRasterOpen failed";
        return false;
    }
    for (size_t n = 0; n < pages.size(); ++n) {
        const RasterPage &p = pages[n];
        cups_page_header2_t h;
        // Zeroing gives unset fields 0 and keeps the strncpy copies below terminated.
        std::memset(&h, 0, sizeof h);
        const bool gray = p.color == RasterColor::Gray;
        const uint32_t w = p.pixelWidth(), lines = p.pixelHeight();
        if (w == 0) {
            error = "page " + std::to_string(n + 1) + " has no width";
            return false;
        }
        std::strncpy(h.MediaClass, "PwgRaster", sizeof h.MediaClass - 1);
        h.HWResolution[0] = h.HWResolution[1] = p.resolution;
        h.PageSize[0] = p.pageWidthPt;
        h.PageSize[1] = p.pageLengthPt;
        h.ImagingBoundingBox[2] = p.pageWidthPt;
        h.ImagingBoundingBox[3] = p.pageLengthPt;
        h.NumCopies = p.numCopies;
        h.Collate = p.collate ? CUPS_TRUE : CUPS_FALSE;
        h.Duplex = p.duplex ? CUPS_TRUE : CUPS_FALSE;
        h.Tumble = p.tumble ? CUPS_TRUE : CUPS_FALSE;
        h.cupsMediaType = p.mediaType;
        h.cupsWidth = w;
        h.cupsHeight = lines;
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = gray ? 8 : 24;
        h.cupsBytesPerLine = w * (gray ? 1 : 3);
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = gray ? CUPS_CSPACE_W : CUPS_CSPACE_RGB;
        h.cupsNumColors = gray ? 1 : 3;
        std::strncpy(h.cupsPageSizeName, p.pageSizeName.c_str(), sizeof h.cupsPageSizeName - 1);
        if (!cupsRasterWriteHeader2(ras.get(), &h)) {
            error = "cupsRasterWriteHeader2 failed on page " + std::to_string(n + 1);
            return false;
        }
        std::vector<uint8_t> line(h.cupsBytesPerLine, 255);
        for (uint32_t y = 0; y < lines; ++y) {
            // The buffer is reused, so without this reset a filler that sets few pixels would show
            // the previous line's.
            std::memset(line.data(), 255, line.size());
            if (p.fill)
                p.fill(y, line.data(), w, p.color);
            if (cupsRasterWritePixels(ras.get(), line.data(), h.cupsBytesPerLine) !=
                h.cupsBytesPerLine) {
                error = "cupsRasterWritePixels failed on page " + std::to_string(n + 1);
                return false;
            }
        }
    }
    return true;
}

bool writeRaster(const std::string &path, const std::vector<RasterPage> &pages, std::string &error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + path;
        return false;
    }
    const bool ok = writeRasterFd(fd, pages, error);
    // A failed close is reported only when writing succeeded, so an earlier error text is kept.
    if (::close(fd) != 0 && ok) {
        error = "cannot write " + path;
        return false;
    }
    return ok;
}

} // namespace velmora::jobstream
