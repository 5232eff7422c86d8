// The host part of a device URI, parsed strictly.
#include "printstatus/DeviceStatus.h"

#include "foundation/PercentDecode.h"

#include <cctype>
#include <cstring>

namespace velmora::printstatus {

// Cuts the host out of a device URI in fixed steps: character check, scheme, authority, user part,
// port, then percent-decoding. A breach at any step gives no value rather than a best guess. The
// second overload wraps the first for C strings and fixed buffers.
std::optional<std::string> GetIPFromURI(std::string_view uri) {
    for (char c : uri)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return std::nullopt; // ASCII text without spaces or controls only
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0])))
        return std::nullopt;
    for (char c : uri.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    if (uri.substr(colon + 1, 2) != "//")
        return std::nullopt;
    std::string_view authority = uri.substr(colon + 3);
    // The authority ends at the first "/", "?" or "#", so an "@" or ":" in the path is not
    // mistaken for a user part or port.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);

    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // The brackets are dropped here; only within them may the host contain colons.
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != '%' &&
                c != '-' && c != '_')
                return std::nullopt;
    } else {
        const size_t portColon = authority.rfind(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos)
            port = authority.substr(portColon + 1);
        // Only the last colon was split off, so a remaining one means an IPv6 address without
        // brackets, or a second port; "a:b:1" leaves "a:b" and is refused.
        if (host.find_first_of("[]:") != std::string_view::npos)
            return std::nullopt;
    }
    // Five digits at most keep the sum below from overflowing; 99999 still gets through to the
    // range check. An empty port, as in "host:", is accepted.
    if (port.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    auto decoded = velmora::percentDecode(host, {.refuseControls = true});
    // Checked again after decoding, because an escape such as "%2F" passes the split above and
    // only now turns into "/".
    if (!decoded || decoded->empty() || decoded->find_first_of("/ ") != std::string::npos)
        return std::nullopt;
    return decoded;
}

// Returns 0 on success and -1 on failure. The buffer is emptied first, so a failed call leaves an
// empty string, and a host that does not fit is refused instead of cut.
int GetIPFromURI(const char* uri, char* host, size_t hostSize) {
    if (host && hostSize > 0)
        host[0] = '\0';
    if (!uri || !host || hostSize == 0)
        return -1;
    auto parsed = GetIPFromURI(std::string_view(uri));
    if (!parsed || parsed->size() + 1 > hostSize)
        return -1;
    std::memcpy(host, parsed->c_str(), parsed->size() + 1);
    return 0;
}

} // namespace velmora::printstatus
