// Texts in fixed-width device slot fields: ASCII bytes without terminator and a length byte.
#pragma once

#include "addressbook/TextHelpers.h"

#include <algorithm>
#include <cstring>

namespace velmora::ab::detail {

// Bytes of the text the slot can hold: its ASCII form, or none.
inline std::size_t slotTextLength(const Text& text) {
    if (!text || !hasASCIIForm(*text))
        return 0;
    return text->size();
}

// Writes the text cut to `width` at `field` and its length at `lengthByte`.
inline void putSlotText(const Text& text, std::uint8_t* field, std::size_t width, std::uint8_t* lengthByte) {
    const std::size_t n = std::min(slotTextLength(text), width);
    *lengthByte = static_cast<std::uint8_t>(n);
    if (n > 0)
        std::memcpy(field, text->data(), n);
}

// The text of a length byte within 1..limit, else absent.
inline Text takeSlotText(const std::uint8_t* field, std::uint8_t length, std::size_t limit) {
    if (length < 1 || length > limit)
        return std::nullopt;
    return MakeNSStringWithBuffer(field, length);
}

inline bool hasText(const Text& text) { return text && !text->empty(); }

} // namespace velmora::ab::detail
