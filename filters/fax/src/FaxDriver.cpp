// The fax job: options and PPD, the single-threaded page loop (colour library, bands, JBIG),
// the fax job header before the first page sent, the page records and the end of the job.
#include "faxfilter/FaxDriver.h"

#include "faxfilter/FaxHeader.h"
#include "faxfilter/FaxPageSetup.h"
#include "faxfilter/FaxSettings.h"

#include <filtercommon/DeviceLibraries.h>
#include <filtercommon/FilterJob.h>
#include <filtercommon/JobOutput.h>
#include <filtercommon/JobStream.h>
#include <filtercommon/OptionReaders.h>
#include <filtercommon/RasterInput.h>
#include <filtercommon/Text.h>

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

namespace velmora::faxfilter {

using namespace velmora::filters;

std::atomic<int> Canceled{0};
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

constexpr ModelEntry kModels[] = {
    {"(Corvano K300 fw Fax)", "kwfax1b"},
    {"(Corvano K305 fw Fax)", "kwfax2b"},
};

enum Plane { kC = 0, kM = 1, kY = 2, kK = 3 };

// The page in the making. The colour library's callbacks carry no context, so they find the
// page here; only the driver's one thread touches it.
struct FaxPage {
    uint32_t w = 0;        // device line width, pixels
    uint32_t h = 0;        // lines
    bool colour = false;
    bool rotated = false;
    std::vector<uint8_t> lineOut;     // the library's converted line: C, M, Y, K (gray: K)
    std::vector<uint8_t> band[4];     // whole-page planes, w/8 x h bytes; 0 is white
    uint32_t stored = 0;              // converted lines filed so far
};

FaxPage* g_page = nullptr;

unsigned char* LockBuffer(int32_t, uint32_t) { return g_page ? g_page->lineOut.data() : nullptr; }

// Files the converted line into the bands: top down, or bottom up on a rotated page. A line
// past the page (the library handing back more than it was given) is dropped.
int32_t UnlockBuffer(int32_t, uint32_t) {
    FaxPage& p = *g_page;
    uint32_t index = p.stored++;
    if (index >= p.h)
        return 0;
    const size_t line = p.rotated ? p.h - 1 - index : index;
    fileConvertedLine(p.band, p.lineOut.data(), line, p.w / 8, p.colour);
    return 0;
}

// The page start record; one per job, so a field no page sets keeps an earlier page's value.
class FaxPageStart {
public:
    FaxPageStart() {
        m_bytes[0] = 0x1B;
        m_bytes[1] = 'P';
        m_bytes[2] = 'S';
        m_bytes[3] = '<';
    }
    void set32(size_t at, uint32_t v) { putLE32(&m_bytes[at], v); }
    void set16(size_t at, uint16_t v) { putLE16(&m_bytes[at], v); }
    void set8(size_t at, uint8_t v) { m_bytes[at] = v; }
    const Record64& bytes() const { return m_bytes; }

private:
    Record64 m_bytes{};
};

class Job : FilterJob {
public:
    explicit Job(const DriverEnvironment& env) : FilterJob(env.outputFd), m_env(env) {}
    ~Job() { g_page = nullptr; }
    int run();

private:
    int startUp();
    void moveMediaToPageSize();
    void dropCacheMappedOptions();
    std::optional<int> processPage(cups_page_header2_t& header);
    void Setup(const cups_page_header2_t& header, uint8_t byte7);
    void writeGrayPage();
    void writeColourPage();
    void writeEnd();
    int finish();

    const DriverEnvironment& m_env;
    RasterHandle m_raster;

