// The device status block: how it travels in the IEEE 1284 device ID, and how it is read.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::printstatus {

// The 108 bytes the device sends Base64-encoded after "STS:"; byte 0's low seven bits are
// the black toner level in percent, the rest is passed on whole.
inline constexpr size_t kDeviceStatusBlockSize = 108;
using DeviceStatusBlock = std::array<uint8_t, kDeviceStatusBlockSize>;
inline int blackTonerLevel(const DeviceStatusBlock& block) { return block[0] & 0x7F; }

// The read community used when none or an empty one is given.
inline constexpr const char* kDefaultCommunity = "garnet";
// The device firm's enterprise number. In three BER bytes it keeps the request at its fixed
// size (community + 45 bytes); another number still gives a valid request.
inline constexpr uint32_t kDeviceFirmEnterprise = 48621;
static_assert(kDeviceFirmEnterprise >= (1u << 14) && kDeviceFirmEnterprise < (1u << 21));

// Decodes Base64 text into output: characters outside the alphabet and "=" are skipped, "="
// pads the last group, an "=" followed by an alphabet symbol in its group ends the decoding,
// and a group of fewer than three bytes ends it too. Answers the bytes written, or -1 when
// the text holds more than capacity bytes.
int Base64Decode(std::string_view text, uint8_t* output, size_t capacity);

// Finds the first "STS:" in the device ID (anywhere) and decodes the text after it into the
// 108-byte status. 1 when exactly 108 bytes came out; 0 for no ID, no buffer, no "STS:" or
// any other length. The status is written only on success.
int DecodStatusFromDeviceID(const char* deviceId, uint8_t* status);
int DecodStatusFromDeviceID(std::string_view deviceId, DeviceStatusBlock& status);

// The host of a device URI ("socket://printer.local:9100/", "lpd://[fe80::1%25eth0]/queue"):
// ASCII only, a valid scheme, "//" and an authority whose port (if any) is a number up to
// 65535. IPv6 literals lose their brackets, percent escapes in the host are decoded. 0 and the
// host in the buffer (NUL-terminated), else non-zero and an empty buffer.
int GetIPFromURI(const char* uri, char* host, size_t hostSize);
std::optional<std::string> GetIPFromURI(std::string_view uri);

// What a network read may be told; the defaults are the print filter's.
struct NetworkOptions {
    uint16_t port = 161;
    std::chrono::milliseconds timeout{1000};
    // Bytes of a reply taken (the toner tool takes 512).
    size_t maxReply = 2049;
    uint32_t enterprise = kDeviceFirmEnterprise;
    // Answer when the host cannot be resolved (the toner tool wants -1).
    int unresolvedResult = 0;
    // Told the resolver's message when the host cannot be resolved.
    std::function<void(const std::string&)> onResolveError;
    // Interface indexes an IPv6 address without a scope is tried on; unset: the system's
    // interfaces in index order (at most 256).
    std::function<std::vector<uint32_t>()> interfaces;
};

// The GetRequest for the device ID object, community defaulted when null or empty.
std::vector<uint8_t> buildDeviceIdRequest(const char* community, uint32_t enterprise = kDeviceFirmEnterprise);

// SNMPv1 GET of the device ID from host (name, IPv4 or IPv6 text, "%scope" allowed) and its
// status. 1 when a status block was read into status, 0 otherwise (unresolvedResult when the
// host cannot be resolved). An IPv6 host goes to NetworkReadStatusV6.
int NetworkReadStatus(const char* host, const char* community, uint8_t* status,
                      const NetworkOptions& options = {});
// The same over IPv6 for a numeric address; tried on each interface scope in turn unless the
// address names its scope or needs none.
int NetworkReadStatusV6(const char* host, const char* community, uint8_t* status,
                        const NetworkOptions& options = {});

// Shared by the requesting thread and the receiving thread of one request.
struct SnmpRequestContext {
    int socket = -1;
    char community[64] = {};
    char deviceId[2048] = {};
    int received = 0;
    size_t maxReply = 2049;
    std::chrono::milliseconds timeout{1000};
};

// The receiving thread: takes one datagram (within the time-out) and, when it is a
// well-formed GetResponse, its OCTET STRING value as the device ID and sets received.
void DeviceIDThread(SnmpRequestContext* context);

// Called per binding of a response with (OID, OID length, value type, value, value length).
using ValueCallback = std::function<int(const uint8_t*, size_t, uint8_t, const uint8_t*, size_t)>;

// 1 when message is a well-formed GetResponse (snmp::parseGetResponse); every output may be
// null. The integers are cut to int, the community is copied whole, an error status is
// reported and not refused.
int parseGetResponse(const uint8_t* message, size_t length, int* version, std::string* community,
                     int* requestId, int* errorStatus, int* errorIndex, const ValueCallback& callback);

// The value callback: an OCTET STRING (type 4) becomes the device ID text (cut at a NUL and
// at 2,047 bytes) and answers 1; any other type is ignored (0).
int outputDeviceIdValue(std::string& deviceId, const uint8_t* oid, size_t oidLength, uint8_t type,
                        const uint8_t* value, size_t valueLength);

} // namespace velmora::printstatus
