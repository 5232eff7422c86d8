// Hex digits and %XX escapes.
#include "foundation/PercentDecode.h"

namespace velmora {

// Decodes %XX escapes in a single pass, using hexDigitValue(), which gives 0 to 15 or -1 for a
// character that is no hex digit. A broken escape, or %00, stays in the text as written unless the
// options refuse it.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text, PercentDecodeOptions options) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            const int hi = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
            // A NUL would cut the text short wherever it is handed on.
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                // "%4A" gives 4 << 4 | 10 = 74, the letter J; the loop's own step then passes the
                // last digit.
                c = static_cast<unsigned char>(hi << 4 | lo);
                i += 2;
            } else if (options.refuseBadEscapes) {
                return std::nullopt;
            }
        }
        // Tested after decoding, so %0A is refused just like a raw line feed.
        if (options.refuseControls && (c < 0x20 || c == 0x7F))
            return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace velmora
