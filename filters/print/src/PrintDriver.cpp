// The print filter's job: options and PPD, the page loop, colour conversion on the line
// workers, JBIG planes, collated copies, manual duplex and the end of the job.
#include "printfilter/PrintDriver.h"

#include "LineWorkers.h"
#include "RasterSource.h"
#include "SpoolFile.h"

#include <filtercommon/DeviceLibraries.h>
#include <filtercommon/HelpWindowTable.h>
#include <filtercommon/JobOutput.h>
#include <filtercommon/JobStream.h>
#include <filtercommon/OptionReaders.h>
#include <filtercommon/PageGeometry.h>
#include <filtercommon/RasterInput.h>
#include <filtercommon/Text.h>
#include <foundation/Root.h>

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace velmora::printfilter {

using namespace velmora::filters;

std::atomic<int> Canceled{0};

namespace {

// State the SIGTERM handler reads: plain lock-free atomics only.
std::atomic<int> g_DuplexMode{0};
std::atomic<volatile Wnd*> g_helpSlot{nullptr};
static_assert(std::atomic<volatile Wnd*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

struct PpdCloser {
    void operator()(ppd_file_t* p) const { ppdClose(p); }
};
struct OptionsHolder {
    int count = 0;
    cups_option_t* options = nullptr;
    ~OptionsHolder() { cupsFreeOptions(count, options); }
};

struct ModelEntry {
    const char* product;
    key_t key;
    const char* prefix;  // under the root's lib folder
};
constexpr ModelEntry kModels[] = {
    {"(Corvano K305 fw)", K305fw_key, "kwprn2b"},
    {"(Corvano K300 fw)", K300fw_key, "kwprn1b"},
};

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

PageWork* g_work = nullptr;

enum PlaneIndex { kC = 0, kM = 1, kY = 2, kK = 3 };

template <int N>
unsigned char* LockBuffer(int32_t, uint32_t) {
    return g_work->slots[N].converted.data();
}

// Stores the slot's next converted line in its final place: raster line y = 4k + N goes to
// plane line y, or H - 1 - y on a turned page. Lines past the page are dropped.
void storeLine(int n) {
    PageWork& w = *g_work;
    auto& slot = w.slots[n];
    uint32_t y = slot.stored.load(std::memory_order_relaxed) * 4 + static_cast<uint32_t>(n);
    if (y >= w.H) {
        slot.stored.fetch_add(1, std::memory_order_release);
        return;
    }
    uint32_t dest = w.turned ? w.H - 1 - y : y;
    size_t L = w.W / 8;
    if (w.colour) {
        for (int p = 0; p < 4; ++p)
            std::memcpy(w.plane[p].data() + dest * L, slot.converted.data() + p * L, L);
    } else {
        std::memcpy(w.plane[kK].data() + dest * L, slot.converted.data(), L);
    }
    slot.stored.fetch_add(1, std::memory_order_release);
}

// The simplex and duplex store callbacks differ only in how the page decided `turned`.
template <int N>
int32_t UnlockBuffer(int32_t, uint32_t) {
    storeLine(N);
    return 0;
}
template <int N>
int32_t dupUnlockBuffer(int32_t, uint32_t) {
    storeLine(N);
    return 0;
}

constexpr ZQVLOCKPROC kLockProcs[4] = {LockBuffer<0>, LockBuffer<1>, LockBuffer<2>, LockBuffer<3>};
constexpr ZQVUNLOCKPROC kUnlockProcs[4] = {UnlockBuffer<0>, UnlockBuffer<1>, UnlockBuffer<2>, UnlockBuffer<3>};
constexpr ZQVUNLOCKPROC kDupUnlockProcs[4] = {dupUnlockBuffer<0>, dupUnlockBuffer<1>, dupUnlockBuffer<2>,
                                               dupUnlockBuffer<3>};

// One raster line of a block: blank test, and the mirrored copy on a turned page. Answers the
// line to convert.
const uint8_t* prepareLine(PageWork& w, PageWork::Slot& slot, const uint8_t* line, uint8_t* mirrored) {
    const uint32_t bpp = w.bytesPerPixel;
    if (!w.pageNotBlank.load(std::memory_order_relaxed)) {
        if (!w.saveBlank) {
            w.pageNotBlank.store(1);
        } else {
            const size_t n = size_t(w.W) * bpp;
            for (size_t i = 0; i < n; ++i) {
                if (line[i] < 255) {
                    w.pageNotBlank.store(1);
                    break;
                }
                if ((i & 4095) == 0 && w.pageNotBlank.load(std::memory_order_relaxed))
                    break;
            }
        }
    }
    (void)slot;
    if (w.turned) {
        std::fill(mirrored, mirrored + w.lineBytes, 255);
        const uint32_t S = w.mirrorShift;
        if (S < w.W) {
            for (uint32_t j = 0; j < w.W - S; ++j) {
                uint32_t from = w.W - S - j;
                // Pixel W itself lies past the line: it reads as white.
                if (from >= w.W)
                    continue;
                std::memcpy(mirrored + size_t(j) * bpp, line + size_t(from) * bpp, bpp);
            }
        }
        line = mirrored;
    }
    return line;
}

// A block of the slot's own lines, `count` of them from its line `firstLine` on, converted by
// one library call.
void convertBlock(int s, int firstLine, int count, int buffer) {
    PageWork& w = *g_work;
    auto& slot = w.slots[s];
    const uint8_t* lines = slot.block[buffer].data();
    for (int i = 0; i < count; ++i)
        prepareLine(w, slot, lines + size_t(i) * w.lineBytes, slot.scratch.data() + size_t(i) * w.lineBytes);
    if (w.turned)
        lines = slot.scratch.data();
    w.color->ZQVCMS(w.instance[s], lines, 0, count, firstLine);
    w.announceReady();
}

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

struct JobSettings {
    bool manualDuplex = false;
    uint32_t side2Start = 0;
    uint32_t pages = 0;
    bool collated = false;
    uint32_t copies = 1;
    bool mmsi = false;
    bool barcode = false;
    bool imageEnh = false;
};

class Job {
public:
    explicit Job(const DriverEnvironment& env) : m_env(env), m_out(env.outputFd) {}
    ~Job() { joinEncoders(); }
    int run();

private:
    enum class Next { None, Blank, Kept, Failed };
    int startUp();
    void distributeMediaOption();
    Next nextPage(cups_page_header2_t& header, bool duplexPass, int& status);
    int simplexLoop();
    int manualDuplex();
    int endOfJob();
    // Page set-up and conversion; nullopt on success, else the exit status.
    std::optional<int> preparePage(cups_page_header2_t& header, const char* progress, bool duplexPass);
    void encodePage();
    void startEncoders();
    void joinEncoders();
    std::optional<int> setUpColour(const cups_page_header2_t& header, bool duplexPass);
    void releasePage();
    void decideCollation(const cups_page_header2_t& first);
    void Setup(const cups_page_header2_t& first, uint8_t byte7);
    void writePage(SpoolFile* spool);
    void sendSpooled(const SpoolFile& spool);
    std::optional<int> readHeader(cups_page_header2_t& header, bool& got);
    std::optional<int> padPage();
    std::optional<int> raiseHelpRequest();
    bool isColourHeader(const cups_page_header2_t& h) const { return h.cupsBitsPerPixel != 8; }
    bool markedTrue(const char* keyword) const {
        auto c = markedChoice(m_ppd.get(), keyword);
        return c && equalsIgnoringCase(*c, "true");
    }

    const DriverEnvironment& m_env;
    JobOutput m_out;
    std::unique_ptr<KeepAliveTimer> m_keepAlive;
    int m_fileFd = -1;
    std::string m_user, m_title;
    std::unique_ptr<ColorLibrary> m_color;
    std::unique_ptr<JbigLibrary> m_jbig;
    OptionsHolder m_options;
    std::unique_ptr<ppd_file_t, PpdCloser> m_ppd;
    RasterSource m_raster;
    std::unique_ptr<LineWorkers> m_workers;
    std::vector<uint8_t> m_wideLine;  // a raster line wider than the device line, read whole
    std::unique_ptr<HelpWindowTable> m_help;
    key_t m_key = 0;
    std::string m_modelPrefix;
    bool m_haveModelPrefix = false;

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

int Job::run() {
    const auto& args = m_env.arguments;
    // The help pop-up and installers ask for the table's key this way.
    if (args.size() == 2 && (args[1] == "fileid_K300fw" || args[1] == "fileid_K305fw")) {
        std::string text = formatString("%#x", static_cast<unsigned>(helpTableKey(args[1] == "fileid_K305fw" ? K305fw_key : K300fw_key)));
        m_out.write(text);
        return 0;
    }
    Canceled.store(0);
    g_DuplexMode.store(0);
    g_helpSlot.store(nullptr);
    if (args.size() != 6 && args.size() != 7)
        return 1;
    int status = startUp();
    if (status >= 0)
        return status;
    if (!m_raster.open(m_fileFd >= 0 ? m_fileFd : m_env.inputFd)) {
        statusLine("ERROR: Unable to read raster data");
        return 1;
    }
    m_workers = std::make_unique<LineWorkers>([](int s, int first, int count, int buffer) { convertBlock(s, first, count, buffer); });
    m_page = 0;
    return g_DuplexMode.load() == 0 ? simplexLoop() : manualDuplex();
}

// Start-up up to the raster stream; answers -1 to go on, else the exit status.
int Job::startUp() {
    const auto& args = m_env.arguments;
    m_user = args[2];
    m_title = args[3];
    m_keepAlive = std::make_unique<KeepAliveTimer>(m_out, m_env.keepAliveInterval);
    if (args.size() == 7) {
        m_fileFd = ::open(args[6].c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fileFd < 0) {
            statusLine(std::string("ERROR: Unable to open raster file - ") + std::strerror(errno));
            sleep(1);
            return 1;
        }
    }
    std::string why;
    m_color = loadColorLibrary({"kwprn1bcl.so", "kwprn2bcl.so"}, &why);
    if (!m_color) {
        statusLinef("ERROR: zqvcmsmac open fail:%s", why.c_str());
        return 1;
    }
    for (const std::string& name : m_color->missing) {
        if (name == "UpdateScreenThread")
            statusLine("pfUpdateScreenThread = NULL");
    }
    if (!m_color->ZQVCMS || !m_color->InitZQVCMS || !m_color->CreateZQVCMS || !m_color->EndZQVCMS ||
        !m_color->StartAdjustJob || !m_color->UpdateScreenTonerTRC) {
        statusLine("ERROR: zqvcmsmac open fail:the colour library lacks an operation");
        return 1;
    }
    m_jbig = loadJbigLibrary({"kwprn1bjbf.so", "kwprn2bjbf.so"}, &why);
    if (!m_jbig) {
        statusLinef("ERROR: libjbf open fail:%s", why.c_str());
        return 1;
    }
    if (!m_jbig->missing.empty()) {
        statusLinef("ERROR: libjbf open fail:no %s", m_jbig->missing.front().c_str());
        return 1;
    }
    m_work.color = m_color.get();

    m_options.count = cupsParseOptions(args[5].c_str(), 0, &m_options.options);
    m_ppd.reset(m_env.ppdPath.empty() ? nullptr : ppdOpenFile(m_env.ppdPath.c_str()));
    if (!m_ppd) {
        statusLine("ERROR: Unable to load PPD");
        return 1;
    }
    distributeMediaOption();
    ppdMarkDefaults(m_ppd.get());
    if (cupsMarkOptions(m_ppd.get(), m_options.count, m_options.options)) {
        statusLine("INFO: Option conflicts exist. Fixing...");
        if (ppdMarkOption(m_ppd.get(), "MediaType", "Covers")) {
            statusLine("ERROR: Option conflicts exist. Unable to fix.");
            return 1;
        }
        statusLine("INFO: Option conflicts exist. Fixing... Done.");
    }
    if (auto duplex = markedChoice(m_ppd.get(), "DrvDuplex")) {
        int mode = equalsIgnoringCase(*duplex, "DrvDuplexNoTumble") ? 1
                   : equalsIgnoringCase(*duplex, "DrvDuplexTumble") ? 2
                                                                     : 0;
        if (mode != 0) {
            g_DuplexMode.store(mode);
            if (ppdMarkOption(m_ppd.get(), "DrvDuplex", duplex->c_str())) {
                statusLine("ERROR: Option conflicts exist");
                return 1;
            }
        }
    }
    ppd_attr_t* product = ppdFindAttr(m_ppd.get(), "Product", nullptr);
    for (const auto& model : kModels) {
        if (product && product->value && std::strcmp(product->value, model.product) == 0) {
            m_key = model.key;
            m_modelPrefix = rootPath("lib") / model.prefix;
            m_haveModelPrefix = true;
        }
    }
    return -1;
}

// "media" names the page size (and may name a media type or tray, comma-separated). Its parts
// become the PPD options they name, unless the job gives those options itself; libcups's own
// handling of "media" while marking loses memory, so the marking never sees it.
void Job::distributeMediaOption() {
    const char* given = cupsGetOption("media", m_options.count, m_options.options);
    if (!given)
        return;
    std::string media = given;
    bool sized = cupsGetOption("PageSize", m_options.count, m_options.options) != nullptr;
    size_t start = 0;
    while (start <= media.size()) {
        size_t comma = media.find(',', start);
        std::string part = media.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        for (const char* option : {"PageSize", "MediaType", "InputSlot"}) {
            ppd_option_t* o = ppdFindOption(m_ppd.get(), option);
            if (!o || !ppdFindChoice(o, part.c_str()) || cupsGetOption(option, m_options.count, m_options.options))
                continue;
            m_options.count = cupsAddOption(option, part.c_str(), m_options.count, &m_options.options);
            sized = sized || std::strcmp(option, "PageSize") == 0;
            break;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (!sized)
        m_options.count = cupsAddOption("PageSize", media.c_str(), m_options.count, &m_options.options);
    m_options.count = cupsRemoveOption("media", m_options.count, &m_options.options);
}

std::optional<int> Job::readHeader(cups_page_header2_t& header, bool& got) {
    got = false;
    if (m_truncated)
        return std::nullopt;
    switch (m_raster.readHeader(header)) {
    case RasterSource::Header::End:
        return std::nullopt;
    case RasterSource::Header::Refused:
        statusLine("ERROR: Invalid raster page header (no width, height or bytes per line)");
        return 1;
    case RasterSource::Header::Read:
        break;
    }
    got = true;
    std::string reason;
    if (!validateRasterHeader(header, &reason)) {
        statusLine("ERROR: " + reason);
        return 1;
    }
    return std::nullopt;
}

// Collation is decided once, from the first page: the PPD's marked Collate choice when there is
// one, else the page header's. Spooling, the job header, the job record and the repetition all
// follow this one value, so the device and the filter never both make the copies.
void Job::decideCollation(const cups_page_header2_t& first) {
    if (m_collationDecided)
        return;
    m_collationDecided = true;
    bool collate = first.Collate != 0;
    if (auto c = markedChoice(m_ppd.get(), "Collate"))
        collate = equalsIgnoringCase(*c, "True");
    m_copies = std::max<uint32_t>(1, first.NumCopies);
    m_collated = collate && m_copies >= 2;
}

// Reads, sets up and converts the next page of a pass: None when no page is left (or the job
// was cancelled), Blank for a page the blank-page test dropped, Kept for a page to send, Failed
// with the exit status in `status` for a set-up failure.
Job::Next Job::nextPage(cups_page_header2_t& header, bool duplexPass, int& status) {
    bool got = false;
    if (auto failed = readHeader(header, got)) {
        status = *failed;
        return Next::Failed;
    }
    if (!got)
        return Next::None;
    if (m_page == 0) {
        m_first = header;
        m_haveFirst = true;
        decideCollation(m_first);
    }
    if (Canceled.load())
        return Next::None;
    ++m_page;
    statusLinef("PAGE: %d %d", m_page, header.NumCopies);
    const char* progress = duplexPass ? "INFO: Processing page %d, %d%% complete..."
                                      : "INFO: Printing page %d, %d%% complete...";
    if (auto failed = preparePage(header, progress, duplexPass)) {
        status = *failed;
        return Next::Failed;
    }
    if (!m_work.pageNotBlank.load()) {
        // In manual duplex a dropped page does not count: the later pages move up.
        if (duplexPass)
            --m_page;
        releasePage();
        return Next::Blank;
    }
    return Next::Kept;
}

int Job::simplexLoop() {
    cups_page_header2_t header;
    for (;;) {
        int status = 0;
        Next next = nextPage(header, false, status);
        if (next == Next::Failed)
            return status;
        if (next == Next::None)
            break;
        if (next == Next::Blank)
            continue;
        ++m_firstcall;
        std::unique_ptr<SpoolFile> spool;
        if (m_collated) {
            spool = std::make_unique<SpoolFile>();
            if (!spool->create()) {
                statusLinef("ERROR: Collating enabled mkstemp [/tmp/] -> %s", std::strerror(errno));
                return 1;
            }
        }
        if (m_firstcall == 1)
            Setup(m_first, 1);
        encodePage();
        writePage(spool.get());
        if (spool)
            m_spool.push_back(std::move(spool));
        releasePage();
        m_out.write(pageEndRecord(Canceled.load() != 0));
        // A reader that went away takes no more pages.
        if (Canceled.load() || !m_out.ok())
            break;
        m_out.setBetweenPages(true);
    }
    m_out.setBetweenPages(false);
    // The collated repetition: copies 2..N of every page that was sent.
    if (m_collated) {
        for (uint32_t copy = 2; copy <= m_copies; ++copy) {
            if (Canceled.load())
                break;
            for (auto& spool : m_spool) {
                sendSpooled(*spool);
                if (copy == m_copies)
                    spool->remove();
                if (Canceled.load())
                    break;
            }
        }
        m_spool.clear();
    }
    return endOfJob();
}

// Spool pass, padding, help request, job header, then side 1 (even pages descending) and
// side 2 (odd pages ascending), for each copy when collated.
int Job::manualDuplex() {
    m_out.setBetweenPages(false);
    cups_page_header2_t header;
    for (;;) {
        int status = 0;
        Next next = nextPage(header, true, status);
        if (next == Next::Failed)
            return status;
        if (next == Next::None)
            break;
        if (next == Next::Blank)
            continue;
        ++m_firstcall;
        auto spool = std::make_unique<SpoolFile>();
        if (!spool->create()) {
            int e = errno;
            m_out.write(pjlOutputComment("/tmp/tmp-XXXXXX"));
            statusLinef("ERROR: Duplex enabled mkstemp -> %s", std::strerror(e));
            return 1;
        }
        encodePage();
        writePage(spool.get());
        m_spool.push_back(std::move(spool));
        releasePage();
    }
    if (m_page == 0 || Canceled.load()) {
        m_spool.clear();
        // A cancelled spool pass still tells the device a job began and ended.
        if (Canceled.load() && m_haveFirst && m_firstcall > 0) {
            Setup(m_first, 1);
        }
        return endOfJob();
    }
    if (m_page % 2 == 1) {
        if (auto status = padPage())
            return *status;
    }
    const uint32_t P = static_cast<uint32_t>(m_page);
    if (P >= 2 && !Canceled.load()) {
        if (auto status = raiseHelpRequest())
            return *status;
    }
    Setup(m_first, 1);
    m_out.setBetweenPages(false);
    const uint32_t copies = m_collated ? m_copies : 1;
    auto sendPage = [&](uint32_t p, uint32_t copy) {
        SpoolFile& spool = *m_spool[p - 1];
        sendSpooled(spool);
        if (copy == copies)
            spool.remove();
    };
    for (uint32_t copy = 1; copy <= copies && !Canceled.load(); ++copy) {
        for (uint32_t p = P; p >= 2 && !Canceled.load(); p -= 2) {
            if (m_collated)
                statusLinef("INFO: Printing side-1 page %u... (%u/%u)", p, copy, copies);
            else
                statusLinef("INFO: Printing side-1 page %u ...", p);
            sendPage(p, copy);
        }
    }
    for (uint32_t copy = 1; copy <= copies && !Canceled.load(); ++copy) {
        for (uint32_t p = 1; p <= P - 1 && !Canceled.load(); p += 2) {
            if (m_collated)
                statusLinef("INFO: Printing side-2 page %u... (%u/%u)", p, copy, copies);
            else
                statusLinef("INFO: Printing side-2 page %u ...", p);
            sendPage(p, copy);
        }
    }
    m_spool.clear();
    return endOfJob();
}

std::optional<int> Job::raiseHelpRequest() {
    // No known model, no pop-up that could read the request.
    if (m_key == 0)
        return std::nullopt;
    HelpWindowTable::Failure failure = HelpWindowTable::Failure::None;
    int e = 0;
    m_help = HelpWindowTable::attach(helpTableKey(m_key), &failure, &e);
    if (!m_help) {
        statusLinef(failure == HelpWindowTable::Failure::Attach ? "ERROR: IPC shmat error -> %s"
                                                                 : "ERROR: IPC shmget error -> %s",
                    std::strerror(e));
        return 255;
    }
    int slot = m_help->raiseRequest(m_user);
    if (slot >= 0)
        g_helpSlot.store(m_help->slot(slot));
    // The job may have been cancelled while the request was being raised.
    if (Canceled.load() && slot >= 0) {
        volatile Wnd* w = g_helpSlot.exchange(nullptr);
        if (w)
            m_help->withdraw(slot);
    }
    return std::nullopt;
}

std::optional<int> Job::padPage() {
    ++m_page;
    cups_page_header2_t h = m_first;
    PageGeometry g;
    if (!computePageGeometry(h.PageSize[0], h.PageSize[1], h.HWResolution[0], g)) {
        statusLine("ERROR: Invalid page size");
        return 1;
    }
    bool colour = isColourHeader(h);
    m_work.W = static_cast<uint32_t>(g.lineWidth);
    m_work.H = h.cupsHeight;
    m_work.colour = colour;
    const size_t planeBytes = size_t(m_work.W / 8) * m_work.H;
    for (int p = 0; p < 4; ++p)
        m_work.plane[p].assign((colour || p == kK) ? planeBytes : 0, 0);
    auto spool = std::make_unique<SpoolFile>();
    if (!spool->create()) {
        m_out.write(pjlOutputComment("/tmp/tmp-XXXXXX"));
        return 1;
    }
    std::string name;
    if (auto n = markedChoice(m_ppd.get(), "PageSize"))
        name = *n;
    else if (auto r = markedChoice(m_ppd.get(), "PageRegion"))
        name = *r;
    m_start.setPaperCode(paperCodeForName(name));
    m_start.setPageSize(g.widthTenthMm, g.lengthTenthMm);
    uint32_t mediaType = ppdIsMarked(m_ppd.get(), "MediaType", "Covers") ? 2 : h.cupsMediaType;
    m_start.setMediaCode(mediaCodeForType(mediaType));
    m_start.setLineWidth(m_work.W);
    m_start.setLines(m_work.H);
    m_start.setRawBytes(static_cast<uint32_t>(planeBytes * (colour ? 4 : 1)));
    if (colour)
        m_start.setColour();
    m_start.setResolution(static_cast<uint16_t>(h.HWResolution[0]));
    encodePage();
    writePage(spool.get());
    m_spool.push_back(std::move(spool));
    releasePage();
    return std::nullopt;
}

std::optional<int> Job::preparePage(cups_page_header2_t& header, const char* progress, bool duplexPass) {
    // 1-2: page size, paper code and geometry.
    m_start.clearPageSize();
    std::optional<std::string> sizeName = markedChoice(m_ppd.get(), "PageSize");
    if (!sizeName)
        sizeName = markedChoice(m_ppd.get(), "PageRegion");
    if (!sizeName)
        sizeName = markedChoice(m_ppd.get(), "Media");
    if (!sizeName) {
        statusLine("ERROR: Invalid <PageSize> option.");
        return 1;
    }
    PageGeometry g;
    if (!computePageGeometry(header.PageSize[0], header.PageSize[1], header.HWResolution[0], g)) {
        statusLine("ERROR: Invalid <PageSize> option.");
        return 1;
    }
    m_start.setPaperCode(paperCodeForName(*sizeName));
    m_start.setPageSize(g.widthTenthMm, g.lengthTenthMm);

    // 3: flags from the PPD's marked choices; an option without one keeps its value.
    auto readFlag = [&](const char* keyword, int& flag) {
        if (auto c = markedChoice(m_ppd.get(), keyword))
            flag = equalsIgnoringCase(*c, "true") ? 1 : 0;
    };
    readFlag("TonerMode", m_TonerMode);
    readFlag("BarcodeMode", m_BarcodeMode);
    readFlag("ImageEnh", m_ImageEnhancement);

    // 4: buffers.
    PageWork& w = m_work;
    w.colour = isColourHeader(header);
    w.bytesPerPixel = w.colour ? 3 : 1;
    w.W = static_cast<uint32_t>(g.lineWidth);
    w.H = header.cupsHeight;
    w.rasterBytes = header.cupsBytesPerLine;
    w.mirrorShift = g.mirrorShift;
    const size_t L = w.W / 8;
    const size_t planeBytes = L * w.H;
    // A raster wider than the device line is read whole; its first W pixels are converted.
    w.lineBytes = w.W * w.bytesPerPixel;
    const size_t blockBytes = size_t(w.lineBytes) * PageWork::kBlockLines;
    if (w.rasterBytes > w.lineBytes)
        m_wideLine.assign(w.rasterBytes, 255);
    for (auto& slot : w.slots) {
        for (auto& b : slot.block)
            b.assign(blockBytes, 255);
        slot.scratch.assign(blockBytes, 255);
        slot.converted.assign(w.colour ? 4 * L : L, 0);
        slot.stored.store(0);
    }
    for (int p = 0; p < 4; ++p)
        w.plane[p].assign((w.colour || p == kK) ? planeBytes : 0, 0);
    for (auto& s : m_stream)
        s.clear();

    // 5: record fields.
    m_start.setLineWidth(w.W);
    m_start.setLines(w.H);
    m_start.setRawBytes(static_cast<uint32_t>(planeBytes * (w.colour ? 4 : 1)));
    if (w.colour)
        m_start.setColour();
    m_start.setResolution(static_cast<uint16_t>(header.HWResolution[0]));

    // 8: media code and size-mismatch handling.
    uint32_t mediaType = ppdIsMarked(m_ppd.get(), "MediaType", "Covers") ? 2 : header.cupsMediaType;
    header.cupsMediaType = mediaType;
    m_start.setMediaCode(mediaCodeForType(mediaType));
    if (auto mmsi = markedChoice(m_ppd.get(), "MMSI")) {
        if (equalsIgnoringCase(*mmsi, "All"))
            m_MMSI = 1;
        else if (equalsIgnoringCase(*mmsi, "Off") || equalsIgnoringCase(*mmsi, "A4LTR"))
            m_MMSI = 0;
    } else {
        m_MMSI = 0;
    }

    // 11: rotation, and the blank-page choice, read once here for the whole page.
    auto rotation = markedChoice(m_ppd.get(), "ImageRotation");
    m_imageRotation = rotation && equalsIgnoringCase(*rotation, "true");
    if (duplexPass)
        w.turned = m_imageRotation != (g_DuplexMode.load() == 1 && (m_page % 2) == 1);
    else
        w.turned = m_imageRotation;
    w.saveBlank = markedTrue("KWSaveBlankSheet");
    w.pageNotBlank.store(0);

    // 6-10: colour instances.
    g_work = &w;
    InstanceGuard instances{w};
    if (auto status = setUpColour(header, duplexPass))
        return status;
    w.allStored.store(false);
    w.announced.store(0);
    w.streaming = w.colour && !w.turned;
    if (w.streaming)
        startEncoders();

    // 12-14: the line loop, four slots in turn.
    // Lines are read in groups of 4 x kBlockLines; line y lands in slot y mod 4 as that slot's
    // line y / 4. A group goes into the block buffers the workers are not converting.
    const uint32_t group = 4 * PageWork::kBlockLines;
    for (uint32_t start = 0, g = 0; start < w.H && !m_truncated; start += group, ++g) {
        const int buffer = static_cast<int>(g % 2);
        const uint32_t end = std::min(w.H, start + group);
        uint32_t y = start;
        for (; y < end; ++y) {
            if (y % 128 == 0)
                statusLinef(progress, m_page, static_cast<int>(uint64_t(y) * 100 / w.H));
            uint8_t* dest = w.slots[y % 4].block[buffer].data() + size_t((y - start) / 4) * w.lineBytes;
            uint8_t* into = m_wideLine.empty() ? dest : m_wideLine.data();
            if (cupsRasterReadPixels(m_raster.get(), into, w.rasterBytes) != w.rasterBytes) {
                m_truncated = true;
                break;
            }
            if (into != dest)
                std::memcpy(dest, into, w.lineBytes);
        }
        // Lines read before a short read are still converted.
        for (uint32_t s = 0; s < 4; ++s) {
            const uint32_t count = y > start + s ? (y - start - s + 3) / 4 : 0;
            if (count == 0)
                continue;
            m_workers->waitIdle(static_cast<int>(s));
            m_workers->start(static_cast<int>(s), static_cast<int>(start / 4), static_cast<int>(count), buffer);
        }
    }
    m_workers->waitAll();
    // Ending the instances may hand back their last lines; only then are the planes whole.
    instances.end();
    {
        std::scoped_lock lock(w.readyMutex);
        w.allStored.store(true);
        w.readyCv.notify_all();
    }
    return std::nullopt;
}

std::optional<int> Job::setUpColour(const cups_page_header2_t& header, bool duplexPass) {
    PageWork& w = m_work;
    ADJUSTSTR adjust{};
    int8_t levels[12] = {};
    static const char* const densityKeys[12] = {
        "KWColorDensityBlackHigh",   "KWColorDensityBlackMid",   "KWColorDensityBlackLow",
        "KWColorDensityCyanHigh",    "KWColorDensityCyanMid",    "KWColorDensityCyanLow",
        "KWColorDensityMagentaHigh", "KWColorDensityMagentaMid", "KWColorDensityMagentaLow",
        "KWColorDensityYellowHigh",  "KWColorDensityYellowMid",  "KWColorDensityYellowLow"};
    const int densityCount = w.colour ? 12 : 3;
    for (int i = 0; i < densityCount; ++i)
        fillColorBalance(densityKeys[i], m_options.count, m_options.options, &levels[i], m_ppd.get());
    int brightness = 0;
    fillBrightness("Brightness", m_options.count, m_options.options, &brightness);
    static const char* const contrastKeys[4] = {"Contrastbackground", "Contrastimage", "Contrastgraphic",
                                                "Contrasttext"};
    static const char* const chromaKeys[4] = {"Chromabackground", "Chromaimage", "Chromagraphic", "Chromatext"};
    for (int i = 0; i < 4; ++i) {
        fillContrast(contrastKeys[i], m_options.count, m_options.options, &adjust.ContrastOf[i], m_ppd.get());
        fillChroma(chromaKeys[i], m_options.count, m_options.options, &adjust.ChromaOf[i], m_ppd.get());
        adjust.BrightnessOf[i] = brightness;
    }
    static constexpr uint32_t DensityCode[7] = {1, 2, 3, 0, 4, 5, 6};
    auto nibble = [&](int i) { return DensityCode[levels[i] + 3]; };
    bool anyDensity = std::any_of(std::begin(levels), std::end(levels), [](int8_t l) { return l != 0; });
    adjust.AdjustFlags = (anyDensity ? ZQV_ADJUST_DENSITY : 0) | (brightness != 0 ? ZQV_ADJUST_BRIGHTNESS : 0);
    if (anyDensity) {
        uint32_t* words[4] = {&adjust.DensityK, &adjust.DensityC, &adjust.DensityM, &adjust.DensityY};
        for (int c = 0; c < 4; ++c)
            *words[c] = nibble(3 * c) << 8 | nibble(3 * c + 1) << 4 | nibble(3 * c + 2);
    }

    ImageTypeValue imageType;
    fillImgType("ImageType", m_options.count, m_options.options, &imageType, m_ppd.get());
    int screen = 0;
    fillScreen("Screen", m_options.count, m_options.options, &screen, m_ppd.get());

    ZQVCOLOR base{};
    base.ModeFlags = w.colour ? ZQV_MODE_COLOR : (imageType.recognised ? ZQV_MODE_MONO_IMAGETYPE : ZQV_MODE_MONO);
    base.HTWidth = w.W;
    base.HTScaleX = ZQV_HTSCALE;
    base.HTScaleY = ZQV_HTSCALE;
    base.ImageType = static_cast<uint32_t>(imageType.type);
    base.ScreenFlags = ZQV_SCREEN_BASE | static_cast<uint32_t>(screen);
    base.ResolutionCode = header.HWResolution[0] == 600 ? ZQV_RESOLUTION_600 : ZQV_RESOLUTION_OTHER;
    base.OutputKind = w.colour ? ZQV_OUTPUT_KIND_COLOR : ZQV_OUTPUT_KIND_MONO;
    base.OutputCode = w.colour ? 4 : 9;
    base.Enable1 = 1;
    base.Enable2 = 1;
    base.OutputParam1 = w.colour ? 2222 : 2;
    base.OutputParam2 = w.colour ? 2 : 0;
    base.ModelPrefix = m_haveModelPrefix ? m_modelPrefix.c_str() : nullptr;

    const ColorLibrary& lib = *m_color;
    for (int i = 0; i < 4; ++i) {
        ZQVCOLOR record = base;
        record.LockProc = kLockProcs[i];
        record.UnlockProc = duplexPass ? kDupUnlockProcs[i] : kUnlockProcs[i];
        w.instance[i] = lib.InitZQVCMS(&record);
    }
    for (int i = 0; i < 4; ++i)
        if (w.instance[i] < 0)
            return 255;
    for (int i = 0; i < 4; ++i) {
        ADJUSTSTR own = adjust;
        lib.StartAdjustJob(w.instance[i], &own);
    }
    for (int i = 0; i < 4; ++i)
        lib.CreateZQVCMS(w.instance[i]);
    if (lib.UpdateScreenThread) {
        for (int i = 0; i < 4; ++i)
            if (lib.UpdateScreenThread(w.instance[i], 4, i) < 0)
                return 255;
    }
    uint8_t status[ZQV_DEVICE_STATUS_SIZE] = {};
    bool haveStatus = w.colour && m_env.readStatus && m_env.readStatus(status);
    for (int i = 0; i < 4; ++i)
        lib.UpdateScreenTonerTRC(w.instance[i], m_TonerMode, haveStatus ? status : nullptr);
    return std::nullopt;
}

void Job::startEncoders() {
    // K, C, M, Y started in this order, each with its own plane, stream and length; each waits
    // for the lines it needs while the page is still being converted.
    for (int p : {kK, kC, kM, kY}) {
        m_encoders.emplace_back([this, p] {
            PageWork& w = m_work;
            uint32_t known = 0;
            JBIGCompress(*m_jbig, w.W, w.H, w.plane[p].data(), m_stream[p], [&](uint32_t line) {
                if (line < known)
                    return;
                std::unique_lock lock(w.readyMutex);
                w.readyCv.wait(lock, [&] {
                    known = w.readyLines();
                    return known > line || w.allStored.load();
                });
            });
        });
    }
}

void Job::joinEncoders() {
    {
        std::scoped_lock lock(m_work.readyMutex);
        m_work.allStored.store(true);
        m_work.readyCv.notify_all();
    }
    for (auto& t : m_encoders)
        t.join();
    m_encoders.clear();
}

void Job::encodePage() {
    PageWork& w = m_work;
    if (w.colour && !m_encoders.empty()) {
        joinEncoders();
        m_start.setStreamLengths(static_cast<uint32_t>(m_stream[kY].size()), static_cast<uint32_t>(m_stream[kM].size()),
                                 static_cast<uint32_t>(m_stream[kC].size()), static_cast<uint32_t>(m_stream[kK].size()));
        m_start.setTotalStreamBytes(static_cast<uint32_t>(m_stream[kY].size() + m_stream[kM].size() +
                                                          m_stream[kC].size() + m_stream[kK].size()));
    } else if (w.colour) {
        std::thread threads[4];
        // K, C, M, Y started in this order, each with its own plane, stream and length.
        const int order[4] = {kK, kC, kM, kY};
        for (int t = 0; t < 4; ++t) {
            int p = order[t];
            threads[t] = std::thread([this, p] { JBIGCompress(*m_jbig, m_work.W, m_work.H, m_work.plane[p].data(), m_stream[p]); });
        }
        for (auto& t : threads)
            t.join();
        m_start.setStreamLengths(static_cast<uint32_t>(m_stream[kY].size()), static_cast<uint32_t>(m_stream[kM].size()),
                                 static_cast<uint32_t>(m_stream[kC].size()), static_cast<uint32_t>(m_stream[kK].size()));
        m_start.setTotalStreamBytes(static_cast<uint32_t>(m_stream[kY].size() + m_stream[kM].size() +
                                                          m_stream[kC].size() + m_stream[kK].size()));
    } else {
        JBIGCompress(*m_jbig, w.W, w.H, w.plane[kK].data(), m_stream[kK]);
        m_start.setStreamLengths(0, 0, 0, static_cast<uint32_t>(m_stream[kK].size()));
        m_start.setTotalStreamBytes(static_cast<uint32_t>(m_stream[kK].size()));
    }
}

// The page start record and its plane streams (Y, M, C, K or K alone), to the job stream or,
// in manual duplex, to the spool file alone.
void Job::writePage(SpoolFile* spool) {
    const bool toOutput = g_DuplexMode.load() == 0;
    const auto& record = m_start.bytes();
    if (toOutput) {
        m_out.setBetweenPages(false);
        m_out.write(record);
    }
    bool spoolOk = spool ? spool->write(record) : true;
    const int order[4] = {kY, kM, kC, kK};
    for (int p : order) {
        if (!m_work.colour && p != kK)
            continue;
        if (spool && spoolOk)
            spoolOk = spool->write(m_stream[p]);
        if (toOutput)
            m_out.write(m_stream[p]);
    }
    if (spool) {
        spool->closeFile();
        if (!spoolOk)
            statusLine("ERROR: Unable to write a spool file; its page will be missing from later copies");
    }
}

void Job::sendSpooled(const SpoolFile& spool) {
    if (!spool.sendTo(m_out)) {
        statusLine("ERROR: A spooled page could not be read; it is left out");
        return;
    }
    m_out.write(pageEndRecord(Canceled.load() != 0));
}

void Job::releasePage() {
    joinEncoders();
    for (auto& p : m_work.plane)
        std::vector<uint8_t>().swap(p);
    for (auto& s : m_stream)
        std::vector<uint8_t>().swap(s);
    std::vector<uint8_t>().swap(m_wideLine);
    for (auto& slot : m_work.slots) {
        for (auto& b : slot.block)
            std::vector<uint8_t>().swap(b);
        std::vector<uint8_t>().swap(slot.scratch);
        std::vector<uint8_t>().swap(slot.converted);
    }
}

void Job::Setup(const cups_page_header2_t& first, uint8_t byte7) {
    std::string head = pjlOutputUEL();
    head += pjlOutputJobName("PRINTER");
    std::vector<char> host(256, '\0');
    gethostname(host.data(), host.size() - 1);
    head += pjlOutputSetJobAttr("HOST", host.data());
    head += pjlOutputSetJobAttr("USER", m_user);
    head += pjlOutputSetJobAttr("DOCU", m_title);
    head += pjlOutputSetJobAttr("OWNR", m_user);
    if (g_DuplexMode.load() != 0) {
        uint32_t pages = static_cast<uint32_t>(m_page);
        uint32_t side2 = m_collated ? ((m_copies * pages) >> 1) + 1 : pages / 2 + 1;
        head += pjlOutputSetDuplex("ON");
        head += pjlOutputSetNum("QOVSIDE2START", side2);
        head += pjlOutputSetStr("QOVMANUALDUP", "ON");
        head += pjlOutputSetNum("PAGES", pages);
    } else {
        head += pjlOutputSetDuplex("OFF");
    }
    head += pjlOutputSetMediaSource(0);
    head += pjlOutputSetRenderMode(first.cupsBitsPerPixel == 8 ? "GRAYSCALE" : "COLOR");
    head += pjlOutputSetNum("RESOLUTION", first.HWResolution[0]);
    head += pjlOutputSetNum("BITSPERPIXEL", 1);
    if (m_collated)
        head += pjlOutputSetNum("QTY", 1);
    else
        head += pjlOutputSetNum("COPIES", first.NumCopies);
    head += pjlOutputSetJobAttr("MMSI", m_MMSI == 1 ? "ON" : "OFF");
    head += pjlOutputEnterLanguage("HBPL");
    m_out.write(head);
    JobRecord job;
    job.copies = m_collated ? 1 : static_cast<uint16_t>(first.NumCopies);
    job.byte7 = byte7;
    job.barcodeMode = m_BarcodeMode ? 1 : 0;
    job.imageEnhancement = m_ImageEnhancement ? 1 : 0;
    m_out.write(job.bytes());
    m_readydummy = true;
    if (g_DuplexMode.load() == 0)
        m_out.setJobStarted();
}

int Job::endOfJob() {
    m_out.setBetweenPages(false);
    m_keepAlive.reset();
    const bool cancelled = Canceled.load() != 0;
    m_out.write(pjlOutputUEL() + pjlOutputEOJ(cancelled));
    g_helpSlot.store(nullptr);
    m_help.reset();
    m_raster.close();
    if (m_fileFd >= 0)
        ::close(m_fileFd);
    m_fileFd = -1;
    if (!m_out.ok()) {
        statusLine("ERROR: Unable to write the print data");
        return 1;
    }
    if (m_truncated && !cancelled) {
        statusLinef("ERROR: The raster data of page %d ended early", m_page);
        return 1;
    }
    if (!cancelled)
        statusLine("INFO: Ready to print.");
    return 0;
}

} // namespace

extern "C" void CancelJob(int) {
    static const char text[] = "INFO: Ready to print - Job canceled.\n";
    ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    if (g_DuplexMode.load() != 0) {
        volatile Wnd* w = g_helpSlot.exchange(nullptr);
        if (w) {
            w->Show = 0;
            w->userName[0] = '\0';
            w->inUse = 0;
        }
    }
    Canceled.store(1);
}

int rastertokwprn(const DriverEnvironment& environment) {
    Job job(environment);
    int status = job.run();
    g_work = nullptr;
    g_helpSlot.store(nullptr);
    return status;
}

} // namespace velmora::printfilter
