// The network discovery behind the operator's network hooks.
#include "scanner/DiscoveryHooks.h"

#include <scandiscovery/NetworkDiscovery.h>

#include <cstring>

namespace velmora::scanner {

std::string ScanDiscoveryHooks::interfaceSuffix() {
    return velmora::scan::discoveryGlobals().g_ifsName;
}

// Read from the discovery's globals at each call, as the suffix is, so the answer is what they
// hold at that moment.
uint32_t ScanDiscoveryHooks::scopeId() {
    return velmora::scan::discoveryGlobals().g_scope_id;
}

std::vector<std::string> ScanDiscoveryHooks::interfaceNames() {
    std::vector<std::string> names;
    // The length is bounded by the field's size, so a name that fills the field without a closing
    // zero is not read past its end.
    for (const auto& info : velmora::scan::get_ifs_info())
        names.emplace_back(info.name, strnlen(info.name, sizeof info.name));
    return names;
}

void ScanDiscoveryHooks::findNetworkDevice(const std::string& address, const std::string& targetOid,
                                           FoundCallback callback, void* context, bool alsoIPv6,
                                           const std::string& community) {
    velmora::scan::FindCallback found;
    // With no callback the discovery gets an empty function, not a wrapper that would call
    // nothing. The wrapper keeps its own copy of the callback and answers true after each report.
    if (callback)
        found = [callback](const char* text, int flag, void* ctx) {
            callback(text, flag, ctx);
            return true;
        };
    velmora::scan::DevMon_FindNetworkDevice(address.c_str(), targetOid.c_str(), found, context, alsoIPv6,
                                           community.c_str());
}

} // namespace velmora::scanner
