// Loopback TCP helpers for tests: connect with a deadline, send whole buffers, wait for ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::testing {

// A file descriptor closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release() { int fd = m_fd; m_fd = -1; return fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// True for a numeric IPv4 address in 127.0.0.0/8: the only addresses tests may use.
bool isLoopbackAddress(const std::string &address);

// Connects to address:port (loopback only), retrying until the deadline passes (a server
// that is still starting). Answers an invalid Fd on failure.
Fd connectLoopback(const std::string &address, uint16_t port,
                   std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

// Writes all of data (MSG_NOSIGNAL); false on any failure.
bool sendAll(int fd, std::string_view data);

// Reads until end of stream or the deadline; answers what came.
std::string readAll(int fd, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

} // namespace velmora::testing
