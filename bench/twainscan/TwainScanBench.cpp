// Benchmark of the TWAIN road. Speed: pages at 300 and 600 dpi, colour and gray, by memory and
// by native transfer, through twainhost (manager, source) against scanimage on the same SANE
// test backend, interleaved rounds. Memory:
// the peak resident size of a 600 dpi A4 colour scan with rotation in the source, against the
// page's own bytes (measured in a child process of its own).
#include "BenchSane.h"
#include "BenchTiming.h"
#include "twain/Capability.h"
#include "twain/DataSource.h"
#include "twain/MainScanSettingDlg.h"

#include <foundation/Root.h>
#include <foundation/Spawn.h>
#include <sanefixture/SaneTestConfig.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Times twainhost against scanimage as child processes, then reports the peak memory of one scan
// made by a child copy of this program. main sets up the test device first and then branches: with
// --memory it runs memoryRun and ends, otherwise it times the pages and starts itself again with
// --memory. That child prints six numbers on one line, which main reads back with sscanf, so the
// two formats must change together. A failed run ends the program with status 1.
constexpr int kRounds = 15;

// ru_maxrss is the process's high-water mark, in KiB on Linux, and it does not fall when memory is
// freed. A later reading therefore includes everything since the process started.
long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One page through the source in this process, rows handed to a host buffer and dropped.
int memoryRun() {
    DS_SetBundlePathForTesting(velmora::rootPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds"));
    TW_IDENTITY host{}, id{};
    auto call = [&](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return DS_EntryImpl(&host, dg, dat, msg, data);
    };
    if (call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id) != TWRC_SUCCESS)
        return 1;
    // The source runs in this process, so its settings are written directly, without capability
    // messages. They must be in place before MSG_ENABLEDS starts the scan.
    g_xResolution = g_yResolution = 600;
    MainScanSettingDlg::m_MainSettings.imageOptions.nRotation = 1;
    const long before = peakKiB();
    TW_USERINTERFACE ui{};
    if (call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
        return 1;
    TW_IMAGEINFO info{};
    call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    // One buffer serves for all strips, which keeps the host's share of the peak near 128 KiB.
    // Holding the page here would add its full size to the measured peak.
    std::vector<uint8_t> buffer(131071);
    TW_UINT16 rc;
    uint64_t bytes = 0;
    do {
        // Zeroed on each turn, so a call that fails without filling it in adds 0 bytes.
        TW_IMAGEMEMXFER x{};
        x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        x.Memory.Length = static_cast<TW_UINT32>(buffer.size());
        x.Memory.TheMem = buffer.data();
        rc = call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
        // Counted before rc is tested, because the last strip comes with TWRC_XFERDONE and not
        // TWRC_SUCCESS.
        bytes += x.BytesWritten;
    } while (rc == TWRC_SUCCESS);
    if (rc != TWRC_XFERDONE)
        return 1;
    TW_PENDINGXFERS pending{};
    call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    // Three bytes a pixel without row padding, in 64-bit arithmetic. A page of 7016 x 4960 pixels
    // gives 104,398,080 bytes, about 99.6 MiB.
    const uint64_t page = 3ull * info.ImageWidth * info.ImageLength;
    std::printf("%ld %ld %llu %llu %d %d\n", before, peakKiB(), static_cast<unsigned long long>(page),
                static_cast<unsigned long long>(bytes), info.ImageWidth, info.ImageLength);
    // The figures are printed either way, but status 1 for a short or long page makes the parent
    // reject them.
    return bytes == page ? 0 : 1;
}

// Callers take a negative time as a failed run.
double run(const std::vector<std::string>& argv, const std::string& outputFile) {
    return velmora::bench::timedRun(argv, outputFile, std::chrono::seconds(60));
}

using velmora::bench::best;
using velmora::bench::median;

} // namespace

