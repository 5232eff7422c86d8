// Fax rasters written in memory through libcups, and runs of the staged fax filter.
#include "FaxHarness.h"

#include <cups/raster.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmora::faxtest {

namespace {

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

std::filesystem::path stagedCups() {
    if (const char* stage = std::getenv("VELMORA_STAGE_CUPS"); stage && *stage)
        return stage;
    const char* root = std::getenv("VELMORA_ROOT");
    return std::filesystem::path(root ? root : ".").parent_path() / "cups";
}

std::filesystem::path faxFilterPath() { return stagedCups() / "filter/rastertokwfax"; }
std::filesystem::path faxPpdPath() { return stagedCups() / "model/velmora/Corvano-K305fw-Fax.ppd"; }

std::vector<std::string> faxArgs(const std::string& options, const std::string& file, const std::string& title,
                                 const std::string& copies) {
    std::vector<std::string> args = {"7", "anna", title, copies, options};
    if (!file.empty())
        args.push_back(file);
    return args;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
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
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    std::map<std::string, std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (auto eq = kv.find('='); eq != std::string::npos)
            environment[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    environment["PPD"] = faxPpdPath().string();
    for (const auto& [k, v] : env)
        environment[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : environment)
        envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {faxFilterPath().string()};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argText)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argText[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]})
        ::close(fd);
    if (rc != 0) {
        result.err = "spawn " + argText[0] + ": " + std::strerror(rc);
        for (int fd : {in[1], out[0], err[0]})
            ::close(fd);
        return result;
    }
    Collector stdoutText, stderrText;
    std::thread outReader([&] { stdoutText.run(out[0]); });
    std::thread errReader([&] { stderrText.run(err[0]); });
    if (feed)
        feed(in[1], pid, [&](const std::string& text, std::chrono::milliseconds timeout) {
            auto deadline = std::chrono::steady_clock::now() + timeout;
            do {
                if (stdoutText.waitFor(text, std::chrono::milliseconds(5)) ||
                    stderrText.waitFor(text, std::chrono::milliseconds(5)))
                    return true;
            } while (std::chrono::steady_clock::now() < deadline);
            return false;
        });
    ::close(in[1]);
    outReader.join();
    errReader.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = stdoutText.text();
    result.err = stderrText.text();
    return result;
}

} // namespace velmora::faxtest
