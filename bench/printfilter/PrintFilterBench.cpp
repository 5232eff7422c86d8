// Times rastertokwprn on a Ghostscript-made A4 colour raster against Ghostscript rendering the
// same page and a plain read of the raster; prints pages/s, peak memory and the ratios.
#include <cups/raster.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// For 600 and then 1200 dpi, main has gs write a CUPS raster into a temporary folder, then feeds
// that file to a line-by-line read in this process and to the filter as a child. timeChild
// measures one child and best reduces repeated runs to one result. The raster has to exist before
// the other two steps, and the read also supplies the page count behind the per-page figures. A
// failed step removes the folder and ends the program with 1.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// The status stays -1 for a child that could not be started or was ended by a signal, so main's
// test for zero covers both.
struct ChildRun {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs argv to its end with stdout to `out`; the child's own peak memory from wait4.
ChildRun timeChild(const std::vector<std::string>& args, const std::string& out, const std::vector<std::string>& env) {
    // posix_spawnp wants writable char pointers, so argv points into this copy, which must not
    // change once the pointers are taken.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p)
        e.emplace_back(*p);
    e.insert(e.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    // The clock spans process creation, the run and the wait, so a program's own start-up counts
    // in its time.
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&fa);
    return run;
}

// Decodes the raster through libcups into a one-line buffer and drops the pixels, which gives the
// cost of reading alone. The page count restarts at zero on each call, so repeated runs do not add
// up.
double plainRead(const std::string& path, unsigned& pages) {
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(path.c_str(), O_RDONLY);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    pages = 0;
    while (cupsRasterReadHeader2(r, &h)) {
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y)
            cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine);
        ++pages;
    }
    cupsRasterClose(r);
    ::close(fd);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Time and status come from the fastest run, the peak from the hungriest one. Runs of 2.0 s at 95
// MB and 1.8 s at 90 MB give 1.8 s and 95 MB. With no runs the status stays -1.
template <typename F>
ChildRun best(int runs, F f) {
    ChildRun b;
    for (int i = 0; i < runs; ++i) {
        ChildRun r = f();
        if (i == 0 || r.seconds < b.seconds)
            b.seconds = r.seconds, b.status = r.status;
        b.peakKb = std::max(b.peakKb, r.peakKb);
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: printfilter-bench FILTER ROOT PPD PAGE.ps [RUNS]\n");
        return 2;
    }
    const std::string filter = argv[1], root = argv[2], ppd = argv[3], page = argv[4];
    const int runs = argc > 5 ? std::atoi(argv[5]) : 5;
    char pattern[] = "/tmp/printfilter-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path dir = pattern;
    const std::vector<std::string> filterEnv = {"VELMORA_ROOT=" + root, "PPD=" + ppd};

    std::printf("%-34s %10s %9s %12s\n", "", "s/page", "pages/s", "peak MB");
    for (int r = 0; r < 2; ++r) {
        const int dpi = r == 0 ? 600 : 1200;
        const std::string raster = (dir / ("page-" + std::to_string(dpi) + ".ras")).string();
        auto gsArgs = std::vector<std::string>{"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=cups",
                                               "-r" + std::to_string(dpi), "-dcupsColorSpace=1", "-dcupsBitsPerColor=8",
                                               "-sPAPERSIZE=a4", "-sOutputFile=" + raster, page};
        ChildRun gs = best(runs, [&] { return timeChild(gsArgs, "/dev/null", {}); });
        unsigned pages = 0;
        double read = 1e9;
        for (int i = 0; i < runs; ++i)
            read = std::min(read, plainRead(raster, pages));
        // The arguments follow the CUPS filter order: job, user, title, copies, options, file.
        ChildRun f = best(runs, [&] {
            return timeChild({filter, "1", "bench", "bench", "1", "", raster}, (dir / "out.bin").string(), filterEnv);
        });
        // Zero pages must stop here as well, because the count is a divisor below.
        if (gs.status != 0 || f.status != 0 || pages == 0) {
            std::fprintf(stderr, "a run failed (gs %d, filter %d, pages %u)\n", gs.status, f.status, pages);
            fs::remove_all(dir);
            return 1;
        }
        std::printf("A4 colour %4d dpi: gs -sDEVICE=cups %10.3f %9.2f %12.1f\n", dpi, gs.seconds / pages, pages / gs.seconds,
                    gs.peakKb / 1024.0);
        std::printf("A4 colour %4d dpi: raster read    %10.3f %9.2f %12s\n", dpi, read / pages, pages / read, "-");
        std::printf("A4 colour %4d dpi: rastertokwprn  %10.3f %9.2f %12.1f\n", dpi, f.seconds / pages, pages / f.seconds,
                    f.peakKb / 1024.0);
        // Both times cover the same pages, so whole runs are compared: 0.9 s against 2.0 s prints
        // 0.45. Memory is judged at 1200 dpi alone, and a miss is printed without changing the
        // exit status.
        std::printf("  filter / gs render %.2f (target <= 0.50), filter / read %.2f, filter peak %.1f MB%s\n",
                    f.seconds / gs.seconds, f.seconds / read, f.peakKb / 1024.0,
                    dpi == 1200 ? (f.peakKb < 200 * 1024 ? " (target < 200 MB: met)" : " (target < 200 MB: MISSED)") : "");
    }
    fs::remove_all(dir);
    return 0;
}
