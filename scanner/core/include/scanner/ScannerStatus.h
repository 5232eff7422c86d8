// Scanner status codes and the message keys they are shown with.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::scanner {

enum ScannerStatusCode : uint8_t {
    SUCCESS = 0,
    GENERAL_ERROR = 1,
    WARMING_UP = 2,
    MFP_IN_USE = 3,
    SCANNER_IN_USE = 4,
    OPEN_DEVICE_FAIL = 5,
    POWER_OFF = 6,
    MFP_STOP = 7,
    PAPER_JAM = 8,
    PAPER_EMPTY = 9,
    NET_INTRP = 10,
    USB_INTRP = 11,
    TIMEOUT = 12,
    ACCESS_ERROR = 13,
    DRIVER_ERROR = 14,
    BUTTON_SCAN = 15,
    OUT_OF_MEMERY = 16,
    SCANNER_ERROR = 17,
    COVEROPEN = 18,
    NOT_FOUND_MFP = 19,
    IMAGE_TOO_LARGE = 20,
};

// The code's name ("PAPER_JAM"); empty for codes outside 0..20.
std::string_view scannerStatusName(int code);

// The string-table key of the code's message; the push-scan host has its own keys for the
// codes that tell the user to check the device's power. Empty for codes outside 0..20.
std::string_view scannerStatusMessageKey(int code, bool pushScanHost);

// Key of the alert's title.
inline constexpr std::string_view kMessageTitleKey = "MESSAGE_TITLE";

} // namespace velmora::scanner
