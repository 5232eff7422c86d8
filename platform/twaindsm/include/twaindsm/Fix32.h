// TW_FIX32 conversions shared by the manager's users.
#pragma once

#include "twaindsm/twain.h"

#include <cstdint>

namespace velmora::twain {

// value x 65536 + 0.5, truncated toward zero; Whole the high 16 bits, Frac the low 16.
inline TW_FIX32 floatToFix32(float value) {
    int32_t v = static_cast<int32_t>(static_cast<double>(value) * 65536.0 + 0.5);
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(v >> 16);
    f.Frac = static_cast<TW_UINT16>(v & 0xffff);
    return f;
}

inline float fix32ToFloat(TW_FIX32 f) {
    return static_cast<float>(f.Whole) + static_cast<float>(f.Frac) / 65536.0f;
}

inline TW_FIX32 fix32(int whole) {
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(whole);
    f.Frac = 0;
    return f;
}

// A FIX32 carried in a 32-bit container item (Whole in the low 16 bits, Frac in the high).
inline TW_UINT32 fix32ToItem(TW_FIX32 f) {
    return static_cast<TW_UINT32>(static_cast<uint16_t>(f.Whole)) | (static_cast<TW_UINT32>(f.Frac) << 16);
}

inline TW_FIX32 itemToFix32(TW_UINT32 item) {
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(item & 0xffff);
    f.Frac = static_cast<TW_UINT16>(item >> 16);
    return f;
}

} // namespace velmora::twain
