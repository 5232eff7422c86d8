// The SNMPv1 device search over IPv4 broadcast and IPv6 all-nodes, and its learned state.
#include "scandiscovery/NetworkDiscovery.h"

#include "snmp/Message.h"
#include "snmp/UdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::scan {

namespace {

// Guards both g_globals and g_globalsReady. It is not recursive, so code that holds it must not
// call the public functions for the globals.
std::mutex g_globalsMutex;
DiscoveryGlobals g_globals;
// False until the first use or an explicit set. The interfaces are therefore looked up only when
// the globals are needed, not during static initialisation.
bool g_globalsReady = false;

// The suffix before any search learned one: the first interface that is up and not loopback,
// else the first that is not loopback.
std::string initialIfsName() {
    std::string up;
    std::string any;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) == 0) {
        for (ifaddrs* entry = all; entry; entry = entry->ifa_next) {
            // The link-level entries name the interfaces without repeating them for each IPv4 or
            // IPv6 address. ifa_addr may be null for an interface without an address, so it is
            // tested before its family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || !entry->ifa_name ||
                (entry->ifa_flags & IFF_LOOPBACK))
                continue;
            if (any.empty())
                any = entry->ifa_name;
            if (up.empty() && (entry->ifa_flags & IFF_UP))
                up = entry->ifa_name;
        }
        freeifaddrs(all);
    }
    const std::string& name = !up.empty() ? up : any;
    // A Linux interface name has at most 15 characters, so the cut does not shorten a real one.
    // "eth0" gives "%eth0"; a failed getifaddrs leaves both names empty and gives "%lo".
    return name.empty() ? std::string("%lo") : "%" + name.substr(0, 15);
}

// The caller must already hold g_globalsMutex. Taking it here would lock it twice in the same
// thread.
void ensureGlobalsLocked() {
    if (!g_globalsReady) {
        g_globals = DiscoveryGlobals{0, initialIfsName(), ""};
        g_globalsReady = true;
    }
}

// sysObjectID.0: 1.3.6.1.2.1.1.2.0
constexpr uint8_t kSysObjectId[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00};

// The line must bring its own newline, since fputs adds none. A console function replaces both
// output streams.
void say(const DiscoveryOptions& options, bool isError, const std::string& line) {
    if (options.console) {
        options.console(isError, line);
        return;
    }
    std::fputs(line.c_str(), isError ? stderr : stdout);
}

// Call this straight after the failing call, because a later system call may overwrite errno.
std::string errnoText() { return std::strerror(errno); }

} // namespace

DiscoveryGlobals discoveryGlobals() {
    std::scoped_lock lock(g_globalsMutex);
    ensureGlobalsLocked();
    // The copy is made while the lock is held, so the caller gets fields that belong together and
    // may keep them without locking.
    return g_globals;
}

void setDiscoveryGlobals(const DiscoveryGlobals& globals) {
    std::scoped_lock lock(g_globalsMutex);
    g_globals = globals;
    // Marks the given values as the current ones. Otherwise the next reader would replace them
    // with the start state.
    g_globalsReady = true;
}

void updateDiscoveryGlobals(const std::function<void(DiscoveryGlobals&)>& change) {
    std::scoped_lock lock(g_globalsMutex);
    ensureGlobalsLocked();
    // change runs with the mutex held, so it must be short and must not call discoveryGlobals() or
    // the other functions that lock it. That would lock the mutex a second time in one thread.
    change(g_globals);
}

void resetDiscoveryGlobals() {
    std::scoped_lock lock(g_globalsMutex);
    // Clearing the flag and filling the values again happen under one lock, so no other thread
    // sees the state in between.
    g_globalsReady = false;
    ensureGlobalsLocked();
}

std::vector<IfsInfo> get_ifs_info() {
    std::vector<IfsInfo> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return list;
    for (ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || !entry->ifa_name)
            continue;
        // An index of 0 means the lookup failed, for instance because the interface vanished since
        // getifaddrs. Scope 0 also stands for "not known" in the search, so such an entry must not
        // be listed.
        const unsigned index = if_nametoindex(entry->ifa_name);
        if (index == 0)
            continue;
        IfsInfo info;
        // info starts zeroed and the last byte is not written, so the name stays terminated even
        // when it is cut.
        std::strncpy(info.name, entry->ifa_name, sizeof info.name - 1);
        info.index = index;
        list.push_back(info);
    }
    freeifaddrs(all);
    return list;
}

