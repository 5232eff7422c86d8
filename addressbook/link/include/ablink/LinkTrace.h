// Where the USB link traces its transfers: a header line and a hex dump per transfer, never
// holding a password.
#pragma once

#include <string_view>

namespace velmora::ab {

class LinkTrace {
public:
    virtual ~LinkTrace() = default;
    // One finished piece of trace text (header line, dump and the closing line break).
    virtual void writeDebugTextLog(std::string_view text) = 0;
};

// The address book's debug log; lives as long as the process.
LinkTrace* debugLogTrace();

} // namespace velmora::ab
