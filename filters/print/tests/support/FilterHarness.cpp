// Raster writing, filter runs and job-stream parsing for the print filter's tests.
#include "FilterHarness.h"

#include <filtercommon/HelpWindowTable.h>
#include <testsupport/Process.h>
#include <testsupport/Stage.h>

#include <gtest/gtest.h>

#include <cups/raster.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

namespace velmora::printtest {

namespace {

// A key no model uses, from this process's id: two test processes never share a table.
key_t makePrivateKey() { return static_cast<key_t>(0x7e000000u | (static_cast<uint32_t>(getpid()) & 0xffffffu)); }

// GoogleTest calls SetUp before the first test and TearDown after the last, so the key override
// covers the whole run.
class PrivateHelpTableEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv(filters::kHelpTableKeyVariable, std::to_string(privateHelpTableKey()).c_str(), 1);
    }
    void TearDown() override {
        // Size 0 without IPC_CREAT only looks up an existing segment. If none was ever made under
        // the key, the lookup fails and there is nothing to remove.
        int id = shmget(privateHelpTableKey(), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
};

// Registered during static initialisation, before main runs the tests. GoogleTest owns the object
// and deletes it, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_privateHelpTable =
    ::testing::AddGlobalTestEnvironment(new PrivateHelpTableEnvironment);

} // namespace

key_t privateHelpTableKey() {
    // Worked out once, so SetUp and TearDown use the same key.
    static const key_t key = makePrivateKey();
    return key;
}

void writeRaster(int fd, const std::vector<RasterPage>& pages,
                 const std::function<void(size_t, uint32_t)>& afterLines) {
    // Closing the raster stream leaves fd open; closing fd stays the caller's job.
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (size_t p = 0; p < pages.size(); ++p) {
        const RasterPage& page = pages[p];
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        h.cupsWidth = page.width;
        h.cupsHeight = page.height;
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = page.colour ? 24 : 8;
        // No padding: a 600 pixel line takes 1800 bytes in colour and 600 in gray.
        h.cupsBytesPerLine = page.width * (page.colour ? 3 : 1);
        h.cupsColorSpace = page.colour ? CUPS_CSPACE_RGB : CUPS_CSPACE_W;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.HWResolution[0] = h.HWResolution[1] = page.resolution;
        h.PageSize[0] = page.pageWidth;
        h.PageSize[1] = page.pageLength;
        h.NumCopies = page.numCopies;
        h.Collate = page.collate ? CUPS_TRUE : CUPS_FALSE;
        // Runs after all fields are set, so its changes win. The line loop below reads height and
        // bytes per line back from the changed header.
        if (page.tamper)
            page.tamper(&h);
        cupsRasterWriteHeader2(r, &h);
        const uint32_t bpp = page.colour ? 3 : 1;
        // At least one byte is kept even when a changed header says 0 bytes per line; the loop
        // then writes no lines and afterLines is not called.
        std::vector<uint8_t> line(h.cupsBytesPerLine ? h.cupsBytesPerLine : 1, 255);
        for (uint32_t y = 0; y < h.cupsHeight && h.cupsBytesPerLine; ++y) {
            std::fill(line.begin(), line.end(), 255);
            if (page.pixel) {
                // The second condition keeps pixels inside a line that tamper made shorter. With
                // 100 bytes in colour, x stops after 32: 33 pixels fill 99 bytes and the last byte
                // stays 255.
                for (uint32_t x = 0; x < page.width && (x + 1) * bpp <= line.size(); ++x) {
                    Rgb c = page.pixel(x, y);
                    if (page.colour) {
                        line[3 * x] = c.r;
                        line[3 * x + 1] = c.g;
                        line[3 * x + 2] = c.b;
                    } else {
                        line[x] = c.r;
                    }
                }
            }
            cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine);
            if (afterLines)
                afterLines(p, y);
        }
    }
    cupsRasterClose(r);
}

std::filesystem::path writeRasterFile(const std::filesystem::path& path, const std::vector<RasterPage>& pages) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    writeRaster(fd, pages);
    ::close(fd);
    return path;
}

using velmora::testing::stagedCups;

std::filesystem::path filterPath() { return stagedCups() / "filter/rastertokwprn"; }

std::filesystem::path ppdPath(const std::string& name) { return stagedCups() / "model/velmora" / name; }

std::vector<std::string> jobArgs(const std::string& options, const std::string& rasterFile, const std::string& user,
                                 const std::string& title) {
    std::vector<std::string> args = {"42", user, title, "1", options};
    // Without a file name the filter gets five arguments and, by the CUPS convention, reads the
    // raster from standard input.
    if (!rasterFile.empty())
        args.push_back(rasterFile);
    return args;
}

namespace {
std::string readFd(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Both end of file and a read error end the loop; what was read so far is returned.
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}
} // namespace

RunResult runFilter(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::function<void(int, int)>& stdinFeed) {
    RunResult result;
    // Later entries win: the inherited environment, then the default PPD, then the caller's
    // values.
    std::map<std::string, std::string> environment = testing::currentEnvironment();
    environment["PPD"] = ppdPath().string();
    for (const auto& [k, v] : env)
        environment[k] = v;
    // An empty value leaves the variable out, so a test can take one away; PPD stays, empty.
    std::vector<std::string> envText;
    for (const auto& [k, v] : environment)
        if (!v.empty() || k == "PPD")
            envText.push_back(k + "=" + v);
    testing::PipedChild child;
    // When the start fails, status stays -1 and out stays empty.
    if (!testing::startPiped(filterPath().string(), args, envText, child, result.err))
        return result;
    // Input, output and errors are served at the same time, because a full pipe would otherwise
    // block the child and this process on each other. Closing the write end gives the child its
    // end of input, also when there is no stdinFeed.
    std::thread feeder([&] {
        if (stdinFeed)
            stdinFeed(child.in, child.pid);
        ::close(child.in);
    });
    std::thread errReader([&] { result.err = readFd(child.err); });
    result.out = readFd(child.out);
    errReader.join();
    feeder.join();
    ::close(child.out);
    ::close(child.err);
    // Waited for only after both outputs are drained, so the child cannot be stuck on a full pipe.
    result.status = child.wait();
    return result;
}

bool decodeJob(const std::string& stream, jobstream::Job& job, std::string& error) {
    jobstream::DecodeResult result = jobstream::decodeJobStream(stream);
    // Handed over before the checks, so a caller can look at the job even when the answer is
    // false.
    job = std::move(result.job);
    if (!result.ok) {
        error = result.error;
        return false;
    }
    if (!job.ended) {
        error = "no end-of-job sequence";
        return false;
    }
    return true;
}

std::string pageBytes(const std::string& stream, const jobstream::Page& page) {
    // The count starts at the page's start record, so the record size is added to the plane bytes.
    // substr cuts at the end of the stream and throws when offset lies beyond it.
    return stream.substr(page.offset, jobstream::kRecordSize + page.dataBytes);
}

} // namespace velmora::printtest