void noteFirstIPv6Reply(uint32_t replyScope, const std::vector<IfsInfo>& interfaces) {
    std::scoped_lock lock(g_globalsMutex);
    ensureGlobalsLocked();
    // The first scope other than 0 stays until the globals are set or reset. A reply with scope 0
    // stores 0 again, so a later search can still learn one.
    if (g_globals.g_scope_id > 0)
        return;
    g_globals.g_scope_id = replyScope;
    for (const IfsInfo& info : interfaces)
        if (info.index == replyScope && replyScope != 0) {
            g_globals.g_ifsName = std::string("%") + info.name;
            break;
        }
}

int oidEncode(const char* text, uint8_t* output, size_t capacity) {
    if (!text || !output)
        return -1;
    const size_t length = std::strlen(text);
    if (length == 0)
        return 0;
    if (length > 127 || std::strspn(text, "0123456789.") != length)
        return 0;
    snmp::Bytes encoded;
    // Encoding goes to a separate buffer first, so output is untouched when the text is bad or
    // does not fit. InitTargetOID relies on this to leave a failed target zeroed.
    if (!snmp::encodeOid(text, encoded) || encoded.size() > capacity)
        return 0;
    std::memcpy(output, encoded.data(), encoded.size());
    return static_cast<int>(encoded.size());
}

CSocket::CSocket() {
    // Made once, before any other thread can see the object: cancel() only reads it.
    int pair[2];
    // Non-blocking ends keep cancel() from stalling its caller. If the pair cannot be made, both
    // descriptors stay -1 and open() refuses to start.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0) {
        m_cancelRead = pair[0];
        m_cancelWrite = pair[1];
    }
}

CSocket::~CSocket() {
    close();
    if (m_cancelRead >= 0)
        ::close(m_cancelRead);
    if (m_cancelWrite >= 0)
        ::close(m_cancelWrite);
}

bool CSocket::open(int family) {
    // A socket left from an earlier search is closed first, so opening again does not leak it. The
    // cancel state is kept: a cancelled object stays cancelled after a new open().
    close();
    if (m_cancelRead < 0)
        return false; // a search that could not be cancelled is not started
    m_socket = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return m_socket >= 0;
}

