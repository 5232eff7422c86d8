// The per-user module host behind ICD_ScannerMain: finds the module's devices, opens them
// through the callback table, runs the periodic task, and serves clients on a local socket.
#pragma once

#include "icd/ICD.h"

#include <usb/Usb.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::icd {

struct HostOptions {
    std::filesystem::path socketPath;          // empty: defaultSocketPath()
    std::vector<uint32_t> usbLocations;        // opened as USB devices even when no bus match
    std::vector<std::pair<std::string, std::string>> networkDevices; // service name, type
    // Open the bus's devices the module matches, then follow the bus: a matching device that
    // arrives is opened, an open one that leaves is closed.
    bool searchUsb = true;
    double periodicSeconds = 1.0;              // idle time before each periodic task; 0: none
    std::shared_ptr<usb::Backend> usbBackend;  // null: the machine's bus
    std::vector<std::pair<uint16_t, uint16_t>> usbIds; // empty: matchingUsbIds()
    const std::atomic<bool>* stop = nullptr;   // when set, ends the host as SIGTERM does
};

// Options after the module's own: "--socket=PATH", "--usb=LOCATION" (decimal or 0x hex),
// "--network=NAME[,TYPE]", "--no-usb-search", "--periodic=SECONDS". Other arguments are the
// module's and are skipped. None (with `error`) for a malformed value.
std::optional<HostOptions> parseHostOptions(int argc, char** argv, std::string* error = nullptr);

// USB ids the module bundle's Info.plist lists under "ICDDeviceMatching" as
// {"idVendor", "idProduct"} dictionaries.
std::vector<std::pair<uint16_t, uint16_t>> matchingUsbIds();

// Runs the host until SIGTERM or SIGINT; answers 0, or 1 when the socket cannot be served.
int runModuleHost(const HostOptions& options);

} // namespace velmora::icd
