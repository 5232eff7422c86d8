// The USB toner-status tool: the IEEE 1284 device ID of the printer behind a CUPS USB queue.
#pragma once

#include "usb/Usb.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ferrolume {

enum class Result {
    Ok,
    NotUsb,      // the URI is no usb:// URI with make and model
    NoPrinter,   // no attached printer-class interface matches the URI
    NoAccess,    // the printer could not be opened (permissions)
    Unanswered,  // the printer matched but did not give its device ID (busy, gone, timed out)
};

struct Outcome {
    Result result = Result::NoPrinter;
    std::string deviceId;  // with Ok: the whole ID text, without line ends
    std::string detail;    // otherwise: what went wrong, for the user
};

// Finds the printer that a CUPS USB device URI (usb://MAKE/MODEL?serial=S&interface=N) names
// and asks it for its device ID with the printer class's GET_DEVICE_ID. The interface is never
// claimed and no kernel driver is set aside: the kernel lets this request through beside
// whoever holds the interface (a running CUPS job), and when the device cannot answer the
// request fails within `timeoutMs` instead of taking the interface away.
Outcome readDeviceId(const std::string& deviceUri, usb::Backend& backend, unsigned timeoutMs = 5000);

// The program: argv[1] is the queue's name; the device ID goes to `out` as one line. Exit
// status 0 on success, 1 for a missing argument or queue, 2 when the device gave no ID.
struct Tool {
    // The queue's device URI, or none when the print system does not know the queue.
    std::function<std::optional<std::string>(const std::string& queue)> deviceUriOf;
    std::shared_ptr<usb::Backend> backend;
    unsigned timeoutMs = 5000;
};
int run(const std::vector<std::string>& args, const Tool& tool, std::string& out, std::string& err);

} // namespace velmora::ferrolume
