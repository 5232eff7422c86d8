// The fax job header: PJL job attributes for the device's fax job and the 64-byte job record.
#pragma once

#include "faxfilter/FaxSettings.h"

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::faxfilter {

// The device takes header lines of at most this many bytes, CR LF included.
constexpr size_t kMaxHeaderLine = 255;

// "@PJL SET JOBATTR=\"KEY=VALUE\"\r\n". CR and LF in the value become spaces and a double
// quote becomes a single one, so a value can neither end its line nor its quoted attribute;
// a value too long for the line is cut on a UTF-8 character boundary.
std::string faxJobAttr(std::string_view key, std::string_view value);

// Size-mismatch handling from the PPD's "MMSI" choice.
struct SizeMismatch {
    int mmsi = 0;  // 0 off, 1 on
    int mmty = 0;  // 1 "A4LTR", 2 "All"
};

struct FaxHeaderInput {
    const cups_page_header2_t* page = nullptr;  // first page sent; null: nothing is written
    uint8_t byte7 = 1;
    std::string title;
    std::string user;
    std::string hostName;
    const FaxSettings* settings = nullptr;
    SizeMismatch mismatch;
};

struct FaxHeader {
    std::string stream;               // header lines and the job record, as sent
    std::vector<std::string> trace;   // standard-error lines, without their "\n"; never PASS
};

// Builds the header in the device's order: job line, DELY, HOUR, MINU, RCPT/PHON pairs, COMP,
// HOST, USER, PASS (only when set), DOCU, OWNR, MMSI (and MMTY), DUPLEX, MEDIASOURCE,
// RESOLUTION, QTY, the language switch and the job record.
FaxHeader buildFaxHeader(const FaxHeaderInput& input);

// The computer's host name, at most 255 bytes.
std::string localHostName();

} // namespace velmora::faxfilter
