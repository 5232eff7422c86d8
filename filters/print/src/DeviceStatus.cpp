// Device status for the colour pages' tone curves, the way DEVICE_URI and SOFTWARE allow.
#include "DeviceStatus.h"

#include <printstatus/StatusQuery.h>

#include <algorithm>

namespace velmora::printfilter {

bool queryDeviceStatus(uint8_t* block108) {
    printstatus::StatusQuery query = printstatus::statusQueryFromEnvironment(printstatus::kDefaultCommunity);
    printstatus::DeviceStatusBlock status{};
    if (!printstatus::ReadDeviceStatus(query, status))
        return false;
    std::copy(status.begin(), status.end(), block108);
    return true;
}

} // namespace velmora::printfilter
