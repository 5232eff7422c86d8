// The push-scan agent: a headless TWAIN session started by the scan button, whose pages become
// files in the chosen folder.
#pragma once

#include "pushscan/PushScanFiles.h"
#include "pushscan/TWAINHandler.h"

#include "foundation/UserDefaults.h"
#include "imageio/Bitmap.h"
#include "imageio/PdfDocument.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::pushscan {

// What the agent takes from the program around it (the application, or a test).
struct AgentServices {
    // Runs `work` on the main run loop after `delay`, never inside the caller.
    std::function<void(std::function<void()> work, std::chrono::milliseconds delay)> schedule;
    // A modal alert with one default button; `message` is already localized.
    std::function<void(const std::string& message)> alert;
    // The text for a key of the agent's "Localizable" table (the key itself when missing).
    std::function<std::string(const std::string& key)> localize;
    // Opens a document with the desktop's handler; answers whether it could be started.
    std::function<bool(const std::filesystem::path& path)> open;
    // The local date and time (the run's date for file names).
    std::function<std::tm()> now;
    // The user's desktop folder (made when missing); empty when there is none.
    std::function<std::filesystem::path()> desktopFolder;
    // Ends the application's run loop.
    std::function<void()> terminate;
    // The product name of the data source bundle that holds the agent.
    std::string dsProductName;
    // The manager's entry; null: the suite's DSM_Entry.
    DSMENTRYPROC entry = nullptr;
};

// The preferences domain of the agent, where the button reader leaves its packet.
inline constexpr const char* kAgentDomain = "com.VELMORA.Presswatch";

class AppDelegate {
public:
    explicit AppDelegate(AgentServices services);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Opens the manager and the source headless; the source then scans and announces pages.
    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    // "Product Name" of the data source bundle holding the agent's bundle at `mainBundle`
    // (".../kwscn2btwn.ds/Contents/Resources/Kestrel Scan Desk-Qform.app"); "" when the
    // bundle is not inside one or the value is missing.
    static std::string getDSProductName(const std::filesystem::path& mainBundle);

    // Scheduled by the callback on a transfer-ready notice: one page.
    void xferReady();
    // Scheduled on a close request, and the end of every run: disables and closes the
    // source and ends the application.
    void closeRequest();
    void completeMemoryXfer();

    // The file choices of the packet in the agent's domain (none without a packet).
    std::optional<FileFormat> fileType();
    std::optional<std::string> ext();
    float getJPEGCompressionRatio();
    int getTIFFCompressionRatio();
    bool openImageFlag();
    // The output folder: "DestPath", else the desktop folder; empty when there is none.
    std::filesystem::path outputFolder();
    // The next output path of the run, or none (no packet, no folder, no free name).
    std::optional<std::filesystem::path> destPathForPushScan();
    // Writes one page in `format`; false when nothing was written.
    bool writeImage(const imageio::Bitmap* image, const std::optional<std::filesystem::path>& url,
                    FileFormat format, int xRes, int yRes);

    // A notice from the source, as the callback hands it on: scheduled, never run inside.
    void notice(TW_UINT16 message);

    TWAINHandler& twain() { return *m_twain; }
    bool terminated() const { return m_terminated; }
    bool destinationPathExists() const { return m_destinationPathExists; }

private:
    const char* destinationProblem(const imageio::Bitmap& bitmap);
    TW_UINT16 transferBlock(std::vector<uint8_t>& buffer, TW_IMAGEMEMXFER& xfer);
    void savePage(const imageio::Bitmap& bitmap, float xRes, float yRes, FileFormat format);
    void afterPage();
    void afterLastPage();
    void openDocument(const std::filesystem::path& path);
    std::optional<std::vector<uint8_t>> eventData();
    void log(const char* text);

    AgentServices m_services;
    std::unique_ptr<TWAINHandler> m_twain;
    UserDefaults m_defaults;
    std::unique_ptr<imageio::PdfDocument> pdfContext;
    std::optional<std::tm> date;
    std::optional<std::filesystem::path> destPath;
    bool m_destinationPathExists = false;
    // Multi-page mode, and the merged file all pages of the run go into.
    bool s_bMutilTiff = false;
    std::optional<std::filesystem::path> s_mutilTiff;
    // The file format of the page being transferred, fixed before its first block, and
    // whether that page reached its file.
    std::optional<FileFormat> m_pageFormat;
    bool m_pageWritten = false;
    // Why the last page did not reach its file (shown to the user), empty when it did.
    std::string m_pageError;
    std::optional<std::filesystem::path> m_desktop;
    bool m_terminated = false;
};

// The callback the agent registers with the manager: logs the notice and schedules
// xferReady (MSG_XFERREADY) or closeRequest (MSG_CLOSEDSREQ) 0.1 s later on the main run loop.
TW_UINT16 TWAIN_callback(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 group,
                         TW_UINT16 type, TW_UINT16 message, TW_MEMREF data);

// The delegate the callback reaches (the one whose launch registered it).
extern AppDelegate* gDelegate;

// The desktop folder as the desktop's user-dirs say (`xdg-user-dir DESKTOP`), else "Desktop"
// in the home folder; made when missing. Empty when there is no home folder.
std::filesystem::path userDesktopFolder();

} // namespace velmora::pushscan
