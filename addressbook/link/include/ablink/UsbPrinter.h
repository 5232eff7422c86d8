// The address-book link to a device on USB: finds the printer interface named by a usb URI,
// checks the device ID and serial number, and moves whole buffers over its bulk pipes.
#pragma once

#include "ablink/LinkTrace.h"
#include "ablink/PrinterLink.h"

#include "usb/Usb.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ab {

// What a usb device URI names: usb://MFG/MDL?serial=S&interface=N (the query optional).
struct UsbDeviceUri {
    std::string manufacturer;
    std::string model;
    std::string serialNumber;          // empty: any serial number
    std::optional<uint8_t> interface;  // the interface number, when the URI gives one
    bool valid = false;                // a usb URI with a manufacturer and a model
};
UsbDeviceUri parseUsbDeviceUri(const std::string& uri);

class UsbPrinter : public PrinterLink {
public:
    struct Options {
        unsigned transferTimeoutMs = 15000;  // a transfer that moves nothing this long ends
        unsigned controlTimeoutMs = 5000;
        unsigned sliceMs = 200;              // how often a waiting transfer looks at cancel()
        LinkTrace* trace = debugLogTrace();  // not owned; must outlive the link; null: no trace
    };

    UsbPrinter();
    explicit UsbPrinter(std::shared_ptr<usb::Backend> backend);
    UsbPrinter(std::shared_ptr<usb::Backend> backend, Options options);
    ~UsbPrinter() override;

    bool openPrinter(const std::string& uri) override;
    void closePrinter() override;
    bool isPrinterOpen() const override { return m_intfPrinter != nullptr; }
    _IOResult readDataToBuffer(uint8_t* buffer, uint32_t length) override;
    _IOResult writeDataOfBuffer(const uint8_t* buffer, uint32_t length) override;
    int cancel() override;

    // Steps of the open, public for tests.
    bool openInterfaceWithDeviceId(const std::string& model, const std::string& vendorName,
                                   const std::string& serialNumber, std::optional<uint8_t> interface = {});
    static std::optional<std::string> findStringFromDeviceID(std::string_view deviceId, std::string_view prefix);
    bool compareInterface(usb::DeviceHandle& handle, uint8_t interfaceNumber, const std::string& vendorName,
                          const std::string& interfaceName);
    bool compareDevice(usb::DeviceHandle& handle, const usb::DeviceInfo& device, const std::string& serialNumber);
    // Claims the interface, selects alternate setting 1 when 0 has no endpoints, and takes its
    // first bulk OUT and first bulk IN pipe; an interface without both is refused.
    bool dealWithPipes(usb::DeviceHandle& handle, const usb::Interface& interface);

    uint8_t outPipeRef() const { return m_outPipeRef; }
    uint8_t inPipeRef() const { return m_inPipeRef; }
    uint32_t maxOutPacketSize() const { return m_maxOutPacketSize; }
    uint32_t maxInPacketSize() const { return m_maxInPacketSize; }
    uint8_t interfaceNumber() const { return m_interfaceNumber; }
    const usb::DeviceInfo& device() const { return m_deviceInfo; }

private:
    void trace(const char* what, const uint8_t* bytes, uint32_t count, uint32_t shown,
               const std::vector<std::pair<size_t, size_t>>& hidden = {});
    // Repeats `step` (which moves bytes from offset `done` on and says how many) until `length`
    // bytes moved, the time-out, a failure or cancel().
    _IOResult pump(uint32_t length, uint32_t done, const std::function<usb::Status(uint32_t, size_t*)>& step);

    std::shared_ptr<usb::Backend> m_backend;
    Options m_options;
    std::unique_ptr<usb::DeviceHandle> m_intfPrinter;  // claimed interface's device; null while closed
    usb::DeviceInfo m_deviceInfo;
    uint8_t m_interfaceNumber = 0;
    uint8_t m_outPipeRef = 0;  // endpoint numbers
    uint8_t m_inPipeRef = 0;
    uint8_t m_outAddress = 0;  // endpoint addresses, with the direction bit
    uint8_t m_inAddress = 0;
    uint32_t m_maxOutPacketSize = 0;
    uint32_t m_maxInPacketSize = 0;
    // Bytes the device sent beyond what the last read asked for; the next read takes them first.
    std::vector<uint8_t> m_pendingIn;
    uint8_t m_lastCommand = 0;  // of the last write, to keep secrets out of the trace
    std::atomic<bool> m_cancelled{false};
};

} // namespace velmora::ab
