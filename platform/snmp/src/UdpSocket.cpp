// UDP endpoints and datagram sockets with finite time-outs.
#include "snmp/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmora::snmp {

// Turns host names into socket addresses and exchanges datagrams over a descriptor that is closed
// with its owner. An endpoint's storage is read and written through the structure that matches its
// family, so the family must be in place before a port or scope id can be set. A resolved endpoint
// supplies the family for open and the address for bind, connect or sendTo. The receive time-out
// belongs to the socket and holds for later receives until it is set again.
uint16_t Endpoint::port() const {
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// The port is stored in network byte order. An endpoint of neither family is left unchanged.
void Endpoint::setPort(uint16_t port) {
    if (family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    else if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
}

uint32_t Endpoint::scopeId() const {
    if (family() != AF_INET6)
        return 0;
    return reinterpret_cast<const sockaddr_in6*>(&address)->sin6_scope_id;
}

void Endpoint::setScopeId(uint32_t scope) {
    if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_scope_id = scope;
}

// The buffer starts zeroed, so an endpoint of neither family gives an empty text.
std::string Endpoint::addressText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                  sizeof text);
    else if (family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof text);
    return text;
}

std::vector<Endpoint> resolveEndpoints(std::string_view host, uint16_t port, int family,
                                       bool numericOnly, std::string* error) {
    std::vector<Endpoint> result;
    const std::string hostText(host);
    // A NUL inside the host would end the C string early, and a shorter name than the one given
    // would be looked up.
    if (hostText.empty() || hostText.find('\0') != std::string::npos) {
        if (error)
            *error = "empty host";
        return result;
    }
    addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(hostText.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        if (error)
            *error = gai_strerror(rc);
        return result;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        // The size check keeps the copy below within the endpoint's storage.
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.address, ai->ai_addr, ai->ai_addrlen);
        endpoint.length = ai->ai_addrlen;
        result.push_back(endpoint);
    }
    // The endpoints hold copies of the addresses, so the resolver's list can go.
    freeaddrinfo(list);
    if (result.empty() && error)
        *error = "no address of a usable family";
    return result;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // The other object gives up its descriptor before this one closes its own, so the moved
    // descriptor has one owner throughout.
    if (this != &other)
        reset(other.release());
    return *this;
}

// Closes the descriptor held before taking the new one, so fd must not be the number already held
// here.
void UniqueFd::reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

std::optional<UdpSocket> UdpSocket::open(int family, std::string* error) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    UdpSocket socket{UniqueFd(fd)};
    socket.setReceiveTimeout(std::chrono::seconds(1));
    return socket;
}

bool UdpSocket::setBroadcast(bool on) {
    int value = on ? 1 : 0;
    return setsockopt(fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
}

bool UdpSocket::setReceiveTimeout(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0)
        timeout = std::chrono::milliseconds(1); // zero would mean "wait for ever"
    // Microseconds must stay below one million, so whole seconds are split off: 1500 ms becomes 1
    // s and 500000 µs.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool UdpSocket::bind(const Endpoint& local) {
    int one = 1;
    // Has to be set before the bind to have an effect on it. Its result is not checked; the bind
    // decides the outcome.
    setsockopt(fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return ::bind(fd(), local.sockaddrPtr(), local.length) == 0;
}

bool UdpSocket::connect(const Endpoint& peer) {
    return ::connect(fd(), peer.sockaddrPtr(), peer.length) == 0;
}

// Takes no address, so the socket must have been connected to its peer first.
ssize_t UdpSocket::send(ByteView data) {
    return ::send(fd(), data.data(), data.size(), MSG_NOSIGNAL);
}

ssize_t UdpSocket::sendTo(ByteView data, const Endpoint& peer) {
    return ::sendto(fd(), data.data(), data.size(), MSG_NOSIGNAL, peer.sockaddrPtr(), peer.length);
}

ssize_t UdpSocket::receive(std::span<uint8_t> buffer, Endpoint* from) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    ssize_t n;
    // A signal that interrupts the wait is not reported as an error; the call is made again.
    do {
        n = ::recvfrom(fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                       &peerLength);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && from) {
        from->address = peer;
        // The system may report an address longer than the room it was given, so the length is
        // capped at the storage.
        from->length = std::min<socklen_t>(peerLength, sizeof peer);
    }
    return n;
}

std::optional<Endpoint> UdpSocket::localEndpoint() const {
    Endpoint local;
    // Goes in as the room available and comes back as the size of the address.
    local.length = sizeof local.address;
    if (getsockname(fd(), reinterpret_cast<sockaddr*>(&local.address), &local.length) != 0)
        return std::nullopt;
    return local;
}

} // namespace velmora::snmp
