// The scripted resolver for tests of code that looks services up.
#include "dnssd/ServiceResolver.h"

namespace velmora::dnssd {

// Answers lookups from a fixed list of services, without network or waiting, and records each call
// as the caller wrote it. A status other than Ok overrides the list; otherwise the type and domain
// asked for lose one trailing dot before they are compared, so stored services must be written
// without it. The function that strips the dot also serves the resolver over the daemon.
std::string withoutTrailingDot(const std::string& text) {
    if (!text.empty() && text.back() == '.')
        return text.substr(0, text.size() - 1);
    return text;
}

Status FakeResolver::resolve(const std::string& name, const std::string& type,
                             const std::string& domain, std::chrono::milliseconds,
                             ResolvedService& out) {
    m_calls.push_back("resolve " + name + " " + type + " " + domain);
    if (m_status != Status::Ok)
        return m_status;
    for (const ResolvedService& service : m_services)
        if (service.name == name && service.type == withoutTrailingDot(type) &&
            service.domain == withoutTrailingDot(domain)) {
            // A service known without an address behaves like one that never answers, which keeps
            // the promise that Ok brings at least one address.
            if (service.addresses.empty())
                return Status::TimedOut;
            out = service;
            return Status::Ok;
        }
    return Status::TimedOut;
}

Status FakeResolver::browse(const std::string& type, const std::string& domain,
                            std::chrono::milliseconds,
                            const std::function<bool(const BrowsedService&)>& found) {
    m_calls.push_back("browse " + type + " " + domain);
    if (m_status != Status::Ok)
        return m_status;
    for (const ResolvedService& service : m_services)
        if (service.type == withoutTrailingDot(type) && service.domain == withoutTrailingDot(domain)) {
            BrowsedService seen{service.name, service.type, service.domain,
                                service.addresses.empty() ? 0 : service.addresses.front().interfaceIndex};
            if (found && !found(seen))
                break;
        }
    return Status::Ok;
}

} // namespace velmora::dnssd
