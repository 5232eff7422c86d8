// The fax job's settings as the fax panel hands them over in the job options.
#pragma once

#include <cups/cups.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::faxfilter {

constexpr int kMaxRecipients = 100;
constexpr size_t kMaxRecipientText = 127;  // bytes of one name or number
constexpr size_t kMaxPassword = 9;
constexpr size_t kMaxTimeText = 9;          // bytes of the hour or the minute text

// Recipients, sender company, delayed-send time and password of one fax job. Recipient i is
// (names[i], numbers[i]) for i in 0..lastIndex; the numbers decide how many there are.
struct FaxSettings {
    std::vector<std::string> names;    // one per recipient after pairing
    std::string company;               // "" normally, "<NOCOM>" when the settings are missing
    std::vector<std::string> numbers;  // at most kMaxRecipients
    std::string password;              // the PASS option as given, at most kMaxPassword bytes
    std::string minute = "0";
    std::string hour = "0";
    std::string delaySend = "No";      // "Yes" when a send time was given
    int32_t lastIndex = -1;            // numbers.size() - 1; -1 for none
};

// Where the readers' standard-error lines go (one line per call, without its "\n").
using TraceSink = std::function<void(std::string_view line)>;

// The sink the filter uses: one CUPS status line per call, CR and LF made spaces.
TraceSink standardErrorSink();

// Cuts `list` at every ";" into at most kMaxRecipients tokens, each cut to kMaxRecipientText
// bytes on a UTF-8 character boundary; empty tokens are dropped.
std::vector<std::string> splitRecipientList(std::string_view list);

// Decodes standard Base64, skipping white space (CUPS hands the panel's line feeds on as
// spaces). False for any other character outside the alphabet, misplaced "=" or a partial
// group.
bool decodeBase64(std::string_view text, std::string& out);

// The names list from the "SenderName" value: its Base64 decoding when that is a text that
// begins with ";", else the value as it stands (a name typed on the command line).
std::string senderNamesText(std::string_view value);

// The readers. Each answers 0, or -1 when its option is absent or holds no item.
int fillFaxNumber(int numOptions, cups_option_t* options, FaxSettings& settings, const TraceSink& trace);
int fillDelaySend(int numOptions, cups_option_t* options, FaxSettings& settings, const TraceSink& trace);
int fillRecipient(int numOptions, cups_option_t* options, FaxSettings& settings, const TraceSink& trace);

// The fixed settings sent when the job lacks its numbers or names: one recipient "<NONAME>"
// at "123", company "<NOCOM>", no delay, no password.
void applyMissingDefaults(FaxSettings& settings);

// The job options as "name=value" words, every option named PASS (in any case) left out, so
// the options can be shown without the fax password. Values with blanks or quotes are quoted.
std::string optionsWithoutPassword(int numOptions, const cups_option_t* options);

// All readers in order, then the password; on a missing setting the defaults, the two
// "INFO:" lines and false. True when the job's own settings were read.
bool readFaxSettings(int numOptions, cups_option_t* options, FaxSettings& settings, const TraceSink& trace);

// The longest prefix of `text` of at most `maxBytes` bytes that does not split a UTF-8
// sequence.
std::string utf8Prefix(std::string_view text, size_t maxBytes);

} // namespace velmora::faxfilter
