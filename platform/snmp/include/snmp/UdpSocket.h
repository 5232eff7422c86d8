// UDP endpoints and an owned datagram socket with finite receive time-outs, IPv4 and IPv6.
#pragma once

#include "snmp/Ber.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace velmora::snmp {

// The port SNMP agents listen on.
inline constexpr uint16_t kSnmpPort = 161;

// A socket address of either family; IPv6 keeps its scope id.
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;

    int family() const { return address.ss_family; }
    uint16_t port() const;
    void setPort(uint16_t port);
    // Scope id of an IPv6 endpoint (0 otherwise); setting it on IPv4 does nothing.
    uint32_t scopeId() const;
    void setScopeId(uint32_t scope);
    // Numeric address text without port or scope ("192.0.2.1", "fe80::1").
    std::string addressText() const;
    const sockaddr* sockaddrPtr() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Resolves a host (name or numeric, IPv6 with "%scope" allowed) for datagrams to the port.
// family AF_UNSPEC takes every result, in the resolver's order. On failure, the resolver's
// message goes to error (when given) and the list is empty.
std::vector<Endpoint> resolveEndpoints(std::string_view host, uint16_t port, int family = AF_UNSPEC,
                                       bool numericOnly = false, std::string* error = nullptr);

// One owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { int fd = m_fd; m_fd = -1; return fd; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A datagram socket. Every receive ends after the time-out set (1 second unless changed).
class UdpSocket {
public:
    // A new socket of the family (AF_INET or AF_INET6); nullopt when the system refuses it.
    static std::optional<UdpSocket> open(int family, std::string* error = nullptr);

    int fd() const { return m_fd.get(); }
    bool setBroadcast(bool on);
    bool setReceiveTimeout(std::chrono::milliseconds timeout);
    // Binds to a local endpoint (tests' responders).
    bool bind(const Endpoint& local);
    bool connect(const Endpoint& peer);
    // Bytes sent, or -1. Never raises SIGPIPE.
    ssize_t send(ByteView data);
    ssize_t sendTo(ByteView data, const Endpoint& peer);
    // One datagram into buffer (cut at its size); its sender in from when given. -1 on error
    // or time-out.
    ssize_t receive(std::span<uint8_t> buffer, Endpoint* from = nullptr);
    // The local endpoint the socket is bound to.
    std::optional<Endpoint> localEndpoint() const;

private:
    explicit UdpSocket(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

} // namespace velmora::snmp
