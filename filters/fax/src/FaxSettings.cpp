// Reading the fax job options into the fax settings, and the safe echo of those options.
#include "faxfilter/FaxSettings.h"

#include <filtercommon/Text.h>

#include <strings.h>

namespace velmora::faxfilter {

namespace {

// Turns the CUPS job options into FaxSettings. readFaxSettings runs fillFaxNumber, fillDelaySend
// and fillRecipient in that order and stops at the first that fails; the recipients come last
// because their list is sized to the numbers. On failure applyMissingDefaults replaces whatever
// was filled so far, and the options are traced without their PASS entry. Name lists may arrive
// plain or in Base64, which senderNamesText sorts out before they are split.
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    size_t at = kBase64Alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

TraceSink standardErrorSink() {
    return [](std::string_view line) { filters::statusLine(line); };
}

std::string utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. For a two-byte character and a limit of 1, that byte is a continuation byte, so the
    // cut moves to 0 and the result is empty.
    size_t cut = maxBytes;
    // Step back over continuation bytes so the cut falls before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut));
}

// Empty tokens are skipped and hold no place: ";A;;B" gives "A" and "B", with "B" second. Numbers
// and names are later paired by these positions.
std::vector<std::string> splitRecipientList(std::string_view list) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < list.size() && tokens.size() < static_cast<size_t>(kMaxRecipients)) {
        size_t end = list.find(';', pos);
        if (end == std::string_view::npos)
            end = list.size();
        if (end > pos)
            tokens.push_back(utf8Prefix(list.substr(pos, end - pos), kMaxRecipientText));
        pos = end + 1;
    }
    return tokens;
}

// On false the output may hold the groups decoded so far, so callers must look at the result
// first. Padding is required: "QUI=" gives "AB", but "QUI" is refused because its last group stays
// open.
bool decodeBase64(std::string_view text, std::string& out) {
    out.clear();
    uint32_t group = 0;
    int symbols = 0;   // alphabet symbols in the current group
    int padding = 0;   // "=" seen; only more "=" and blanks may follow
    for (char c : text) {
        if (isBlank(c))
            continue;
        if (c == '=') {
            // Fill may only end a group of two or three symbols.
            if (symbols + padding < 2)
                return false;
            ++padding;
            if (symbols + padding > 4)
                return false;
            continue;
        }
        int v = base64Value(c);
        if (v < 0 || padding > 0)
            return false;
        group = group << 6 | static_cast<uint32_t>(v);
        if (++symbols == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            symbols = 0;
        }
    }
    if (padding > 0) {
        if (symbols + padding != 4)
            return false;
        // Two symbols carry 12 bits, one byte and 4 spare bits; three carry 18, two bytes and 2
        // spare bits. The shifts drop the spare bits.
        if (symbols == 2) {
            out.push_back(static_cast<char>(group >> 4));
        } else {
            out.push_back(static_cast<char>(group >> 10));
            out.push_back(static_cast<char>(group >> 2));
        }
        return true;
    }
    return symbols == 0;
}

// The leading ';' tells an encoded list from plain text. ";Bob" is no Base64 because of its ';',
// and "Anna" decodes but not to a leading ';', so both come back unchanged.
std::string senderNamesText(std::string_view value) {
    std::string decoded;
    if (decodeBase64(value, decoded) && !decoded.empty() && decoded.front() == ';')
        return decoded;
    return std::string(value);
}

// A missing option leaves the settings as they were, whereas one with no usable token, such as
// ";;", clears the numbers and sets lastIndex to -1. Both return -1.
int fillFaxNumber(int numOptions, cups_option_t* options, FaxSettings& settings, const TraceSink& trace) {
    const char* value = cupsGetOption("SenderPhoneNumber", numOptions, options);
    if (!value)
        return -1;
    std::vector<std::string> numbers = splitRecipientList(value);
    if (numbers.empty()) {
        settings.numbers.clear();
        settings.lastIndex = -1;
        return -1;
    }
    for (size_t i = 0; i < numbers.size(); ++i)
        trace(filters::formatString("PhoneNumber[%zu]=%s", i, numbers[i].c_str()));
    settings.numbers = std::move(numbers);
    settings.lastIndex = static_cast<int32_t>(settings.numbers.size()) - 1;
    return 0;
}

