// Ids of the older extension form written as text and back.
#include "pde/CarbonPDE.h"

#include "foundation/PercentDecode.h"

namespace velmora::pde {

// Converts an id between its 16 bytes and 36 characters of hex text with hyphens at positions 8,
// 13, 18 and 23; parsing answers nothing for another length, a misplaced hyphen or a character
// that is no hex digit.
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
        const int high = hexDigitValue(text[i]);
        // Each group between hyphens has an even number of digits, so i + 1 stays inside the text;
        // "BD" becomes 11 * 16 + 13 = 189.
        const int low = hexDigitValue(text[i + 1]);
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
