// Finding a fax device's addresses and connecting to the first that accepts.
#include "NetPrinter.h"

#include "ablink/DeviceUri.h"
#include "addressbook/Log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace velmora::faxpane {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

using LookUp = std::function<int(const char*, const char*, const addrinfo*, addrinfo**)>;

// `host` looked up for a TCP stream in one family, with the system's lookup unless told.
AddrInfoPtr lookUp(const std::string& host, const std::string& port, int family, int flags, int* error,
                   const LookUp& look = ::getaddrinfo) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    addrinfo* raw = nullptr;
    *error = look(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &raw);
    return AddrInfoPtr(*error == 0 ? raw : nullptr);
}

// A found address looked up for connecting, with the link's lookup, in one family.
AddrInfoPtr lookUpForConnect(const NetPrinter::Options& options, const FoundAddress& address, int family, int* error) {
    return lookUp(address.address, address.port, family, AI_NUMERICHOST | AI_NUMERICSERV, error, options.lookUp);
}

// Numeric text of an address; a link-local IPv6 address keeps its zone, without which it
// names no interface.
std::string addressText(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
        return text;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    std::string out = text;
    if (in6->sin6_scope_id != 0)
        out += "%" + std::to_string(in6->sin6_scope_id);
    return out;
}

bool isLinkLocalV6(const std::string& address) {
    in6_addr a{};
    return inet_pton(AF_INET6, address.c_str(), &a) == 1 && a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80;
}

// Text from outside loses its line breaks before it reaches a log line.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

ab::NetPrinter::Options baseOptions(const NetPrinter::Options& options) {
    ab::NetPrinter::Options base;
    base.connectTimeoutMs = options.connectTimeoutMs;
    base.ioTimeoutMs = options.ioTimeoutMs;
    base.port = uint16_t(kDeviceRawPort);
    base.resolver = nullptr;
    return base;
}

} // namespace

NetPrinter::NetPrinter() : NetPrinter(Options{}) {}

NetPrinter::NetPrinter(Options options) : ab::NetPrinter(baseOptions(options)), m_faxOptions(std::move(options)) {}

std::vector<FoundAddress> NetPrinter::getAddressFromURL(const std::string& uri) {
    std::vector<FoundAddress> found;
    const ab::DeviceUri parsed = ab::parseDeviceUri(uri);
    if (ab::schemeIs(parsed, "socket") || ab::schemeIs(parsed, "ipp") || ab::schemeIs(parsed, "lpd")) {
        if (parsed.host.empty())
            return found;
        // Only a socket URI names the device's raw port; the others name their protocol's.
        const unsigned port = ab::schemeIs(parsed, "socket") && parsed.port ? *parsed.port : kDeviceRawPort;
        for (int family : {AF_INET6, AF_INET}) {
            int error = 0;
            AddrInfoPtr results = lookUp(parsed.host, std::string(), family, 0, &error);
            for (addrinfo* r = results.get(); r; r = r->ai_next) {
                FoundAddress a{addressText(r->ai_addr), family == AF_INET6 ? "IPv6" : "IPv4", std::to_string(port)};
                if (std::none_of(found.begin(), found.end(), [&](const FoundAddress& f) { return f.address == a.address; }))
                    found.push_back(std::move(a));
            }
        }
    } else if (ab::schemeIs(parsed, "mdns") || ab::schemeIs(parsed, "dnssd")) {
        if (!m_faxOptions.resolver)
            return found;
        // The host is the service instance name, percent-decoded, before its first dot.
        const std::string name = parsed.host.substr(0, parsed.host.find('.'));
        if (name.empty())
            return found;
        for (const ab::ResolvedAddress& r :
             m_faxOptions.resolver->resolve(name, kPdlServiceType, "local.", m_faxOptions.resolveTimeoutMs)) {
            if (r.family == AF_INET) {
                found.push_back({r.address, "IPv4", std::to_string(r.port)});
            } else if (r.family == AF_INET6 && !r.address.empty()) {
                std::string text = r.address;
                if (r.interfaceIndex != 0 && isLinkLocalV6(text) && text.find('%') == std::string::npos)
                    text += "%" + std::to_string(r.interfaceIndex);
                found.push_back({text, "IPv6", std::to_string(r.port)});
            }
        }
    }
    return found;
}

bool NetPrinter::connectTo(const FoundAddress& address) {
    ab::Log::console("Netaddr = %s:%s", oneLine(address.address).c_str(), address.port.c_str());
    int error = 0;
    AddrInfoPtr first = lookUpForConnect(m_faxOptions, address, address.type == "IPv4" ? AF_INET : AF_INET6, &error);
    if (!first) {
        ab::Log::console("[Preprocess] error in getaddrinfo: [%s] %s", oneLine(address.address).c_str(),
                         gai_strerror(error));
        return false;
    }
    // The entries to connect come from a second lookup in the family the first one found.
    const bool v6 = first->ai_family == AF_INET6;
    AddrInfoPtr results = lookUpForConnect(m_faxOptions, address, v6 ? AF_INET6 : AF_INET, &error);
    if (!results) {
        ab::Log::console(v6 ? "[V6] error in getaddrinfo: %s" : "[V4] error in getaddrinfo: %s", gai_strerror(error));
        return false;
    }
    for (addrinfo* r = results.get(); r; r = r->ai_next) {
        if (openSockFamily(r->ai_family, r->ai_socktype, r->ai_protocol) != 0)
            continue;
        if (connectWithAddr(r->ai_addr, unsigned(r->ai_addrlen)) == 0)
            return true;
        const bool cancelled = errno == ECANCELED;
        closePrinter();
        if (cancelled) {
            m_openCancelled = true;
            return false;
        }
    }
    return false;
}

bool NetPrinter::openPrinter(const std::string& uri) {
    if (isPrinterOpen()) {
        cancel();
        closePrinter();
    }
    m_openCancelled = false;
    m_found = getAddressFromURL(uri);
    for (const FoundAddress& address : m_found) {
        if (connectTo(address))
            return true;
        // A cancel ends the whole open, not only the address it came during.
        if (m_openCancelled)
            break;
    }
    closePrinter();
    return false;
}

} // namespace velmora::faxpane
