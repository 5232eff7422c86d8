// The service lookup the TCP link needs for Bonjour device URIs; the machine's DNS-SD layer or
// a test's fake answers it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::ab {

struct ResolvedAddress {
    int family = 0;               // AF_INET or AF_INET6
    std::string address;          // numeric text, without a scope
    uint32_t interfaceIndex = 0;  // the interface it was found on: the scope of a link-local IPv6 address
    uint16_t port = 0;            // the service's port, host order
};

class ServiceResolver {
public:
    virtual ~ServiceResolver() = default;
    // Resolves the instance `name` of `type` (e.g. "_printer._tcp.") in `domain` ("local.") and
    // returns as soon as the resolution is complete, or after `timeoutMs` with what it has. The
    // addresses come in the order the resolver reported them. Called on the link's thread.
    virtual std::vector<ResolvedAddress> resolve(const std::string& name, const std::string& type,
                                                 const std::string& domain, unsigned timeoutMs) = 0;
};

// A new lookup over the machine's DNS-SD daemon, or null in a build without the DNS-SD layer.
std::shared_ptr<ServiceResolver> systemServiceResolver();

} // namespace velmora::ab
