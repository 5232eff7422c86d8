// The TCP link's service lookup over the machine's DNS-SD layer.
#include "ablink/ServiceResolver.h"

#include "dnssd/ServiceResolver.h"

#include <chrono>

namespace velmora::ab {

namespace {

class DnssdServiceResolver : public ServiceResolver {
public:
    std::vector<ResolvedAddress> resolve(const std::string& name, const std::string& type, const std::string& domain,
                                         unsigned timeoutMs) override {
        // Made on first use: links for socket URIs never need the daemon.
        if (!m_resolver)
            m_resolver = dnssd::makeSystemResolver();
        dnssd::ResolvedService service;
        if (!m_resolver || m_resolver->resolve(name, type, domain, std::chrono::milliseconds(timeoutMs), service) != dnssd::Status::Ok)
            return {};
        std::vector<ResolvedAddress> out;
        for (const dnssd::ServiceAddress& a : service.addresses)
            out.push_back(ResolvedAddress{a.family, a.address, a.interfaceIndex, service.port});
        return out;
    }

private:
    // One per link: the DNS-SD resolver serves one caller at a time.
    std::unique_ptr<dnssd::ServiceResolver> m_resolver;
};

} // namespace

std::shared_ptr<ServiceResolver> systemServiceResolver() { return std::make_shared<DnssdServiceResolver>(); }

} // namespace velmora::ab
