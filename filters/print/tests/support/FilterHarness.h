// Test harness for the print filter: raster pages in, the filter run, the job stream parsed.
#pragma once

#include <filtercommon/JobStream.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::printtest {

// One raster page. `pixel` answers the RGB (or gray in .r) value of pixel x on line y; white
// when not given.
struct Rgb {
    uint8_t r = 255, g = 255, b = 255;
};
struct RasterPage {
    bool colour = true;
    uint32_t width = 600, height = 600, resolution = 600;
    uint32_t pageWidth = 72, pageLength = 72;  // points
    uint32_t numCopies = 1;
    bool collate = false;
    std::function<Rgb(uint32_t x, uint32_t y)> pixel;
    // Overrides applied to the header just before it is written (bad-header tests).
    std::function<void(void* header)> tamper;
};

// Writes the pages as a CUPS raster stream to fd. `afterLines(page, y)` runs after each line
// has been written (a test may pause there, e.g. to signal the filter).
void writeRaster(int fd, const std::vector<RasterPage>& pages,
                 const std::function<void(size_t page, uint32_t y)>& afterLines = {});
std::filesystem::path writeRasterFile(const std::filesystem::path& path, const std::vector<RasterPage>& pages);

// The staged CUPS tree, the filter and the PPDs in it.
std::filesystem::path stagedCups();
std::filesystem::path filterPath();
std::filesystem::path ppdPath(const std::string& name = "Corvano-K305fw.ppd");

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the staged filter with argv (program name added) and the extra environment; the raster
// is given by file argument or, with `stdinFeed`, written to its standard input by that
// function on its own thread (it gets the write end and the child's pid).
RunResult runFilter(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    const std::function<void(int fd, int pid)>& stdinFeed = {});

// The standard argv: job, user, title, copies, options, raster file.
std::vector<std::string> jobArgs(const std::string& options, const std::string& rasterFile,
                                 const std::string& user = "anna", const std::string& title = "Title");

struct ParsedPage {
    filters::Record64 start{};
    std::vector<std::vector<uint8_t>> streams;  // Y, M, C, K, or K alone
    filters::Record64 end{};
    bool colour() const { return streams.size() == 4; }
    uint32_t u32(size_t offset) const { return filters::getLE32(&start[offset]); }
};

struct ParsedJob {
    std::vector<std::string> header;  // PJL lines up to and including the language switch
    filters::Record64 jobRecord{};
    bool hasJob = false;
    std::vector<ParsedPage> pages;
    std::vector<char> sequence;       // 'P' page, 'K' keep-alive, in stream order
    std::string trailer;              // what follows the last record (UEL + EOJ)
    std::string headerValue(const std::string& prefix) const;  // rest of the first line with prefix
};

// Parses a whole job stream; on a malformed stream answers false with the reason.
bool parseJob(const std::string& stream, ParsedJob& job, std::string& error);

// A decoded plane of a page: one bit per pixel, 1 = ink.
struct Plane {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
    bool ink(uint32_t x, uint32_t y) const { return (bits[y * ((width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1; }
    size_t inkCount() const;
};
// Plane index: 0 Y, 1 M, 2 C, 3 K for a colour page; 0 K for a gray page.
bool decodePlane(const ParsedPage& page, size_t index, Plane& plane, std::string& error);

} // namespace velmora::printtest
