// Fax rasters written in memory through libcups, and runs of the staged fax filter.
#include "FaxHarness.h"

#include <testsupport/Process.h>
#include <testsupport/Stage.h>

#include <cups/raster.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace velmora::faxtest {

namespace {

// The whole block is taken each time, so the full count is returned. The context is the output
// string, which must outlive the raster stream.
ssize_t appendToString(void* context, unsigned char* data, size_t bytes) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), bytes);
    return static_cast<ssize_t>(bytes);
}

} // namespace

std::string rasterBytes(const std::vector<FaxPage>& pages) {
    std::string out;
    cups_raster_t* r = cupsRasterOpenIO(appendToString, &out, CUPS_RASTER_WRITE);
    for (const FaxPage& page : pages) {
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        const uint32_t bpp = page.colour ? 3 : 1;
        h.cupsWidth = page.pixelWidth();
        h.cupsHeight = page.pixelHeight();
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = 8 * bpp;
        // Rows have no padding. With the default page, 595 * 203 / 72 gives 1677 pixels, so a
        // colour row is 5031 bytes and a grey one 1677.
        h.cupsBytesPerLine = h.cupsWidth * bpp;
        h.cupsColorSpace = page.colour ? CUPS_CSPACE_RGB : CUPS_CSPACE_W;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.HWResolution[0] = page.xres;
        h.HWResolution[1] = page.yres;
        h.PageSize[0] = page.pageWidthPt;
        h.PageSize[1] = page.pageLengthPt;
        h.NumCopies = page.numCopies;
        h.Collate = page.collate ? CUPS_TRUE : CUPS_FALSE;
        h.cupsMediaType = page.mediaType;
        cupsRasterWriteHeader2(r, &h);
        std::vector<uint8_t> line(h.cupsBytesPerLine);
        for (uint32_t y = 0; y < h.cupsHeight; ++y) {
            // One buffer serves all rows of a page, so it is reset each time; 255 is white and 0
            // black in both colour spaces used here. Without an ink function the page stays white.
            std::fill(line.begin(), line.end(), 255);
            if (page.ink)
                for (uint32_t x = 0; x < h.cupsWidth; ++x)
                    if (page.ink(x, y))
                        std::memset(&line[size_t(x) * bpp], 0, bpp);
            cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine);
        }
    }
    cupsRasterClose(r);
    return out;
}

using velmora::testing::stagedCups;

std::filesystem::path faxFilterPath() { return stagedCups() / "filter/rastertokwfax"; }
std::filesystem::path faxPpdPath() { return stagedCups() / "model/velmora/Corvano-K305fw-Fax.ppd"; }

std::vector<std::string> faxArgs(const std::string& options, const std::string& file, const std::string& title,
                                 const std::string& copies) {
    std::vector<std::string> args = {"7", "anna", title, copies, options};
    // Without a file argument a CUPS filter reads its standard input, which is what the feed of
    // runFax writes to.
    if (!file.empty())
        args.push_back(file);
    return args;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    // write may take only part of the data, so the rest is sent from where it stopped. A signal
    // before any byte was written just repeats the call.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Output of the child gathered on a reader thread, observable while it runs.
class Collector {
public:
    void run(int fd) {
        char buf[65536];
        for (;;) {
            // Reading happens outside the lock, so a waiter can examine the text while this thread
            // blocks.
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n <= 0) {
                m_closed = true;
                m_changed.notify_all();
                return;
            }
            m_text.append(buf, static_cast<size_t>(n));
            m_changed.notify_all();
        }
    }
    bool waitFor(const std::string& needle, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait also ends when the stream closes, so the text is searched once more to tell a
        // match from an end without one. The search covers all text so far, which finds a needle
        // split over two reads.
        return m_changed.wait_for(lock, timeout, [&] { return m_closed || m_text.find(needle) != std::string::npos; }) &&
               m_text.find(needle) != std::string::npos;
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_closed = false;
};

} // namespace

FaxRunResult runFax(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::function<void(int, int, const WaitForOutput&)>& feed) {
    FaxRunResult result;
    std::map<std::string, std::string> environment = testing::currentEnvironment();
    // Set before the caller's entries are copied over, so that env can replace it.
    environment["PPD"] = faxPpdPath().string();
    for (const auto& [k, v] : env)
        environment[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : environment)
        envText.push_back(k + "=" + v);
    testing::PipedChild child;
    // On failure the result keeps status -1 and whatever startPiped put in err.
    if (!testing::startPiped(faxFilterPath().string(), args, envText, child, result.err))
        return result;
    Collector stdoutText, stderrText;
    // Both pipes are drained while feed writes. Otherwise a filter with a full output pipe would
    // stop reading its input, and both sides would wait for each other.
    std::thread outReader([&] { stdoutText.run(child.out); });
    std::thread errReader([&] { stderrText.run(child.err); });
    if (feed)
        feed(child.in, child.pid, [&](const std::string& text, std::chrono::milliseconds timeout) {
            auto deadline = std::chrono::steady_clock::now() + timeout;
            // waitFor watches one stream, so the two are tried in turn for up to 5 ms each. A
            // time-out of zero still gets one round.
            do {
                if (stdoutText.waitFor(text, std::chrono::milliseconds(5)) ||
                    stderrText.waitFor(text, std::chrono::milliseconds(5)))
                    return true;
            } while (std::chrono::steady_clock::now() < deadline);
            return false;
        });
    ::close(child.in);
    // The readers end at end of file, which comes once the child has seen its input closed and
    // finished. Joining them first keeps read off a closed descriptor and makes the text complete
    // before it is copied.
    outReader.join();
    errReader.join();
    ::close(child.out);
    ::close(child.err);
    result.status = child.wait();
    result.out = stdoutText.text();
    result.err = stderrText.text();
    return result;
}

} // namespace velmora::faxtest
