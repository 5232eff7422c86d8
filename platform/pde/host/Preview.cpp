// The preview PDF through cupsfilter and the desktop's opener.
#include "Preview.h"

#include "JobSubmission.h"

#include "foundation/Spawn.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace velmora::pdehost {

namespace {

// Renders the document as a PDF with cupsfilter and hands it to xdg-open. The path that
// renderPreviewPDF answers is what openWithDesktopViewer takes. Rendering waits for the program,
// for 60 seconds at most, and removes its folder when no PDF comes out; on success the folder
// stays. Opening polls the child process and lets the window paint between two looks.
std::string cupsfilterProgram() {
    // Usually in sbin, which a user's PATH may lack.
    for (const char* path : {"/usr/sbin/cupsfilter", "/usr/local/sbin/cupsfilter"})
        if (::access(path, X_OK) == 0)
            return path;
    return "cupsfilter";
}

// A file name from the job's title: letters, digits and a few marks, else "_".
std::string fileNameOf(const std::string& title) {
    // stem() drops the last extension: "My report.txt" becomes "My_report.pdf".
    std::string name;
    for (char c : title.empty() ? std::string("preview") : fs::path(title).stem().string())
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    // The added letter keeps the file from being hidden, as ".profile" becomes "p.profile.pdf". It
    // also covers a title with an empty stem, such as "docs/", which gives "p.pdf".
    if (name.empty() || name[0] == '.')
        name.insert(name.begin(), 'p');
    return name + ".pdf";
}

} // namespace

std::optional<fs::path> renderPreviewPDF(const fs::path& file, const std::string& title,
                                         const pde::PrintSettings& settings, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<fs::path> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    // mkdtemp writes the real name over the X's, so this must be a writable string, and it names
    // the folder afterwards. The folder is open to its owner only.
    std::string folder = ((ec ? fs::path("/tmp") : temp) / "velmora-preview-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return fail(std::string("cannot make a folder for the preview: ") + std::strerror(errno));
    const fs::path pdf = fs::path(folder) / fileNameOf(title);

    std::vector<std::string> argv = {cupsfilterProgram(), "-m", "application/pdf"};
    // The same list that submitJob sends, so the page range and the panels' choices reach the
    // filter too.
    for (const auto& [key, value] : jobOptionsOf(settings)) {
        if (key == "copies") // one copy is enough to look at
            continue;
        argv.push_back("-o");
        argv.push_back(key + "=" + value);
    }
    argv.push_back(file.string());
    SpawnOptions options;
    options.outputFile = pdf.string();
    options.captureStderr = true;
    options.timeout = std::chrono::seconds(60);
    const SpawnResult run = runProgram(argv, options);
    if (!run.succeeded()) {
        // `ec` only keeps remove_all from throwing; the reason reported is that of the run.
        fs::remove_all(folder, ec);
        if (!run.started)
            return fail(run.error);
        if (run.timedOut)
            return fail("cupsfilter did not finish in time");
        // cupsfilter's last error line says why.
        const std::string& log = run.standardError;
        // rfind takes the last mark in the log, and the message ends before the next line feed.
        // Without one, the count is large enough for substr to take all that remains.
        const size_t at = log.rfind("ERROR:");
        return fail(at == std::string::npos ? "cupsfilter failed (status " + std::to_string(run.exitStatus) + ")"
                                            : log.substr(at, log.find('\n', at) - at));
    }
    // A zero exit status is not enough. A missing or short file leaves zero bytes in `head`, which
    // fail the comparison as well.
    char head[5] = {};
    std::ifstream(pdf, std::ios::binary).read(head, 5);
    if (std::string(head, 5) != "%PDF-") {
        fs::remove_all(folder, ec);
        return fail("cupsfilter made no PDF of the document");
    }
    return pdf;
}

// The loop ends in three ways: the opener has exited and its status decides, waitpid fails, or the
// deadline passes and the opener counts as working. The child is looked at before the clock, so
// even a wait of zero gives it one look.
bool openWithDesktopViewer(const fs::path& pdf, std::string* error, std::chrono::milliseconds wait) {
    std::string why;
    const pid_t pid = startProgram({"xdg-open", pdf.string()}, SpawnOptions{}, &why);
    if (pid < 0) {
        if (error)
            *error = why;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    for (;;) {
        // WNOHANG answers 0 while the child still runs, which falls through to the deadline check.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            if (error)
                *error = std::string("xdg-open: ") + std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Still running: it runs the viewer itself. Reaped whenever it ends.
            reapInBackground(pid);
            return true;
        }
        // The dialog keeps painting meanwhile (its input waits: the preview is under way).
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Keeps the loop from spinning; with the default wait of 3 s that is about 150 looks at
        // most.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (error)
        *error = WIFEXITED(status) ? "xdg-open found no application to show the file (status " +
                                         std::to_string(WEXITSTATUS(status)) + ")"
                                   : std::string("xdg-open ended by a signal");
    return false;
}

} // namespace velmora::pdehost
