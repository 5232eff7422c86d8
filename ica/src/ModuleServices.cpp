// The real clock and the system's mDNS daemon behind the module's services.
#include "ModuleServices.h"

#include <dnssd/ServiceResolver.h>

#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <thread>

namespace velmora::ica {

namespace {

// getAddressFromName:nameKey: over the system's resolver; a later address of a family
// replaces an earlier one.
void resolveWithDaemon(const std::string& name, const std::string& type, std::string& ipv4, std::string& ipv6) {
    ipv4.clear();
    ipv6.clear();
    auto resolver = dnssd::makeSystemResolver();
    dnssd::ResolvedService service;
    if (resolver->resolve(name, type, "local.", std::chrono::seconds(8), service) != dnssd::Status::Ok)
        return;
    for (const auto& a : service.addresses) {
        if (a.family == AF_INET)
            ipv4 = a.address;
        else if (a.family == AF_INET6)
            ipv6 = a.address;
    }
}

} // namespace

void fillCreationDate(char (&out)[20]) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32];
    if (localtime_r(&now, &local) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 19)
        std::memcpy(out, text, 20);
    else
        std::memcpy(out, "0000:00:00 00:00:00", 20);
}

ModuleServices& moduleServices() {
    static ModuleServices services{
        [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); },
        resolveWithDaemon,
    };
    return services;
}

} // namespace velmora::ica
