// The scanner bridge: the module's way to the scanner device layer (the operator and the
// colour job), the scan-button window, and the error code the client is told.
#pragma once

#include "ButtonReader.h"
#include "ScanBridge.h"

#include <scanner/DiscoveryHooks.h>
#include <scanner/LLDOperator.h>
#include <scanner/ZqvCmsColourJob.h>
#include <scannercolor/CZQVCMSDll.h>

#include <atomic>
#include <functional>
#include <memory>

namespace velmora::ica {

// The module's device layer: `g_LLD` and `g_ZqvCms` with the module's binding rules,
// resources from `resourceFolder` (with a trailing "/").
struct ModuleDeviceLayer {
    explicit ModuleDeviceLayer(std::string resourceFolder);
    CZQVCMSDll g_ZqvCms;
    scanner::ZqvCmsColourJob colourJob;
    scanner::ScanDiscoveryHooks discovery;
    scanner::CLLDOperator g_LLD;
};

class ScannerLLD : public ScanBridge {
public:
    // `layer` and `buttons` must outlive the bridge.
    ScannerLLD(ModuleDeviceLayer& layer, CUsbDevMgr& buttons);

    // Binds the scanner and colour libraries; 0 or -1.
    int initInsterface();

    int startScan(double xOffset, double yOffset, int width, int height, int colorMode, double xResolution,
                  double yResolution, int scanMethod, uint32_t locationId, const std::string& ipv4,
                  const std::string& ipv6) override;
    std::optional<BandImage> getImageFromScannerByBand(int width, int rows, int colorMode,
                                                       const icd::ICDColorSpaceRef& colorSpace, bool lastBand) override;
    int cancelScan() override;
    int closeScan() override;
    int stopScan();
    int CheckADFStatus() override;
    int GetErrorCode() override;
    int ColorAdjustStart();
    int startListen(uint32_t locationId) override;
    int debugMsg(const char* text) override;
    std::string currentIP() const override { return m_layer.g_LLD.currentIP(); }

    // The area the device is asked for after clamping to the page limits.
    static _ScanParameter clampedParameter(double x, double y, int width, int height, int colorMode, double xres,
                                           double yres, int scanMethod);

    // The clock (whole seconds) the 12-second gap between scans is measured on.
    std::function<uint32_t()> clockSeconds;
    // How long one button window stays open.
    std::chrono::milliseconds listenWindow{1000};

    int _width = 0;
    int _height = 0;
    uint32_t _secs = 0;
    int _ScanMethod = 0;
    int _nColorMode = 0;

private:
    ModuleDeviceLayer& m_layer;
    CUsbDevMgr& m_buttons;
    std::atomic<bool> m_listening{false};
};

// Black-and-white lines arrive packed, aligned to the line's end; widens `pixels` pixels in
// place, one byte each (set bits 0xFF). `line` holds at least `pixels` bytes.
void widenPackedLine(uint8_t* line, int pixels);

} // namespace velmora::ica
