// The scanner status code table.
#include "scanner/ScannerStatus.h"

#include <array>

namespace velmora::scanner {

namespace {
// Maps a numeric scanner status to its name and to the key of the message shown for it. The code
// is the row's position in the table, and both lookups check the range before indexing. A
// push-scan host gets its own key, which differs from the normal one only in the rows that report
// POWER_OFF.
struct StatusRow {
    std::string_view name;
    std::string_view key;
    std::string_view pushKey;
};

// Row order is the numbering, so inserting or moving a row renumbers those after it. Code 7, for
// example, is named MFP_STOP but shows POWER_OFF, or POWER_OFF_NOIP in a push-scan host.
constexpr std::array<StatusRow, 21> kStatusTable{{
    {"SUCCESS", "SUCCESS", "SUCCESS"},
    {"GENERAL_ERROR", "GENERAL_ERROR", "GENERAL_ERROR"},
    {"WARMING_UP", "WARMING_UP", "WARMING_UP"},
    {"MFP_IN_USE", "MFP_IN_USE", "MFP_IN_USE"},
    {"SCANNER_IN_USE", "SCANNER_IN_USE", "SCANNER_IN_USE"},
    {"OPEN_DEVICE_FAIL", "OPEN_DEVICE_FAIL", "OPEN_DEVICE_FAIL"},
    {"POWER_OFF", "POWER_OFF", "POWER_OFF_NOIP"},
    {"MFP_STOP", "POWER_OFF", "POWER_OFF_NOIP"},
    {"PAPER_JAM", "PAPER_JAM", "PAPER_JAM"},
    {"PAPER_EMPTY", "PAPER_EMPTY", "PAPER_EMPTY"},
    {"NET_INTRP", "NET_INTRP", "NET_INTRP"},
    {"USB_INTRP", "USB_INTRP", "USB_INTRP"},
    {"TIMEOUT", "TIMEOUT", "TIMEOUT"},
    {"ACCESS_ERROR", "ACCESS_ERROR", "ACCESS_ERROR"},
    {"DRIVER_ERROR", "DRIVER_ERROR", "DRIVER_ERROR"},
    {"BUTTON_SCAN", "BUTTON_SCAN", "BUTTON_SCAN"},
    {"OUT_OF_MEMERY", "OUT_OF_MEMERY", "OUT_OF_MEMERY"},
    {"SCANNER_ERROR", "POWER_OFF", "POWER_OFF_NOIP"},
    {"COVEROPEN", "COVEROPEN", "COVEROPEN"},
    {"NOT_FOUND_MFP", "POWER_OFF", "POWER_OFF_NOIP"},
    {"IMAGE_TOO_LARGE", "IMAGE_TOO_LARGE", "IMAGE_TOO_LARGE"},
}};
} // namespace

std::string_view scannerStatusName(int code) {
    // Codes below 0 or above 20 give an empty view.
    if (code < 0 || code >= static_cast<int>(kStatusTable.size()))
        return {};
    return kStatusTable[code].name;
}

std::string_view scannerStatusMessageKey(int code, bool pushScanHost) {
    if (code < 0 || code >= static_cast<int>(kStatusTable.size()))
        return {};
    return pushScanHost ? kStatusTable[code].pushKey : kStatusTable[code].key;
}

} // namespace velmora::scanner
