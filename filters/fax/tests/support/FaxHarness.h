// Test harness for the fax filter: fax rasters in memory, the staged filter run as CUPS runs it.
#pragma once

#include <jobstream/JobStream.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::faxtest {

// One fax raster page; the pixel size follows from the page size and the resolutions unless
// given. `ink(x, y)` answers whether the pixel is black (else white).
struct FaxPage {
    bool colour = false;
    uint32_t xres = 203, yres = 196;
    uint32_t pageWidthPt = 595, pageLengthPt = 842;
    uint32_t width = 0, height = 0;
    uint32_t numCopies = 1;
    bool collate = false;
    uint32_t mediaType = 0;
    std::function<bool(uint32_t x, uint32_t y)> ink;
    uint32_t pixelWidth() const { return width ? width : pageWidthPt * xres / 72; }
    uint32_t pixelHeight() const { return height ? height : pageLengthPt * yres / 72; }
};

// The pages as one CUPS raster stream.
std::string rasterBytes(const std::vector<FaxPage>& pages);

std::filesystem::path faxFilterPath();
std::filesystem::path faxPpdPath();

struct FaxRunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// The argv after the program name: job, user, title, copies, options [, file].
std::vector<std::string> faxArgs(const std::string& options, const std::string& file = {},
                                 const std::string& title = "Fax title", const std::string& copies = "1");

// Runs the staged filter with PPD set to the fax PPD (or env["PPD"]). `feed` writes the
// raster to the filter's standard input; it is given the write end, the child's pid and a
// function that waits until the filter's standard output or standard error holds `text`
// (false on time-out).
using WaitForOutput = std::function<bool(const std::string& text, std::chrono::milliseconds timeout)>;
FaxRunResult runFax(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    const std::function<void(int fd, int pid, const WaitForOutput& wait)>& feed = {});

// Writes all of data to fd; false when the reader went away.
bool writeAll(int fd, const std::string& data);

} // namespace velmora::faxtest
