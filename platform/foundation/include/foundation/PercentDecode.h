// Hex digits and %XX escapes, read the same way by every URI and text reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The value of one hex digit (either case), or -1 for anything else.
int hexDigitValue(char c);

struct PercentDecodeOptions {
    // true: a broken escape ("%zz", a trailing "%4") or an escaped NUL makes the whole text
    // unreadable. false: such an escape stays as written, so a NUL never enters the result.
    bool refuseBadEscapes = true;
    // true: a control character (0x00-0x1F, 0x7F), written or escaped, makes the text unreadable.
    bool refuseControls = false;
};

// Decodes %XX escapes; nullopt where the options refuse the text.
std::optional<std::string> percentDecode(std::string_view text, PercentDecodeOptions options = {});

} // namespace velmora
