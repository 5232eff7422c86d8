// A UDP peer for tests: answers each datagram it receives through a handler, on its own thread.
#pragma once

#include "snmp/UdpSocket.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::scan::test {

// Binds a UDP socket in the constructor and serves it from a background thread until the
// destructor sets the stop flag and joins. The thread receives a datagram, numbers it, passes it
// to the handler and sends each reply back to the sender. The handler runs on that thread, so
// state it shares with the test needs its own synchronisation. When resolving, opening or binding
// fails, no thread starts, ok() is false and port() stays 0.
class UdpResponder {
public:
    // Handler: the request and how many came before it; answers the replies to send back.
    using Handler = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&, int)>;

    // pace: the gap between the replies to one request.
    UdpResponder(const char* address, uint16_t port, Handler handler,
                 std::chrono::milliseconds pace = std::chrono::milliseconds(0))
        : m_handler(std::move(handler)), m_pace(pace) {
        auto local = snmp::resolveEndpoints(address, port, AF_UNSPEC, true);
        if (local.empty())
            return;
        m_socket = snmp::UdpSocket::open(local.front().family());
        if (!m_socket || !m_socket->bind(local.front())) {
            m_socket.reset();
            return;
        }
        // Bounds each receive so that run() gets back to its m_stop test; without it the
        // destructor's join could wait for a datagram that never comes.
        m_socket->setReceiveTimeout(std::chrono::milliseconds(20));
        // Read from the bound socket, not from the argument, so that a test passing port 0 learns
        // the port the system picked.
        m_port = m_socket->localEndpoint()->port();
        m_thread = std::thread([this] { run(); });
    }
    ~UdpResponder() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool ok() const { return m_socket.has_value(); }
    uint16_t port() const { return m_port; }
    int requests() const { return m_requests.load(); }

private:
    void run() {
        while (!m_stop) {
            std::vector<uint8_t> buffer(2048);
            snmp::Endpoint from;
            const ssize_t n = m_socket->receive(buffer, &from);
            if (n < 0)
                continue;
            buffer.resize(static_cast<size_t>(n));
            // The old value is the handler's index: 0 for the first request, when requests()
            // already answers 1.
            const int index = m_requests++;
            for (const auto& reply : m_handler(buffer, index)) {
                if (m_stop)
                    break;
                m_socket->sendTo(reply, from);
                if (m_pace.count() > 0)
                    std::this_thread::sleep_for(m_pace);
            }
        }
    }

    Handler m_handler;
    std::chrono::milliseconds m_pace;
    std::optional<snmp::UdpSocket> m_socket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

} // namespace velmora::scan::test
