// Device replies to the address-book protocol as Printer reads them: the password query,
// login, the four list reads (handed to the address-book manager's device list codec), the
// time stamp and the lock.
#include "FuzzSupport.h"

#include <ablink/Printer.h>
#include <addressbook/AddressBookManager.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Reads take the next bytes of the input; a read past its end times out as a silent device
// would. Writes all succeed.
class FuzzLink : public velmora::ab::PrinterLink {
public:
    FuzzLink(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool openPrinter(const std::string&) override {
        m_open = true;
        return true;
    }
    void closePrinter() override { m_open = false; }
    bool isPrinterOpen() const override { return m_open; }
    velmora::ab::_IOResult readDataToBuffer(uint8_t* buffer, uint32_t length) override {
        const size_t n = std::min<size_t>(length, m_size - m_at);
        std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return velmora::ab::MakeIOResult(n < length ? ETIMEDOUT : 0, static_cast<int32_t>(n));
    }
    velmora::ab::_IOResult writeDataOfBuffer(const uint8_t*, uint32_t length) override {
        return velmora::ab::MakeIOResult(0, static_cast<int32_t>(length));
    }
    int cancel() override { return 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_open = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::fuzz::setUpPrivateEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto factory = [data, size] { return std::make_unique<FuzzLink>(data, size); };
    velmora::ab::Printer printer(velmora::ab::LinkFactories{factory, factory});
    if (!printer.openPrinter("usb://KW/Corvano"))
        return 0;
    velmora::ab::AddressBookManager manager;
    bool flag = false;
    uint32_t date = 0, time = 0;
    printer.isPasswordNotNeeded(&flag);
    printer.login("1234");
    for (int catalog : {1, 6, 8, 16})
        printer.readAddressBookFromPrinter(catalog, &manager);
    printer.getTimestampDate(&date, &time);
    printer.readAddressBookLocked(&flag);
    printer.closePrinter();
    return 0;
}
