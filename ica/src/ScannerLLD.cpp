// The scanner bridge over the module's device layer.
#include "ScannerLLD.h"

#include "ModuleServices.h"

#include <scanner/ScanUtilities.h>

#include <cstring>
#include <ctime>
#include <thread>

namespace velmora::ica {

using scanner::DS_LogText;

namespace {

// Runs a scan on the device layer with a colour job beside it. startScan opens the device, sets
// the clamped area, starts the scan and then the colour job; getImageFromScannerByBand then reads
// line by line, and CheckADFStatus starts a further page with the same settings. These steps share
// the line size, colour mode and scan method that startScan stores, so it has to succeed first.
// The last band notes the time in _secs, which holds back the next startScan. The button window of
// startListen uses the button manager alone.
scanner::DeviceLayerHooks moduleHooks(ModuleDeviceLayer& layer, const std::string& resources) {
    scanner::DeviceLayerHooks hooks;
    hooks.variant = scanner::DeviceLayerVariant::ImageCaptureModule;
    hooks.colour = &layer.colourJob;
    hooks.network = &layer.discovery;
    hooks.resourceFolder = resources;
    return hooks;
}

} // namespace

// The members are built in the order the struct declares them. g_LLD comes last because its hooks
// point at colourJob and discovery, and so it is also destroyed before them. The lambda keeps its
// own copy of resourceFolder, as the parameter is gone after construction.
ModuleDeviceLayer::ModuleDeviceLayer(std::string resourceFolder)
    : g_ZqvCms(ZQVCMSBindingPolicy::imageCaptureModule(
          [resourceFolder] { return resourceFolder; },
          [](const std::string& line) { DS_LogText("%s", line.c_str()); })),
      colourJob(g_ZqvCms),
      g_LLD(moduleHooks(*this, resourceFolder)) {}

ScannerLLD::ScannerLLD(ModuleDeviceLayer& layer, CUsbDevMgr& buttons)
    : clockSeconds([] { return uint32_t(std::time(nullptr)); }), m_layer(layer), m_buttons(buttons) {}

int ScannerLLD::initInsterface() {
    if (!m_layer.g_LLD.InitInterface())
        return -1;
    // Here 0 means failure, unlike the DevMon calls, where 0 is success.
    if (m_layer.g_ZqvCms.InitDllInterface() == 0)
        return -1;
    // With the default clock, zero lies far in the past, so the first scan starts without the
    // 12-second wait.
    _secs = 0;
    return 0;
}

_ScanParameter ScannerLLD::clampedParameter(double x, double y, int width, int height, int colorMode, double xres,
                                            double yres, int scanMethod) {
    _ScanParameter p{};
    p.ScanFrom = uint8_t(scanMethod);
    bool mono = colorMode == 0 || colorMode == 1;
    // Black and white is asked of the device as 8-bit data just like gray; the two part ways only
    // in the colour job.
    p.ColorMode = mono ? 2 : 4;
    p.BitsPerPixel = mono ? 8 : 24;
    p.XResolution = uint16_t(xres);
    p.YResolution = uint16_t(yres);
    p.Left = uint16_t(x);
    p.Top = uint16_t(y);
    p.Width = uint16_t(width);
    p.Length = uint16_t(height);

    // The limits are in pixels at the scan's resolution. At 300 dpi xmax is 2550, and ymax is
    // 5100, or just under 3510 for method 0 because 11.7f lies slightly below 11.7; a Length of
    // 4000 from Top 0 is then cut to 3509.
    const double xmax = xres * 8.5;
    const double ymax = yres * (scanMethod == 0 ? double(11.7f) : 17.0);
    // A start beyond the edge moves back to 4 pixels before it: at 300 dpi Left 3000 becomes 2546,
    // and a Width of 100 is then cut to 4.
    if (p.Left > xmax)
        p.Left = uint16_t(xmax - 4);
    if (p.Top > ymax)
        p.Top = uint16_t(ymax - 4);
    // The minimum is applied before the edge test, so that a widened area is still checked against
    // the page.
    if (p.Width <= 3)
        p.Width = 4;
    if (p.Left + p.Width > xmax)
        p.Width = uint16_t(xmax - p.Left);
    if (p.Length <= 3)
        p.Length = 4;
    if (p.Top + p.Length > ymax)
        p.Length = uint16_t(ymax - p.Top);
    return p;
}

int ScannerLLD::startScan(double x, double y, int width, int height, int colorMode, double xres, double yres,
                          int scanMethod, uint32_t locationId, const std::string& ipv4, const std::string& ipv6) {
    auto& lld = m_layer.g_LLD;
    _nColorMode = colorMode;
    _ScanMethod = scanMethod;
    scanner::Debug_removeRAWDataFile();

    // The device needs a pause between the end of one scan and the start of the next.
    while (clockSeconds() - _secs < 12)
        moduleServices().sleep(std::chrono::seconds(1));

    _ScanParameter p = clampedParameter(x, y, width, height, colorMode, xres, yres, scanMethod);
    // Location 0 means no USB device, so the addresses are used instead.
    const bool network = locationId == 0;
    // A USB device gets up to 30 tries a second apart; a network device gets one, through the
    // break at the loop's end.
    for (int attempt = 0; attempt < 30; ++attempt) {
        if (attempt > 0)
            moduleServices().sleep(std::chrono::seconds(1));
        if (lld.DevMon_Open(network, ipv4, ipv6, locationId) == 0) {
            // A fresh copy for each try, since the device layer's PixelNum and LineNum are read
            // back from the record.
            _ScanParameter record = p;
            if (lld.DevMon_SetScanParameter(&record) == 0 && lld.DevMon_StartScan(true) == 0) {
                _width = record.PixelNum;
                _height = record.LineNum;
                // The colour job is sized by _width, so the reported line length must be stored
                // first. If the job does not start, the running scan is stopped before the device
                // is closed.
                if (ColorAdjustStart() != -1)
                    return 0;
                lld.DevMon_StopScan(true);
            }
            lld.DevMon_Close();
        }
        if (network)
            break;
    }
    return -1;
}

void widenPackedLine(uint8_t* line, int pixels) {
    if (pixels <= 0)
        return;
    // Ten pixels take two bytes, so last is 1. Pixel 9 is bit 0 of byte 1, pixel 2 is its bit 7,
    // and pixels 1 and 0 are bits 0 and 1 of byte 0, whose upper six bits are padding.
    const int last = (pixels + 7) / 8 - 1;
    // From the end backwards, so that no packed byte is overwritten before it is read.
    for (int p = 0; p < pixels; ++p) {
        uint8_t byte = line[last - p / 8];
        line[pixels - 1 - p] = (byte >> (p % 8)) & 1 ? 0xFF : 0x00;
    }
}

std::optional<BandImage> ScannerLLD::getImageFromScannerByBand(int, int rows, int colorMode,
                                                               const icd::ICDColorSpaceRef&, bool lastBand) {
    auto& lld = m_layer.g_LLD;
    auto& colour = m_layer.g_ZqvCms;
    const bool mono = colorMode == 0 || colorMode == 1;
    const int c = mono ? _width : 3 * _width;
    if (c <= 0 || rows <= 0)
        return std::nullopt;
    const int rounded = (c + 3) / 4 * 4;
    // A black-and-white line comes from the colour job packed, eight pixels a byte.
    const int lineSize = colorMode == 0 ? (_width + 7) / 8 : c;

    BandImage band;
    band.width = _width;
    band.rows = rows;
    band.bitsPerPixel = mono ? 8 : 24;
    band.bytesPerRow = c;
    // Allocated with the rounded size, 7652 for a row of 7650, but the rows lie c bytes apart; the
    // resize at the end drops the surplus.
    band.data.resize(size_t(rows) * size_t(rounded));
    std::vector<uint8_t> line(2 * size_t(rounded));

    auto fail = [&] {
        lld.DevMon_StopScan(true);
        lld.DevMon_Close();
        colour.EndZQVCMS();
        lld.DevMon_GetScannerStatus(true, false);
        return std::nullopt;
    };
    // Gray and colour lines go straight into their rows; black-and-white lines are widened in
    // the line buffer first. A read that gives no line (the device's lines ran out) repeats the
    // row before it (the line buffer then holds that row already widened, so it is not widened
    // again), and leaves a band's first row zero, as a line buffer of its own would.
    const bool direct = colorMode != 0;
    int filled = 0;
    auto rowAt = [&](int k) { return band.data.data() + size_t(k) * size_t(c); };
    // Evaluated anew for each read, because the row it points at moves with `filled`.
    auto target = [&] { return direct ? rowAt(filled) : line.data(); };
    auto append = [&](bool given) {
        uint8_t* row = rowAt(filled);
        if (!given && filled > 0) {
            std::memcpy(row, rowAt(filled - 1), size_t(c));
        } else if (!direct) {
            widenPackedLine(line.data(), _width);
            std::memcpy(row, line.data(), size_t(c));
        }
        scanner::Debug_writeRAWData(row, size_t(c), "ICATestData.raw");
        ++filled;
    };
    for (int row = 0; row < rows; ++row) {
        uint32_t count = 0;
        if (lld.DevMon_ReadDataScale(target(), lineSize, &count) != 0)
            return fail();
        append(count != 0);
    }
    if (lastBand) {
        // The device is stopped but left open, so that CheckADFStatus can start the next feeder
        // page; the colour job ends with the page and is started again for the next.
        _secs = clockSeconds();
        lld.DevMon_StopScan(false);
        colour.EndZQVCMS();
        while (filled < rows && colour.GetZQVCMSData(target(), lineSize) == lineSize)
            append(true);
    }
    band.data.resize(size_t(rows) * size_t(c));
    return band;
}

int ScannerLLD::cancelScan() {
    m_layer.g_LLD.DevMon_StopScan(true);
    m_layer.g_LLD.DevMon_Close();
    return 0;
}

int ScannerLLD::closeScan() {
    m_layer.g_LLD.DevMon_Close();
    return 0;
}

int ScannerLLD::stopScan() {
    m_layer.g_LLD.DevMon_StopScan(false);
    return 0;
}

// Tries to start another page: a scan that starts is the sign that there was one. Method 0 has no
// further pages and returns at once, leaving the device open. When no page starts, or its colour
// job fails, the device is closed.
int ScannerLLD::CheckADFStatus() {
    auto& lld = m_layer.g_LLD;
    if (_ScanMethod == 0)
        return -1;
    bool started = false;
    if (lld.DevMon_StartScan(true) == 0) {
        started = true;
        int job = ColorAdjustStart();
        if (job != -1)
            return job;
    }
    if (started)
        lld.DevMon_StopScan(true);
    lld.DevMon_Close();
    return -1;
}

int ScannerLLD::GetErrorCode() {
    return m_layer.g_LLD.DevMon_GetScannerErrorCode();
}

int ScannerLLD::ColorAdjustStart() {
    ADJUSTPARAMETER p;
    // Comes before the assignments below, so that they override the neutral values.
    SetNeutralAdjustParameter(p);
    // Every type but black and white and gray is scanned in colour (CMYK pages are made from
    // the colour scan).
    const bool colour = _nColorMode != 0 && _nColorMode != 1;
    p.nWidth = _width;
    // One line high, to match the reads of one line at a time.
    p.nHeight = 1;
    p.nOutputForm = colour ? 2 : 1;
    p.nImageType = colour ? 2 : _nColorMode;
    p.nThreshold = 127;
    p.bSRGB = 1;
    return m_layer.g_ZqvCms.ImageColorAdjustStart(&p, m_layer.g_LLD.m_fScaleX);
}

int ScannerLLD::startListen(uint32_t locationId) {
    DS_LogText("--->startListen enter! locationID=%d\n", int(locationId));
    if (locationId == 0)
        return 0;
    // The exchange tests and sets in one step, so a second call during an open window returns at
    // once instead of adding the device twice.
    if (m_listening.exchange(true))
        return 0;
    m_buttons.DeviceAdded(locationId);
    // Blocks the calling thread on the real clock, not through moduleServices().sleep; only
    // listenWindow changes the length.
    std::this_thread::sleep_for(listenWindow);
    m_buttons.DeviceRemoved(locationId);
    m_listening = false;
    DS_LogText("--->startListen leave!\n");
    return 0;
}

int ScannerLLD::debugMsg(const char* text) {
    DS_LogText("%s", text ? text : "");
    return 0;
}

} // namespace velmora::ica
