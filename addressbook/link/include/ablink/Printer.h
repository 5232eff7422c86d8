// The device address-book protocol: password query, login, logout, the four list reads and
// writes, the book's time stamp and lock, over a USB or TCP link chosen from the device URI.
#pragma once

#include "ablink/DeviceProtocol.h"
#include "ablink/PrinterLink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ab {

class AddressBookManager;

// What the protocol needs of the address-book manager: its device list codec. A list read hands
// the whole list (every reply piece gathered) to decodeDeviceFmtData once; a list write lets
// encodeDeviceFmtData fill a payload that was set to 0xFF.
class DeviceListCodec {
public:
    virtual ~DeviceListCodec() = default;
    virtual bool encodeDeviceFmtData(uint8_t* buffer, size_t sizeOfBuffer, int typeOfCatalog) = 0;
    virtual bool decodeDeviceFmtData(const uint8_t* buffer, size_t sizeOfBuffer, int typeOfCatalog) = 0;
};

// Makes a closed link. The address-book application and the fax panel each bring their own
// network link this way; the USB one is usually the default.
using LinkFactory = std::function<std::unique_ptr<PrinterLink>()>;

struct LinkFactories {
    LinkFactory usb;      // for "usb" URIs; empty: UsbPrinter on the machine's USB
    LinkFactory network;  // for every other scheme; empty: NetPrinter with default options
};

// One protocol session. Used by one thread at a time; cancel() may come from another thread.
// Releasing it logs out and closes the link.
class Printer {
public:
    Printer();
    explicit Printer(LinkFactories factories);
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // "USB" for a usb URI (any letter case), else the URI's host part.
    static std::string getPrinterPortDesc(const std::string& uri);

    // Releases the link held so far and opens a new one for the URI; NO for an empty text.
    bool openPrinter(const std::string& uri);
    // Logs out, then closes the link.
    void closePrinter();
    bool isPrinterOpen() const;

    // YES when the device answered; *notNeeded is then YES when it needs no password.
    bool isPasswordNotNeeded(bool* notNeeded);
    // 0 accepted, 1 not sent, 2 refused or incomplete reply, 3 no link. Only the first four
    // bytes of the password are sent.
    int login(std::string_view password);
    // Ends the session: the token is cleared even when the command cannot be sent. Not sent
    // after a transfer of this link failed.
    void logout();

    // Catalog 1, 6, 8 or 16. YES when every reply piece arrived and the codec took the list.
    bool readAddressBookFromPrinter(int catalog, DeviceListCodec* manager);
    // YES when the device acknowledged the list.
    bool writeAddressBookToPrinter(int catalog, DeviceListCodec* manager);
    // The same with the address-book manager's device list codec.
    bool readAddressBookFromPrinter(int catalog, AddressBookManager* manager);
    bool writeAddressBookToPrinter(int catalog, AddressBookManager* manager);
    // YES with the book's date and time words; both are 0 after a failure.
    bool getTimestampDate(uint32_t* date, uint32_t* time);
    // YES when the device answered; *locked is YES while the device uses its book.
    bool readAddressBookLocked(bool* locked);

    // Ends a transfer that waits on another thread (see PrinterLink::cancel). 0, or an errno value.
    int cancel();

    uint32_t token() const { return m_nToken; }
    bool isLoggedIn() const { return m_bLogin; }
    // The link, for tests and diagnostics; null before openPrinter(). Owned by this object.
    PrinterLink* link() const { return m_device.get(); }

private:
    bool sendCommand(uint8_t command, const uint8_t* payload, uint32_t length, uint32_t token);
    // Writes the header into the first 16 bytes of `frame` (its payload follows) and sends it whole.
    bool sendFrame(std::vector<uint8_t>& frame, uint8_t command, uint32_t token);
    bool readExactly(uint8_t* buffer, uint32_t length);
    bool readReplyHeader(DeviceReplyHeader* header);
    // Sends a command without payload and reads a reply of exactly `dataLength` bytes.
    bool query(uint8_t command, uint32_t token, uint8_t* data, uint32_t dataLength, uint8_t* replyStatus);
    // Reads and drops the data a reply announced that we do not take; above the bound the link
    // is marked broken instead. True when the stream is in step again.
    bool discardReplyData(uint32_t length);
    static constexpr uint32_t kMaxDiscardedReplyBytes = uint32_t(kMaxListReplyBytes);

    LinkFactories m_factories;
    mutable std::mutex m_linkMutex;  // guards replacing m_device against cancel()
    std::unique_ptr<PrinterLink> m_device;
    uint32_t m_nToken = 0;
    bool m_bLogin = false;
    // A transfer ended early: the byte stream is out of step with the device, so nothing more
    // is sent on this link (the logout would only wait for a reply that cannot be matched).
    bool m_linkBroken = false;
};

} // namespace velmora::ab
