// The toner supplies tool: a queue's black toner level as a Printer-MIB supplies property list.
#pragma once

#include "printstatus/DeviceStatus.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::inkgauge {

// The single-line property list for a toner level (0..127) and the supply's description.
std::string suppliesPropertyList(int level, std::string_view description);

// What the tool asks of the world; systemServices() gives the real ones, tests their own.
struct Services {
    // The queue's device URI from the print system; none for an unknown queue.
    std::function<std::optional<std::string>(const std::string& queue)> deviceUriOf;
    // Runs the USB toner-status tool with the queue; none when it could not be started, else
    // what it wrote to its standard output.
    std::function<std::optional<std::string>(const std::string& queue)> runUsbTool;
    // One SNMP status read of an address (the network status reader's answer: 1, 0 or -1);
    // its messages go to err.
    std::function<int(const std::string& address, printstatus::DeviceStatusBlock& status, std::string& err)>
        networkRead;
    // The first address of a host name, IPv6 looked up before IPv4, as numeric text.
    std::function<std::optional<std::string>(const std::string& host)> lookupHost;
    // The addresses of a Bonjour printer service of that name, as numeric text.
    std::function<std::vector<std::string>(const std::string& serviceName)> resolveService;
    // The text for a key of the tool's string table.
    std::function<std::string(const std::string& key)> localized;
};

// Where the USB toner-status tool is: beside the printer tools under the suite's root.
std::filesystem::path usbToolPath();

// The string table of the tool: <folder>/<language>.lproj/Inkgauge.strings for the first of
// the user's languages that has one; the key itself when none has it.
std::string localizedString(const std::filesystem::path& folder, const std::string& key);

Services systemServices();

// The device addresses to ask for a network device URI, in the order to try them.
std::vector<std::string> candidateAddresses(const std::string& deviceUri, const Services& services);

// The toner level from the USB tool's output: its first line (at most 2048 characters, line
// end not counted) must be at least 127 characters and carry a 108-byte status.
std::optional<int> tonerLevelFromUsbOutput(std::string_view output);

// The program: argv[1] is the queue. Exit status 0 with the property list in out, 1 with
// nothing in out.
int run(const std::vector<std::string>& args, const Services& services, std::string& out, std::string& err);

} // namespace velmora::inkgauge
