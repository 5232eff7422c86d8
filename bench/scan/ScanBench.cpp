// Benchmark: an A4 300 dpi colour page from SANE's test backend through the scanner operator,
// the low-level library and the colour library (and through the two libraries alone), against
// scanimage making the same page from the same backend.
#include <scannercolor/CZQVCMSDll.h>
#include <scanner/LLDOperator.h>
#include <scanner/ScanUtilities.h>
#include <scanner/ZqvCmsColourJob.h>

#include <sanefixture/LldLoader.h>
#include <sanefixture/SaneTestConfig.h>

#include <foundation/Spawn.h>

#include "BenchSane.h"
#include "BenchTiming.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
const char* kPicture = "Color pattern"; // the picture scanimageCommand asks for too

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The colour job of both page paths: one neutral 300 dpi letter-width line of sRGB colour at
// a time.
ADJUSTPARAMETER letterLineAdjustment()
{
    ADJUSTPARAMETER adjust;
    SetNeutralAdjustParameter(adjust);
    adjust.nWidth = 2550;
    adjust.nHeight = 1;
    adjust.nOutputForm = 2;
    adjust.nImageType = 2;
    adjust.bSRGB = 1;
    return adjust;
}

// One page through VRLLD.so and the colour wrapper, as the scanner operator drives them at
// 300 dpi: device lines in, sRGB colour lines out. Answers the output lines, -1 on failure.
long ourPage(velmora::testing::LldLoader& lld, CZQVCMSDll& cms)
{
    VRUSBDEVICEID ids[VRLLD_USB_ID_COUNT] = {};
    if (!lld.FindScannerEx(0, ids) || !lld.InitializeDriver() || !lld.InitializeScanner())
        return -1;
    _ScanParameter p{};
    p.XResolution = p.YResolution = 300;
    p.Width = 2550 + 1; // 8.5 in at 300 dpi, plus the operator's extra dot
    p.Length = 3508;    // 11.69 in
    p.ColorMode = VRLLD_COLOR_RGB;
    p.BitsPerPixel = 24;
    p.ScanFrom = VRLLD_FROM_FLATBED;
    if (!lld.SetScanParameter(&p) || !lld.GetScanParameter(&p) || !lld.StartScan())
        return -1;

    ADJUSTPARAMETER adjust = letterLineAdjustment();
    if (cms.ImageColorAdjustStart(&adjust, 1.0f) < 0)
        return -1;
    const uint32_t d = 3u * p.PixelNum;
    const int n = CZQVCMSDll::OutLineBytes();
    std::vector<uint8_t> line(d), out(CZQVCMSDll::RingRowBytes());
    long lines = 0;
    for (uint32_t y = 0; y < p.LineNum; ++y) {
        uint8_t status = 0;
        uint32_t got = 0;
        if (!lld.ReadScan(&status, line.data(), d, &got))
            return -1;
        cms.ImageColorAdjustProcess(line.data(), 1);
        while (cms.GetZQVCMSData(out.data(), n) == n)
            ++lines;
    }
    lld.StopScan();
    cms.EndZQVCMS();
    while (cms.GetZQVCMSData(out.data(), n) == n)
        ++lines;
    lld.TerminateDriver();
    return lines;
}

// The same page as the data source reads it: the operator opens the device under the access
// token, sends the request, and hands each scaled line through the colour job.
long operatorPage(velmora::scanner::CLLDOperator& op, CZQVCMSDll& cms)
{
    std::string address;
    if (op.DevMon_Open(false, address, 0) != 0)
        return -1;
    _ScanParameter p{};
    p.XResolution = p.YResolution = 300;
    p.Width = 2550;
    p.Length = 3508;
    p.ColorMode = VRLLD_COLOR_RGB;
    p.BitsPerPixel = 24;
    if (op.DevMon_SetScanParameter(&p) != 0 || op.DevMon_StartScan(true) != 0) {
        op.DevMon_Close();
        return -1;
    }
    ADJUSTPARAMETER adjust = letterLineAdjustment();
    if (cms.ImageColorAdjustStart(&adjust, op.m_fScaleX) < 0) {
        op.DevMon_Close();
        return -1;
    }
    const int size = 3 * 2550;
    std::vector<uint8_t> out(static_cast<size_t>(size));
    long lines = 0;
    for (int k = 0; k < 3508; ++k) {
        uint32_t count = 0;
        out[0] = 0xAB;
        out[1] = 0xCD;
        if (op.DevMon_ReadDataScale(out.data(), size, &count) != 0)
            break;
        if (out[0] == 0xAB && out[1] == 0xCD)
            break;
        ++lines;
    }
    op.DevMon_StopScan(false);
    cms.EndZQVCMS();
    while (lines < 3508 && cms.GetZQVCMSData(out.data(), size) == size)
        ++lines;
    op.DevMon_Close();
    return lines;
}