void CSocket::close() {
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

void CSocket::cancel() {
    // The flag stops waits that have not begun yet, and the byte wakes one that is already in
    // poll(). The byte is never read, so the read end stays readable and later polls end at once
    // too.
    m_cancelled = true;
    if (m_cancelWrite >= 0) {
        const char byte = 1;
        (void)!::send(m_cancelWrite, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

bool CSocket::waitReadable(std::chrono::milliseconds timeout) {
    if (m_cancelled || m_socket < 0)
        return false;
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_cancelRead, POLLIN, 0}};
    // A fixed deadline keeps signals from lengthening the wait: after EINTR the loop polls again
    // with only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int n = poll(fds, m_cancelRead >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // Cancellation wins over data: when both are ready, the answer is false and the datagram
        // is left unread.
        if (n <= 0 || m_cancelled || (fds[1].revents & POLLIN))
            return false;
        // An error state on the socket without readable data also answers false, which ends the
        // caller's receive loop.
        return (fds[0].revents & POLLIN) != 0;
    }
}

std::vector<uint8_t> buildSysObjectIdRequest(const char* community) {
    const char* name = (community && *community) ? community : kDefaultCommunity;
    // Both searches test for the empty result and give up before they open a socket.
    if (std::strlen(name) > 95)
        return {};
    return snmp::buildRequest(name, snmp::ByteView(kSysObjectId, sizeof kSysObjectId));
}

void CNetIO::InitTargetOID(const char* oid1, const char* oid2) {
    // Clears the old target before encoding, so calling this again leaves nothing of the previous
    // identifier. Both a null text and a failed encoding end with length 0.
    auto set = [](const char* text, uint8_t (&target)[32], size_t& targetLength) {
        std::memset(target, 0, sizeof target);
        const int n = text ? oidEncode(text, target, sizeof target) : 0; // writes only on success
        targetLength = n > 0 ? static_cast<size_t>(n) : 0;
    };
    set(oid1, m_target1, m_target1Length);
    set(oid2, m_target2, m_target2Length);
}

bool CNetIO::parseForOID(const uint8_t* datagram, size_t length) {
    // Clears the result of the previous datagram. Without this, a reply that carries no
    // sysObjectID could match on the value of an earlier one.
    m_sysObjIdLen = 0;
    auto take = [this](const uint8_t* oid, size_t oidLength, uint8_t type, const uint8_t* value,
                       size_t valueLength) {
        // The length test comes first so that memcmp cannot read past a short OID. Values of
        // another type are ignored even under the right name.
        if (oidLength >= sizeof kSysObjectId && std::memcmp(oid, kSysObjectId, sizeof kSysObjectId) == 0 &&
            type == snmp::tag::ObjectId) {
            // The copy is limited to the buffer, but the full length is recorded. A value of 200
            // bytes stores 128 and records 200, so the range check below refuses it and a cut
            // value cannot match.
            const size_t n = std::min(valueLength, sizeof m_sysObjId);
            std::memcpy(m_sysObjId, value, n);
            m_sysObjIdLen = static_cast<int>(valueLength);
        }
    };
    // A reply tagged as a SetRequest counts as a response here.
    if (!snmp::parseGetResponse(datagram, length, {snmp::tag::GetResponse, snmp::tag::SetRequest},
                                nullptr, nullptr, nullptr, nullptr, nullptr, take))
        return false;
    // The upper bound is the size of the target buffers, which keeps the comparisons below in
    // bounds. The lower bound also means that an unset target, with length 0, can never equal n.
    if (m_sysObjIdLen <= 4 || m_sysObjIdLen > 32)
        return false;
    // The whole identifier, not a part of it: a target that is not set matches nothing.
    const size_t n = static_cast<size_t>(m_sysObjIdLen);
    return (n == m_target1Length && std::memcmp(m_sysObjId, m_target1, n) == 0) ||
           (n == m_target2Length && std::memcmp(m_sysObjId, m_target2, n) == 0);
}

// Takes replies until a wait ends, handing each match to the callback. With an IPv6 search,
// the first reply teaches the scope. Answers the number of replies.
int CNetIO::receiveReplies(const FindCallback& callback, void* context, const DiscoveryOptions& options,
                           bool ipv6, const std::vector<IfsInfo>* interfaces) {
    int replies = 0;
    bool receiveFailed = false;
    const auto stop = std::chrono::steady_clock::now() + options.maxSearchTime;
    uint8_t buffer[256];
    // Each reply starts a fresh wait of receiveTimeout, so a steady stream of replies would keep
    // the loop going. The stop time is what ends it then.
    while (std::chrono::steady_clock::now() < stop && m_socket.waitReadable(options.receiveTimeout)) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(m_socket.fd(), buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            receiveFailed = true;
            if (ipv6)
                say(options, true, "nRecv failed: " + errnoText() + "\n");
            break;
        }
        // Counts each datagram, whether or not it matches a target. FindSnmpAgentV6 uses the count
        // to decide if more passes are needed.
        ++replies;
        snmp::Endpoint sender;
        std::memcpy(&sender.address, &from, std::min<size_t>(fromLength, sizeof from));
        sender.length = fromLength;
        // The scope is learned before the identifier is checked, so any first answer teaches it,
        // even one from a device of another kind.
        if (ipv6 && interfaces && replies == 1)
            noteFirstIPv6Reply(sender.scopeId(), *interfaces);
        if (parseForOID(buffer, static_cast<size_t>(n))) {
            const std::string address = sender.addressText();
            say(options, false, "found " + address + "\n");
            if (callback)
                callback(address.c_str(), 0, context);
        }
    }
    // A wait that simply ran out is reported as well, with the text for EAGAIN, or for ECANCELED
    // after a cancel. A failed recvfrom has already written its own line, so it is left out here.
    if (ipv6 && !receiveFailed)
        say(options, true, "nRecv failed: " + std::string(m_socket.cancelled() ? std::strerror(ECANCELED) : std::strerror(EAGAIN)) + "\n");
    return replies;
}

