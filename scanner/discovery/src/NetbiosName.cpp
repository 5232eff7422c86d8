// The NetBIOS name of a host by our own node-status query (UDP 137), every reply
// bounds-checked before anything is copied out of it.
#include "scandiscovery/NetworkDiscovery.h"

#include "snmp/UdpSocket.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace velmora::scan {

namespace {

constexpr uint16_t kNbstat = 0x0021;
constexpr uint16_t kClassIn = 0x0001;
constexpr size_t kHeaderSize = 12;
// The parser relies on these offsets: the suffix that tells the name's type is byte 15 of an
// entry, and the flags begin at byte 16.
constexpr size_t kNameEntrySize = 18; // 15 name bytes, suffix, 2 flag bytes

// Reads two bytes in network order, so 0x00 0x21 gives 0x0021. The caller must have checked that
// both bytes are there.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Skips an encoded name (labels or a compression pointer); false when it runs past the end.
bool skipName(const uint8_t* data, size_t length, size_t& pos) {
    // A plain name ends at its zero label and a compressed one at its pointer. The cap of 64
    // labels bounds the work on a reply that has neither.
    for (int labels = 0; labels < 64; ++labels) {
        if (pos >= length)
            return false;
        const uint8_t label = data[pos];
        // Both top bits set mark a two-byte compression pointer, which ends the name. It is
        // stepped over and not followed, so a pointer that refers to itself cannot cause a loop.
        if ((label & 0xC0) == 0xC0) {
            if (pos + 2 > length)
                return false;
            pos += 2;
            return true;
        }
        if (label & 0xC0)
            return false;
        ++pos;
        if (label == 0)
            return true;
        // pos is at most length here, so the subtraction cannot wrap. A label that ends exactly at
        // the end of the data passes, and the next round then fails for want of a terminator.
        if (label > length - pos)
            return false;
        pos += label;
    }
    return false;
}

// Reads 15 bytes without a check, so the caller must have made sure that the whole entry lies in
// the reply. A name made up of padding alone comes back empty.
std::string entryName(const uint8_t* entry) {
    std::string name(reinterpret_cast<const char*>(entry), 15);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.pop_back();
    // A name is shown and used as text: nothing that could break a line or a terminal.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F)
            c = '?';
    return name;
}

} // namespace

// The packet is 50 bytes: a 12-byte header with a question count of 1, the length byte 32, 32
// encoded characters, the closing zero, then type and class.
std::vector<uint8_t> buildNodeStatusRequest(uint16_t transactionId) {
    std::vector<uint8_t> packet = {static_cast<uint8_t>(transactionId >> 8),
                                   static_cast<uint8_t>(transactionId & 0xFF),
                                   0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The wildcard name "*" padded with NULs, first-level encoded: each nibble + 'A'.
    uint8_t name[16] = {'*'};
    packet.push_back(32);
    for (uint8_t byte : name) {
        // '*' is 0x2A, so it becomes "CK" (2 and 10 added to 'A'), and each of the 15 NULs becomes
        // "AA".
        packet.push_back(static_cast<uint8_t>('A' + (byte >> 4)));
        packet.push_back(static_cast<uint8_t>('A' + (byte & 0x0F)));
    }
    packet.push_back(0);
    packet.insert(packet.end(), {0x00, static_cast<uint8_t>(kNbstat), 0x00, static_cast<uint8_t>(kClassIn)});
    return packet;
}

std::string parseNodeStatusReply(const uint8_t* reply, size_t length, uint16_t transactionId) {
    if (!reply || length < kHeaderSize)
        return {};
    const uint16_t flags = be16(reply + 2);
    // The reply must carry our id, have the response bit set, and hold zero in both the opcode and
    // the result code. Flags of 0x8400 pass, while 0x8403 fails on its result code.
    if (be16(reply) != transactionId || !(flags & 0x8000) || (flags & 0x7800) != 0 || (flags & 0x000F) != 0)
        return {};
    if (be16(reply + 6) < 1)
        return {};
    size_t pos = kHeaderSize;
    // Skip any questions echoed back, then read the first answer.
    for (uint16_t q = be16(reply + 4); q > 0; --q) {
        // skipName leaves pos at most at length when it succeeds, so length - pos cannot wrap. The
        // four bytes are the question's type and class.
        if (!skipName(reply, length, pos) || length - pos < 4)
            return {};
        pos += 4;
    }
    // The fixed part after the name is ten bytes: type, class, a four-byte lifetime and the data
    // length, which is why the length is read at offset 8.
    if (!skipName(reply, length, pos) || length - pos < 10)
        return {};
    const uint16_t type = be16(reply + pos);
    const uint16_t rrClass = be16(reply + pos + 2);
    const size_t dataLength = be16(reply + pos + 8);
    pos += 10;
    if (type != kNbstat || rrClass != kClassIn || dataLength > length - pos || dataLength < 1)
        return {};
    const uint8_t* data = reply + pos;
    const size_t count = data[0];
    // One byte of the data is the count itself. Two names need 36 bytes after it, so a dataLength
    // below 37 is refused. This check is what lets the loop below read each entry without further
    // tests.
    if (count * kNameEntrySize > dataLength - 1)
        return {};
    std::string workstation;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + 1 + i * kNameEntrySize;
        const bool group = (entry[16] & 0x80) != 0;
        if (group)
            continue;
        // A server name ends the search at once, even when a workstation name was seen earlier.
        // The first workstation name that is not empty is only the fallback after all entries are
        // read.
        if (entry[15] == 0x20)
            return entryName(entry);
        if (entry[15] == 0x00 && workstation.empty())
            workstation = entryName(entry);
    }
    return workstation;
}

