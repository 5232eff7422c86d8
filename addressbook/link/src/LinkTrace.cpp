// The hex dump of link traces.
#include "ablink/LinkTrace.h"

namespace velmora::addressbook {

std::string hexDump(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve((count / 16 + 1) * 53);
    for (size_t line = 0; line < count; line += 16) {
        out += "  ";
        for (size_t i = line; i < count && i < line + 16; ++i) {
            if (i - line == 8)
                out += "  ";
            out += ' ';
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        }
        out += '\n';
    }
    return out;
}

} // namespace velmora::addressbook
