// The status decoder's Base64: forgiving of separators, strict about the capacity.
#include "printstatus/DeviceStatus.h"

#include <cstring>

namespace velmora::printstatus {

namespace {

// Decodes Base64 text in groups of four symbols and pulls the status block out of a device ID. The
// symbol table decides which characters count; the source drops the others and supplies the
// closing padding, and the decoder turns each group into up to three bytes. The device ID readers
// accept a decode only when it fills the block exactly, and they write to the caller's status only
// then.
int symbolValue(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Walks the text as if "====" followed it, handing out "=" and alphabet symbols only.
class SymbolSource {
public:
    explicit SymbolSource(std::string_view text) : m_text(text) {}
    bool next(char& symbol) {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '=' || symbolValue(c) >= 0) {
                symbol = c;
                return true;
            }
        }
        if (m_padding < 4) {
            ++m_padding;
            symbol = '=';
            return true;
        }
        return false;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    int m_padding = 0;
};

} // namespace

int Base64Decode(std::string_view text, uint8_t* output, size_t capacity) {
    SymbolSource source(text);
    size_t written = 0;
    for (;;) {
        char group[4];
        for (char& symbol : group)
            if (!source.next(symbol))
                return static_cast<int>(written);

        int size = 3;
        int i = 3;
        // Each trailing "=" costs one byte: "QUI=" leaves size 2 and "QQ==" leaves 1. Four of them
        // give -1, which is raised to 0 below.
        while (i >= 0 && group[i] == '=') {
            --size;
            --i;
        }
        // What is left before the trailing run must be alphabet symbols only.
        for (int j = 0; j <= i; ++j)
            if (group[j] == '=')
                return static_cast<int>(written);
        if (size < 0)
            size = 0;

        uint32_t bits = 0;
        for (char symbol : group)
            bits = (bits << 6) | static_cast<uint32_t>(symbol == '=' ? 0 : symbolValue(symbol));
        // Checked before the group is stored, so nothing lands past the capacity, though earlier
        // groups stay in the output when -1 is returned.
        if (static_cast<size_t>(size) > capacity - written)
            return -1;
        for (int b = 0; b < size; ++b)
            output[written++] = static_cast<uint8_t>(bits >> (16 - 8 * b));
        if (size < 3)
            return static_cast<int>(written);
    }
}

int DecodStatusFromDeviceID(std::string_view deviceId, DeviceStatusBlock& status) {
    const size_t at = deviceId.find("STS:");
    if (deviceId.empty() || at == std::string_view::npos)
        return 0;
    DeviceStatusBlock decoded{};
    // The decoder reads on past the status value. A closing ";" is skipped, but a later "MDL:K;"
    // supplies the symbols M, D, L and K, whose three bytes overflow the full block and fail the
    // decode.
    if (Base64Decode(deviceId.substr(at + 4), decoded.data(), decoded.size()) !=
        static_cast<int>(kDeviceStatusBlockSize))
        return 0;
    status = decoded;
    return 1;
}

int DecodStatusFromDeviceID(const char* deviceId, uint8_t* status) {
    if (!deviceId || !status)
        return 0;
    DeviceStatusBlock block;
    if (!DecodStatusFromDeviceID(std::string_view(deviceId), block))
        return 0;
    std::memcpy(status, block.data(), block.size());
    return 1;
}

} // namespace velmora::printstatus
