// The print job's inner parts, shared by the files that make up its facets: the page being
// converted, the state the SIGTERM handler reads and the job itself.
#pragma once

#include "printfilter/PrintDriver.h"

#include "LineWorkers.h"
#include "RasterSource.h"
#include "SpoolFile.h"

#include <filtercommon/DeviceLibraries.h>
#include <filtercommon/FilterJob.h>
#include <filtercommon/HelpWindowTable.h>
#include <filtercommon/JobOutput.h>
#include <filtercommon/JobStream.h>

#include <cups/ppd.h>
#include <cups/raster.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::printfilter::detail {

using namespace velmora::filters;

// State the SIGTERM handler reads: plain lock-free atomics only. 0 simplex, 1 long-edge and
// 2 short-edge manual duplex.
extern std::atomic<int> g_DuplexMode;
extern std::atomic<volatile Wnd*> g_helpSlot;

enum PlaneIndex { kC = 0, kM = 1, kY = 2, kK = 3 };

// One page in the making: its buffers, the four colour instances' line stores, the flag the
// workers share. The colour library's callbacks carry no context, so they find it here.
struct PageWork {
    uint32_t W = 0;          // device line width, pixels
    uint32_t H = 0;          // lines
    uint32_t bytesPerPixel = 1;
    uint32_t rasterBytes = 0;  // cupsBytesPerLine
    bool colour = false;
    bool turned = false;
    bool saveBlank = false;
    uint32_t mirrorShift = 0;
    std::atomic<int> pageNotBlank{0};
    const ColorLibrary* color = nullptr;
    int32_t instance[4] = {-1, -1, -1, -1};
    // Each slot converts its own lines in blocks of kBlockLines: one hand-off and one library
    // call per block instead of per line. Two block buffers let the reader fill one while the
    // worker converts the other.
    static constexpr uint32_t kBlockLines = 32;
    uint32_t lineBytes = 0;  // W x bytesPerPixel: the stride of a block's lines
    struct Slot {
        std::vector<uint8_t> block[2];   // raster lines as read (white past the data)
        std::vector<uint8_t> scratch;    // mirrored lines of a block
        std::vector<uint8_t> converted;  // C, M, Y, K plane lines from the library
        std::atomic<uint32_t> stored{0};  // converted lines stored so far
    } slots[4];
    // Upright colour pages are encoded while they are converted: the plane encoders wait here
    // for the lines they need.
    std::mutex readyMutex;
    std::condition_variable readyCv;
    std::atomic<bool> allStored{false};
    std::atomic<uint32_t> announced{0};  // lines the encoders were last told are ready
    bool streaming = false;
    // Wakes the encoders once per kAnnounceLines finished lines rather than per line.
    static constexpr uint32_t kAnnounceLines = 64;
    void announceReady() {
        if (!streaming)
            return;
        const uint32_t ready = readyLines();
        uint32_t last = announced.load(std::memory_order_relaxed);
        if (ready <= last || (ready < last + kAnnounceLines && ready < H))
            return;
        std::scoped_lock lock(readyMutex);
        if (ready <= announced.load(std::memory_order_relaxed))
            return;
        announced.store(ready, std::memory_order_relaxed);
        readyCv.notify_all();
    }
    // Lines 0 .. answer-1 are complete in every plane.
    uint32_t readyLines() const {
        uint32_t ready = H;
        for (uint32_t s = 0; s < 4; ++s)
            ready = std::min(ready, slots[s].stored.load(std::memory_order_acquire) * 4 + s);
        return ready;
    }
    // Plane buffers C, M, Y, K (mono: K alone), W/8 x H bytes each.
    std::vector<uint8_t> plane[4];
};

// The page the colour library's callbacks and the line workers work on (set per page).
extern PageWork* g_work;

// Converts the slot's block of lines (the line workers' body).
void convertBlock(int s, int firstLine, int count, int buffer);

// Ends whatever colour instances of a page are still alive, on every path.
struct InstanceGuard {
    PageWork& work;
    ~InstanceGuard() { end(); }
    void end() {
        for (int i = 0; i < 4; ++i) {
            if (work.instance[i] >= 0)
                work.color->EndZQVCMS(work.instance[i]);
            work.instance[i] = -1;
        }
    }
};

// One print job, from its arguments to the end-of-job record. Its members live in facet
// files: PrintDriver.cpp (start-up, options, the job header), PrintDriver+PageLoop.cpp (pages
// read, set up, encoded and written), PrintDriver+Colour.cpp (colour instances, line
// conversion, plane encoders), PrintDriver+Copies.cpp (collated copies and manual duplex) and
// PrintDriver+EndOfJob.cpp.
class Job : FilterJob {
public:
    explicit Job(const DriverEnvironment& env) : FilterJob(env.outputFd), m_env(env) {}
    ~Job() { joinEncoders(); }
    int run();

private:
    enum class Next { None, Blank, Kept, Failed };
    // Start-up and options.
    int startUp();
    void distributeMediaOption();
    void Setup(const cups_page_header2_t& first, uint8_t byte7);
    // The page loop.
    std::optional<int> readHeader(cups_page_header2_t& header, bool& got);
    Next nextPage(cups_page_header2_t& header, bool duplexPass, int& status);
    // One page read, set up and converted; Blank for a page the blank-page test dropped.
    Next readAndConvert(cups_page_header2_t& header, bool duplexPass, int& status);
    int simplexLoop();
    // Page set-up and conversion; nullopt on success, else the exit status.
    std::optional<int> preparePage(cups_page_header2_t& header, const char* progress, bool duplexPass);
    void setPlaneFields(bool colour, size_t planeBytes, uint32_t resolution);
    void encodePage();
    void writePage(SpoolFile* spool);
    void releasePage();
    bool isColourHeader(const cups_page_header2_t& h) const { return h.cupsBitsPerPixel != 8; }
    // Colour instances and plane encoders.
    std::optional<int> setUpColour(const cups_page_header2_t& header);
    void startEncoders();
    void joinEncoders();
    void recordStreamLengths();
    // Collated copies and manual duplex.
    void decideCollation(const cups_page_header2_t& first);
    void sendCollatedCopies();
    int manualDuplex();
    void sendSide(int side, uint32_t pages);
    void sendSpooled(const SpoolFile& spool);
    std::optional<int> padPage();
    std::optional<int> raiseHelpRequest();
    // The end of the job.
    int endOfJob();

    const DriverEnvironment& m_env;
    std::unique_ptr<KeepAliveTimer> m_keepAlive;
    RasterSource m_raster;
    std::unique_ptr<LineWorkers> m_workers;
    std::vector<uint8_t> m_wideLine;  // a raster line wider than the device line, read whole
    std::unique_ptr<HelpWindowTable> m_help;
    key_t m_key = 0;

    int m_page = 0;        // Page
    int m_firstcall = 0;   // pages sent
    bool m_readydummy = false;
    int m_TonerMode = 0, m_BarcodeMode = 0, m_ImageEnhancement = 0, m_MMSI = 0;
    bool m_imageRotation = false;
    cups_page_header2_t m_first{};
    bool m_haveFirst = false;
    bool m_collationDecided = false;
    bool m_collated = false;
    uint32_t m_copies = 1;
    PageStartRecord m_start;
    PageWork m_work;
    std::vector<uint8_t> m_stream[4];  // C, M, Y, K
    std::vector<std::thread> m_encoders;
    std::vector<std::unique_ptr<SpoolFile>> m_spool;  // grows with the job
    bool m_truncated = false;
};

} // namespace velmora::printfilter::detail