int main(int argc, char** argv) {
    // The staged tree unless told otherwise: the deliverables as installed.
    if (!velmora::bench::useSaneTestDevice("twain bench", BENCH_STAGE_ROOT))
        return 1;
    // The child has passed through the device setup above too, so it does not depend on the
    // parent's.
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0)
        return memoryRun();

    const std::string folder = velmora::testing::saneConfigDir() + "/out";
    std::filesystem::create_directories(folder);
    const std::string host = velmora::rootPath("bin/twainhost").string();
    // The backend's whole glass is 200 mm square: both programs scan exactly that, with the
    // same resolution and mode, and write the same bytes as PNM.
    struct Case {
        int dpi;
        bool colour, native;
        int rounds;
    };
    // A 600 dpi page has four times the pixels of a 300 dpi one, hence fewer rounds. Both counts
    // are odd, which leaves one middle round for the median.
    const Case cases[] = {{300, true, false, kRounds}, {300, false, false, kRounds}, {300, true, true, kRounds},
                          {300, false, true, kRounds}, {600, true, false, 7},       {600, false, false, 7},
                          {600, true, true, 7},        {600, false, true, 7}};
    std::printf("SANE test backend, 200 x 200 mm, PNM files, best (median) of interleaved rounds; the same bytes\n"
                "either way, so the ratio of the times is the ratio per byte delivered (target <= 1.1x)\n");
    for (const Case& c : cases) {
        const std::string dpi = std::to_string(c.dpi);
        // 200 mm / 25.4 is 7.874 in, so this area equals the 200 x 200 given to scanimage.
        const std::vector<std::string> ours = {host, "--resolution", dpi, "--mode", c.colour ? "color" : "gray",
                                               "--transfer", c.native ? "native" : "memory", "--area",
                                               "0,0,7.874,7.874", "--format", "pnm", "--out", folder};
        const std::vector<std::string> theirs =
            velmora::bench::scanimageCommand(c.colour ? "Color" : "Gray", c.dpi, 200, 200);
        std::vector<double> t, s;
        for (int i = 0; i < c.rounds; ++i) {
            // twainhost writes its page into the folder itself, while scanimage sends its page to
            // standard output, which is redirected to a file in the same folder.
            double a = run(ours, "/dev/null");
            double b = run(theirs, folder + "/scanimage.pnm");
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "twain bench: a run failed (%d dpi %s %s)\n", c.dpi, c.colour ? "colour" : "gray",
                             c.native ? "native" : "memory");
                return 1;
            }
            t.push_back(a);
            s.push_back(b);
        }
        std::printf("  %d dpi %-6s %-6s twainhost %.4f s (%.4f s), scanimage %.4f s (%.4f s): %.2fx (median %.2fx)\n",
                    c.dpi, c.colour ? "colour" : "gray", c.native ? "native" : "memory", best(t), median(t), best(s),
                    median(s), best(t) / best(s), median(t) / median(s));
    }
    // Without --area this goes past the backend's glass, so there is no scanimage run to compare
    // and no ratio.
    const std::vector<std::string> a4 = {host, "--resolution", "300", "--mode", "color", "--format", "pnm",
                                         "--out", folder, "--prefix", "a4"};
    std::vector<double> full;
    for (int i = 0; i < kRounds; ++i) {
        double c = run(a4, "/dev/null");
        if (c < 0) {
            std::fprintf(stderr, "twain bench: a run failed\n");
            return 1;
        }
        full.push_back(c);
    }
    std::printf("  twainhost, A4 300 dpi colour (8.27 x 11.69 in, the backend pads past 200 mm): %.4f s (%.4f s)\n",
                best(full), median(full));

    velmora::SpawnOptions o;
    o.captureStdout = true;
    o.discardStderr = true;
    auto m = velmora::runProgram({argv[0], "--memory"}, o);
    long before = 0, peak = 0;
    unsigned long long page = 0, bytes = 0;
    int w = 0, h = 0;
    if (!m.succeeded() || std::sscanf(m.standardOutput.c_str(), "%ld %ld %llu %llu %d %d", &before, &peak, &page,
                                      &bytes, &w, &h) != 6) {
        std::fprintf(stderr, "twain bench: the memory run failed\n");
        return 1;
    }
    std::printf("600 dpi A4 colour page turned 90 degrees (%d x %d), memory transfer in the source\n", w, h);
    std::printf("  page bytes %.1f MiB, peak resident %.1f MiB (%.1f MiB before the scan)\n", page / 1048576.0,
                peak / 1024.0, before / 1024.0);
    // The peak is in KiB and the page in bytes, hence the 1024. A peak of 120 MiB for a 100 MiB
    // page prints 1.20x.
    std::printf("  ratio peak / page: %.2fx, target <= 1.3x\n", peak * 1024.0 / page);
    return 0;
}
