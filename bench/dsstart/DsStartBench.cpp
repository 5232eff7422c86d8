// Benchmark of the data source's start in a headless session. A minimal TWAIN host (this
// program with --host: the manager, the source, one memory transfer, no window toolkit in the
// process) scans an A4 page at 75 dpi; scanimage scans the same page from the same SANE test
// backend. The page is small, so what differs is mostly start-up: loading the manager, the
// source and what the source links, the device's open and the colour job's set-up.
#include "BenchSane.h"
#include "BenchTiming.h"
#include "TwainHost.h"

#include <foundation/Spawn.h>
#include <sanefixture/SaneTestConfig.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 21;

int hostRun(const char* folder) {
    velmora::twainhost::HostOptions o;
    o.resolution = 75;
    o.pixelType = 2; // RGB
    o.area = TW_FRAME{};
    o.area->Right.Whole = 8;
    o.area->Right.Frac = static_cast<TW_UINT16>(0.27 * 65536);
    o.area->Bottom.Whole = 11;
    o.area->Bottom.Frac = static_cast<TW_UINT16>(0.69 * 65536);
    o.format = velmora::twainhost::FileFormat::Pnm;
    o.outFolder = folder;
    auto r = velmora::twainhost::runHost(o, [](const std::string&) {});
    // A headless session must not have loaded the window layer or the toolkit under it.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("kwscn2btwnui.so") != std::string::npos || line.find("libQt6") != std::string::npos) {
            std::fprintf(stderr, "dsstart bench: the headless session loaded %s\n", line.c_str());
            return 3;
        }
    return r.exitCode;
}

using velmora::bench::best;
using velmora::bench::median;

} // namespace

int main(int argc, char** argv) {
    if (!velmora::bench::useSaneTestDevice("dsstart bench", BENCH_STAGE_ROOT))
        return 1;
    // No display and no toolkit platform: a headless session.
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    if (argc > 2 && std::strcmp(argv[1], "--host") == 0)
        return hostRun(argv[2]);

    const std::string folder = velmora::testing::saneConfigDir() + "/out";
    std::filesystem::create_directories(folder);
    const std::vector<std::string> ours = {argv[0], "--host", folder};
    const std::vector<std::string> theirs = velmora::bench::scanimageCommand("Color", 75, 210, 297);
    std::vector<double> a, b;
    for (int i = 0; i < kRounds; ++i) {
        double x = velmora::bench::timedRun(ours, "/dev/null");
        double y = velmora::bench::timedRun(theirs, folder + "/scanimage.ppm");
        if (x < 0 || y < 0) {
            std::fprintf(stderr, "dsstart bench: %s failed\n", x < 0 ? "the minimal host" : "scanimage");
            return 1;
        }
        a.push_back(x);
        b.push_back(y);
    }
    std::printf("Headless A4 75 dpi colour session, SANE test backend, best (median) of %d interleaved rounds\n",
                kRounds);
    std::printf("  minimal TWAIN host (manager, kwscn2btwn, memory transfer): %.4f s (%.4f s)\n", best(a), median(a));
    std::printf("  scanimage:                                                  %.4f s (%.4f s)\n", best(b), median(b));
    std::printf("  difference: %.1f ms (median %.1f ms), target <= 30 ms; ratio %.2fx\n", (best(a) - best(b)) * 1e3,
                (median(a) - median(b)) * 1e3, best(a) / best(b));
    return 0;
}
