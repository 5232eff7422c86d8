// Finding the model's network services by DNS-SD, keeping their global IPv6 address.
#include "scandiscovery/NetworkDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sys/socket.h>

namespace velmora::scan {

namespace {

bool containsNoCase(const std::string& text, const std::string& word) {
    // An empty word must match nothing. std::search finds an empty word at the start of whatever
    // text it is given, so without this test the empty g_strModelName1 would let every browsed
    // service through the name filter.
    if (word.empty())
        return false;
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        // tolower is undefined for a negative char, which a non-ASCII byte in a service name can
        // be, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

} // namespace

// Hands browse() a handler that filters by name, resolves a match and sorts its IPv6 addresses
// into two kinds. A service that does not resolve is passed over without a console line.
bool StartBrowsingForServices(dnssd::ServiceResolver& resolver, const char* type, const char* domain,
                              const FindCallback& callback, void* context, const DiscoveryOptions& options) {
    if (!type || !domain)
        return false;
    auto onService = [&](const dnssd::BrowsedService& seen) {
        if (!containsNoCase(seen.name, g_strModelName) && !containsNoCase(seen.name, g_strModelName1))
            return true;
        dnssd::ResolvedService service;
        if (resolver.resolve(seen.name, type, domain, options.resolveTimeout, service) != dnssd::Status::Ok)
            return true;
        // Only IPv6 counts: a global address (text beginning with "2") is the device's; any
        // other is kept for the port dialog. The last of each kind wins.
        std::string found;
        std::string other;
        for (const dnssd::ServiceAddress& address : service.addresses) {
            if (address.family != AF_INET6)
                continue;
            // For example, "2001:db8::7" goes to found and "fe80::1" to other.
            if (!address.address.empty() && address.address[0] == '2')
                found = address.address;
            else
                other = address.address;
        }
        // Stored before the callback runs, and the globals' lock is released again by then, so the
        // callback may read the globals itself.
        updateDiscoveryGlobals([&other](DiscoveryGlobals& globals) { globals.g_BonjourIPV6 = other; });
        // Calling an empty std::function would throw, so a missing callback is tested for here.
        if (found.size() > 4 && callback)
            callback(found.c_str(), 0, context);
        return true;
    };
    const dnssd::Status status = resolver.browse(type, domain, options.browseTime, onService);
    if (status != dnssd::Status::Ok) {
        char line[160];
        std::snprintf(line, sizeof line, "CFNetServiceBrowserSearchForServices returned (domain = %d, error = %ld)\n",
                      0, static_cast<long>(status));
        if (options.console)
            options.console(true, line);
        else
            std::fputs(line, stderr);
        return false;
    }
    return true;
}

} // namespace velmora::scan
