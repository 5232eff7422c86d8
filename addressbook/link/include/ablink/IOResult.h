// The result of one link transfer, answered by both device links.
#pragma once

#include <cstdint>

namespace velmora::ab {

// Status 0 is success, else the link's error code (errno values; kIOReturnNoDevice for a closed
// link). A transfer is complete only with status 0 and the full count.
struct _IOResult {
    int32_t status = 0;
    int32_t count = 0;
};

inline _IOResult MakeIOResult(int32_t status, int32_t count) { return _IOResult{status, count}; }

// What a read or write of a link that is not open answers.
inline constexpr int32_t kIOReturnNoDevice = int32_t(0xE00002C0u);

} // namespace velmora::ab
