// Matching a CUPS USB URI to an attached printer and reading its device ID.
#include "ferrolume/Ferrolume.h"

#include "printstatus/StatusQuery.h"

#include <algorithm>

namespace velmora::ferrolume {

namespace {

// CUPS writes the device ID's own make and model into the URI; the serial number comes from
// the ID or, when the ID has none, from the device descriptor.
bool idMatches(const std::string& id, const printstatus::UsbUri& uri) {
    // Either spelling of a key will do, but an ID lacking make or model matches no URI.
    auto make = printstatus::copy_value_for_key(id, {"MFG:", "MANUFACTURER:"});
    auto model = printstatus::copy_value_for_key(id, {"MDL:", "MODEL:"});
    return make && model && usb::equalsIgnoringCase(*make, uri.make) &&
           usb::equalsIgnoringCase(*model, uri.model);
}

// Tries the cheapest evidence first: no serial wanted, then the serial in the ID, then a string
// request to the device. A different serial in the ID does not settle it, as the descriptor may
// still match. Unlike make and model, serials are compared with case.
bool serialMatches(const std::string& id, usb::DeviceHandle& handle, const usb::DeviceInfo& device,
                   const std::string& wanted, unsigned timeoutMs) {
    if (wanted.empty())
        return true;
    if (auto serial = printstatus::copy_value_for_key(id, {"SN:", "SERN:"}); serial && *serial == wanted)
        return true;
    std::string descriptor;
    // In USB an index of 0 means the device has no serial string, so no request is sent.
    return device.serialIndex != 0 &&
           usb::getStringDescriptor(handle, device.serialIndex, usb::kLangEnglishUS, &descriptor, timeoutMs) ==
               usb::Status::Ok &&
           descriptor == wanted;
}

// Replaces one character by one, so a CR LF pair becomes two spaces.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

} // namespace

// The first full match returns at once. Until then the first open or request failure is kept while
// the search goes on, so a broken printer does not hide a working one, and later failures do not
// overwrite the first.
Outcome readDeviceId(const std::string& deviceUri, usb::Backend& backend, unsigned timeoutMs) {
    Outcome outcome;
    auto uri = printstatus::parseUsbUri(deviceUri);
    if (!uri || uri->make.empty() || uri->model.empty()) {
        outcome.result = Result::NotUsb;
        outcome.detail = "not a USB printer URI";
        return outcome;
    }
    // Stands if the loops find nothing, together with the NoPrinter that Outcome starts with.
    outcome.detail = "no attached USB printer is " + uri->make + " " + uri->model;
    for (const usb::DeviceInfo& device : backend.devices()) {
        std::unique_ptr<usb::DeviceHandle> handle;
        // Kept per device, so that several printer interfaces share one attempt to open it. A
        // device without a suitable interface is never opened.
        bool openTried = false;
        for (const usb::Interface& interface : device.interfaces) {
            if (uri->interfaceNumber && *uri->interfaceNumber != interface.number)
                continue;
            auto pipes = usb::findPrinterPipes(interface);
            if (!pipes)
                continue;
            if (!openTried) {
                openTried = true;
                usb::Status status = usb::Status::Ok;
                handle = backend.open(device, &status);
                if (!handle) {
                    // Remembered, but a later printer may still be the one.
                    if (outcome.result == Result::NoPrinter) {
                        outcome.result = status == usb::Status::Access ? Result::NoAccess : Result::Unanswered;
                        outcome.detail = "cannot open the USB printer at " + device.locationText() + ": " +
                                         usb::statusText(status);
                    }
                }
            }
            // The other interfaces would need the same handle, so go on to the next device.
            if (!handle)
                break;
            std::string id;
            usb::Status status = usb::getDeviceId(*handle, pipes->interfaceNumber, pipes->alternate, &id, timeoutMs);
            if (status != usb::Status::Ok) {
                if (outcome.result == Result::NoPrinter) {
                    outcome.result = Result::Unanswered;
                    outcome.detail = "the USB printer at " + device.locationText() +
                                     " gave no device ID: " + usb::statusText(status);
                }
                continue;
            }
            // The make and model are tested first, which spares other printers the serial string
            // request. A mismatch leaves the outcome as it was.
            if (!idMatches(id, *uri) || !serialMatches(id, *handle, device, uri->serial, timeoutMs))
                continue;
            outcome.result = Result::Ok;
            outcome.deviceId = oneLine(std::move(id));
            outcome.detail.clear();
            return outcome;
        }
    }
    return outcome;
}

int run(const std::vector<std::string>& args, const Tool& tool, std::string& out, std::string& err) {
    if (args.size() < 2 || args[1].empty()) {
        err += "usage: ferrolume QUEUE\n";
        return 1;
    }
    const std::string& queue = args[1];
    // An unset lookup function counts as an unknown queue, since calling an empty std::function
    // would throw.
    std::optional<std::string> uri = tool.deviceUriOf ? tool.deviceUriOf(queue) : std::nullopt;
    if (!uri || uri->empty()) {
        err += "ferrolume: no print queue " + oneLine(queue) + "\n";
        return 1;
    }
    if (!tool.backend) {
        err += "ferrolume: no USB access\n";
        return 2;
    }
    Outcome outcome = readDeviceId(*uri, *tool.backend, tool.timeoutMs);
    if (outcome.result != Result::Ok) {
        // The queue name and the detail are flattened too, so that the message stays on one line.
        err += "ferrolume: " + oneLine(queue) + ": " + oneLine(outcome.detail) + "\n";
        // A URI that is not USB is a fault of the queue, hence 1; the other failures concern the
        // device.
        return outcome.result == Result::NotUsb ? 1 : 2;
    }
    out += outcome.deviceId + "\n";
    return 0;
}

} // namespace velmora::ferrolume
