// Benchmark: an A4 300 dpi colour page delivered as bands to icascan through the module host
// and the module, against scanimage making the same page from the same backend, in one run.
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
constexpr int kRounds = 7;
const char* kPicture = "Color pattern";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
    std::string why;
    if (!velmora::testing::useSaneTestBackend(&why)) {
        std::fprintf(stderr, "icascan bench: %s\n", why.c_str());
        return 1;
    }
    velmora::testing::ScopedEnv device("VELMORA_SANE_DEVICE", "test:0");
    velmora::testing::ScopedEnv picture("VELMORA_SANE_OPTIONS", std::string("test-picture=") + kPicture);
    const char* rootEnv = std::getenv("VELMORA_ROOT");
    std::string root = rootEnv ? rootEnv : VELMORA_STAGE_ROOT_DEFAULT;
    std::string module = root + "/Image Capture/Devices/KW Corvano K305 fw (ICA).app/Contents/KW Corvano K305 fw (ICA)";
    velmora::testing::TempDir tmp("velmora-icascan-bench-");

    std::vector<double> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh host each round: one host keeps the device's pause between two scans.
        std::string socket = (tmp / ("icd" + std::to_string(round) + ".sock")).string();
        velmora::testing::ChildProcess host;
        if (!host.start({module, "--usb=0x01000000", "--no-usb-search", "--periodic=0", "--socket=" + socket}) ||
            !waitForSocket(socket)) {
            std::fprintf(stderr, "icascan bench: the module host did not start\n");
            return 1;
        }
        velmora::SpawnOptions quiet;
        quiet.outputFile = "/dev/null";
        quiet.discardStderr = true;
        auto t0 = Clock::now();
        bool ok = velmora::runProgram({root + "/bin/icascan", "--socket=" + socket, "scan", "--format=bands",
                                       "--resolution=300", "--out=" + (tmp / "ours").string()},
                                      quiet)
                      .succeeded();
        auto t1 = Clock::now();
        host.signal(SIGTERM);
        host.wait();
        velmora::SpawnOptions toFile;
        toFile.outputFile = (tmp / "scanimage.pnm").string();
        toFile.discardStderr = true;
        auto t2 = Clock::now();
        bool theirsOk = velmora::runProgram({"scanimage", "-d", "test:0", "--mode", "Color", "--resolution", "300",
                                             "--test-picture", kPicture, "-l", "0", "-t", "0", "-x", "210", "-y",
                                             "297", "--format=pnm"},
                                            toFile)
                            .succeeded();
        auto t3 = Clock::now();
        if (!ok || !theirsOk) {
            std::fprintf(stderr, "icascan bench: %s failed\n", ok ? "scanimage" : "icascan");
            return 1;
        }
        ours.push_back(std::chrono::duration<double>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double>(t3 - t2).count());
    }
    double a = median(ours), b = median(theirs);
    std::printf("A4 300 dpi colour, median of %d: icascan bands %.3f s, scanimage %.3f s, ratio %.2f (target <= 1.3)\n",
                kRounds, a, b, a / b);
    return a / b <= 1.3 ? 0 : 3;
}
