// Byte layouts of the device address-book protocol: command and reply headers, command codes and
// the sizes of the four device lists. Shared by the protocol object and the device simulator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::ab {

enum DeviceCommand : uint8_t {
    DeviceCommandPasswordQuery = 0x10,
    DeviceCommandLogin = 0x11,
    DeviceCommandLogout = 0x1F,
    DeviceCommandReadPersonal = 0x21,
    DeviceCommandReadGroups = 0x22,
    DeviceCommandReadServers = 0x23,
    DeviceCommandReadEMail = 0x24,
    DeviceCommandWritePersonal = 0x41,
    DeviceCommandWriteGroups = 0x42,
    DeviceCommandWriteServers = 0x43,
    DeviceCommandWriteEMail = 0x44,
    DeviceCommandGetTimestamp = 0xD0,
    DeviceCommandGetLock = 0xD1,
};

inline constexpr uint8_t DeviceStatusSuccess = 0x00;
inline constexpr uint8_t DeviceStatusLocked = 0x10;

inline constexpr size_t kDeviceCommandHeaderSize = 16;
inline constexpr size_t kDeviceReplyHeaderSize = 12;
inline constexpr std::array<uint8_t, 4> kDeviceCommandMagic{0x1B, 0x41, 0x44, 0x42};

// The catalog codes of the four device lists.
inline constexpr int kCatalogPersonal = 1;
inline constexpr int kCatalogGroups = 6;
inline constexpr int kCatalogServers = 8;
inline constexpr int kCatalogEMail = 16;

inline constexpr size_t kPersonalTableSize = 15840;
inline constexpr size_t kGroupTableSize = 768;
inline constexpr size_t kServerTableSize = 11776;
inline constexpr size_t kEMailRecordSize = 256;

// What a list read may gather at most, over all its pieces, and how many pieces it follows.
// The largest list is 15840 bytes; the bounds leave room for devices that pad, not for more.
inline constexpr size_t kMaxListReplyBytes = 64 * 1024;
inline constexpr unsigned kMaxListReplyPieces = 256;

struct DeviceCommandHeader {
    uint8_t command = 0;
    uint32_t length = 0;  // payload bytes that follow
    uint32_t token = 0;

    std::array<uint8_t, kDeviceCommandHeaderSize> encode() const;
    // None when the bytes do not start with the command magic.
    static std::optional<DeviceCommandHeader> decode(const uint8_t* bytes, size_t size);
};

struct DeviceReplyHeader {
    uint8_t status = 0;
    uint8_t command = 0;  // echo
    uint8_t more = 0;     // non-zero: a further reply follows
    uint32_t length = 0;  // reply data bytes that follow

    std::array<uint8_t, kDeviceReplyHeaderSize> encode() const;
    static std::optional<DeviceReplyHeader> decode(const uint8_t* bytes, size_t size);
};

// Command codes and list sizes by catalog; 0 for a catalog that is not a device list.
uint8_t readCommandForCatalog(int catalog);
uint8_t writeCommandForCatalog(int catalog);
size_t deviceListSize(int catalog);

uint32_t readLE32(const uint8_t* p);
void writeLE32(uint8_t* p, uint32_t v);

} // namespace velmora::ab
