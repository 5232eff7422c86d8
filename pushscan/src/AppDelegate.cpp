// The agent's launch, its TWAIN callback and its end.
#include "pushscan/AppDelegate.h"

#include "foundation/PropertyList.h"
#include "foundation/SafeLog.h"
#include "foundation/Spawn.h"

#include <syslog.h>

#include <cstdlib>

namespace velmora::pushscan {

// A plain pointer that owns nothing: launch sets it and the destructor clears it.
AppDelegate* gDelegate = nullptr;

namespace {
constexpr std::chrono::milliseconds kNoticeDelay{100};
constexpr const char* kAgentBundleTail = "/Resources/Kestrel Scan Desk-Qform.app";
constexpr const char* kSourceNotFound = "The scanner driver was not found.";
} // namespace

// m_services is declared before m_twain and so is initialized first. The entry is therefore read
// from the member, as the parameter has already been moved from.
AppDelegate::AppDelegate(AgentServices services)
    : m_services(std::move(services)),
      m_twain(std::make_unique<TWAINHandler>("MFG", "Direct-Connect", "Keyrelay", "1.00",
                                             m_services.entry)),
      m_defaults(kAgentDomain) {}

AppDelegate::~AppDelegate() {
    // A delegate launched later may have taken the pointer over, and its registration must stay.
    // Once the pointer is null, late callbacks are acknowledged and dropped.
    if (gDelegate == this)
        gDelegate = nullptr;
}

void AppDelegate::log(const char* text) { systemLog(LOG_INFO, "%s", text); }

// Cuts the path in front of the agent's tail and reads the property list there:
// ".../kwscn2btwn.ds/Contents/Resources/..." leads to ".../kwscn2btwn.ds/Contents/Info.plist". An
// unreadable list or a value that is not a string also gives "".
std::string AppDelegate::getDSProductName(const std::filesystem::path& mainBundle) {
    const std::string path = mainBundle.string();
    const auto cut = path.find(kAgentBundleTail);
    if (cut == std::string::npos)
        return "";
    // The bundle's own spelling: a case-sensitive file system has no "info.plist".
    const std::filesystem::path info = std::filesystem::path(path.substr(0, cut)) / "Info.plist";
    auto plist = readPropertyList(info);
    if (!plist || !plist->dictionary())
        return "";
    const PlistValue* name = plist->dictionary()->find("Product Name");
    return name && name->string() ? *name->string() : "";
}

// Sets up the whole run: folder check, callback, source selection, opening and enabling. After
// that the work is driven by notices. Failing to select, open or enable the source ends in
// closeRequest, which copes with a source that was not opened.
void AppDelegate::applicationDidFinishLaunching() {
    std::error_code ec;
    const auto folder = outputFolder();
    // A missing folder does not stop the launch; destinationProblem reports it when the first page
    // arrives. The error code overload keeps a failed lookup from throwing.
    m_destinationPathExists = !folder.empty() && std::filesystem::is_directory(folder, ec);

    // Set before registering, because the callback finds the delegate through this pointer and not
    // through the reference it is given.
    gDelegate = this;
    const TW_UINT16 registered = m_twain->registerCallback(TWAIN_callback, this);

    // Only the data source of this device may scan for its button: another scanner's
    // source (or the manager's default) would scan with the wrong settings, or not at all.
    if (m_twain->selectDS(m_services.dsProductName) != TWRC_SUCCESS) {
        systemLog(LOG_ERR, "no TWAIN data source named \"%s\"", m_services.dsProductName.c_str());
        m_services.alert(m_services.localize(kSourceNotFound));
        closeRequest();
        return;
    }

    log("    doMemoryBasedTransfer...");
    TW_UINT16 rc = m_twain->openDS();
    // This manager keeps callbacks per open source: a registration made before the source was
    // open is made again for it, or no notice would ever arrive.
    if (rc == TWRC_SUCCESS && registered != TWRC_SUCCESS)
        m_twain->registerCallback(TWAIN_callback, this, true);
    if (rc == TWRC_SUCCESS) {
        TW_USERINTERFACE ui{};
        // The source is to show no window of its own, and the agent has none to offer as a parent.
        ui.ShowUI = 0;
        ui.ModalUI = 0;
        ui.hParent = nullptr;
        rc = m_twain->enableDS(ui);
    }
    if (rc != TWRC_SUCCESS)
        closeRequest();
}

// The callback may run inside a call to the source, so the work is handed to the run loop instead
// of calling back into the source from there. Other messages are ignored.
void AppDelegate::notice(TW_UINT16 message) {
    if (m_terminated)
        return;
    if (message == MSG_XFERREADY)
        m_services.schedule([this] {
            // Tested again because the run may have ended during the delay. The closure holds a
            // bare pointer, so the delegate must outlive the scheduled work.
            if (!m_terminated)
                xferReady();
        }, kNoticeDelay);
    else if (message == MSG_CLOSEDSREQ)
        m_services.schedule([this] {
            if (!m_terminated)
                closeRequest();
        }, kNoticeDelay);
}

TW_UINT16 TWAIN_callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 group, TW_UINT16 type,
                         TW_UINT16 message, TW_MEMREF) {
    systemLog(LOG_DEBUG, "TWAIN_callback called");
    systemLog(LOG_DEBUG, "\t       dataGroup = %08X", unsigned(group));
    systemLog(LOG_DEBUG, "\tdataArqumentType = %04X", unsigned(type));
    systemLog(LOG_DEBUG, "\t         message = %04X", unsigned(message));
    systemLog(LOG_DEBUG, " ");
    if (gDelegate)
        gDelegate->notice(message);
    return TWRC_SUCCESS;
}

