// The toner supplies tool: which way the status is read, the candidate addresses, the run.
#include "inkgauge/Inkgauge.h"

#include "dnssd/ServiceResolver.h"
#include "foundation/Bundle.h"
#include "foundation/PercentDecode.h"
#include "foundation/Root.h"
#include "foundation/Spawn.h"
#include "foundation/StringTable.h"
#include "printing/PrintQueues.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace velmora::inkgauge {

namespace {

// A longer first line is cut at this length, not refused, so a status field that runs past the cut
// loses its end.
constexpr size_t kMaxUsbLine = 2048;
// Counted after the cut and without the line end: 126 characters fail before any decoding is
// tried.
constexpr size_t kMinUsbLine = 127;
// The status reader takes this much of a reply; a longer device ID is cut.
constexpr size_t kMaxReply = 512;
// The USB tool is ours, but a hung device must not hold the caller for ever.
constexpr std::chrono::seconds kUsbToolTimeout{30};
// How long a Bonjour service is given to show its addresses.
constexpr std::chrono::seconds kResolveTime{3};

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char may hold for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string schemeOf(const std::string& uri) {
    const size_t colon = uri.find(':');
    return colon == std::string::npos ? std::string() : lower(std::string_view(uri).substr(0, colon));
}

// Takes just the head of the resolver's list, so the system's own ordering decides among several
// addresses of one family.
std::optional<std::string> firstAddress(const std::string& host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
        return std::nullopt;
    // Owns the list from here on, so both the failing and the normal return free it.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, freeaddrinfo);
    char text[NI_MAXHOST] = {};
    // Numeric text keeps a link-local address's scope ("fe80::1%eth0").
    if (getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::nullopt;
    return std::string(text);
}

// The Bonjour service name a dnssd or mdns URI names: its host, decoded, up to the first "."
// ("Corvano%20K305%20fw._pdl-datastream._tcp.local." names "Corvano K305 fw"). Service names
// hold spaces and other text a host name may not, so the network host reader does not do.
std::optional<std::string> serviceNameOf(const std::string& uri) {
    const size_t start = uri.find("://");
    if (start == std::string::npos)
        return std::nullopt;
    std::string_view host = std::string_view(uri).substr(start + 3);
    // The cut comes before the decoding, so an encoded "/" or "?" in a service name does not end
    // the host. With no delimiter find_first_of gives npos and the whole rest is kept.
    host = host.substr(0, host.find_first_of("/?#"));
    // A broken escape or a control character refuses the whole URI; "Corvano%2" names no service.
    auto decoded = percentDecode(host, {.refuseBadEscapes = true, .refuseControls = true});
    if (!decoded)
        return std::nullopt;
    // Without a dot find gives npos and the minimum keeps the full size; in the example above the
    // dot is at 15, which leaves "Corvano K305 fw".
    decoded->resize(std::min(decoded->size(), decoded->find('.')));
    if (decoded->empty())
        return std::nullopt;
    return decoded;
}

} // namespace

std::filesystem::path usbToolPath() { return rootPath("Printers/Tools/ferrolume"); }

// Languages are tried in order of preference, and one whose table is absent or does not load
// passes the turn to the next. The first table that loads gives the answer, even if a later
// language also has the key.
std::string localizedString(const std::filesystem::path& folder, const std::string& key) {
    for (const std::string& language : preferredLanguages()) {
        // The language becomes part of a path, so one that could lead out of the folder is passed
        // over.
        if (language.find('/') != std::string::npos || language.find("..") != std::string::npos)
            continue;
        // With an error code the file test reports trouble as false instead of throwing.
        std::error_code ec;
        const auto file = folder / (language + ".lproj") / "Inkgauge.strings";
        if (!std::filesystem::is_regular_file(file, ec))
            continue;
        if (auto table = StringTable::load(file))
            return table->lookup(key);
    }
    return key;
}

// None of these functions captures anything from this scope, so the returned object can be copied
// and kept freely.
Services systemServices() {
    Services s;
    s.deviceUriOf = [](const std::string& name) -> std::optional<std::string> {
        PrintQueue queue;
        // A queue with an empty URI is reported like an unknown one.
        if (!findPrintQueue(name, queue) || queue.deviceURI.empty())
            return std::nullopt;
        return queue.deviceURI;
    };
    s.runUsbTool = [](const std::string& queue) -> std::optional<std::string> {
        SpawnOptions options;
        options.captureStdout = true;
        options.timeout = kUsbToolTimeout;
        SpawnResult result = runProgram({usbToolPath().string(), queue}, options);
        // Only a failed start gives none. The exit status is not looked at: what the tool wrote is
        // judged by tonerLevelFromUsbOutput.
        if (!result.started)
            return std::nullopt;
        return result.standardOutput;
    };
    s.networkRead = [](const std::string& address, printstatus::DeviceStatusBlock& status, std::string& err) {
        printstatus::NetworkOptions options;
        options.maxReply = kMaxReply;
        // run accepts 1 alone, so a host that does not resolve is passed over like one that gives
        // no status.
        options.unresolvedResult = -1;
        // The callback holds err by reference; that works because the options live no longer than
        // this call.
        options.onResolveError = [&err](const std::string& message) {
            err += "ERROR: error in getaddrinfo: " + message + "\n";
        };
        return printstatus::NetworkReadStatus(address.c_str(), nullptr, status.data(), options);
    };
    // IPv4 is asked only when IPv6 yields nothing, so a host with both is read over IPv6 alone.
    s.lookupHost = [](const std::string& host) -> std::optional<std::string> {
        if (auto v6 = firstAddress(host, AF_INET6))
            return v6;
        return firstAddress(host, AF_INET);
    };
    s.resolveService = [](const std::string& name) {
        std::vector<std::string> addresses;
        auto resolver = dnssd::makeSystemResolver();
        dnssd::ResolvedService service;
        // The service type is fixed here: a URI that says _pdl-datastream is still resolved as
        // _printer, with only its name taken over.
        if (resolver->resolve(name, "_printer._tcp.", "local.", kResolveTime, service) != dnssd::Status::Ok)
            return addresses;
        // A link-local IPv6 address means nothing without its interface, so interface 2 adds "%2"
        // to it. Other addresses go out unchanged, in the resolver's order.
        for (const dnssd::ServiceAddress& a : service.addresses) {
            if (a.family == AF_INET)
                addresses.push_back(a.address);
            else if (a.family == AF_INET6)
                addresses.push_back(a.interfaceIndex && a.address.rfind("fe80:", 0) == 0
                                        ? a.address + "%" + std::to_string(a.interfaceIndex)
                                        : a.address);
        }
        return addresses;
    };
    s.localized = [](const std::string& key) {
        std::error_code ec;
        // The string tables are looked for beside the running executable, whatever the current
        // folder is; if its path cannot be read, the key serves as the text.
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? key : localizedString(self.parent_path(), key);
    };
    return s;
}

// The host schemes give at most one address, the Bonjour schemes as many as the service shows. An
// unknown scheme, an unreadable host or an unset service gives an empty list, which run turns into
// status 1.
std::vector<std::string> candidateAddresses(const std::string& deviceUri, const Services& services) {
    const std::string scheme = schemeOf(deviceUri);
    std::vector<std::string> out;
    if (scheme == "socket" || scheme == "ipp" || scheme == "lpd") {
        auto host = printstatus::GetIPFromURI(deviceUri);
        if (!host || !services.lookupHost)
            return out;
        if (auto address = services.lookupHost(*host))
            out.push_back(*address);
    } else if (scheme == "mdns" || scheme == "dnssd") {
        auto name = serviceNameOf(deviceUri);
        if (!name || !services.resolveService)
            return out;
        out = services.resolveService(*name);
    }
    return out;
}

std::optional<int> tonerLevelFromUsbOutput(std::string_view output) {
    // Without a line end find gives npos and the limit decides, so an unfinished last line is
    // accepted too.
    std::string_view line = output.substr(0, std::min(output.find('\n'), kMaxUsbLine));
    if (line.size() < kMinUsbLine)
        return std::nullopt;
    printstatus::DeviceStatusBlock block{};
    if (printstatus::DecodStatusFromDeviceID(line, block) != 1)
        return std::nullopt;
    return printstatus::blackTonerLevel(block);
}

// Writes out only in its last step, so every early return leaves it as the caller passed it.
// Arguments after the queue are ignored.
int run(const std::vector<std::string>& args, const Services& services, std::string& out, std::string& err) {
    if (args.size() < 2 || !services.deviceUriOf)
        return 1;
    const std::string& queue = args[1];
    auto uri = services.deviceUriOf(queue);
    if (!uri || uri->empty())
        return 1;

    std::optional<int> level;
    // A USB queue depends on the tool alone; no network address is tried when that fails.
    if (schemeOf(*uri) == "usb") {
        auto output = services.runUsbTool ? services.runUsbTool(queue) : std::nullopt;
        // Only a tool that did not start gets a message; output without a usable status ends in a
        // silent status 1.
        if (!output) {
            err += "Could not open pipe for toner level agents.\n";
            return 1;
        }
        level = tonerLevelFromUsbOutput(*output);
    } else {
        for (const std::string& address : candidateAddresses(*uri, services)) {
            // A fresh block for each address keeps bytes of a failed read out of the next one. The
            // first answer of 1 ends the search.
            printstatus::DeviceStatusBlock block{};
            if (services.networkRead && services.networkRead(address, block, err) == 1) {
                level = printstatus::blackTonerLevel(block);
                break;
            }
        }
    }
    if (!level)
        return 1;
    const std::string description =
        services.localized ? services.localized("Black Print Cartridge") : "Black Print Cartridge";
    out = suppliesPropertyList(*level, description);
    return 0;
}

} // namespace velmora::inkgauge