// On success the socket stays open for receiveReplies, and the caller closes it afterwards. The
// two failures are kept apart because FindSnmpAgentV6 stops without a socket but goes on to the
// next pass after a failed send.
CNetIO::Sent CNetIO::sendRequest(const std::vector<uint8_t>& request, const snmp::Endpoint& peer,
                                 bool broadcast, const DiscoveryOptions& options) {
    if (!m_socket.open(peer.family())) {
        say(options, true, "socket failed: " + errnoText() + "\n");
        return Sent::NoSocket;
    }
    if (broadcast) {
        int on = 1;
        // Linux refuses to send to an IPv4 broadcast address unless this option is set on the
        // socket.
        setsockopt(m_socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    if (sendto(m_socket.fd(), request.data(), request.size(), MSG_NOSIGNAL, peer.sockaddrPtr(),
               peer.length) != static_cast<ssize_t>(request.size())) {
        // The message is written before the socket is closed, because closing could change errno.
        say(options, true, "sendto failed: " + errnoText() + "\n");
        m_socket.close();
        return Sent::NotSent;
    }
    return Sent::Ok;
}

int CNetIO::FindSnmpAgent(const char* community, const char* address, const char* oid,
                          const FindCallback& callback, void* context, bool broadcast,
                          const DiscoveryOptions& options) {
    if (!address)
        return 0;
    std::string error;
    const auto endpoints = snmp::resolveEndpoints(address, options.snmpPort, AF_UNSPEC, false, &error);
    if (endpoints.empty()) {
        say(options, true, "error in getaddrinfo: " + error + "\n");
        return 1;
    }
    // Only the first resolved address decides the family and is used. An IPv6 one is handed on
    // whole, and the other function resolves the text again for IPv6 alone.
    if (endpoints.front().family() == AF_INET6)
        return FindSnmpAgentV6(community, address, oid, callback, context, broadcast, options);

    const std::vector<uint8_t> request = buildSysObjectIdRequest(community);
    uint8_t target[32];
    // The encoded oid is only a check that the text is valid. Replies are compared with the
    // targets from InitTargetOID, which must be called first or nothing matches. An empty oid
    // passes this check, a null one does not.
    if (request.empty() || !oid || (oid[0] && oidEncode(oid, target, sizeof target) <= 0))
        return 0;
    const snmp::Endpoint& peer = endpoints.front();
    say(options, false, "FindSnmpAgent " + peer.addressText() + "\n");
    if (sendRequest(request, peer, broadcast, options) != Sent::Ok)
        return 0;
    receiveReplies(callback, context, options, false, nullptr);
    m_socket.close();
    return 1;
}

int CNetIO::FindSnmpAgentV6(const char* community, const char* address, const char* oid,
                            const FindCallback& callback, void* context, bool broadcast,
                            const DiscoveryOptions& options) {
    if (!address)
        return 0;
    const std::vector<uint8_t> request = buildSysObjectIdRequest(community);
    uint8_t target[32];
    if (request.empty() || !oid || (oid[0] && oidEncode(oid, target, sizeof target) <= 0))
        return 0;
    std::string error;
    const auto endpoints = snmp::resolveEndpoints(address, options.snmpPort, AF_INET6, false, &error);
    if (endpoints.empty()) {
        say(options, true, "error in getaddrinfo: " + error + "\n");
        return 1;
    }
    const std::vector<IfsInfo> interfaces = options.interfaces ? options.interfaces() : get_ifs_info();

    // While no scope is known, pass i goes out on the i-th interface; once one is known,
    // every pass uses it. An address that names its own scope keeps it.
    const uint32_t ownScope = endpoints.front().scopeId();
    const int passes = std::max(0, options.maxV6Passes);
    // With a known scope the interface list does not end the loop, so maxV6Passes does. At the
    // defaults, 21 passes that each wait one second in vain take about 21 seconds.
    for (int i = 0; i < passes && !m_socket.cancelled(); ++i) {
        // Read afresh for each pass, because a search in another thread may have learned a scope
        // in the meantime.
        uint32_t scope = discoveryGlobals().g_scope_id;
        if (ownScope != 0) {
            scope = ownScope;
        } else if (scope == 0) {
            // With interfaces of index 2 and 3 and no known scope, pass 0 uses scope 2, pass 1
            // uses scope 3 and pass 2 ends the search.
            if (static_cast<size_t>(i) >= interfaces.size())
                break;
            scope = interfaces[static_cast<size_t>(i)].index;
        }
        // A copy is changed, so the resolved address keeps its own scope for the next pass.
        snmp::Endpoint peer = endpoints.front();
        peer.setScopeId(scope);
        say(options, false, "FindSnmpAgentV6 " + peer.addressText() + "%" + std::to_string(scope) + "\n");
        const Sent sent = sendRequest(request, peer, broadcast, options);
        if (sent == Sent::NoSocket)
            return 0;
        if (sent == Sent::NotSent)
            continue;
        const int replies = receiveReplies(callback, context, options, true, &interfaces);
        m_socket.close();
        // One answered pass is enough, even if no reply matched a target. The remaining interfaces
        // are not tried then.
        if (replies > 0)
            break;
    }
    return 1;
}

int DevMon_FindNetworkDevice(const char* address, const char* targetOid, const FindCallback& callback,
                             void* context, bool alsoIPv6, const char* community,
                             const DiscoveryOptions& options) {
    CNetIO io;
    // The targets must be set before either search, as both compare replies with them. The empty
    // second text leaves that target unset, so it matches nothing.
    io.InitTargetOID(targetOid, "");
    io.FindSnmpAgent(community, address, targetOid, callback, context, alsoIPv6, options);
    // The result of the first search is not looked at, so the IPv6 search runs even when the first
    // could not resolve its address or send.
    if (alsoIPv6)
        io.FindSnmpAgentV6(community, options.ipv6Address.c_str(), targetOid, callback, context, true,
                           options);
    return -1;
}

} // namespace velmora::scan