int MarloNetworkGetPrinterName(const char* host, int, char* output, size_t size,
                               const DiscoveryOptions& options) {
    if (!host || !output || size == 0)
        return -1;
    // From here on a failure leaves an empty string in output, not the caller's old bytes.
    output[0] = '\0';
    std::string error;
    const auto endpoints = snmp::resolveEndpoints(host, options.netbiosPort, AF_INET, false, &error);
    if (endpoints.empty()) {
        const std::string line = "error in getaddrinfo: " + error + "\n";
        if (options.console)
            options.console(true, line);
        else
            std::fputs(line.c_str(), stderr);
        return -1;
    }
    std::random_device random;
    // Each try opens its own socket and draws a new id, so a late answer to an earlier try is not
    // taken for this one. With the defaults, three silent tries take about three seconds; a try
    // that cannot send goes on without waiting.
    for (int attempt = 0; attempt < options.netbiosTries; ++attempt) {
        auto socket = snmp::UdpSocket::open(AF_INET);
        if (!socket)
            continue; // counts as a failed try
        const uint16_t id = static_cast<uint16_t>(random());
        const std::vector<uint8_t> request = buildNodeStatusRequest(id);
        if (socket->sendTo(request, endpoints.front()) != static_cast<ssize_t>(request.size()))
            continue;
        // Each try listens for the whole wait, so the tries stay that far apart.
        const auto deadline = std::chrono::steady_clock::now() + options.netbiosWait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remaining time is worked out again for each datagram, so unrelated or bad
            // replies cannot lengthen the try. Less than a millisecond left rounds down to 0 and
            // ends it.
            if (left.count() <= 0 || !socket->setReceiveTimeout(left))
                break;
            uint8_t buffer[1500];
            snmp::Endpoint from;
            const ssize_t n = socket->receive(buffer, &from);
            if (n < 0)
                break;
            if (from.addressText() != endpoints.front().addressText())
                continue; // only the host asked may name itself
            const std::string name = parseNodeStatusReply(buffer, static_cast<size_t>(n), id);
            if (name.empty())
                continue;
            // One byte is kept for the terminator: a 15-byte name with a size of 8 is cut to 7
            // bytes, and output[7] becomes the NUL.
            const size_t copy = std::min(name.size(), size - 1);
            std::memcpy(output, name.data(), copy);
            output[copy] = '\0';
            return 0;
        }
    }
    return -1;
}

} // namespace velmora::scan
