// Percent-decoding of URI components, shared by the URI readers of the status query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::printstatus::detail {

// Decodes %XX escapes; nullopt for a broken escape, an escaped NUL, or (with refuseControls)
// any control character.
inline std::optional<std::string> percentDecode(std::string_view text, bool refuseControls) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hex(text[i + 1]);
            const int lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<unsigned char>(hi * 16 + lo);
            i += 2;
            if (c == 0)
                return std::nullopt;
        }
        if (refuseControls && (c < 0x20 || c == 0x7F))
            return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace velmora::printstatus::detail
