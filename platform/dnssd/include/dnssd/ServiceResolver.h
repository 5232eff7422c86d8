// DNS-SD service resolution and browsing behind one interface: the system's daemon, or a
// scripted fake for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::dnssd {

// One address of a service. interfaceIndex is where it was seen: the scope a link-local IPv6
// address needs.
struct ServiceAddress {
    int family = 0;          // AF_INET or AF_INET6
    std::string address;     // numeric text without scope ("192.0.2.7", "fe80::1")
    uint32_t interfaceIndex = 0;
};

struct ResolvedService {
    std::string name;        // "Velmora Corvano K305 fw (1a2b3c)"
    std::string type;        // "_printer._tcp"
    std::string domain;      // "local"
    std::string hostName;    // "corvano.local"
    uint16_t port = 0;
    std::vector<ServiceAddress> addresses;
};

struct BrowsedService {
    std::string name;
    std::string type;
    std::string domain;
    uint32_t interfaceIndex = 0;
};

enum class Status {
    Ok,
    NotRunning, // no daemon to ask
    TimedOut,   // nothing within the time given
    NotFound,   // the daemon said there is no such service
    Failed,
};

// Not thread-safe: one caller at a time. Every call ends within the time it is given.
class ServiceResolver {
public:
    virtual ~ServiceResolver() = default;

    // Resolves one service; type and domain as written by callers ("_printer._tcp." or
    // "_printer._tcp", "local." or "local"). Ok with at least one address.
    virtual Status resolve(const std::string& name, const std::string& type,
                           const std::string& domain, std::chrono::milliseconds timeout,
                           ResolvedService& out) = 0;

    // Reports each service of the type as it is seen, until duration has passed, the daemon
    // says nothing more is known for now, or found answers false. Ok when the browse ran.
    virtual Status browse(const std::string& type, const std::string& domain,
                          std::chrono::milliseconds duration,
                          const std::function<bool(const BrowsedService&)>& found) = 0;
};

// The resolver over the system's mDNS daemon (avahi). Never null; calls answer NotRunning
// when the daemon cannot be reached.
std::unique_ptr<ServiceResolver> makeSystemResolver();

// "_printer._tcp." -> "_printer._tcp", "local." -> "local".
std::string withoutTrailingDot(const std::string& text);

// A scripted resolver: knows the services it was given, records what it was asked.
class FakeResolver : public ServiceResolver {
public:
    void addService(ResolvedService service) { m_services.push_back(std::move(service)); }
    // Makes every later call answer this status (Ok answers from the services).
    void setStatus(Status status) { m_status = status; }

    Status resolve(const std::string& name, const std::string& type, const std::string& domain,
                   std::chrono::milliseconds timeout, ResolvedService& out) override;
    Status browse(const std::string& type, const std::string& domain,
                  std::chrono::milliseconds duration,
                  const std::function<bool(const BrowsedService&)>& found) override;

    // "resolve name type domain" and "browse type domain" lines, in call order.
    const std::vector<std::string>& calls() const { return m_calls; }

private:
    std::vector<ResolvedService> m_services;
    std::vector<std::string> m_calls;
    Status m_status = Status::Ok;
};

} // namespace velmora::dnssd
