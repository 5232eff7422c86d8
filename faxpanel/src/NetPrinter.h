// The fax panel's link to a device on the network: the addresses a device URI names (host-name
// lookup or Bonjour), tried in turn, over the address book's TCP stream with its cancel.
#pragma once

#include "ablink/NetPrinter.h"
#include "ablink/ServiceResolver.h"

#include <netdb.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

namespace velmora::faxpane {

// The device's raw port, also for ipp and lpd URIs, whose own port is that protocol's.
inline constexpr unsigned kDeviceRawPort = 9100;
// The Bonjour service type the panel resolves device names in.
inline constexpr const char* kPdlServiceType = "_pdl-datastream._tcp.";

struct FoundAddress {
    std::string address;  // numeric; a link-local IPv6 address carries its zone ("fe80::1%2")
    std::string type;     // "IPv4" or "IPv6"
    std::string port;     // decimal
};

// The socket, its waits, reads, writes and cancel are the address book's TCP link's; this
// class finds the addresses and connects.
class NetPrinter : public ab::NetPrinter {
public:
    struct Options {
        unsigned connectTimeoutMs = 35000;  // per address
        unsigned ioTimeoutMs = 30000;       // a read or write that sees no progress this long ends
        unsigned resolveTimeoutMs = 3000;   // one Bonjour resolution
        std::shared_ptr<ab::ServiceResolver> resolver = ab::systemServiceResolver();  // none: Bonjour URIs find nothing
        // How an address is looked up when it is connected to (getaddrinfo; tests replace it).
        std::function<int(const char* host, const char* port, const addrinfo* hints, addrinfo** result)> lookUp =
            ::getaddrinfo;
    };

    NetPrinter();
    explicit NetPrinter(Options options);

    bool openPrinter(const std::string& uri) override;

    // The addresses of the URI in the order they are tried: for socket, ipp and lpd URIs every
    // address of the host, IPv6 ones first; for mdns and dnssd URIs what the resolution gave.
    // Empty for other schemes and names that resolve to nothing.
    std::vector<FoundAddress> getAddressFromURL(const std::string& uri);
    const std::vector<FoundAddress>& foundAddresses() const { return m_found; }

private:
    bool connectTo(const FoundAddress& address);

    Options m_faxOptions;
    std::vector<FoundAddress> m_found;
    bool m_openCancelled = false;
};

} // namespace velmora::faxpane
