// Writes CUPS raster files with chosen page headers and filled lines, for feeding filters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::jobstream {

enum class RasterColor { Gray, Rgb };

// Fills one line: width pixels, 1 byte each (gray, 255 white) or 3 (RGB).
using LineFiller = std::function<void(uint32_t y, uint8_t *line, uint32_t width, RasterColor color)>;

struct RasterPage {
    // Page size in points and resolution in dpi; the pixel size follows from them unless
    // width / height are given.
    uint32_t pageWidthPt = 595;
    uint32_t pageLengthPt = 842;
    uint32_t resolution = 600;
    uint32_t width = 0;  // pixels, 0: pageWidthPt x resolution / 72
    // Lines, 0: pageLengthPt x resolution / 72. kEmpty writes a header of 0 lines, which
    // libcups's reader refuses: it ends the raster there (a truncated job).
    uint32_t height = 0;
    RasterColor color = RasterColor::Rgb;
    uint32_t numCopies = 1;
    bool collate = false;
    bool duplex = false;
    bool tumble = false;
    uint32_t mediaType = 0;
    std::string pageSizeName = "A4"; // cupsPageSizeName
    LineFiller fill;                 // null: white
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    uint32_t pixelWidth() const;
    uint32_t pixelHeight() const;
};

// Named fillers: "white", "black", "gray50", "bars" (vertical bars of white, C, M, Y, R, G, B,
// K), "ramp" (horizontal gray ramp), "checker" (32-pixel squares), "text" (sparse black
// strokes on white). Null for an unknown name.
LineFiller namedFiller(const std::string &name);

// Writes the pages to path as a CUPS raster stream (version 2). False with error set on failure.
bool writeRaster(const std::string &path, const std::vector<RasterPage> &pages, std::string &error);
// The same to an open file descriptor (not closed).
bool writeRasterFd(int fd, const std::vector<RasterPage> &pages, std::string &error);

} // namespace velmora::jobstream
