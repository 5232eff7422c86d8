// The simulated device's address-book service on a loopback TCP address, one connection at a
// time, as the device serves it on its raw port.
#pragma once

#include "booksim/BookDevice.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora::devsim {

class BookServer {
public:
    // Serves `device`, which the caller keeps for switches and inspection.
    explicit BookServer(std::shared_ptr<BookDevice> device);
    ~BookServer();
    BookServer(const BookServer&) = delete;
    BookServer& operator=(const BookServer&) = delete;

    // Binds address:port (a loopback address; port 0 picks a free one) and starts serving on a
    // thread of its own. False with the reason in `error`.
    bool start(const std::string& address, uint16_t port = 9100, std::string* error = nullptr);
    // Closes the listener and any connection and joins the thread.
    void stop();
    uint16_t port() const { return m_port; }
    const std::string& address() const { return m_address; }
    // How many connections were accepted so far.
    unsigned connections() const { return m_connections; }
    // Replies are sent in writes of at most this many bytes with a short pause between them, so
    // that the host sees a reply arrive in pieces (0: whole).
    void setWriteChunk(size_t bytes) { m_writeChunk = bytes; }
    // A connection whose first bytes are not an address-book command (a print job) is relayed
    // whole to address:port (a loopback address), as the device takes both on one port. Call
    // before start().
    void setForwardTo(const std::string& address, uint16_t port) {
        m_forwardAddress = address;
        m_forwardPort = port;
    }

private:
    void run();
    void serve(int fd);
    // Relays `fd` (whose first bytes are `first`) to the forward address until either side ends.
    void relay(int fd, const std::vector<uint8_t>& first);

    std::shared_ptr<BookDevice> m_device;
    std::string m_address;
    uint16_t m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<unsigned> m_connections{0};
    std::atomic<size_t> m_writeChunk{0};
    std::string m_forwardAddress;
    uint16_t m_forwardPort = 0;
};

} // namespace velmora::devsim
