// Waiting and Bonjour resolution as the module uses them; tests replace both.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace velmora::ica {

struct ModuleServices {
    std::function<void(std::chrono::microseconds)> sleep;
    // The last IPv4 and IPv6 address text the service "name" of `type` in "local." resolves
    // to (port 9100), within 8 seconds; both empty when none.
    std::function<void(const std::string& name, const std::string& type, std::string& ipv4, std::string& ipv6)>
        resolveService;
};

// The process's services (the real clock and the system's mDNS daemon until replaced).
ModuleServices& moduleServices();

// "%Y:%m:%d %H:%M:%S" of now, or "0000:00:00 00:00:00".
void fillCreationDate(char (&out)[20]);

} // namespace velmora::ica
