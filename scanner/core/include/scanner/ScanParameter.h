// Records shared with the scanner low-level library: the scan parameters, the feeder state
// and the USB id list, as the library's C interface defines them.
#pragma once

#include <lld/VRLLD.h>

#include <cstdint>

namespace velmora::scanner {

using ::_ScanParameter;
using ADFModeRecord = ::VRADFMODE;
using UsbDeviceId = ::VRUSBDEVICEID;

constexpr int kUsbDeviceIdCount = VRLLD_USB_ID_COUNT;

// The maker's USB vendor id and this model's product id, placed first in the search list.
constexpr uint16_t kMakerUsbVendorId = 0x2f1e;
constexpr uint16_t kScannerUsbProductId = 0x0305;

} // namespace velmora::scanner
