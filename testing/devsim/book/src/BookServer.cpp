// The simulated device's address-book service over TCP.
#include "booksim/BookServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::devsim {

// Accepts loopback connections on one thread and passes their bytes to the shared BookDevice,
// sending back its replies, or relays the connection to another local port if it does not start
// like an address-book command. start() opens the listener and a wake pipe before the thread. Each
// wait for input also watches that pipe, which is how stop() ends the thread. Connections are
// served one after another, so a second host waits until the first is done.
BookServer::BookServer(std::shared_ptr<BookDevice> device) : m_device(std::move(device)) {}

BookServer::~BookServer() { stop(); }

bool BookServer::start(const std::string& address, uint16_t port, std::string* error) {
    auto fail = [&](const std::string& what) {
        // errno is read before stop(), whose own calls could change it. stop() then closes
        // whatever was already opened.
        if (error)
            *error = what + ": " + std::strerror(errno);
        stop();
        return false;
    };
    stop();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        // inet_pton() does not set errno for malformed text, so the message needs one set here.
        // Host names fail as well, as only dotted addresses are accepted.
        errno = EINVAL;
        return fail("address " + address);
    }
    // Only loopback: the simulator must never be reachable from, or talk to, the network.
    if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
        errno = EADDRNOTAVAIL;
        return fail("not a loopback address " + address);
    }
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen == -1)
        return fail("socket");
    int one = 1;
    // Lets a restarted server bind the same port while old connections are still in TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return fail("bind " + address + ":" + std::to_string(port));
    if (::listen(m_listen, 8) != 0)
        return fail("listen");
    socklen_t len = sizeof sa;
    // With port 0 the system picks the port, and only this call tells which.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    m_address = address;
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return fail("pipe");
    // Started last, because run() uses the listener and the pipe at once.
    m_thread = std::thread([this] { run(); });
    return true;
}

// The order matters: wake, join, then close, so the thread never polls a closed descriptor. The
// byte is never read, so the pipe stays readable for each later wait. Calling this again, or
// before start(), does nothing.
void BookServer::stop() {
    if (m_wake[1] != -1) {
        char c = 0;
        (void)!::write(m_wake[1], &c, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]}) {
        if (*fd != -1)
            ::close(*fd);
        *fd = -1;
    }
}

namespace {
// Waits until `fd` is readable; false when `wake` says stop (or poll fails).
bool waitReadable(int fd, int wake) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Stop wins when both are ready. An error or hang-up on `fd` also returns true and is left
        // to the next call on it to report.
        return fds[1].revents == 0;
    }
}
} // namespace

void BookServer::run() {
    while (waitReadable(m_listen, m_wake[0])) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1)
            continue;
        ++m_connections;
        serve(fd);
        ::close(fd);
    }
}

void BookServer::serve(int fd) {
    std::vector<uint8_t> inbox, out;
    uint8_t buffer[16384];
    while (waitReadable(fd, m_wake[0])) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        inbox.insert(inbox.end(), buffer, buffer + n);
        // Compares as many bytes as have arrived, up to four. If two bytes match so far, they stay
        // in `inbox` and the test is repeated after the next read.
        if (!m_forwardAddress.empty() && !std::equal(inbox.begin(), inbox.begin() + std::min<size_t>(inbox.size(), 4),
                                                      ab::kDeviceCommandMagic.begin())) {
            relay(fd, inbox);
            return;
        }
        out.clear();
        FeedResult result = m_device->feed(inbox, out);
        size_t chunk = m_writeChunk ? m_writeChunk.load() : out.size();
        for (size_t at = 0; at < out.size();) {
            size_t len = std::min(chunk, out.size() - at);
            // send() may take fewer bytes than asked, so `at` moves by what was sent. MSG_NOSIGNAL
            // turns a closed connection into an error return where SIGPIPE would end the process.
            ssize_t sent = ::send(fd, out.data() + at, len, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            at += size_t(sent);
            if (m_writeChunk && at < out.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Checked after sending, so replies to commands before the closing one still reach the
        // host.
        if (result == FeedResult::Close)
            return;
    }
}

void BookServer::relay(int fd, const std::vector<uint8_t>& first) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_forwardPort);
    // setForwardTo() stores the address unchecked, so the loopback rule is enforced here.
    if (inet_pton(AF_INET, m_forwardAddress.c_str(), &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        return;
    int to = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (to == -1)
        return;
    auto sendAll = [](int out, const uint8_t* data, size_t size) {
        for (size_t at = 0; at < size;) {
            ssize_t sent = ::send(out, data + at, size - at, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += size_t(sent);
        }
        return true;
    };
    // The first bytes were already taken from `fd`, so they must be sent before the loop passes on
    // the rest.
    if (::connect(to, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && sendAll(to, first.data(), first.size())) {
        uint8_t buffer[16384];
        bool open[2] = {true, true};  // host -> target, target -> host
        while (open[0] || open[1]) {
            // poll() ignores a negative descriptor and reports no events for it, so a finished
            // direction drops out while the other goes on.
            pollfd fds[3] = {{open[0] ? fd : -1, POLLIN, 0}, {open[1] ? to : -1, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[2].revents)
                break;
            for (int side = 0; side < 2; ++side) {
                if (!fds[side].revents)
                    continue;
                const int from = side == 0 ? fd : to, into = side == 0 ? to : fd;
                // When a host ends its print job, only the host-to-target direction closes; the
                // target can still send its answer back.
                ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(into, buffer, size_t(n))) {
                    // One side is done: the other learns it as an end of stream.
                    open[side] = false;
                    ::shutdown(into, SHUT_WR);
                }
            }
        }
    }
    ::close(to);
}

} // namespace velmora::devsim
