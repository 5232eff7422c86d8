// Test harness for the print filter: raster pages in, the filter run, the job stream parsed.
#pragma once

#include <jobstream/JobStream.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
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

// The help request table of this test process: set as the filter's table key override (in this
// process's environment, so filters run in-process and as children use it) before the first
// test, and removed after the last, so that no test touches the machine's real table.
key_t privateHelpTableKey();

// The staged filter and the PPDs beside it.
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

// Decodes a whole job stream with the job-stream decoder; false (with the reason) unless it
// decoded to its end-of-job sequence.
bool decodeJob(const std::string& stream, jobstream::Job& job, std::string& error);

// The bytes of a page as sent: its start record and its plane streams.
std::string pageBytes(const std::string& stream, const jobstream::Page& page);

} // namespace velmora::printtest
