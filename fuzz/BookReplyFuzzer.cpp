// Device replies to the address-book protocol as Printer reads them. Either the input is the
// device's whole byte stream for a session (password query, login, the four list reads, the
// time stamp and the lock), or it is the content of one list, sent whole in well-formed reply
// pieces, so that the address-book manager's device list codec reads lists of every size.
#include "FuzzSupport.h"

#include <ablink/DeviceProtocol.h>
#include <ablink/Printer.h>
#include <addressbook/AddressBookManager.h>

#include <fuzzer/FuzzedDataProvider.h>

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
    FuzzLink(std::shared_ptr<const std::string> bytes)
        : m_data(reinterpret_cast<const uint8_t*>(bytes->data())), m_size(bytes->size()), m_keep(std::move(bytes)) {}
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
    std::shared_ptr<const std::string> m_keep;
};

// The replies to one list read: the list (the input's bytes repeated to the catalog's size)
// cut into one to three pieces, their headers now and then not what the device would send.
std::shared_ptr<const std::string> listReplies(FuzzedDataProvider& in, int catalog) {
    const uint8_t command = velmora::ab::readCommandForCatalog(catalog);
    const size_t size = velmora::ab::deviceListSize(catalog);
    const int pieces = in.ConsumeIntegralInRange<int>(1, 3);
    const bool odd = in.ConsumeIntegral<uint8_t>() < 24;
    std::string pattern = in.ConsumeRemainingBytesAsString();
    if (pattern.empty())
        pattern = "\xff";
    std::string list(size, '\0');
    for (size_t at = 0; at < size; ++at)
        list[at] = pattern[at % pattern.size()];
    auto out = std::make_shared<std::string>();
    size_t at = 0;
    for (int p = 0; p < pieces; ++p) {
        const size_t length = p + 1 == pieces ? size - at : size / pieces;
        velmora::ab::DeviceReplyHeader h;
        h.status = odd ? static_cast<uint8_t>(pattern[0]) : velmora::ab::DeviceStatusSuccess;
        h.command = command;
        h.more = p + 1 < pieces ? 1 : 0;
        h.length = static_cast<uint32_t>(odd ? length + pattern.size() : length);
        const auto header = h.encode();
        out->append(reinterpret_cast<const char*>(header.data()), header.size());
        out->append(list, at, length);
        at += length;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::fuzz::setUpPrivateEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    velmora::ab::AddressBookManager manager;
    if (data[0] & 1) {
        FuzzedDataProvider in(data + 1, size - 1);
        const int catalogs[] = {velmora::ab::kCatalogPersonal, velmora::ab::kCatalogGroups,
                                velmora::ab::kCatalogServers, velmora::ab::kCatalogEMail};
        const int catalog = catalogs[in.ConsumeIntegralInRange<int>(0, 3)];
        auto replies = listReplies(in, catalog);
        auto factory = [replies] { return std::make_unique<FuzzLink>(replies); };
        velmora::ab::Printer printer(velmora::ab::LinkFactories{factory, factory});
        if (printer.openPrinter("usb://KW/Corvano"))
            printer.readAddressBookFromPrinter(catalog, &manager);
        return 0;
    }
    auto factory = [data, size] { return std::make_unique<FuzzLink>(data + 1, size - 1); };
    velmora::ab::Printer printer(velmora::ab::LinkFactories{factory, factory});
    if (!printer.openPrinter("usb://KW/Corvano"))
        return 0;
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
