// Splitting device URIs as the print system writes them: scheme, host, port, path and query,
// with percent escapes decoded where a part is used as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ab {

struct DeviceUri {
    std::string scheme;               // as written
    std::string host;                 // percent-decoded; an IPv6 literal without its brackets
    std::optional<unsigned> port;     // only when the URI gives a valid one (1-65535)
    std::string path;                 // after the host, without the leading "/", percent-decoded
    std::string query;                // after "?", raw
    bool hasQuery = false;
    bool valid = false;               // "scheme://" was found
};

DeviceUri parseDeviceUri(std::string_view uri);

// Decodes %XX escapes; a malformed escape, and %00, stay as written.
std::string percentDecode(std::string_view text);

// The query as key=value pairs split at "&" (keys and values percent-decoded); a part without
// "=" is a key with an empty value.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

bool schemeIs(const DeviceUri& uri, std::string_view scheme);

} // namespace velmora::ab
