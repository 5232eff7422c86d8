// Where the USB link traces its transfers: a header line and a hex dump per transfer, never
// holding a password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::addressbook {

class LinkTrace {
public:
    virtual ~LinkTrace() = default;
    // One finished piece of trace text (header line, dump and the closing line break).
    virtual void writeDebugTextLog(std::string_view text) = 0;
};

// Lines of 16 bytes: two spaces, then " xx" per byte, two more spaces before the ninth byte,
// a line feed at the end.
std::string hexDump(const uint8_t* bytes, size_t count);

} // namespace velmora::addressbook
