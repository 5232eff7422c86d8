// Device status for the colour pages' tone curves.
#include "DeviceStatus.h"

namespace velmora::printfilter {

bool queryDeviceStatus(uint8_t*) {
    // The status reader is its own library; until it is linked here every page is converted
    // with the library's built-in curves, as for a device that does not answer.
    return false;
}

} // namespace velmora::printfilter
