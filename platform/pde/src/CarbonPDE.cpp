// Ids of the older extension form written as text and back.
#include "pde/CarbonPDE.h"

namespace velmora::pde {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<PDEUUIDBytes> uuidFromString(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    PDEUUIDBytes id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id.bytes[byte++] = std::uint8_t(high << 4 | low);
        i += 2;
    }
    return id;
}

std::string uuidToString(const PDEUUIDBytes& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[id.bytes[i] >> 4];
        text += kHex[id.bytes[i] & 15];
    }
    return text;
}

} // namespace velmora::pde
