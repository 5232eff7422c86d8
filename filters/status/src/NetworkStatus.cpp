// The device status over SNMPv1: one GetRequest, one receiving thread, one reply.
#include "printstatus/DeviceStatus.h"

#include "snmp/Message.h"
#include "snmp/UdpSocket.h"

#include <algorithm>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

namespace velmora::printstatus {

namespace {

// The device firm's arcs after its enterprise number: .886.300.369.8531.1.1.0
constexpr uint8_t kDeviceIdArcs[] = {0x86, 0x76, 0x82, 0x2C, 0x82, 0x71, 0xC2, 0x53, 0x01, 0x01, 0x00};
// Leaves one byte of the array for the terminating NUL.
constexpr size_t kMaxDeviceIdText = sizeof(SnmpRequestContext::deviceId) - 1;

const char* communityOrDefault(const char* community) {
    return (community && *community) ? community : kDefaultCommunity;
}

// Sends the request on a connected socket and takes the reply on a receiving thread.
// True when the whole request went out (the context then tells what came back).
bool exchange(snmp::UdpSocket& socket, const char* community, SnmpRequestContext& context,
              const NetworkOptions& options) {
    const std::vector<uint8_t> request = buildDeviceIdRequest(community, options.enterprise);
    socket.setReceiveTimeout(options.timeout);
    // The request is empty when its OID could not be encoded; a short send counts as failure too.
    if (request.empty() || socket.send(request) != static_cast<ssize_t>(request.size()))
        return false;
    // A new context clears received and any earlier ID, which the receiving thread does not do for
    // received itself.
    context = SnmpRequestContext{};
    context.socket = socket.fd();
    std::strncpy(context.community, communityOrDefault(community), sizeof context.community - 1);
    context.maxReply = options.maxReply;
    context.timeout = options.timeout;
    std::thread receiver(DeviceIDThread, &context);
    // The thread holds a pointer to the caller's context, so it must end before this returns; the
    // join also makes its results visible here.
    receiver.join();
    return true;
}

// A reply can be received and still carry no ID, so both are checked before decoding.
int statusFromContext(const SnmpRequestContext& context, uint8_t* status) {
    if (!context.received || context.deviceId[0] == '\0')
        return 0;
    return DecodStatusFromDeviceID(context.deviceId, status);
}

std::vector<uint32_t> systemInterfaces() {
    std::vector<uint32_t> indexes;
    if (struct if_nameindex* list = if_nameindex()) {
        // The list ends with an entry whose index is 0; at most 256 interfaces are taken.
        for (struct if_nameindex* entry = list; entry->if_index != 0 && indexes.size() < 256; ++entry)
            indexes.push_back(entry->if_index);
        if_freenameindex(list);
    }
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

// Reads the address as a sockaddr_in6, so the endpoint must be an IPv6 one.
bool needsScope(const snmp::Endpoint& endpoint) {
    const auto* a = &reinterpret_cast<const sockaddr_in6*>(&endpoint.address)->sin6_addr;
    return IN6_IS_ADDR_LINKLOCAL(a) || IN6_IS_ADDR_MC_LINKLOCAL(a);
}

} // namespace

// Joins three pieces into one encoded OID: the bytes for 1.3.6.1.4.1, the enterprise number and
// the fixed arcs. The result is empty when the number cannot be encoded.
std::vector<uint8_t> buildDeviceIdRequest(const char* community, uint32_t enterprise) {
    snmp::Bytes oid = {0x2B, 0x06, 0x01, 0x04, 0x01};
    snmp::Bytes number;
    if (!snmp::encodeOid("1.3." + std::to_string(enterprise), number))
        return {};
    // The number was encoded behind "1.3", which takes one byte (0x2B), and that byte is skipped.
    // For 300 the encoder gives 2B 82 2C, and 82 2C is appended.
    oid.insert(oid.end(), number.begin() + 1, number.end());
    oid.insert(oid.end(), std::begin(kDeviceIdArcs), std::end(kDeviceIdArcs));
    return snmp::buildRequest(communityOrDefault(community), oid);
}

// Accepts only the GetResponse tag and turns the parser's answer into 1 or 0. DeviceIDThread
// passes null for the header fields it does not need.
int parseGetResponse(const uint8_t* message, size_t length, int* version, std::string* community,
                     int* requestId, int* errorStatus, int* errorIndex,
                     const ValueCallback& callback) {
    // The callback's answer is ignored.
    return snmp::parseGetResponse(message, length, {snmp::tag::GetResponse}, version, community,
                                  requestId, errorStatus, errorIndex, callback)
               ? 1
               : 0;
}

// Keeps the text of an OCTET STRING up to its first NUL or the length limit. Other types return 0
// and leave deviceId as it was; a later accepted value replaces an earlier one.
int outputDeviceIdValue(std::string& deviceId, const uint8_t*, size_t, uint8_t type,
                        const uint8_t* value, size_t valueLength) {
    if (type != snmp::tag::OctetString)
        return 0;
    const char* text = reinterpret_cast<const char*>(value);
    size_t n = valueLength ? strnlen(text, std::min(valueLength, kMaxDeviceIdText)) : 0;
    deviceId.assign(text, n);
    return 1;
}

// Waits for one datagram and stores its ID in the context. On a timeout, a socket error or an
// unparsable reply it returns with received untouched, so the caller must have cleared that
// beforehand.
void DeviceIDThread(SnmpRequestContext* context) {
    if (!context)
        return;
    std::memset(context->deviceId, 0, sizeof context->deviceId);
    // A zero SO_RCVTIMEO means waiting without end, hence the minimum of 1 ms. A timeout of 1500
    // ms becomes 1 s and 500000 µs.
    auto timeout = std::max<std::chrono::milliseconds>(context->timeout, std::chrono::milliseconds(1));
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(context->socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::vector<uint8_t> buffer(std::max<size_t>(context->maxReply, 1));
    ssize_t n;
    // Only an interrupted call is repeated; a timeout also gives a negative n, but with another
    // errno, and ends the loop.
    do {
        n = recv(context->socket, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return;
    // A fresh value per datagram: a reply without an OCTET STRING leaves no earlier ID behind.
    std::string value;
    auto take = [&value](const uint8_t* oid, size_t oidLength, uint8_t type, const uint8_t* data,
                         size_t length) {
        return outputDeviceIdValue(value, oid, oidLength, type, data, length);
    };
    if (!parseGetResponse(buffer.data(), static_cast<size_t>(n), nullptr, nullptr, nullptr,
                          nullptr, nullptr, take))
        return;
    // The array was zeroed at the start and the copy stops one byte short of its end, so the ID
    // stays terminated.
    std::memcpy(context->deviceId, value.data(), std::min(value.size(), kMaxDeviceIdText));
    // Set for any GetResponse that parsed, even one without an ID; NetworkReadStatusV6 stops its
    // search on this.
    context->received = 1;
}

// Resolves the host, connects one socket and makes a single exchange, returning 1 only when a
// status was decoded. A name that does not resolve returns the result set in the options instead
// of 0, after reporting the error if a handler is present.
int NetworkReadStatus(const char* host, const char* community, uint8_t* status,
                      const NetworkOptions& options) {
    if (!host || !*host || !status)
        return 0;
    std::string error;
    const auto endpoints = snmp::resolveEndpoints(host, options.port, AF_UNSPEC, false, &error);
    if (endpoints.empty()) {
        if (options.onResolveError)
            options.onResolveError(error);
        return options.unresolvedResult;
    }
    if (endpoints.front().family() == AF_INET6) {
        // Hand over the resolved numeric address, so that a name whose first address is
        // IPv6 is asked as well.
        std::string numeric = endpoints.front().addressText();
        // The scope must travel with the text, as in a "%2" suffix, or the IPv6 reader would take
        // a link-local address as unscoped and ask on each interface.
        if (uint32_t scope = endpoints.front().scopeId())
            numeric += "%" + std::to_string(scope);
        return NetworkReadStatusV6(numeric.c_str(), community, status, options);
    }
    auto socket = snmp::UdpSocket::open(endpoints.front().family());
    if (!socket)
        return 0;
    bool connected = false;
    // The socket has one family, so addresses of another are passed over. Connecting a UDP socket
    // only fixes the peer and sends nothing, so this picks the first address that can be connected
    // to, not the first that answers.
    for (const snmp::Endpoint& endpoint : endpoints)
        if (endpoint.family() == endpoints.front().family() && socket->connect(endpoint)) {
            connected = true;
            break;
        }
    if (!connected)
        return 0;
    SnmpRequestContext context;
    if (!exchange(*socket, community, context, options))
        return 0;
    return statusFromContext(context, status);
}

// Asks an IPv6 host, once per scope to try. Each silent interface can cost a full timeout, so the
// longest wait grows with the number of interfaces.
int NetworkReadStatusV6(const char* host, const char* community, uint8_t* status,
                        const NetworkOptions& options) {
    if (!host || !*host || !status)
        return 0;
    const auto parsed = snmp::resolveEndpoints(host, options.port, AF_INET6, true);
    if (parsed.empty())
        return 0;
    snmp::Endpoint target = parsed.front();

    // An address that names its scope, or lives beyond the link, is asked once; a link-local
    // one is asked on each interface in turn.
    std::vector<uint32_t> scopes;
    if (target.scopeId() != 0 || !needsScope(target))
        scopes.push_back(target.scopeId());
    else
        scopes = options.interfaces ? options.interfaces() : systemInterfaces();

    // An interface that cannot be opened, connected or sent on is skipped, so one bad link does
    // not end the search.
    for (uint32_t scope : scopes) {
        auto socket = snmp::UdpSocket::open(AF_INET6);
        if (!socket)
            continue;
        target.setScopeId(scope);
        if (!socket->connect(target))
            continue;
        SnmpRequestContext context;
        if (!exchange(*socket, community, context, options))
            continue;
        // The first reply settles the result, even when its ID holds no usable status and 0 is
        // returned.
        if (context.received)
            return statusFromContext(context, status);
    }
    return 0;
}

} // namespace velmora::printstatus
