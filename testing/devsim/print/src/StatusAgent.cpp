// SNMP side of the device simulator: one UDP socket, one thread, the device ID with "STS:".
#include "devsim/StatusAgent.h"

#include <printstatus/DeviceStatus.h>
#include <snmp/Message.h>
#include <snmp/UdpSocket.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::devsim {

namespace {

// Answers SNMP requests from one thread: run() waits for a datagram, answerDatagram() turns it
// into reply bytes or nothing, and run() sends these back to the sender. The reply carries a
// device ID text that ends with a Base64 status block built from the options. start() prepares
// options, socket and wake-up pipe before it creates the thread, and stop() wakes and joins the
// thread before it drops the socket, so run() uses them without a lock.
constexpr int64_t kNoSuchName = 2;

// The object the status query asks for, as its request carries it.
snmp::Bytes deviceIdOid() {
    // Takes the object ID from a request built by the client's own code, so both sides agree on
    // it. If that request does not parse, the result is empty and answerDatagram() finds no match.
    const std::vector<uint8_t> request = printstatus::buildDeviceIdRequest(nullptr);
    snmp::Message message;
    if (!snmp::parseMessage(request, message, {snmp::tag::GetRequest}) || message.bindings.size() != 1)
        return {};
    return snmp::Bytes(message.bindings[0].oid.begin(), message.bindings[0].oid.end());
}

snmp::Bytes response(const snmp::Message& request, int64_t errorStatus, const snmp::VarBind& asked,
                     const std::string* deviceId) {
    // Built from the inside out, because each BER element starts with the length of its content:
    // binding, list, PDU, body, then the whole message.
    snmp::Bytes binding;
    snmp::appendTlv(binding, snmp::tag::ObjectId, asked.oid);
    if (deviceId)
        snmp::appendOctetString(binding, *deviceId);
    else
        snmp::appendNull(binding);
    snmp::Bytes list;
    snmp::appendTlv(list, snmp::tag::Sequence, binding);
    snmp::Bytes pdu;
    // The client matches the answer to its request by this number, so it is sent back unchanged.
    snmp::appendInteger(pdu, request.requestId);
    snmp::appendInteger(pdu, errorStatus);
    // The error index counts from 1 and points at the one binding asked for; without an error it
    // is 0.
    snmp::appendInteger(pdu, errorStatus ? 1 : 0);
    snmp::appendTlv(pdu, snmp::tag::Sequence, list);
    snmp::Bytes body;
    snmp::appendInteger(body, request.version);
    snmp::appendOctetString(body, request.community);
    snmp::appendTlv(body, snmp::tag::GetResponse, pdu);
    snmp::Bytes message;
    snmp::appendTlv(message, snmp::tag::Sequence, body);
    return message;
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (n > 1)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2)
            group |= bytes[i + 2];
        // n input bytes give n + 1 characters, and '=' fills up to four. The single byte 100 makes
        // the group 0x640000, whose first two sixes of bits are 25 and 0: "ZA==".
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

std::vector<uint8_t> statusBlock(int tonerLevel) {
    std::vector<uint8_t> block(printstatus::kDeviceStatusBlockSize, 0);
    // Levels outside the range go to the nearest end: 150 is reported as 100, -5 as 0.
    block[0] = static_cast<uint8_t>(std::clamp(tonerLevel, 0, 100));
    return block;
}

std::string deviceIdText(const StatusAgentOptions& options) {
    return options.deviceIdKeys + "STS:" + base64Encode(statusBlock(options.tonerLevel)) + ";";
}

std::vector<uint8_t> answerDatagram(const StatusAgentOptions& options, const uint8_t* data, size_t length,
                                    bool* withDeviceId) {
    // Set first, so each early return leaves it false.
    if (withDeviceId)
        *withDeviceId = false;
    snmp::Message request;
    // Version 0 is SNMPv1. A request that fails any of these tests gets an empty result, on which
    // run() sends nothing.
    if (!data || !snmp::parseMessage(snmp::ByteView(data, length), request, {snmp::tag::GetRequest}) ||
        request.version != 0 || request.community != options.community || request.bindings.size() != 1)
        return {};
    static const snmp::Bytes wanted = deviceIdOid();
    const snmp::VarBind& asked = request.bindings[0];
    // Compares lengths too, so an object ID that merely starts with the wanted one does not match.
    if (wanted.empty() || !std::equal(asked.oid.begin(), asked.oid.end(), wanted.begin(), wanted.end()))
        return response(request, kNoSuchName, asked, nullptr);
    const std::string id = deviceIdText(options);
    if (withDeviceId)
        *withDeviceId = true;
    return response(request, 0, asked, &id);
}

StatusAgent::StatusAgent() {
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

StatusAgent::~StatusAgent() {
    // The thread polls the pipe, so it must be gone before the ends are closed.
    stop();
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
}

bool StatusAgent::start(const StatusAgentOptions& options, std::string& error) {
    // A joinable thread means an earlier start() has not been stopped; its options and socket are
    // still in use.
    if (m_thread.joinable()) {
        error = "already answering";
        return false;
    }
    if (m_wake[0] < 0) {
        error = "cannot make the wake-up pipe";
        return false;
    }
    m_options = options;
    const auto local = snmp::resolveEndpoints(options.address, options.port, AF_INET, true, &error);
    if (local.empty()) {
        error = "not a numeric IPv4 address: " + options.address;
        return false;
    }
    auto socket = snmp::UdpSocket::open(AF_INET, &error);
    if (!socket)
        return false;
    if (!socket->bind(local.front())) {
        error = "cannot bind UDP " + options.address + ":" + std::to_string(options.port) + ": " +
                std::strerror(errno);
        return false;
    }
    const auto bound = socket->localEndpoint();
    m_port = bound ? bound->port() : options.port;
    // Must be set before the thread starts, since run() uses m_socket without checking it.
    m_socket = std::make_unique<snmp::UdpSocket>(std::move(*socket));
    // Drain a stop left from an earlier run.
    char c;
    // run() leaves the byte from stop() in the pipe, and a new run() would end on it at once. The
    // pipe is non-blocking, so the loop ends when it is empty.
    while (::read(m_wake[0], &c, 1) == 1) {
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void StatusAgent::stop() {
    if (!m_thread.joinable())
        return;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    m_thread.join();
    // Only after the join, as run() uses the socket until it returns.
    m_socket.reset();
}

void StatusAgent::run() {
    // Room for any datagram: a cut request would fail to parse, which is the client's fault
    // to see, not ours to hide.
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        pollfd p[2] = {{m_socket->fd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || p[1].revents)
            return;
        snmp::Endpoint from;
        const ssize_t n = m_socket->receive(buffer, &from);
        // Receive errors and empty datagrams are skipped; the thread goes on serving.
        if (n <= 0)
            continue;
        bool withDeviceId = false;
        const std::vector<uint8_t> answer = answerDatagram(m_options, buffer.data(), size_t(n), &withDeviceId);
        if (answer.empty())
            continue;
        // Counted before the answer leaves: a client that has its answer must see the count.
        if (withDeviceId)
            ++m_answered;
        // A failed or short send takes the count back, so answered() may briefly be one too high.
        if (m_socket->sendTo(answer, from) != static_cast<ssize_t>(answer.size()) && withDeviceId)
            --m_answered;
    }
}

} // namespace velmora::devsim
