// What the scanner operator needs from the program it runs in: the colour job, the message
// sink, the network discovery and the rules that differ between the data source and the
// Image Capture module.
#pragma once

#include "scanner/AccessToken.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::scanner {

// The colour job the readers feed device lines to and take output lines from. The data
// source and the module hand in their colour wrapper; tests hand in a recorder.
class ScanColourJob {
public:
    virtual ~ScanColourJob() = default;
    // Feeds `count` device lines; answers the library's last answer, -1 without a job.
    virtual int ImageColorAdjustProcess(const uint8_t* lines, int count) = 0;
    // Takes one output line of `size` bytes; answers `size`, or 0 when not that much is there.
    virtual int GetZQVCMSData(uint8_t* out, int size) = 0;
    // Ends the open job (lines still held come out); -1 without a job.
    virtual int EndZQVCMS() = 0;
};

// Where shown status messages go: the data source puts up a modal caution alert; the call
// returns once the user has dismissed it.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showCaution(const std::string& title, const std::string& message) = 0;
};

// What the device search takes from the network discovery: the interface suffix and scope
// of the last IPv6 answer, the list of interfaces, and the SNMP search itself.
class NetworkDiscoveryHooks {
public:
    virtual ~NetworkDiscoveryHooks() = default;
    // "%" and the name of the interface of the last IPv6 answer (before any, the first
    // interface that is up and not loopback).
    virtual std::string interfaceSuffix() = 0;
    // That interface's scope id, 0 before any answer.
    virtual uint32_t scopeId() = 0;
    // Names of the network interfaces with a link-level address, in the discovery's order.
    virtual std::vector<std::string> interfaceNames() = 0;
    // Queries `address` (or broadcasts) for devices whose system object identifier matches
    // `targetOid`; each match calls `callback(addressText, 0, context)`. May learn the
    // interface suffix and scope of an IPv6 answer.
    using FoundCallback = int (*)(const char* address, int reserved, void* context);
    virtual void findNetworkDevice(const std::string& address, const std::string& targetOid,
                                   FoundCallback callback, void* context, bool alsoIPv6,
                                   const std::string& community) = 0;
};

// Which program the operator runs in; the rules for hosts, the binding, the device search,
// the device open and the reporting of errors differ between them.
enum class DeviceLayerVariant {
    DataSource,         // the TWAIN data source: host rules, alerts
    ImageCaptureModule, // the Image Capture module: no host, errors recorded for the client
};

// Everything the operator takes from outside; the pointers are not owned and must outlive
// the operator (or be reset before they go).
struct DeviceLayerHooks {
    DeviceLayerVariant variant = DeviceLayerVariant::DataSource;
    ScanColourJob* colour = nullptr;           // none: lines are read but no output comes
    MessageSink* messages = nullptr;           // none: shown messages go nowhere
    // None: the system's interfaces, the first but loopback as suffix, scope 0, no searches.
    NetworkDiscoveryHooks* network = nullptr;
    // Looks a message key up in the data source's string table; empty: the key itself.
    std::function<std::string(const std::string& key)> localize;
    // Sleeps between token tries and for the settling wait after a busy token.
    TokenSleeper sleep;
    // The module's resources folder (with a trailing "/") for the binding without a path.
    std::string resourceFolder;
    // The model's system object identifier (dotted), which the module's open asks an IPv6
    // device for so that the discovery learns the interface it answers on; empty: the
    // model's own (the discovery's oidSNMP).
    std::string scannerObjectId;
};

} // namespace velmora::scanner
