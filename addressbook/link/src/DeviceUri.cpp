// Splitting device URIs.
#include "ablink/DeviceUri.h"

#include "foundation/PercentDecode.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmora::ab {

// Takes a device URI apart from the outside in: scheme, fragment, query, path, user part, then
// host and port. Splitting works on the raw text and decoding follows on each piece, so an escaped
// delimiter such as %2F or %26 is not mistaken for a separator. A text without a scheme comes back
// with valid false and the other fields at their defaults, while a bad port only leaves the port
// unset.
std::string percentDecode(std::string_view text) {
    // Broken escapes and %00 stay as written, so the lenient form always answers.
    return *velmora::percentDecode(text, {.refuseBadEscapes = false});
}

bool schemeIs(const DeviceUri& uri, std::string_view scheme) {
    // The sizes are compared first because std::equal reads as many characters from the URI's
    // scheme as the given one has.
    return uri.scheme.size() == scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), uri.scheme.begin(), [](char a, char b) {
               // tolower() is undefined for negative values, which a plain char can hold; hence
               // the casts.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

DeviceUri parseDeviceUri(std::string_view uri) {
    DeviceUri out;
    size_t sep = uri.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return out;
    out.scheme = std::string(uri.substr(0, sep));
    out.valid = true;
    std::string_view rest = uri.substr(sep + 3);
    // The fragment goes first, so a "?" behind "#" does not start a query.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        out.query = std::string(rest.substr(q + 1));
        out.hasQuery = true;
        rest = rest.substr(0, q);
    }
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.size() < rest.size())
        out.path = percentDecode(rest.substr(authority.size() + 1));
    // The last "@" ends the user part, which is dropped.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);

    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close != std::string_view::npos) {
            // "[fe80::1]:9100" gives host "fe80::1" and port text "9100"; the colons inside the
            // brackets are not searched.
            host = authority.substr(1, close - 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty() && after.front() == ':')
                port = after.substr(1);
        }
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    out.host = percentDecode(host);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be a number in range: "9100x", "0" and "65536" all leave the port unset.
    if (!port.empty() && ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535)
        out.port = value;
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        // Empty parts are skipped and the first "=" splits: "a=1&&b=x=y" gives (a, 1) and (b,
        // x=y). Repeated keys are kept in order.
        if (!part.empty()) {
            size_t eq = part.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(percentDecode(part), std::string());
            else
                out.emplace_back(percentDecode(part.substr(0, eq)), percentDecode(part.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

} // namespace velmora::ab
