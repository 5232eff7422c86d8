// Character checks and text helpers shared by the entry records, the CSV reader and the dialogs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ab {

// A text field that may be absent (absent and empty are told apart where the records need it).
using Text = std::optional<std::string>;

// True when every byte is 7-bit ASCII: the texts the device and the record files can hold.
bool hasASCIIForm(std::string_view text);

// The bytes as a text when they are all ASCII, else the empty text. The bytes are copied.
std::string MakeNSStringWithBuffer(const std::uint8_t* bytes, std::size_t length);

// The address book works in ASCII text mode only.
bool isUTF8();

// Each check answers true for an absent or empty text.
// Every character of `text` is one of the characters of `set` (NUL characters are skipped).
// `set` holds ASCII characters only.
bool IsUsedFromStringTable(const Text& text, std::string_view set);
// No character above U+007E.
bool IsAlphanumericAndSymbols(const Text& text);
// Letters, digits, "-", "." and ":" only (names, IPv4 and IPv6 literals).
bool IsValidIPAddress(const Text& text);

// Dot-atom rule: one or more runs of atom characters joined by single dots, or the empty text.
bool checklocalpart(const char* text);
// Optional address: empty passes; else local part "@" domain, both dot-atoms, split at the
// last "@".
bool checkemailaddr(const char* text);
// The address rule over the text's UTF-8 form; longer than 255 bytes or holding a NUL fails.
bool IsValidEmailAddress(const Text& text);

// NSString-style integer value: leading blanks, an optional sign, then digits; 0 when there are
// none; saturated to the 32-bit range.
std::int32_t intValueOfText(std::string_view text);

} // namespace velmora::ab