    int m_page = 0;             // Page: raster page headers read
    int m_pagesSent = 0;
    bool m_settingsMissing = false;
    bool m_imageRotation = false;
    SizeMismatch m_mismatch;
    FaxSettings m_settings;
    FaxPageStart m_start;
    FaxPage m_work;
    std::vector<uint8_t> m_stream[4];  // C, M, Y, K
};

int Job::run() {
    m_color = openColorLibraryForJob({"kwfax1bcl.so", "kwfax2bcl.so"});
    if (!m_color)
        return 1;
    if (!m_color->ZQVCMS || !m_color->InitZQVCMS || !m_color->CreateZQVCMS || !m_color->EndZQVCMS ||
        !m_color->StartColorAdjust) {
        statusLine("ERROR: zqvcmsmac open fail:the colour library lacks an operation");
        return 1;
    }
    m_jbig = openJbigLibraryForJob({"kwfax1bjbf.so", "kwfax2bjbf.so"});
    if (!m_jbig)
        return 1;
    const auto& args = m_env.arguments;
    if (args.size() != 6 && args.size() != 7)
        return 1;
    if (int status = startUp(); status >= 0)
        return status;
    m_raster = openRasterInput(m_fileFd >= 0 ? m_fileFd : m_env.inputFd);
    if (!m_raster) {
        statusLine("ERROR: Unable to read raster data");
        return 1;
    }
    statusLine("INFO: start !!");

    cups_page_header2_t header;
    while (cupsRasterReadHeader2(m_raster.get(), &header)) {
        if (Canceled.load())
            break;
        ++m_page;
        if (auto status = processPage(header)) {
            // A page the fax cannot take ends the job, and what was sent is closed properly; a
            // colour instance that cannot be made ends it where it stands.
            if (*status == 1)
                writeEnd();
            return *status;
        }
        // A reader that went away takes no more pages.
        if (Canceled.load() || !m_out.ok())
            break;
    }
    writeEnd();
    return finish();
}

// Arguments, input file, options, PPD and marking; answers -1 to go on, else the exit status.
int Job::startUp() {
    const auto& args = m_env.arguments;
    m_user = args[2];
    m_title = args[3];
    if (!openRasterFileArgument(args, m_fileFd) || !loadOptionsAndPpd(args[5], m_env.ppdPath, m_options, m_ppd))
        return 1;
    moveMediaToPageSize();
    dropCacheMappedOptions();
    ppdMarkDefaults(m_ppd.get());
    if (cupsMarkOptions(m_ppd.get(), m_options.count, m_options.options)) {
        statusLine("ERROR: Option conflicts exist");
        return 1;
    }
    m_modelPrefix = modelLibraryPrefix(findModel(m_ppd.get(), kModels));
    return -1;
}

// "media" names the page size when the job gives no "PageSize". It is then taken out, as
// libcups's own handling of it while marking loses memory.
void Job::moveMediaToPageSize() {
    const char* given = m_options.get("media");
    if (!given)
        return;
    if (!m_options.get("PageSize")) {
        std::string media = given;
        m_options.count = cupsAddOption("PageSize", media.c_str(), m_options.count, &m_options.options);
    }
    m_options.count = cupsRemoveOption("media", m_options.count, &m_options.options);
}

// cupsd adds IPP keywords that libcups maps onto PPD choices through its PPD cache, losing
// memory as it does. The raster already carries what they chose, and the fax reads no choice
// they could set, so they are left out of the marking.
void Job::dropCacheMappedOptions() {
    for (const char* name : {"print-color-mode", "print-quality", "output-bin", "sides"})
        m_options.count = cupsRemoveOption(name, m_options.count, &m_options.options);
}

std::optional<int> Job::processPage(cups_page_header2_t& header) {
    // A fax is always one uncollated copy.
    header.NumCopies = 1;
    header.Collate = CUPS_FALSE;

    std::string reason;
    if (!validateRasterHeader(header, &reason)) {
        statusLine("ERROR: " + reason);
        return 1;
    }

    // Geometry; sizes the device has no code for take fixed values on every page.
    FaxGeometry geometry;
    if (!faxGeometry(header.PageSize[0], header.PageSize[1], header.HWResolution[0], header.HWResolution[1], geometry)) {
        statusLinef("ERROR: Unsupported fax resolution %ux%u dpi (203 or 406 dpi across needed)", header.HWResolution[0],
                    header.HWResolution[1]);
        return 1;
    }
    const uint32_t lineShift = geometry.lineShift;
    FaxPage& p = m_work;
    p.w = geometry.lineWidth;
    p.h = header.cupsHeight;
    p.colour = header.cupsBitsPerPixel != 8;
    p.stored = 0;
    const uint32_t bpp = p.colour ? 3 : 1;
    const size_t b = p.w / 8;
    const size_t planeBytes = b * p.h;

    // Buffers. The raster line is read whole even when wider than the device line; the
    // first w pixels are faxed.
    std::vector<uint8_t> rasterLine(std::max<size_t>(size_t(p.w) * bpp, header.cupsBytesPerLine), 0xFF);
    std::vector<uint8_t> shifted(size_t(p.w) * bpp, 0xFF);
    p.lineOut.assign(p.colour ? 4 * b : b, 0);
    for (int plane = 0; plane < 4; ++plane)
        p.band[plane].assign((p.colour || plane == kK) ? planeBytes : 0, 0);
    for (auto& s : m_stream)
        s.clear();

    // Record fields of this page.
    const uint32_t raw = static_cast<uint32_t>(planeBytes * (p.colour ? 4 : 1));
    m_start.set32(4, p.w);
    m_start.set32(8, p.h);
    m_start.set32(12, raw);
    m_start.set32(16, raw);
    m_start.set8(20, geometry.paperCode);
    m_start.set8(21, 0);
    m_start.set8(22, p.colour ? 1 : 0);
    m_start.set16(24, geometry.resolutionCode);
    for (size_t at = 26; at < 42; at += 4)
        m_start.set32(at, 0);

    // The fax settings, read again for every page.
    JobOptions options(m_env.arguments[5]);
    statusLine("INFO: recv Recipient data!!");
    if (!readFaxSettings(options.count, options.options, m_settings, standardErrorSink()))
        m_settingsMissing = true;

    // Adjustment and colour parameters.
    ADJUSTSTR adjust = faxAdjustment(options.count, options.options, p.colour);
    ZQVCOLOR color{};
    color.LockProc = LockBuffer;
    color.UnlockProc = UnlockBuffer;
    color.ModeFlags = ZQV_MODE_MONO;  // the fax takes 72 on colour and gray pages alike
    color.ImageType = 0;
    color.ScreenFlags = faxScreenFlags(header.cupsMediaType);
    color.ResolutionCode = ZQV_RESOLUTION_600;
    setOutputFields(color, p.colour, p.w, m_modelPrefix);

    // Size-mismatch handling.
    if (auto mmsi = markedChoice(m_ppd.get(), "MMSI")) {
        if (equalsIgnoringCase(*mmsi, "Off")) {
            m_mismatch.mmsi = 0;
        } else if (equalsIgnoringCase(*mmsi, "A4LTR")) {
            m_mismatch = {1, 1};
        } else if (equalsIgnoringCase(*mmsi, "All")) {
            m_mismatch = {1, 2};
        }
    } else {
        m_mismatch.mmsi = 0;
    }

    // The page's colour instance, ended on every path out of this page.
    g_page = &p;
    const ColorLibrary& lib = *m_color;
    int32_t instance = lib.InitZQVCMS(&color);
    if (instance < 0)
        return 255;
    struct InstanceEnd {
        const ColorLibrary& lib;
        int32_t instance;
        bool ended = false;
        void end() {
            if (!ended)
                lib.EndZQVCMS(instance);
            ended = true;
        }
        ~InstanceEnd() { end(); }
    } instanceEnd{lib, instance};
    lib.StartColorAdjust(&adjust);
    lib.CreateZQVCMS(instance);

    // Rotation; without the option the flag keeps its value.
    if (const char* r = options.get("ImageRotation"))
        m_imageRotation = equalsIgnoringCase(r, "true");
    p.rotated = m_imageRotation;

    // The lines.
    bool pageHasInk = false;
    const bool saveBlank = markedTrue(m_ppd.get(), "KWSaveBlankSheet");
    for (uint32_t i = 0; i < p.h && !Canceled.load(); ++i) {
        if (i % 128 == 0)
            statusLinef("INFO: Printing page %d, %d%% complete...", m_page, static_cast<int>(uint64_t(i) * 100 / p.h));
        std::fill(rasterLine.begin(), rasterLine.end(), 0xFF);
        if (cupsRasterReadPixels(m_raster.get(), rasterLine.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine)
            break;
        if (!pageHasInk) {
            if (!saveBlank)
                pageHasInk = true;
            else
                pageHasInk = std::any_of(rasterLine.begin(), rasterLine.begin() + size_t(p.w) * bpp,
                                         [](uint8_t v) { return v != 0xFF; });
        }
        const uint8_t* line = rasterLine.data();
        const uint32_t S = std::min(lineShift, p.w);
        if (p.rotated) {
            mirrorLine(shifted.data(), rasterLine.data(), p.w, S, bpp);
            line = shifted.data();
        } else if (header.PageSize[0] == 595) {
            std::fill(shifted.begin(), shifted.end(), 0xFF);
            std::memcpy(&shifted[size_t(S) * bpp], rasterLine.data(), size_t(p.w - S) * bpp);
            line = shifted.data();
        }
        lib.ZQVCMS(instance, line, 0, 1, static_cast<int32_t>(i));
    }
    // The last lines come back while the instance ends.
    instanceEnd.end();
    if (!pageHasInk || p.h == 0)
        return std::nullopt;

    // Header before the first page sent, then the page.
    ++m_pagesSent;
    if (m_pagesSent == 1)
        Setup(header, 1);
    if (p.colour)
        writeColourPage();
    else
        writeGrayPage();
    for (auto& band : p.band)
        std::vector<uint8_t>().swap(band);
    for (auto& s : m_stream)
        std::vector<uint8_t>().swap(s);
    return std::nullopt;
}

void Job::writeGrayPage() {
    if (Canceled.load())
        return;
    FaxPage& p = m_work;
    JBIGCompress(*m_jbig, p.w, p.h, p.band[kK].data(), m_stream[kK]);
    const uint32_t L = static_cast<uint32_t>(m_stream[kK].size());
    const uint32_t P = faxStreamPadding(L);
    m_start.set32(42, L);
    m_start.set32(16, L + P);
    m_start.set32(38, L + P);
    if (Canceled.load())
        return;
    m_out.write(m_start.bytes());
    m_out.write(m_stream[kK]);
    m_out.write(std::vector<uint8_t>(P, 0));
    m_out.write(pageEndRecord(m_settingsMissing || Canceled.load()));
}

void Job::writeColourPage() {
    FaxPage& p = m_work;
    const int order[4] = {kY, kM, kC, kK};
    for (int plane : order)
        JBIGCompress(*m_jbig, p.w, p.h, p.band[plane].data(), m_stream[plane]);
    auto len = [&](int plane) { return static_cast<uint32_t>(m_stream[plane].size()); };
    m_start.set32(26, len(kY));
    m_start.set32(30, len(kM));
    m_start.set32(34, len(kC));
    m_start.set32(38, len(kK));
    m_start.set32(16, len(kY) + len(kM) + len(kC) + len(kK));
    m_out.write(m_start.bytes());
    for (int plane : order)
        m_out.write(m_stream[plane]);
    m_out.write(pageEndRecord(m_settingsMissing || Canceled.load()));
}

void Job::Setup(const cups_page_header2_t& header, uint8_t byte7) {
    FaxHeaderInput in;
    in.page = &header;
    in.byte7 = byte7;
    in.title = m_title;
    in.user = m_user;
    in.hostName = localHostName();
    in.settings = &m_settings;
    in.mismatch = m_mismatch;
    FaxHeader h = buildFaxHeader(in);
    for (const std::string& line : h.trace)
        statusLine(line);
    m_out.write(h.stream);
}

void Job::writeEnd() {
    if (m_pagesSent == 0)
        return;
    std::string uel = pjlOutputUEL() + "@PJL JOB NAME=FAX\r\n";
    std::string eoj = pjlOutputEOJ(false);
    statusLine("pjlOutputUEL()=" + uel);
    m_out.write(uel);
    statusLine("pjlOutputEOJ()=" + eoj);
    m_out.write(eoj);
}

int Job::finish() {
    m_ppd.reset();
    m_raster.reset();
    closeFile();
    m_jbig.reset();
    m_color.reset();
    // A job stream that did not reach its reader is no sent fax.
    if (!m_out.ok()) {
        statusLine("ERROR: Unable to write the fax data");
        return 1;
    }
    statusLine(m_page != 0 ? "INFO: Ready to print." : "ERROR: No pages found!");
    return 0;
}

} // namespace

extern "C" void CancelJob(int) { Canceled.store(1); }

int rastertokwfax(const DriverEnvironment& environment) {
    Job job(environment);
    return job.run();
}

} // namespace velmora::faxfilter