void AppDelegate::xferReady() {
    log("xferReady...");
    completeMemoryXfer();
}

// The order matters: the PDF is finished first, then the source is disabled before it is closed,
// as TWAIN requires. The manager stays open until the handler is destroyed.
void AppDelegate::closeRequest() {
    log("closeRequest - disabling and closing the DS...");
    // Pages already in a PDF are kept when the source ends the run before its last page.
    if (pdfContext) {
        std::string error;
        if (!pdfContext->close(&error))
            systemLog(LOG_ERR, "PDF not written: %s", error.c_str());
        pdfContext.reset();
    }
    if (m_twain->isDSOpen()) {
        TW_USERINTERFACE ui{};
        m_twain->disableDS(ui);
        m_twain->closeDS();
    }
    // Set before terminate, so that notices still waiting in the run loop do nothing.
    m_terminated = true;
    if (m_services.terminate)
        m_services.terminate();
}

// Read from the preferences on each call, with nothing kept between calls.
std::optional<std::vector<uint8_t>> AppDelegate::eventData() {
    return m_defaults.dataForKey("EventData");
}

// Besides answering, this switches on multi-page mode when the packet asks for it. The flag is not
// switched off again, even if a later packet names another format.
std::optional<FileFormat> AppDelegate::fileType() {
    auto format = fileFormatFromPacket(eventData());
    if (format == FileFormat::MultiPageTiff)
        s_bMutilTiff = true;
    return format;
}

std::optional<std::string> AppDelegate::ext() {
    auto format = fileType();
    if (!format)
        return std::nullopt;
    return std::string(extensionFor(*format));
}

float AppDelegate::getJPEGCompressionRatio() { return jpegQualityFromPacket(eventData()); }

int AppDelegate::getTIFFCompressionRatio() { return tiffCompressionFromPacket(eventData()); }

bool AppDelegate::openImageFlag() { return m_defaults.boolForKey("OpenImage").value_or(false); }

std::filesystem::path AppDelegate::outputFolder() {
    // An empty setting counts as missing.
    if (auto dest = m_defaults.stringForKey("DestPath"); dest && !dest->empty())
        return *dest;
    // Asked once: the answer comes from another program.
    if (!m_desktop)
        m_desktop = m_services.desktopFolder ? m_services.desktopFolder() : std::filesystem::path();
    return *m_desktop;
}

// ext() has to come before the test of s_bMutilTiff, because it sets that flag by way of
// fileType().
std::optional<std::filesystem::path> AppDelegate::destPathForPushScan() {
    const auto extension = ext();
    const auto folder = outputFolder();
    if (!extension || folder.empty())
        return std::nullopt;
    // The date is taken once per run, so the pages share one base name and differ in their number.
    if (!date)
        date = m_services.now();
    const std::filesystem::path base = folder / baseNameFor(*date);
    // With the date fixed, this gives the same merged file for each page of the run. The numbered
    // path returned below is not written in this mode, but savePage stops without one.
    if (s_bMutilTiff)
        s_mutilTiff = base.string() + ".tiff";
    return nextFreePath(base, *extension);
}

void AppDelegate::openDocument(const std::filesystem::path& path) {
    std::error_code ec;
    const auto standard = std::filesystem::absolute(path, ec).lexically_normal();
    // A page that could not be written has nothing to show.
    if (!std::filesystem::exists(standard, ec))
        return;
    systemLog(LOG_INFO, "xdg-open %s", replaceLineBreaks(standard.string()).c_str());
    // A failed start is logged without an alert, as the file itself has been saved.
    if (m_services.open && !m_services.open(standard))
        systemLog(LOG_ERR, "cannot open %s", replaceLineBreaks(standard.string()).c_str());
}

std::filesystem::path userDesktopFolder() {
    const char* home = std::getenv("HOME");
    std::filesystem::path desktop;
    SpawnOptions options;
    options.captureStdout = true;
    options.discardStderr = true;
    // Keeps a helper that hangs from holding up the agent for longer than this.
    options.timeout = std::chrono::seconds(5);
    auto r = runProgram({"xdg-user-dir", "DESKTOP"}, options);
    if (r.succeeded()) {
        std::string text = r.standardOutput;
        // The program ends its answer with a line break, which would otherwise become part of the
        // folder name.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // Anything but an absolute path is passed over in favour of the home folder's "Desktop".
        if (!text.empty() && text.front() == '/')
            desktop = text;
    }
    if (desktop.empty()) {
        if (!home || !*home)
            return {};
        desktop = std::filesystem::path(home) / "Desktop";
    }
    std::error_code ec;
    // The error code overload does not throw, and the path is returned even if the folder could
    // not be made.
    std::filesystem::create_directories(desktop, ec);
    return desktop;
}

} // namespace velmora::pushscan
