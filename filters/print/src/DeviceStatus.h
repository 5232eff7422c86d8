// The device status query the driver asks before each colour page.
#pragma once

#include <cstdint>

namespace velmora::printfilter {

// Fills the 108-byte device status block from the device named by DEVICE_URI; answers false
// when no status could be read.
bool queryDeviceStatus(uint8_t* block108);

} // namespace velmora::printfilter
