// The device simulator's SNMP side: answers the status query's GetRequest for the device ID.
#pragma once

#include <atomic>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::snmp {
class UdpSocket;
}

namespace velmora::devsim {

struct StatusAgentOptions {
    std::string address = "127.0.0.1"; // numeric IPv4 address to answer on
    uint16_t port = 161;               // 0: any free port (see StatusAgent::port)
    std::string community = "garnet";  // requests with another community get no answer
    int tonerLevel = 100;              // black toner in percent, 0..100
    // Keys in front of "STS:"; the status text is the device ID's last key, as the device
    // sends it (a key after it would make the status unreadable).
    std::string deviceIdKeys = "MFG:Velmora;CMD:HBPL;MDL:Corvano K305fw;CLS:PRINTER;";
};

// Base64 (with "=" padding) of the bytes.
std::string base64Encode(const std::vector<uint8_t>& bytes);

// The 108-byte status block the agent reports: byte 0 the toner level, the rest zero.
std::vector<uint8_t> statusBlock(int tonerLevel);

// The device ID text the agent answers: the keys, then "STS:" and the block's Base64, then ";".
std::string deviceIdText(const StatusAgentOptions& options);

// The answer to one datagram: a GetResponse with the device ID for a GetRequest of the device
// ID object with the right community, a noSuchName GetResponse for any other object, and
// nothing (empty) for anything else. `withDeviceId`, when given, tells whether the answer
// carries the device ID.
std::vector<uint8_t> answerDatagram(const StatusAgentOptions& options, const uint8_t* data, size_t length,
                                    bool* withDeviceId = nullptr);

class StatusAgent {
public:
    StatusAgent();
    ~StatusAgent();
    StatusAgent(const StatusAgent&) = delete;
    StatusAgent& operator=(const StatusAgent&) = delete;

    // Binds the UDP port and starts answering on a thread of its own; false with error set
    // (port 161 needs root or CAP_NET_BIND_SERVICE).
    bool start(const StatusAgentOptions& options, std::string& error);
    // Stops answering and joins the thread; safe to call twice.
    void stop();
    uint16_t port() const { return m_port; }
    // Requests answered with the device ID so far.
    size_t answered() const { return m_answered.load(); }

private:
    void run();

    StatusAgentOptions m_options;
    std::unique_ptr<snmp::UdpSocket> m_socket;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<size_t> m_answered{0};
    std::thread m_thread;
};

} // namespace velmora::devsim
