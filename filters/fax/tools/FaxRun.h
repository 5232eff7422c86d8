// Sending a fax job to a CUPS server with the job options the fax panel writes, through the
// CUPS API (values with line feeds survive there, unlike on the lp command line).
#pragma once

#include <cups/cups.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::faxrun {

// Standard Base64 of the bytes; with `lines`, broken into lines of 64 characters, each (the
// last included) ended by a line feed, as the panel's encoder writes it.
std::string base64(std::string_view bytes, bool lines);

struct FaxRequest {
    std::vector<std::string> numbers;  // one per recipient
    std::vector<std::string> names;    // may be shorter; missing or empty names are "<NONAME>"
    std::string delay;                 // "HH:MM" or empty
    std::string password;              // digits or empty
    std::vector<std::string> extra;    // more NAME=VALUE options
};

// The options in the panel's order: SenderPhoneNumber, DelaySend (when set), SenderName,
// Company, PASS; then the extra ones. Answers the new option count.
int addPanelOptions(const FaxRequest& request, int numOptions, cups_option_t** options);

// Prints `file` on `queue` of the server at address:port; answers the job id, 0 on failure
// with `error` set.
int submitFax(const std::string& address, int port, const std::string& queue, const std::string& file,
              const std::string& title, int numOptions, cups_option_t* options, std::string& error);

// The header lines of a job stream as the device received them, with the value of a PASS
// attribute masked.
std::vector<std::string> receivedHeader(const std::string& stream, std::string& error);

// The run tools' report of them on standard output: "fax header the device received (FOLDER):",
// then each line indented, ESC shown as <ESC>. False when the header could not be read.
bool printReceivedHeader(const std::string& stream, const std::string& folder);

} // namespace velmora::faxrun
