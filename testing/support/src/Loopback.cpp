// Loopback TCP helpers for tests.
#include "testsupport/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace velmora::testing {

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    // Without this check a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

bool isLoopbackAddress(const std::string &address)
{
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1)
        return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

Fd connectLoopback(const std::string &address, uint16_t port, std::chrono::milliseconds deadline)
{
    if (!isLoopbackAddress(address))
        return Fd();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Each try gets a fresh socket, because POSIX leaves a socket's state unspecified after a
        // failed connect.
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd)
            return Fd();
        if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
            return fd;
        if (std::chrono::steady_clock::now() >= until)
            return Fd();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // send may take only part of the data, so the rest goes out on the next turn.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string readAll(int fd, std::chrono::milliseconds deadline)
{
    std::string out;
    const auto until = std::chrono::steady_clock::now() + deadline;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        // A time-out, an error and the peer's close all end the loop alike: the caller gets
        // whatever arrived until then.
        if (r <= 0)
            break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

} // namespace velmora::testing
