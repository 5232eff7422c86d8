// Which way the print filter asks the device for its status, and the USB and side-channel ways.
#pragma once

#include "printstatus/DeviceStatus.h"

#include <filesystem>
#include <initializer_list>

namespace velmora::printstatus {

// A Linux CUPS USB device URI: usb://MFG/MDL?serial=S&interface=N (percent-decoded).
struct UsbUri {
    std::string make;
    std::string model;
    std::string serial;
    std::optional<int> interfaceNumber;
};
std::optional<UsbUri> parseUsbUri(std::string_view uri);

// The value of the first ";"-separated part of a device ID that, trimmed, begins with one of
// the keys (case ignored): "MFG:Velmora;MDL:K" with {"MDL:", "MODEL:"} gives "K".
std::optional<std::string> copy_value_for_key(std::string_view deviceId,
                                              std::initializer_list<std::string_view> keys);

// The device descriptor's strings, as far as the device names them.
struct UsbDescriptorStrings {
    std::string manufacturer;
    std::string product;
    std::optional<std::string> serial;
};
// Puts "MFG:..;", "MDL:..;" and "SERN:..;" in front of a device ID that lacks make, model or
// serial number; an ID that has all three comes back unchanged.
std::string completeDeviceId(const std::string& deviceId, const UsbDescriptorStrings& strings);

struct UsbProbeOptions {
    // Where the kernel's device tree is (tests give a folder of their own).
    std::filesystem::path sysfsRoot = "/sys";
    // Ask printers that no kernel driver serves through libusb as well.
    bool useLibusb = true;
};

// The device ID of the USB printers attached: the printer whose serial number the URI names
// when one matches, else the last one visited. The ID goes into pDevideID (1,024 bytes, cut
// to 1,023 and NUL) and answers true; false when no printer gave one.
bool list_devices(char* pDevideID, size_t size, const UsbUri* wanted = nullptr,
                  const UsbProbeOptions& options = {});

// The CUPS side channel's GET_DEVICE_ID (backend on fd 4) within the time-out.
bool readDeviceIdFromSideChannel(std::string& deviceId, double timeoutSeconds = 1.0);

// True when SOFTWARE is set and does not begin with "CUPS/1.1" or "CUPS/1.2".
bool sideChannelAllowed(const std::optional<std::string>& software);

// One status query: what the environment says and the ways it may take. Unset ways use the
// real side channel, USB probe and SNMP read.
struct StatusQuery {
    std::optional<std::string> deviceUri;
    std::optional<std::string> software;
    std::string community;
    NetworkOptions network;
    std::function<bool(std::string& deviceId)> sideChannel;
    std::function<bool(std::string& deviceId, const UsbUri* wanted)> usbDeviceId;
    // Unset: NetworkReadStatus with the network options.
    std::function<int(const char* host, const char* community, uint8_t* status)> networkRead;
};

// DEVICE_URI and SOFTWARE from the process environment.
StatusQuery statusQueryFromEnvironment(const std::string& community);

// Chooses the way from the device URI and asks; true with the status filled, false (status
// untouched) when no status could be had.
bool ReadDeviceStatus(const StatusQuery& query, DeviceStatusBlock& status);

} // namespace velmora::printstatus
