// The print filter's job: start-up, options and PPD, the job header, and the entry points
// (the job itself and the SIGTERM handler). The page loop, colour conversion, copies and
// duplex, and the end of the job are in PrintDriver+*.cpp.
#include "PrintJob.h"

#include <filtercommon/OptionReaders.h>
#include <filtercommon/Text.h>

#include <cstring>
#include <unistd.h>

namespace velmora::printfilter {

// Set to 1 by CancelJob and polled between pages and copies. A page already being converted is
// still finished, and endOfJob passes the flag on to the end-of-job record.
std::atomic<int> Canceled{0};

namespace detail {

// 0 prints simplex; 1 (DrvDuplexNoTumble) and 2 (DrvDuplexTumble) select manualDuplex and keep
// writePage's output in the spool files. Only mode 1 turns the odd pages.
std::atomic<int> g_DuplexMode{0};
// The raised help request's entry. Whoever exchanges it for null, CancelJob or raiseHelpRequest,
// does the withdrawal, so it happens once.
std::atomic<volatile Wnd*> g_helpSlot{nullptr};
// CancelJob touches these atomics inside a signal handler, where a lock held by the interrupted
// thread would deadlock.
static_assert(std::atomic<volatile Wnd*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// The library's line callbacks take no job pointer, so they and convertBlock reach the page
// through this global. preparePage sets it before any block is started.
PageWork* g_work = nullptr;

namespace {

constexpr ModelEntry kModels[] = {
    {"(Corvano K305 fw)", "kwprn2b", K305fw_key},
    {"(Corvano K300 fw)", "kwprn1b", K300fw_key},
};

} // namespace

int Job::run() {
    const auto& args = m_env.arguments;
    // The help pop-up and installers ask for the table's key this way.
    if (args.size() == 2 && (args[1] == "fileid_K300fw" || args[1] == "fileid_K305fw")) {
        std::string text = formatString("%#x", static_cast<unsigned>(helpTableKey(args[1] == "fileid_K305fw" ? K305fw_key : K300fw_key)));
        m_out.write(text);
        return 0;
    }
    // These are process-wide, so a second job in the same process must not inherit the state of
    // the first.
    Canceled.store(0);
    g_DuplexMode.store(0);
    g_helpSlot.store(nullptr);
    // A CUPS filter gets its own name, job id, user, title, copies and options, which makes six,
    // plus an optional file name as the seventh.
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
    if (!openRasterFileArgument(args, m_fileFd))
        return 1;
    m_color = openColorLibraryForJob({"kwprn1bcl.so", "kwprn2bcl.so"});
    if (!m_color)
        return 1;
    for (const std::string& name : m_color->missing) {
        if (name == "UpdateScreenThread")
            statusLine("pfUpdateScreenThread = NULL");
    }
    // setUpColour and convertBlock call these without a null check, so the job must stop here.
    // UpdateScreenThread may be absent, because setUpColour tests it first.
    if (!m_color->ZQVCMS || !m_color->InitZQVCMS || !m_color->CreateZQVCMS || !m_color->EndZQVCMS ||
        !m_color->StartAdjustJob || !m_color->UpdateScreenTonerTRC) {
        statusLine("ERROR: zqvcmsmac open fail:the colour library lacks an operation");
        return 1;
    }
    m_jbig = openJbigLibraryForJob({"kwprn1bjbf.so", "kwprn2bjbf.so"});
    if (!m_jbig)
        return 1;
    m_work.color = m_color.get();

    if (!loadOptionsAndPpd(args[5], m_env.ppdPath, m_options, m_ppd))
        return 1;
    // Order matters: "media" is split into PPD options first, then the defaults are marked, then
    // the job's options override them.
    distributeMediaOption();
    ppdMarkDefaults(m_ppd.get());
    if (cupsMarkOptions(m_ppd.get(), m_options.count, m_options.options)) {
        statusLine("INFO: Option conflicts exist. Fixing...");
        // ppdMarkOption answers the number of conflicts left, so the job goes on only if choosing
        // Covers settles them all. preparePage then uses media type 2.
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
    if (const ModelEntry* model = findModel(m_ppd.get(), kModels)) {
        m_key = model->helpKey;
        m_modelPrefix = modelLibraryPrefix(model);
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
    // With "A4,Covers", A4 becomes PageSize and Covers becomes MediaType if the PPD has those
    // choices. A trailing comma leaves start equal to size(), where substr still validly gives an
    // empty part.
    while (start <= media.size()) {
        size_t comma = media.find(',', start);
        std::string part = media.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        for (const char* option : {"PageSize", "MediaType", "InputSlot"}) {
            ppd_option_t* o = ppdFindOption(m_ppd.get(), option);
            // An option added for an earlier part counts as given too, so the first match wins: in
            // "A4,Letter", Letter cannot replace A4.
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

// Simplex calls this before the first page sent; manual duplex waits until spooling and padding
// are done, because the header needs the final page count.
void Job::Setup(const cups_page_header2_t& first, uint8_t byte7) {
    std::string head = pjlOutputUEL();
    head += pjlOutputJobName("PRINTER");
    std::vector<char> host(256, '\0');
    // The last byte is held back, so a truncated name still ends in zero.
    gethostname(host.data(), host.size() - 1);
    head += pjlOutputSetJobAttr("HOST", host.data());
    head += pjlOutputSetJobAttr("USER", m_user);
    head += pjlOutputSetJobAttr("DOCU", m_title);
    head += pjlOutputSetJobAttr("OWNR", m_user);
    if (g_DuplexMode.load() != 0) {
        uint32_t pages = static_cast<uint32_t>(m_page);
        // Side 2 starts after half of all pages sent. Four pages in 3 collated copies give 12 / 2
        // + 1 = 7; uncollated they give 4 / 2 + 1 = 3. PAGES stays at one copy's count.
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
    // Collated copies are repeated from the spool, so the device is told 1 here and in the job
    // record's copies field; the two must agree.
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

} // namespace detail

// Runs as a signal handler, so it keeps to write() and lock-free atomics; stdio, allocation or a
// mutex could hang the interrupted job.
extern "C" void CancelJob(int) {
    using namespace detail;
    static const char text[] = "INFO: Ready to print - Job canceled.\n";
    ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    if (g_DuplexMode.load() != 0) {
        volatile Wnd* w = g_helpSlot.exchange(nullptr);
        if (w) {
            w->Show = 0;
            w->userName[0] = '\0';
            // Cleared last: the volatile stores keep their order, so inUse drops only after Show
            // and userName are reset.
            w->inUse = 0;
        }
    }
    // If the handler finished before raiseHelpRequest published its entry, there was nothing to
    // clear above; raiseHelpRequest then sees this flag and withdraws the request itself.
    Canceled.store(1);
}

int rastertokwprn(const DriverEnvironment& environment) {
    detail::Job job(environment);
    int status = job.run();
    // g_work points into the job, which is destroyed on return. Failures that leave run() early
    // skip endOfJob, so the help pointer is dropped here as well.
    detail::g_work = nullptr;
    detail::g_helpSlot.store(nullptr);
    return status;
}

} // namespace velmora::printfilter
