// Test helpers: Base64 text of a status block and device IDs that carry one.
#pragma once

#include "printstatus/DeviceStatus.h"

#include <string>
#include <vector>

namespace velmora::printstatus::test {

inline std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t bits = bytes[i] << 16;
        if (i + 1 < bytes.size())
            bits |= bytes[i + 1] << 8;
        if (i + 2 < bytes.size())
            bits |= bytes[i + 2];
        out += alphabet[(bits >> 18) & 63];
        out += alphabet[(bits >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(bits >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[bits & 63] : '=';
    }
    return out;
}

// A recognisable block of n bytes whose first byte is the toner byte.
inline std::vector<uint8_t> statusBytes(uint8_t toner, size_t n = kDeviceStatusBlockSize) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    if (n)
        bytes[0] = toner;
    return bytes;
}

inline std::string deviceIdWithStatus(uint8_t toner) {
    return "MFG:Velmora;CMD:HBPL;MDL:Corvano K305;CLS:PRINTER;STS:" + base64(statusBytes(toner)) + ";";
}

} // namespace velmora::printstatus::test
