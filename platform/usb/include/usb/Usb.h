// USB access for the device links and the scanner: enumeration, printer-class pipes, class and
// standard requests and bulk transfers, behind an interface so tests can script a fake device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::usb {

// What a USB call ended with; the libusb codes are folded into these at the boundary.
enum class Status {
    Ok,
    NoDevice,      // the device is gone or was never opened
    NotFound,      // no such interface, endpoint or descriptor
    Access,        // no permission to open or claim
    Busy,          // claimed by another client
    Timeout,       // the time-out ran out (the transferred count says how far it got)
    Overflow,      // the device sent more than the buffer holds
    Pipe,          // endpoint halted or request not supported by the device
    Interrupted,
    NoMemory,
    InvalidParam,
    NotSupported,
    Io,
    Other,
};
const char* statusText(Status status);

enum class Direction : uint8_t { Out = 0, In = 1 };
enum class TransferType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct Endpoint {
    uint8_t address = 0;  // with the direction bit (0x80 for IN)
    Direction direction = Direction::Out;
    uint8_t number = 0;   // address without the direction bit
    TransferType type = TransferType::Control;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
};

struct AltSetting {
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<Endpoint> endpoints;
};

struct Interface {
    uint8_t number = 0;
    std::vector<AltSetting> altSettings;  // in descriptor order; alternate 0 first
};

// Location id: one 32-bit number for "where the device is plugged in", the same for the address
// book, the status query and the scanner. The bus number sits in bits 31-24, then each port
// number on the way from the root hub, outermost first, one nibble each from bits 23-20
// downwards (so bus 1, ports 2 then 3 is 0x01230000). A path deeper than six hubs or with a
// port number above 15 cannot be written this way and gives 0, which means "unknown"; the text
// form ("1-2.3", as the kernel names it) is exact for every device.
uint32_t makeLocationId(uint8_t bus, std::span<const uint8_t> ports);
std::string makeLocationText(uint8_t bus, std::span<const uint8_t> ports);

struct DeviceInfo {
    uint8_t bus = 0;
    uint8_t address = 0;
    std::vector<uint8_t> ports;  // port path from the root hub, outermost first
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t manufacturerIndex = 0;
    uint8_t productIndex = 0;
    uint8_t serialIndex = 0;  // 0: the device has no serial-number string
    std::vector<Interface> interfaces;  // of the active configuration

    uint32_t locationId() const { return makeLocationId(bus, ports); }
    std::string locationText() const { return makeLocationText(bus, ports); }
};

struct ControlSetup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// One opened device. Claimed interfaces are released and the device closed when it goes away.
// Used by one thread at a time.
class DeviceHandle {
public:
    virtual ~DeviceHandle() = default;
    virtual Status claimInterface(uint8_t number) = 0;
    virtual Status releaseInterface(uint8_t number) = 0;
    virtual Status setAltSetting(uint8_t number, uint8_t alternate) = 0;
    // The data stage goes the way bmRequestType says; `data` holds at least wLength bytes.
    virtual Status controlTransfer(const ControlSetup& setup, uint8_t* data, size_t* transferred,
                                   unsigned timeoutMs) = 0;
    // Every transfer has a time-out: a device that stops answering must not hold a thread.
    virtual Status bulkTransfer(uint8_t endpointAddress, uint8_t* data, size_t length,
                                size_t* transferred, unsigned timeoutMs) = 0;
    // For status and button endpoints; the same rules as bulkTransfer.
    virtual Status interruptTransfer(uint8_t endpointAddress, uint8_t* data, size_t length,
                                     size_t* transferred, unsigned timeoutMs) = 0;
    // Clears a halted endpoint on the host side too (the data toggle starts over); libusb
    // also sends the device CLEAR_FEATURE(ENDPOINT_HALT) for it.
    virtual Status clearHalt(uint8_t endpointAddress) {
        (void)endpointAddress;
        return Status::NotSupported;
    }
};

// Devices arriving on and leaving the bus, as long as the watch lives.
class HotplugWatch {
public:
    virtual ~HotplugWatch() = default;
};
// `arrived` false: the device has left (its descriptors may be incomplete, its bus place is not).
using HotplugHandler = std::function<void(const DeviceInfo& device, bool arrived)>;

// The machine's USB devices (or a scripted stand-in).
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::vector<DeviceInfo> devices() = 0;
    // Null on failure, with the reason in `status` when given.
    virtual std::unique_ptr<DeviceHandle> open(const DeviceInfo& device, Status* status = nullptr) = 0;
    // Calls `handler` for every device that arrives or leaves from now on, on a thread of the
    // backend's own, until the watch is dropped (dropping it waits for a call in progress).
    // Null when the bus cannot tell (no hotplug support).
    virtual std::unique_ptr<HotplugWatch> watchDevices(HotplugHandler handler) {
        (void)handler;
        return nullptr;
    }
};

// The real devices, through libusb. Each call makes its own context use, so the object may be
// shared; a machine without USB answers an empty list.
std::shared_ptr<Backend> systemBackend();

// The printer class (7) with the unidirectional or bidirectional printer subclass (1).
inline constexpr uint8_t kPrinterClass = 7;
inline constexpr uint8_t kPrinterSubClass = 1;

// The pipes of one printer-class interface: the alternate setting to select and its first bulk
// IN and first bulk OUT endpoints. Both pipes are required: a printer interface with only one
// direction cannot carry a request and its reply.
struct PrinterPipes {
    uint8_t interfaceNumber = 0;
    uint8_t alternate = 0;
    Endpoint bulkIn;
    Endpoint bulkOut;
};

// Alternate setting 0 when it has endpoints, else alternate setting 1 (devices that park the
// interface without endpoints); answers none when that setting is not a printer interface or
// lacks either bulk pipe.
std::optional<PrinterPipes> findPrinterPipes(const Interface& interface);

// The IEEE 1284 device ID by the printer-class GET_DEVICE_ID request (bmRequestType 0xA1,
// bRequest 0, wIndex interface << 8 | alternate, wLength 1024). The text is what follows the two
// length bytes, up to the first NUL or the end of what arrived.
Status getDeviceId(DeviceHandle& handle, uint8_t interfaceNumber, uint8_t alternate, std::string* id,
                   unsigned timeoutMs = 5000);

// The value of `key` ("MFG:", "MDL:", "SN:") in a device ID: the text after the first place the
// key occurs (letter case ignored) up to the next ";" or the end, leading spaces removed. None
// when the key is absent.
std::optional<std::string> findDeviceIdValue(std::string_view deviceId, std::string_view key);

// A string descriptor by GET_DESCRIPTOR (0x80, 6, 0x0300 | index, langId, 256), as UTF-8. The
// length byte is checked against what really arrived.
Status getStringDescriptor(DeviceHandle& handle, uint8_t index, uint16_t langId, std::string* text,
                           unsigned timeoutMs = 5000);

inline constexpr uint16_t kLangEnglishUS = 0x0409;

bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace velmora::usb
