// Records shared with the scanner low-level library: the scan parameters and the feeder state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::scanner {

// Handed to the library's SetScanParameter / GetScanParameter; byte layout fixed (36 bytes,
// host byte order).
struct _ScanParameter {
    uint16_t reserved0 = 0;
    uint16_t XResolution = 0; // dpi
    uint16_t YResolution = 0;
    uint16_t Left = 0;        // pixels at the record's resolution
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Length = 0;
    uint16_t PixelNum = 0;    // written by GetScanParameter
    uint16_t LineNum = 0;
    uint8_t ColorMode = 2;    // 0 one bit a pixel, 2 8-bit gray, 4 24-bit colour
    uint8_t ScanFrom = 0;     // 0 glass, 1 feeder, 2 feeder both sides
    uint8_t BitsPerPixel = 8;
    uint8_t reserved1[15] = {};
};
static_assert(sizeof(_ScanParameter) == 36);
static_assert(offsetof(_ScanParameter, XResolution) == 2);
static_assert(offsetof(_ScanParameter, PixelNum) == 14);
static_assert(offsetof(_ScanParameter, LineNum) == 16);
static_assert(offsetof(_ScanParameter, ColorMode) == 18);
static_assert(offsetof(_ScanParameter, ScanFrom) == 19);
static_assert(offsetof(_ScanParameter, BitsPerPixel) == 20);

// Filled by the library's GetADFMode.
struct ADFModeRecord {
    uint8_t Connect = 0; // 0: no feeder
    uint8_t Status = 0;  // 0 no paper, 4 paper jam, other: paper ready
};
static_assert(sizeof(ADFModeRecord) == 2);

// One USB id pair of the list the library searches.
struct UsbDeviceId {
    uint16_t vendor = 0;
    uint16_t product = 0;
};
static_assert(sizeof(UsbDeviceId) == 4);

constexpr int kUsbDeviceIdCount = 21;

// The maker's USB vendor id and this model's product id, placed first in the search list.
constexpr uint16_t kMakerUsbVendorId = 0x2f1e;
constexpr uint16_t kScannerUsbProductId = 0x0305;

} // namespace velmora::scanner
