// NetBIOS node-status replies as the printer-name lookup reads them.
#include <scandiscovery/NetworkDiscovery.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reply's own transaction id, so the answers get past that first check.
    const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    velmora::scan::parseNodeStatusReply(data, size, id);
    velmora::scan::parseNodeStatusReply(data, size, static_cast<uint16_t>(id + 1));
    return 0;
}
