// Benchmark: an A4 300 dpi colour page delivered as bands to icascan through the module host
// and the module, against scanimage making the same page from the same backend, in one run.
#include "BenchSane.h"
#include "BenchTiming.h"
#include <sanefixture/SaneTestConfig.h>
#include <foundation/Spawn.h>
#include <testsupport/Process.h>
#include <testsupport/TempDir.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

using velmora::bench::median;

bool waitForSocket(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

int main() {
    if (!velmora::bench::useSaneTestDevice("icascan bench", VELMORA_STAGE_ROOT_DEFAULT))
        return 1;
    const std::string root = std::getenv("VELMORA_ROOT");
    std::string module = root + "/Image Capture/Devices/KW Corvano K305 fw (ICA).app/Contents/KW Corvano K305 fw (ICA)";
    velmora::testing::TempDir tmp("velmora-icascan-bench-");

    // One scan through a fresh host (a host keeps the device's pause between two scans);
    // answers its seconds, or a negative value on failure.
    int hostNumber = 0;
    auto icascan = [&](std::vector<std::string> extra) -> double {
        std::string socket = (tmp / ("icd" + std::to_string(hostNumber++) + ".sock")).string();
        velmora::testing::ChildProcess host;
        if (!host.start({module, "--usb=0x01000000", "--no-usb-search", "--periodic=0", "--socket=" + socket}) ||
            !waitForSocket(socket))
            return -1;
        velmora::SpawnOptions quiet;
        quiet.outputFile = "/dev/null";
        quiet.discardStderr = true;
        quiet.timeout = std::chrono::seconds(60);
        std::vector<std::string> argv{root + "/bin/icascan", "--socket=" + socket, "scan", "--format=bands",
                                      "--resolution=300", "--out=" + (tmp / "ours").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto t0 = Clock::now();
        bool ok = velmora::runProgram(argv, quiet).succeeded();
        auto t1 = Clock::now();
        host.signal(SIGTERM);
        host.wait();
        return ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
    };

    std::vector<double> ours, fixed, theirs;
    for (int round = 0; round < kRounds; ++round) {
        double page = icascan({});
        double tiny = icascan({"--width=8", "--height=8"});
        const double their = velmora::bench::timedRun(
            velmora::bench::scanimageCommand("Color", 300, 210, 297),
            (tmp / "scanimage.pnm").string(), std::chrono::seconds(15));
        if (page < 0 || tiny < 0 || their < 0) {
            std::fprintf(stderr, "icascan bench: %s failed\n", their >= 0 ? "icascan" : "scanimage");
            return 1;
        }
        ours.push_back(page);
        fixed.push_back(tiny);
        theirs.push_back(their);
    }
    double a = median(ours), f = median(fixed), b = median(theirs);
    // The module's warm-up pause, a fixed 163840 microseconds a page.
    constexpr double kPause = 0.16384;
    // The fixed part is what an 8 x 8 scan costs: connecting, settings, the device's open and
    // that pause.
    std::printf("A4 300 dpi colour, median of %d:\n"
                "  icascan, bands:             %.3f s\n"
                "  icascan, 8 x 8 pixels:      %.3f s (per-scan fixed part)\n"
                "  scanimage, whole page:      %.3f s\n"
                "  ratio:                      %.2fx\n"
                "  ratio without the pause:    %.2fx (target <= 1.0x)\n"
                "  ratio without fixed part:   %.2fx\n",
                kRounds, a, f, b, a / b, (a - kPause) / b, (a - f) / b);
    return (a - kPause) / b <= 1.0 ? 0 : 3;
}
