// The device address-book protocol over one link.
#include "ablink/Printer.h"

#include "ablink/DeviceUri.h"
#include "ablink/NetPrinter.h"
#include "ablink/UsbPrinter.h"
#include "addressbook/AddressBookManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace velmora::ab {

namespace {

bool complete(const _IOResult& r, uint32_t wanted) { return r.status == 0 && uint32_t(r.count) == wanted; }

// Buffers whose size comes from the device are allocated without throwing: a reply that
// announces more than can be had fails the read instead of ending the process.
bool tryResize(std::vector<uint8_t>& buffer, size_t size, uint8_t fill = 0) {
    try {
        buffer.resize(size, fill);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The manager's codec as the protocol sees it.
class ManagerCodec : public DeviceListCodec {
public:
    explicit ManagerCodec(AddressBookManager& manager) : m_manager(manager) {}
    bool encodeDeviceFmtData(uint8_t* buffer, size_t size, int catalog) override {
        return m_manager.encodeDeviceFmtData(buffer, size, uint32_t(catalog));
    }
    bool decodeDeviceFmtData(const uint8_t* buffer, size_t size, int catalog) override {
        return m_manager.decodeDeviceFmtData(buffer, size, uint32_t(catalog));
    }

private:
    AddressBookManager& m_manager;
};

} // namespace

Printer::Printer() : Printer(LinkFactories{}) {}

Printer::Printer(LinkFactories factories) : m_factories(std::move(factories)) {
    if (!m_factories.usb)
        m_factories.usb = [] { return std::make_unique<UsbPrinter>(); };
    if (!m_factories.network)
        m_factories.network = [] { return std::make_unique<NetPrinter>(); };
}

Printer::~Printer() {
    closePrinter();
    std::scoped_lock lock(m_linkMutex);
    m_device.reset();
}

std::string Printer::getPrinterPortDesc(const std::string& uri) {
    DeviceUri parsed = parseDeviceUri(uri);
    if (schemeIs(parsed, "usb"))
        return "USB";
    return parsed.host;
}

bool Printer::openPrinter(const std::string& uri) {
    if (uri.empty())
        return false;
    DeviceUri parsed = parseDeviceUri(uri);
    std::unique_ptr<PrinterLink> link = schemeIs(parsed, "usb") ? m_factories.usb() : m_factories.network();
    std::unique_ptr<PrinterLink> old;
    {
        std::scoped_lock lock(m_linkMutex);
        old = std::move(m_device);
        m_device = std::move(link);
    }
    // The old link goes without a logout: its session ended with the last closePrinter, or it
    // never had one worth keeping once the caller chose another device.
    old.reset();
    m_nToken = 0;
    m_bLogin = false;
    m_linkBroken = false;
    return m_device && m_device->openPrinter(uri);
}

void Printer::closePrinter() {
    logout();
    if (m_device)
        m_device->closePrinter();
}

bool Printer::isPrinterOpen() const { return m_device && m_device->isPrinterOpen(); }

int Printer::cancel() {
    std::scoped_lock lock(m_linkMutex);
    return m_device ? m_device->cancel() : 0;
}

bool Printer::sendCommand(uint8_t command, const uint8_t* payload, uint32_t length, uint32_t token) {
    std::vector<uint8_t> frame;
    if (!tryResize(frame, kDeviceCommandHeaderSize + size_t(length)))
        return false;
    if (length)
        std::memcpy(frame.data() + kDeviceCommandHeaderSize, payload, length);
    bool ok = sendFrame(frame, command, token);
    // The login payload is the password: it does not outlive the write.
    explicit_bzero(frame.data(), frame.size());
    return ok;
}

bool Printer::sendFrame(std::vector<uint8_t>& frame, uint8_t command, uint32_t token) {
    DeviceCommandHeader header{command, uint32_t(frame.size() - kDeviceCommandHeaderSize), token};
    auto bytes = header.encode();
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    bool ok = complete(m_device->writeDataOfBuffer(frame.data(), uint32_t(frame.size())), uint32_t(frame.size()));
    m_linkBroken |= !ok;
    return ok;
}

bool Printer::readExactly(uint8_t* buffer, uint32_t length) {
    bool ok = complete(m_device->readDataToBuffer(buffer, length), length);
    m_linkBroken |= !ok;
    return ok;
}

bool Printer::readReplyHeader(DeviceReplyHeader* header) {
    uint8_t bytes[kDeviceReplyHeaderSize];
    if (!readExactly(bytes, sizeof bytes))
        return false;
    *header = *DeviceReplyHeader::decode(bytes, sizeof bytes);
    return true;
}

bool Printer::discardReplyData(uint32_t length) {
    // A reply we do not take may still carry data: it is read and dropped, so that the next
    // reply starts where its header is. More than a reply of ours can hold is no reply of
    // this protocol: the stream is out of step for good.
    if (length > kMaxDiscardedReplyBytes) {
        m_linkBroken = true;
        return false;
    }
    std::vector<uint8_t> ignored;
    if (!tryResize(ignored, length))
        return m_linkBroken = true, false;
    return length == 0 || readExactly(ignored.data(), length);
}

bool Printer::query(uint8_t command, uint32_t token, uint8_t* data, uint32_t dataLength, uint8_t* replyStatus) {
    if (!sendCommand(command, nullptr, 0, token))
        return false;
    DeviceReplyHeader reply;
    if (!readReplyHeader(&reply))
        return false;
    if (replyStatus)
        *replyStatus = reply.status;
    if (reply.status != DeviceStatusSuccess || reply.length != dataLength) {
        discardReplyData(reply.length);
        return false;
    }
    return readExactly(data, dataLength);
}

bool Printer::isPasswordNotNeeded(bool* notNeeded) {
    if (!m_device || !notNeeded)
        return false;
    uint8_t data[4];
    if (!query(DeviceCommandPasswordQuery, 0, data, sizeof data, nullptr))
        return false;
    *notNeeded = data[0] == 0;
    return true;
}

int Printer::login(std::string_view password) {
    if (!m_device)
        return 3;
    uint8_t payload[4] = {0, 0, 0, 0};
    std::memcpy(payload, password.data(), std::min<size_t>(password.size(), sizeof payload));
    bool sent = sendCommand(DeviceCommandLogin, payload, sizeof payload, 0);
    explicit_bzero(payload, sizeof payload);
    if (!sent)
        return 1;
    DeviceReplyHeader reply;
    if (!readReplyHeader(&reply))
        return 2;
    if (reply.status != DeviceStatusSuccess) {
        discardReplyData(reply.length);
        return 2;
    }
    uint8_t token[4];
    if (!readExactly(token, sizeof token))
        return 2;
    m_nToken = readLE32(token);
    m_bLogin = true;
    return 0;
}

void Printer::logout() {
    uint32_t token = m_nToken;
    m_nToken = 0;
    m_bLogin = false;
    if (!m_device || !m_device->isPrinterOpen() || m_linkBroken)
        return;
    if (!sendCommand(DeviceCommandLogout, nullptr, 0, token))
        return;
    uint8_t ignored[kDeviceReplyHeaderSize];
    m_device->readDataToBuffer(ignored, sizeof ignored);
}

bool Printer::readAddressBookFromPrinter(int catalog, DeviceListCodec* manager) {
    uint8_t command = readCommandForCatalog(catalog);
    if (!m_device || !manager || command == 0)
        return false;
    if (!sendCommand(command, nullptr, 0, m_nToken))
        return false;
    // Every piece is gathered before the codec sees any: group and server IDs follow from slot
    // positions in the whole list, and a read that fails half way must not leave half a book.
    std::vector<uint8_t> list;
    for (unsigned piece = 0;; ++piece) {
        if (piece == kMaxListReplyPieces)
            return false;
        DeviceReplyHeader reply;
        if (!readReplyHeader(&reply) || reply.command != command || reply.length == 0)
            return false;
        if (reply.length > kMaxListReplyBytes - list.size()) {
            // Its data stays unread: nothing after it can be matched to a reply.
            m_linkBroken = true;
            return false;
        }
        size_t at = list.size();
        if (!tryResize(list, at + reply.length))
            return false;
        if (!readExactly(list.data() + at, reply.length) || reply.status != DeviceStatusSuccess)
            return false;
        if (!reply.more)
            break;
    }
    return manager->decodeDeviceFmtData(list.data(), list.size(), catalog);
}

bool Printer::writeAddressBookToPrinter(int catalog, DeviceListCodec* manager) {
    uint8_t command = writeCommandForCatalog(catalog);
    size_t size = deviceListSize(catalog);
    if (!m_device || !manager || command == 0)
        return false;
    // Header and list in one buffer, sent in one write; slots without an entry stay 0xFF.
    std::vector<uint8_t> frame;
    if (!tryResize(frame, kDeviceCommandHeaderSize + size, 0xFF))
        return false;
    if (!manager->encodeDeviceFmtData(frame.data() + kDeviceCommandHeaderSize, size, catalog))
        return false;
    if (!sendFrame(frame, command, m_nToken))
        return false;
    DeviceReplyHeader reply;
    if (!readReplyHeader(&reply))
        return false;
    if (reply.length != 0 && !discardReplyData(reply.length))
        return false;
    return reply.command == command && reply.status == DeviceStatusSuccess;
}

bool Printer::readAddressBookFromPrinter(int catalog, AddressBookManager* manager) {
    if (!manager)
        return false;
    ManagerCodec codec(*manager);
    return readAddressBookFromPrinter(catalog, &codec);
}

bool Printer::writeAddressBookToPrinter(int catalog, AddressBookManager* manager) {
    if (!manager)
        return false;
    ManagerCodec codec(*manager);
    return writeAddressBookToPrinter(catalog, &codec);
}

bool Printer::getTimestampDate(uint32_t* date, uint32_t* time) {
    if (!m_device || !date || !time)
        return false;
    *date = 0;
    *time = 0;
    uint8_t data[8];
    if (!query(DeviceCommandGetTimestamp, m_nToken, data, sizeof data, nullptr))
        return false;
    *date = readLE32(data);
    *time = readLE32(data + 4);
    return true;
}

bool Printer::readAddressBookLocked(bool* locked) {
    if (!m_device || !locked)
        return false;
    uint8_t data[4];
    uint8_t status = DeviceStatusSuccess;
    if (query(DeviceCommandGetLock, m_nToken, data, sizeof data, &status)) {
        *locked = data[0] == 1;
        return true;
    }
    if (status == DeviceStatusLocked) {
        *locked = true;
        return true;
    }
    return false;
}

} // namespace velmora::ab
