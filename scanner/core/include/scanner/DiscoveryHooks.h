// The network discovery as the operator's network hooks: the interface suffix and scope the
// IPv6 search learned, the interface list, and the SNMP search itself.
#pragma once

#include "scanner/DeviceLayerHooks.h"

namespace velmora::scanner {

// Reads and drives the process-wide discovery state; one instance serves the whole process.
class ScanDiscoveryHooks : public NetworkDiscoveryHooks {
public:
    std::string interfaceSuffix() override;
    uint32_t scopeId() override;
    std::vector<std::string> interfaceNames() override;
    void findNetworkDevice(const std::string& address, const std::string& targetOid, FoundCallback callback,
                           void* context, bool alsoIPv6, const std::string& community) override;
};

} // namespace velmora::scanner
