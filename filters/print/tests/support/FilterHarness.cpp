// Raster writing, filter runs and job-stream parsing for the print filter's tests.
#include "FilterHarness.h"

#include <jobstream/JbigDecode.h>

#include <cups/raster.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmora::printtest {

void writeRaster(int fd, const std::vector<RasterPage>& pages,
                 const std::function<void(size_t, uint32_t)>& afterLines) {
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (size_t p = 0; p < pages.size(); ++p) {
        const RasterPage& page = pages[p];
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        h.cupsWidth = page.width;
        h.cupsHeight = page.height;
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = page.colour ? 24 : 8;
        h.cupsBytesPerLine = page.width * (page.colour ? 3 : 1);
        h.cupsColorSpace = page.colour ? CUPS_CSPACE_RGB : CUPS_CSPACE_W;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.HWResolution[0] = h.HWResolution[1] = page.resolution;
        h.PageSize[0] = page.pageWidth;
        h.PageSize[1] = page.pageLength;
        h.NumCopies = page.numCopies;
        h.Collate = page.collate ? CUPS_TRUE : CUPS_FALSE;
        if (page.tamper)
            page.tamper(&h);
        cupsRasterWriteHeader2(r, &h);
        const uint32_t bpp = page.colour ? 3 : 1;
        std::vector<uint8_t> line(h.cupsBytesPerLine ? h.cupsBytesPerLine : 1, 255);
        for (uint32_t y = 0; y < h.cupsHeight && h.cupsBytesPerLine; ++y) {
            std::fill(line.begin(), line.end(), 255);
            if (page.pixel) {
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

std::filesystem::path stagedCups() {
    // The staged CUPS tree sits beside the staged root (stage/root, stage/cups).
    if (const char* stage = std::getenv("VELMORA_STAGE_CUPS"); stage && *stage)
        return stage;
    const char* root = std::getenv("VELMORA_ROOT");
    return std::filesystem::path(root ? root : ".").parent_path() / "cups";
}

std::filesystem::path filterPath() { return stagedCups() / "filter/rastertokwprn"; }

std::filesystem::path ppdPath(const std::string& name) { return stagedCups() / "model/velmora" / name; }

std::vector<std::string> jobArgs(const std::string& options, const std::string& rasterFile, const std::string& user,
                                 const std::string& title) {
    std::vector<std::string> args = {"42", user, title, "1", options};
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
    // The filter may end (cancelled, failed) before it has read all its input.
    signal(SIGPIPE, SIG_IGN);
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC)) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    std::map<std::string, std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            environment[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    environment["PPD"] = ppdPath().string();
    for (const auto& [k, v] : env)
        environment[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : environment)
        if (!v.empty() || k == "PPD")
            envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = filterPath().string();
    std::vector<std::string> argText = {program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argText)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        result.err = "spawn " + program + ": " + std::strerror(rc);
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    std::thread feeder([&] {
        if (stdinFeed)
            stdinFeed(inPipe[1], pid);
        ::close(inPipe[1]);
    });
    std::thread errReader([&] { result.err = readFd(errPipe[0]); });
    result.out = readFd(outPipe[0]);
    errReader.join();
    feeder.join();
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string ParsedJob::headerValue(const std::string& prefix) const {
    for (const auto& line : header)
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return "<none>";
}

bool parseJob(const std::string& s, ParsedJob& job, std::string& error) {
    job = {};
    auto bytes = reinterpret_cast<const uint8_t*>(s.data());
    const std::string uel = "\x1b%-12345X";
    size_t pos = 0;
    if (s.compare(0, uel.size(), uel) != 0) {
        error = "stream does not start with the universal exit";
        return false;
    }
    if (s.compare(uel.size(), 8, "@PJL EOJ") == 0) {
        job.trailer = s;
        return true;
    }
    pos = uel.size();
    job.header.push_back(uel);
    for (;;) {
        size_t end = s.find("\r\n", pos);
        if (end == std::string::npos) {
            error = "header line without CR LF at " + std::to_string(pos);
            return false;
        }
        job.header.push_back(s.substr(pos, end + 2 - pos));
        pos = end + 2;
        if (job.header.back() == "@PJL ENTER LANGUAGE=HBPL\r\n")
            break;
    }
    while (pos < s.size()) {
        auto have = [&](size_t n) { return pos + n <= s.size(); };
        const uint8_t* p = bytes + pos;
        if (have(64) && p[0] == 0x1B && p[1] == 'J' && p[2] == 'P') {
            std::copy(p, p + 64, job.jobRecord.begin());
            job.hasJob = true;
            pos += 64;
        } else if (have(64) && p[0] == 0x1B && p[1] == 'P' && p[2] == 'S' && p[3] == '<') {
            ParsedPage page;
            std::copy(p, p + 64, page.start.begin());
            uint32_t total = page.u32(16);
            uint32_t y = page.u32(26), m = page.u32(30), c = page.u32(34), k = page.u32(38);
            pos += 64;
            bool colour = y + m + c != 0;
            if ((colour ? uint64_t(y) + m + c + k : k) != total || !have(total)) {
                error = "page stream lengths do not add up at " + std::to_string(pos);
                return false;
            }
            for (uint32_t len : colour ? std::vector<uint32_t>{y, m, c, k} : std::vector<uint32_t>{k}) {
                page.streams.emplace_back(bytes + pos, bytes + pos + len);
                pos += len;
            }
            job.pages.push_back(std::move(page));
            job.sequence.push_back('P');
        } else if (have(64) && p[0] == 0x1B && p[1] == 'P' && p[2] == 'E' && p[3] == '<') {
            if (job.pages.empty()) {
                error = "page end record without a page";
                return false;
            }
            std::copy(p, p + 64, job.pages.back().end.begin());
            pos += 64;
        } else if (have(8) && p[0] == 0x1B && p[1] == 'D' && p[2] == 'M' && p[3] == 0x04) {
            job.sequence.push_back('K');
            pos += 8;
        } else if (s.compare(pos, uel.size(), uel) == 0) {
            job.trailer = s.substr(pos);
            return true;
        } else {
            error = "unknown record at " + std::to_string(pos);
            return false;
        }
    }
    error = "stream ends without the end of job";
    return false;
}

size_t Plane::inkCount() const {
    size_t n = 0;
    for (uint8_t b : bits)
        n += static_cast<size_t>(__builtin_popcount(b));
    return n;
}

bool decodePlane(const ParsedPage& page, size_t index, Plane& plane, std::string& error) {
    if (index >= page.streams.size()) {
        error = "no such plane";
        return false;
    }
    const auto& stream = page.streams[index];
    auto decoded = jobstream::decodeJbig(stream.data(), stream.size());
    if (!decoded.ok) {
        error = decoded.error;
        return false;
    }
    if (decoded.consumed != stream.size()) {
        error = "stream holds more than one image";
        return false;
    }
    plane.width = decoded.image.width;
    plane.height = decoded.image.height;
    plane.bits = std::move(decoded.image.bits);
    return true;
}

} // namespace velmora::printtest