int fillDelaySend(int numOptions, cups_option_t* options, FaxSettings& settings, const TraceSink& trace) {
    settings.hour = "0";
    settings.minute = "0";
    settings.delaySend = "No";
    const char* given = cupsGetOption("DelaySend", numOptions, options);
    if (!given)
        return 0;
    std::string_view value = given;
    size_t colon = value.find(':');
    // Without a colon the whole value is the hour, as substr takes npos to mean the rest: "21"
    // gives 21 and minute 0. "21:30:15" gives 21 and 30, the third part being dropped.
    std::string_view hour = value.substr(0, colon);
    std::string_view minute;
    if (colon != std::string_view::npos) {
        minute = value.substr(colon + 1);
        minute = minute.substr(0, minute.find(':'));
    }
    if (!hour.empty())
        settings.hour = utf8Prefix(hour, kMaxTimeText);
    if (!minute.empty())
        settings.minute = utf8Prefix(minute, kMaxTimeText);
    trace(filters::formatString("INFO: Delay= %s:%s", settings.hour.c_str(), settings.minute.c_str()));
    // The option's presence alone asks for a delay, so an empty value still gives "Yes" with 0:0.
    settings.delaySend = "Yes";
    return 0;
}

// Needs settings.numbers filled beforehand, because the name list is cut or extended to their
// count; with no numbers it would end up empty.
int fillRecipient(int numOptions, cups_option_t* options, FaxSettings& settings, const TraceSink& trace) {
    const char* value = cupsGetOption("SenderName", numOptions, options);
    if (!value)
        return -1;
    std::vector<std::string> names = splitRecipientList(senderNamesText(value));
    if (names.empty())
        return -1;
    for (size_t i = 0; i < names.size(); ++i)
        trace(filters::formatString("INFO: Recipient[%zu]=%s", i, names[i].c_str()));
    // The numbers decide the recipients: a number without a name token gets "<NONAME>",
    // names past the last number are not used.
    names.resize(settings.numbers.size(), "<NONAME>");
    settings.names = std::move(names);
    return 0;
}

void applyMissingDefaults(FaxSettings& settings) {
    settings.numbers = {"123"};
    settings.names = {"<NONAME>"};
    settings.hour = "0";
    settings.minute = "0";
    settings.delaySend = "No";
    settings.company = "<NOCOM>";
    settings.lastIndex = 0;
    settings.password.clear();
}

// The name is compared without regard to case, so "pass" is left out too. Empty values and those
// with blanks, quotes or backslashes are quoted: it's becomes 'it\'s'.
std::string optionsWithoutPassword(int numOptions, const cups_option_t* options) {
    std::string out;
    for (int i = 0; i < numOptions; ++i) {
        const cups_option_t& o = options[i];
        if (!o.name || strcasecmp(o.name, "PASS") == 0)
            continue;
        if (!out.empty())
            out.push_back(' ');
        out += o.name;
        std::string_view value = o.value ? o.value : "";
        bool quote = value.empty() || value.find_first_of(" \t\r\n'\"\\") != std::string_view::npos;
        out.push_back('=');
        if (!quote) {
            out += value;
            continue;
        }
        out.push_back('\'');
        for (char c : value) {
            if (c == '\'' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('\'');
    }
    return out;
}

bool readFaxSettings(int numOptions, cups_option_t* options, FaxSettings& settings, const TraceSink& trace) {
    bool ok = fillFaxNumber(numOptions, options, settings, trace) == 0 &&
              fillDelaySend(numOptions, options, settings, trace) == 0 &&
              fillRecipient(numOptions, options, settings, trace) == 0;
    if (!ok) {
        applyMissingDefaults(settings);
        trace("INFO: Fax Setting error!!");
        std::string echo = "INFO: argv[5]=" + optionsWithoutPassword(numOptions, options);
        trace(utf8Prefix(echo, 4095));
        return false;
    }
    const char* pass = cupsGetOption("PASS", numOptions, options);
    settings.password = pass ? utf8Prefix(pass, kMaxPassword) : std::string();
    // A job with complete settings sends an empty COMP; "<NOCOM>" appears with the defaults.
    settings.company.clear();
    return true;
}

} // namespace velmora::faxfilter
