// Benchmark of the preview: the Preview command of an offscreen settings window (device open,
// 75 dpi colour preview of the whole glass read at 300 dpi, colour job, shown image, histogram)
// against scanimage at 75 dpi on the same SANE test backend, interleaved rounds.
#include "BenchSane.h"
#include "BenchTiming.h"
#include "twainui/MainScanSettingWindow.h"
#include "twainui/TWindow.h"

#include "twain/DataSource.h"
#include "twain/MainScanSettingDlg.h"

#include <foundation/Root.h>
#include <foundation/Spawn.h>
#include <sanefixture/SaneTestConfig.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using velmora::bench::best;
using velmora::bench::Clock;
using velmora::bench::median;
constexpr int kRounds = 15;

double run(const std::vector<std::string>& argv) { return velmora::bench::timedRun(argv, "/dev/null"); }

} // namespace

int main(int argc, char** argv) {
    if (!velmora::bench::useSaneTestDevice("preview bench", BENCH_STAGE_ROOT))
        return 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const auto bundle = velmora::rootPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds");
    twainui::setResourcesFolder(bundle / "Contents/Resources");
    DS_SetBundlePathForTesting(bundle);
    TW_IDENTITY host{}, id{};
    if (DS_EntryImpl(&host, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id) != TWRC_SUCCESS) {
        std::fprintf(stderr, "preview bench: the source does not open\n");
        return 1;
    }
    MainScanSettingDlg owner;
    twainui::MainScanSettingWindow window(owner);
    if (window.DisplayUserInterface(false, false) != 0) {
        std::fprintf(stderr, "preview bench: no window\n");
        return 1;
    }
    // The backend's glass is 200 mm square; the preview asks for the device's whole glass and
    // the backend pads the rest, so scanimage is timed both for its glass and at 300 dpi.
    const std::vector<std::string> at75 = velmora::bench::scanimageCommand("Color", 75, 200, 200);
    const std::vector<std::string> at300 = velmora::bench::scanimageCommand("Color", 300, 200, 200);
    auto preview = [&]() -> double {
        auto t0 = Clock::now();
        ProcessHICommand(GetWindowEventTarget(window.GetWindowRef()), velmora::hitoolbox::fourCC("PREV"));
        double a = std::chrono::duration<double>(Clock::now() - t0).count();
        return window.preview().displayImage().isNull() ? -1 : a;
    };
    // Default settings convert to sRGB; without it the shown image is also the base image.
    IMAGEQUALITY& quality = MainScanSettingDlg::m_MainSettings.imageQuality;
    const uint8_t srgb = quality.bSRGB;
    std::vector<double> ours, plain, theirs, device;
    for (int i = 0; i < kRounds; ++i) {
        quality.bSRGB = srgb;
        double a = preview();
        quality.bSRGB = 0;
        double d = preview();
        quality.bSRGB = srgb;
        if (a < 0 || d < 0) {
            std::fprintf(stderr, "preview bench: no preview image\n");
            return 1;
        }
        double b = run(at75);
        double c = run(at300);
        if (b < 0 || c < 0) {
            std::fprintf(stderr, "preview bench: scanimage failed\n");
            return 1;
        }
        ours.push_back(a);
        plain.push_back(d);
        theirs.push_back(b);
        device.push_back(c);
    }
    std::printf("Preview of the whole glass, colour, SANE test backend, best (median) of %d interleaved rounds\n",
                kRounds);
    std::printf("  settings window Preview (75 dpi shown, read at 300 dpi): %.4f s (%.4f s)\n", best(ours), median(ours));
    std::printf("  the same without sRGB (base image = shown image):        %.4f s (%.4f s)\n", best(plain),
                median(plain));
    std::printf("  scanimage 75 dpi, 200 x 200 mm:                          %.4f s (%.4f s)\n", best(theirs),
                median(theirs));
    std::printf("  scanimage 300 dpi, 200 x 200 mm:                         %.4f s (%.4f s)\n", best(device),
                median(device));
    std::printf("  ratio to scanimage at 75 dpi: %.2fx (median %.2fx), target <= 1.5x; without sRGB %.2fx (%.2fx)\n",
                best(ours) / best(theirs), median(ours) / median(theirs), best(plain) / best(theirs),
                median(plain) / median(theirs));
    // What the 300 dpi read alone costs the device side: the floor under any preview that keeps it.
    std::printf("  ratio to scanimage at 300 dpi (the read the preview keeps): %.2fx (median %.2fx)\n",
                best(ours) / best(device), median(ours) / median(device));
    window.Close();
    DS_EntryImpl(&host, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
    return 0;
}
