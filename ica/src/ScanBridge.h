// What the virtual scanner asks of the scanner bridge: start, bands, end, further feeder
// pages, the device error and the button window. ScannerLLD is the real one; tests fake it.
#pragma once

#include <icd/ICD.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ica {

// One band as the bridge reads it: `rows` rows of `bytesPerRow` bytes, 8 bits a sample, one
// (gray, black and white widened to bytes) or three (RGB) samples a pixel, no alpha.
struct BandImage {
    int width = 0;
    int rows = 0;
    int bitsPerPixel = 8;
    int bytesPerRow = 0;
    std::vector<uint8_t> data;
};

class ScanBridge {
public:
    virtual ~ScanBridge() = default;
    // 0 when the device scans, -1 otherwise (the error code says why).
    virtual int startScan(double xOffset, double yOffset, int width, int height, int colorMode, double xResolution,
                          double yResolution, int scanMethod, uint32_t locationId, const std::string& ipv4,
                          const std::string& ipv6) = 0;
    // None when the band cannot be read (the scan is then stopped and the device closed).
    virtual std::optional<BandImage> getImageFromScannerByBand(int width, int rows, int colorMode,
                                                               const icd::ICDColorSpaceRef& colorSpace,
                                                               bool lastBand) = 0;
    virtual int cancelScan() = 0;
    virtual int closeScan() = 0;
    // Not -1 when another feeder page has started.
    virtual int CheckADFStatus() = 0;
    virtual int GetErrorCode() = 0;
    // One listening window for the scan button of the USB device at `locationId`.
    virtual int startListen(uint32_t locationId) = 0;
    virtual int debugMsg(const char* text) = 0;
    // The scoped IPv6 address that opened the device last, empty otherwise.
    virtual std::string currentIP() const = 0;
};

// The module's one bridge (none before main made it); not owned.
ScanBridge* scanBridge();
void setScanBridge(ScanBridge* bridge);

} // namespace velmora::ica
