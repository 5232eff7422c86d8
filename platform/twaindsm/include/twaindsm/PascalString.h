// Length-prefixed texts in the fixed TWAIN string fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace velmora::twain {

// Stores `text` in a field of `fieldSize` bytes: one length byte, then at most
// fieldSize - 2 characters, then a NUL; the rest of the field is zeroed.
inline void setPascalString(char* field, size_t fieldSize, std::string_view text) {
    if (fieldSize < 2)
        return;
    size_t n = std::min<size_t>({text.size(), fieldSize - 2, size_t{255}});
    std::memset(field, 0, fieldSize);
    field[0] = static_cast<char>(n);
    std::memcpy(field + 1, text.data(), n);
}

template <size_t N>
inline void setPascalString(char (&field)[N], std::string_view text) {
    setPascalString(field, N, text);
}

// The text of a length-prefixed field; a length byte beyond the field is cut to the field.
inline std::string pascalString(const char* field, size_t fieldSize) {
    if (fieldSize < 1)
        return {};
    size_t n = static_cast<unsigned char>(field[0]);
    n = std::min(n, fieldSize - 1);
    return std::string(field + 1, n);
}

template <size_t N>
inline std::string pascalString(const char (&field)[N]) {
    return pascalString(field, N);
}

} // namespace velmora::twain