// scanimage making the backend's page: its largest area (200 mm square, which is what the
// library scans of an A4 request; the rest it pads), colour at 300 dpi, written to /dev/null.
bool scanimagePage()
{
    velmora::SpawnOptions options;
    options.outputFile = "/dev/null";
    options.discardStderr = true;
    return velmora::runProgram(velmora::bench::scanimageCommand("Color", 300, 200, 200), options).succeeded();
}

using velmora::bench::best;
using velmora::bench::median;

} // namespace

int main()
{
    std::string why;
    if (!velmora::testing::useSaneTestBackend(&why)) {
        std::fprintf(stderr, "scan bench: %s\n", why.c_str());
        return 1;
    }
    velmora::testing::ScopedEnv picture("VELMORA_SANE_OPTIONS", std::string("test-picture=") + kPicture);
    velmora::testing::LldLoader lld;
    if (!lld.load()) {
        std::fprintf(stderr, "scan bench: %s\n", lld.error.c_str());
        return 1;
    }
    const std::string resources = velmora::testing::stagedPath(
        "Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources/");
    CZQVCMSDll cms(ZQVCMSBindingPolicy::dataSource([&] { return resources; }, nullptr));
    if (cms.InitDllInterface() != 1) {
        std::fprintf(stderr, "scan bench: cannot bind the colour library in %s\n", resources.c_str());
        return 1;
    }

    velmora::scanner::ZqvCmsColourJob colourJob(cms);
    velmora::scanner::DeviceLayerHooks hooks;
    hooks.colour = &colourJob;
    velmora::scanner::CLLDOperator op(hooks);
    if (op.InitInterface(velmora::testing::stagedLldPath()) != 1) {
        std::fprintf(stderr, "scan bench: the operator cannot bind VRLLD.so\n");
        return 1;
    }

    std::vector<double> ours, viaOperator, theirs;
    long lines = 0, operatorLines = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        lines = ourPage(lld, cms);
        auto t1 = Clock::now();
        if (lines < 0) {
            std::fprintf(stderr, "scan bench: the page through the libraries failed\n");
            return 1;
        }
        operatorLines = operatorPage(op, cms);
        auto t1b = Clock::now();
        if (operatorLines < 0) {
            std::fprintf(stderr, "scan bench: the page through the operator failed\n");
            return 1;
        }
        bool ok = scanimagePage();
        auto t2 = Clock::now();
        if (!ok) {
            std::fprintf(stderr, "scan bench: scanimage failed\n");
            return 1;
        }
        ours.push_back(seconds(t0, t1));
        viaOperator.push_back(seconds(t1, t1b));
        theirs.push_back(seconds(t1b, t2));
    }
    // Other work on the machine only ever adds time, so the best round is the steadiest
    // figure; the median is shown beside it.
    const double a = best(ours), b = best(theirs);
    std::printf("A4 300 dpi colour page, SANE test backend, best (median) of %d interleaved rounds\n",
                kRounds);
    std::printf("  low-level + colour library: %.4f s (%.4f s), %ld sRGB lines of 2550 pixels\n", a,
                median(ours), lines);
    std::printf("  scanimage, the backend's whole page (200 x 200 mm): %.4f s (%.4f s)\n", b,
                median(theirs));
    const double c = best(viaOperator);
    std::printf("  operator + low-level + colour library: %.4f s (%.4f s), %ld lines\n", c,
                median(viaOperator), operatorLines);
    std::printf("  ratio, libraries alone: %.2fx (median %.2fx)\n", a / b,
                median(ours) / median(theirs));
    std::printf("  ratio, through the operator: %.2fx (median %.2fx; target <= 1.30x)\n", c / b,
                median(viaOperator) / median(theirs));
    return 0;
}
