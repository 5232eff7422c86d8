// The byte pipe under the address-book protocol: one interface for the USB and the TCP link.
#pragma once

#include "ablink/IOResult.h"

#include <cstdint>
#include <string>

namespace velmora::ab {

// A link moves whole buffers to and from the device. Used by one thread at a time, except
// cancel(), which another thread may call to end a transfer that is waiting.
class PrinterLink {
public:
    virtual ~PrinterLink() = default;
    virtual bool openPrinter(const std::string& uri) = 0;
    virtual void closePrinter() = 0;
    virtual bool isPrinterOpen() const = 0;
    // Both wait at most the link's time-out for the device; a transfer that ends early answers
    // its status with the bytes moved so far.
    virtual _IOResult readDataToBuffer(uint8_t* buffer, uint32_t length) = 0;
    virtual _IOResult writeDataOfBuffer(const uint8_t* buffer, uint32_t length) = 0;
    // Ends the waiting transfer and every later one with ECANCELED until closePrinter(); answers 0
    // or an errno value. Safe from any thread while the link object exists.
    virtual int cancel() = 0;
};

} // namespace velmora::ab
