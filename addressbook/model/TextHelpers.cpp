// Character checks, the dot-atom e-mail rule and text decoding of record bytes.
#include "addressbook/TextHelpers.h"

#include "addressbook/Log.h"

#include <climits>
#include <cstring>

namespace velmora::ab {

namespace {
// The dot is left out because isDotAtom treats it as the separator between runs, and '@' is left
// out so that a second one makes the address fail.
constexpr std::string_view kAtomSet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&'*+-/=?^_`{|}~";

bool isAtom(char c) { return c != '\0' && kAtomSet.find(c) != std::string_view::npos; }

// Empty text passes, so callers that need a non-empty part must check that themselves. For "a..b"
// the first dot sets runEmpty, and the second finds it still set and refuses.
bool isDotAtom(std::string_view text) {
    if (text.empty())
        return true;
    // A run may not be empty: no leading, trailing or doubled dot.
    bool runEmpty = true;
    for (char c : text) {
        if (c == '.') {
            if (runEmpty)
                return false;
            runEmpty = true;
        } else if (isAtom(c)) {
            runEmpty = false;
        } else {
            return false;
        }
    }
    // A trailing dot leaves runEmpty set, so "a." fails here and not in the loop.
    return !runEmpty;
}

// Splits at the last '@'. With "a@b@c" the local part is "a@b", which fails because '@' is no atom
// character. A domain needs no dot, so "b@x" is accepted.
bool isEmailAddress(std::string_view text) {
    if (text.empty())
        return true;
    const auto at = text.rfind('@');
    // Both sides must be non-empty, and this is the place to check it, because isDotAtom accepts
    // empty text.
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size())
        return false;
    return isDotAtom(text.substr(0, at)) && isDotAtom(text.substr(at + 1));
}
} // namespace

bool hasASCIIForm(std::string_view text) {
    for (unsigned char c : text)
        if (c > 0x7F)
            return false;
    return true;
}

// One byte above 0x7F drops the whole text, not just that byte. takeSlotText then hands on a text
// that is present but empty, which differs from the absent one it gives for a bad length.
std::string MakeNSStringWithBuffer(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length == 0)
        return {};
    std::string text(reinterpret_cast<const char*>(bytes), length);
    return hasASCIIForm(text) ? text : std::string();
}

bool isUTF8() { return false; }

// An absent text passes and NUL bytes are skipped, so only the other characters have to be in the
// set.
bool IsUsedFromStringTable(const Text& text, std::string_view set) {
    if (!text)
        return true;
    for (char c : *text) {
        if (c == '\0')
            continue;
        if (static_cast<unsigned char>(c) > 0x7F || set.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// The limit is the tilde, 0x7E, one lower than in hasASCIIForm, so DEL (0x7F) is refused here.
// Control characters below the blank pass.
bool IsAlphanumericAndSymbols(const Text& text) {
    if (!text)
        return true;
    for (unsigned char c : *text)
        if (c > 0x7E)
            return false;
    return true;
}

// Checks characters only, not the form of an address, so host names such as "server-1.local" pass
// as well as numeric addresses with dots or colons.
bool IsValidIPAddress(const Text& text) {
    if (!text)
        return true;
    // The size is logged beside the text because %s stops at the first NUL, while the loop below
    // skips NULs and goes on.
    Log::console("server name/IP = %s, %zu", text->c_str(), text->size());
    for (char c : *text) {
        if (c == '\0')
            continue;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

// Null is refused here but accepted by checkemailaddr; empty text passes in both.
bool checklocalpart(const char* text) {
    if (!text)
        return false;
    return isDotAtom(text);
}

bool checkemailaddr(const char* text) {
    if (!text)
        return true;
    return isEmailAddress(text);
}

bool IsValidEmailAddress(const Text& text) {
    if (!text)
        return true;
    // The address is checked whole: one that would not fit the 255 bytes the device form
    // allows, or that hides bytes behind a NUL, is refused rather than checked cut short.
    if (text->size() > 255 || text->find('\0') != std::string::npos)
        return false;
    return isEmailAddress(*text);
}

// Skips leading blanks, takes one optional sign and reads digits up to the first other character:
// " -12ab" gives -12, and text without digits gives 0.
std::int32_t intValueOfText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at every digit keeps the next multiplication by 10 within long long, however
        // many digits follow. The cap is INT_MAX + 1 and not INT_MAX so that "-2147483648" still
        // reaches INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    // A positive number may still stand at the cap of 2147483648, which does not fit the result,
    // so it becomes 2147483647.
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return static_cast<std::int32_t>(value);
}

} // namespace velmora::ab
