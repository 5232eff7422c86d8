// The choice of way for one status query, and the CUPS side channel.
#include "printstatus/StatusQuery.h"

#include <cstdlib>
#include <cstring>
#include <cups/sidechannel.h>

namespace velmora::printstatus {

// Finds the device ID for one query and decodes the status from it. The environment supplies the
// device URI and the CUPS version; the URI's scheme then selects USB, the side channel or the
// network, and the version decides whether the side channel may be used. Functions set in the
// query replace the built-in readers. The caller's status changes only on success.
bool readDeviceIdFromSideChannel(std::string& deviceId, double timeoutSeconds) {
    char buffer[2048 + 1] = {};
    int length = 2048;
    cups_sc_status_t status = cupsSideChannelDoRequest(CUPS_SC_CMD_GET_DEVICE_ID, buffer, &length,
                                                       timeoutSeconds);
    if (status != CUPS_SC_STATUS_OK || length <= 0)
        return false;
    // The buffer has one byte more than the requested length, so the terminator fits even after a
    // full 2048-byte reply.
    buffer[std::min(length, 2048)] = '\0';
    deviceId = buffer;
    return true;
}

// Compares the first eight characters only, so "CUPS/1.2.3" is refused like "CUPS/1.2". An unset
// version is refused too.
bool sideChannelAllowed(const std::optional<std::string>& software) {
    if (!software)
        return false;
    const std::string_view head = std::string_view(*software).substr(0, 8);
    return head != "CUPS/1.1" && head != "CUPS/1.2";
}

// An unset variable leaves its field without a value, while one set to an empty string counts as
// present.
StatusQuery statusQueryFromEnvironment(const std::string& community) {
    StatusQuery query;
    if (const char* uri = std::getenv("DEVICE_URI"))
        query.deviceUri = uri;
    if (const char* software = std::getenv("SOFTWARE"))
        query.software = software;
    query.community = community;
    return query;
}

namespace {

bool statusFromSideChannel(const StatusQuery& query, DeviceStatusBlock& status) {
    std::string deviceId;
    const bool got = query.sideChannel ? query.sideChannel(deviceId)
                                       : readDeviceIdFromSideChannel(deviceId, 1.0);
    return got && DecodStatusFromDeviceID(deviceId, status) == 1;
}

} // namespace

bool ReadDeviceStatus(const StatusQuery& query, DeviceStatusBlock& status) {
    const bool sideChannel = sideChannelAllowed(query.software);
    if (!query.deviceUri)
        return false;
    const std::string& uri = *query.deviceUri;

    // The scheme is looked for anywhere in the URI and in this exact case.
    if (uri.find("usb://") != std::string::npos || uri.find("hal://") != std::string::npos) {
        // When the side channel is allowed its answer is final; the USB probe below runs only when
        // it is not.
        if (sideChannel)
            return statusFromSideChannel(query, status);
        std::optional<UsbUri> wanted = parseUsbUri(uri);
        std::string deviceId;
        bool got;
        if (query.usbDeviceId) {
            got = query.usbDeviceId(deviceId, wanted ? &*wanted : nullptr);
        } else {
            char pDevideID[1024] = {};
            got = list_devices(pDevideID, sizeof pDevideID, wanted ? &*wanted : nullptr);
            deviceId = pDevideID;
        }
        return got && DecodStatusFromDeviceID(deviceId, status) == 1;
    }
    if (uri.find("mdns://") != std::string::npos || uri.find("dnssd://") != std::string::npos)
        return sideChannel && statusFromSideChannel(query, status);

    auto host = GetIPFromURI(uri);
    if (!host)
        return false;
    DeviceStatusBlock block{};
    const int read = query.networkRead
                         ? query.networkRead(host->c_str(), query.community.c_str(), block.data())
                         : NetworkReadStatus(host->c_str(), query.community.c_str(), block.data(),
                                             query.network);
    // Only 1 is success. Any other result, such as 0 for no reply, moves on to the side channel if
    // that is allowed.
    if (read == 1) {
        status = block;
        return true;
    }
    return sideChannel && statusFromSideChannel(query, status);
}

} // namespace velmora::printstatus
