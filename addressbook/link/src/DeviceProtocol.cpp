// Byte layouts of the device address-book protocol.
#include "ablink/DeviceProtocol.h"

#include <algorithm>

namespace velmora::ab {

// Packs command and reply headers into fixed-size byte arrays, unpacks them again, and maps a
// catalog number to its read command, write command and list size. Every 32-bit field passes
// through the two little-endian helpers, so the byte layout does not depend on the host: 78 56 34
// 12 reads as 0x12345678. The decoders answer nothing for null or short input, and the three
// catalog lookups answer 0 for a number they do not know, which callers have to check.
uint32_t readLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

std::array<uint8_t, kDeviceCommandHeaderSize> DeviceCommandHeader::encode() const {
    // Value-initialised, so bytes that no line below sets go out as zero.
    std::array<uint8_t, kDeviceCommandHeaderSize> b{};
    std::copy(kDeviceCommandMagic.begin(), kDeviceCommandMagic.end(), b.begin());
    b[6] = command;
    writeLE32(&b[8], length);
    writeLE32(&b[12], token);
    return b;
}

// Checks the size and the magic only. Command, length and token come back as received, so the
// caller must bound the length before using it.
std::optional<DeviceCommandHeader> DeviceCommandHeader::decode(const uint8_t* bytes, size_t size) {
    if (!bytes || size < kDeviceCommandHeaderSize ||
        !std::equal(kDeviceCommandMagic.begin(), kDeviceCommandMagic.end(), bytes))
        return std::nullopt;
    DeviceCommandHeader h;
    h.command = bytes[6];
    h.length = readLE32(bytes + 8);
    h.token = readLE32(bytes + 12);
    return h;
}

std::array<uint8_t, kDeviceReplyHeaderSize> DeviceReplyHeader::encode() const {
    std::array<uint8_t, kDeviceReplyHeaderSize> b{};
    b[1] = status;
    b[2] = command;
    b[3] = more;
    writeLE32(&b[4], length);
    return b;
}

// A reply has no magic to compare: a large enough buffer decodes whatever it holds. Byte 0 is
// ignored here and left zero by encode().
std::optional<DeviceReplyHeader> DeviceReplyHeader::decode(const uint8_t* bytes, size_t size) {
    if (!bytes || size < kDeviceReplyHeaderSize)
        return std::nullopt;
    DeviceReplyHeader h;
    h.status = bytes[1];
    h.command = bytes[2];
    h.more = bytes[3];
    h.length = readLE32(bytes + 4);
    return h;
}

uint8_t readCommandForCatalog(int catalog) {
    switch (catalog) {
    case kCatalogPersonal: return DeviceCommandReadPersonal;
    case kCatalogGroups: return DeviceCommandReadGroups;
    case kCatalogServers: return DeviceCommandReadServers;
    case kCatalogEMail: return DeviceCommandReadEMail;
    default: return 0;
    }
}

uint8_t writeCommandForCatalog(int catalog) {
    switch (catalog) {
    case kCatalogPersonal: return DeviceCommandWritePersonal;
    case kCatalogGroups: return DeviceCommandWriteGroups;
    case kCatalogServers: return DeviceCommandWriteServers;
    case kCatalogEMail: return DeviceCommandWriteEMail;
    default: return 0;
    }
}

size_t deviceListSize(int catalog) {
    switch (catalog) {
    case kCatalogPersonal: return kPersonalTableSize;
    case kCatalogGroups: return kGroupTableSize;
    case kCatalogServers: return kServerTableSize;
    case kCatalogEMail: return kEMailRecordSize;
    default: return 0;
    }
}

} // namespace velmora::ab
