// The address-book link over USB bulk pipes.
#include "ablink/UsbPrinter.h"

#include "ablink/DeviceProtocol.h"
#include "ablink/DeviceUri.h"
#include "addressbook/AddressBookManager.h"
#include "addressbook/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

namespace velmora::ab {

namespace {

// Turns a transport status into the errno value carried in _IOResult. Zero stands for success
// alone, which Printer's complete() relies on, and a status without its own case becomes EIO.
int32_t errnoFor(usb::Status status) {
    switch (status) {
    case usb::Status::Ok: return 0;
    case usb::Status::NoDevice: return ENODEV;
    case usb::Status::NotFound: return ENOENT;
    case usb::Status::Access: return EACCES;
    case usb::Status::Busy: return EBUSY;
    case usb::Status::Timeout: return ETIMEDOUT;
    case usb::Status::Overflow: return EOVERFLOW;
    case usb::Status::Pipe: return EPIPE;
    case usb::Status::Interrupted: return EINTR;
    case usb::Status::NoMemory: return ENOMEM;
    case usb::Status::InvalidParam: return EINVAL;
    case usb::Status::NotSupported: return ENOTSUP;
    default: return EIO;
    }
}

// localtime_r fills a local tm, so concurrent traces do not share the static buffer that localtime
// would use.
std::string nowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

} // namespace

// Splits a USB device URI into the fields used to search for the printer. Any other scheme returns
// the default result, while serial number and interface stay optional filters.
UsbDeviceUri parseUsbDeviceUri(const std::string& uri) {
    UsbDeviceUri out;
    DeviceUri parsed = parseDeviceUri(uri);
    if (!schemeIs(parsed, "usb"))
        return out;
    out.manufacturer = parsed.host;
    out.model = parsed.path;
    if (!out.model.empty() && out.model.back() == '/')
        out.model.pop_back();
    if (parsed.hasQuery) {
        if (parsed.query.find('=') == std::string::npos) {
            // An old-style query that is nothing but the serial number.
            out.serialNumber = percentDecode(parsed.query);
        } else {
            for (auto& [key, value] : parseQuery(parsed.query)) {
                // Keys match in any letter case, and when serial is repeated the last value wins.
                if (usb::equalsIgnoringCase(key, "serial")) {
                    out.serialNumber = value;
                } else if (usb::equalsIgnoringCase(key, "interface")) {
                    char* end = nullptr;
                    long n = std::strtol(value.c_str(), &end, 10);
                    // The whole value must be a number from 0 to 255. "256" and "1x" are ignored
                    // and leave the interface unrestricted, and the empty check keeps "interface="
                    // from being read as interface 0.
                    if (!value.empty() && *end == 0 && n >= 0 && n <= 255)
                        out.interface = uint8_t(n);
                }
            }
        }
    }
    out.valid = !out.manufacturer.empty() && !out.model.empty();
    return out;
}

UsbPrinter::UsbPrinter() : UsbPrinter(usb::systemBackend()) {}

UsbPrinter::UsbPrinter(std::shared_ptr<usb::Backend> backend) : UsbPrinter(std::move(backend), Options{}) {}

// Both times are raised to at least 1 ms: pump() divides by sliceMs, and a zero time-out would
// give it an idle limit of zero slices.
UsbPrinter::UsbPrinter(std::shared_ptr<usb::Backend> backend, Options options)
    : m_backend(std::move(backend)), m_options(options) {
    m_options.sliceMs = std::max(1u, m_options.sliceMs);
    m_options.transferTimeoutMs = std::max(1u, m_options.transferTimeoutMs);
}

UsbPrinter::~UsbPrinter() { closePrinter(); }

// An empty URI leaves an open link as it is. Any other URI closes the current link first, so a
// failed open ends with no printer open.
bool UsbPrinter::openPrinter(const std::string& uri) {
    if (uri.empty())
        return false;
    closePrinter();
    UsbDeviceUri parsed = parseUsbDeviceUri(uri);
    if (!parsed.valid || !m_backend)
        return false;
    return openInterfaceWithDeviceId(parsed.model, parsed.manufacturer, parsed.serialNumber, parsed.interface);
}

// May be called repeatedly, and without an open printer. The interface is released while the
// handle and its number still exist; only then are they cleared. Dropping m_pendingIn keeps
// leftover bytes of one session out of the next.
void UsbPrinter::closePrinter() {
    if (m_intfPrinter)
        m_intfPrinter->releaseInterface(m_interfaceNumber);
    m_intfPrinter.reset();
    m_deviceInfo = {};
    m_interfaceNumber = m_outPipeRef = m_inPipeRef = m_outAddress = m_inAddress = 0;
    m_maxOutPacketSize = m_maxInPacketSize = 0;
    m_pendingIn.clear();
    m_lastCommand = 0;
    m_cancelled = false;
}

// Only raises a flag, which pump() checks before each slice, so a transfer already running ends by
// itself first. The flag stays set for later transfers until closePrinter clears it.
int UsbPrinter::cancel() {
    m_cancelled = true;
    return 0;
}

std::optional<std::string> UsbPrinter::findStringFromDeviceID(std::string_view deviceId, std::string_view prefix) {
    return usb::findDeviceIdValue(deviceId, prefix);
}

// Asks the interface itself for its IEEE 1284 device ID and needs both the model and the maker to
// match, ignoring case. An ID that lacks either field is no match.
bool UsbPrinter::compareInterface(usb::DeviceHandle& handle, uint8_t interfaceNumber, const std::string& vendorName,
                                  const std::string& interfaceName) {
    std::string id;
    if (usb::getDeviceId(handle, interfaceNumber, 0, &id, m_options.controlTimeoutMs) != usb::Status::Ok)
        return false;
    auto model = findStringFromDeviceID(id, "MDL:");
    auto maker = findStringFromDeviceID(id, "MFG:");
    return model && maker && usb::equalsIgnoringCase(*model, interfaceName) &&
           usb::equalsIgnoringCase(*maker, vendorName);
}

bool UsbPrinter::compareDevice(usb::DeviceHandle& handle, const usb::DeviceInfo& device,
                               const std::string& serialNumber) {
    // Index 0 means the device has no serial number string, so it can never match a URI that names
    // one.
    if (device.serialIndex == 0)
        return false;
    std::string serial;
    if (usb::getStringDescriptor(handle, device.serialIndex, usb::kLangEnglishUS, &serial,
                                 m_options.controlTimeoutMs) != usb::Status::Ok)
        return false;
    return usb::equalsIgnoringCase(serial, serialNumber);
}

// Claims the interface, selects the alternate setting that holds the pipes and records them. The
// claim must come first, since a setting can be changed only on a claimed interface. A failure
// gives the claim back and leaves the members untouched.
bool UsbPrinter::dealWithPipes(usb::DeviceHandle& handle, const usb::Interface& interface) {
    auto pipes = usb::findPrinterPipes(interface);
    if (!pipes || handle.claimInterface(interface.number) != usb::Status::Ok)
        return false;
    if (pipes->alternate != 0 && handle.setAltSetting(interface.number, pipes->alternate) != usb::Status::Ok) {
        handle.releaseInterface(interface.number);
        return false;
    }
    m_interfaceNumber = interface.number;
    m_outPipeRef = pipes->bulkOut.number;
    m_inPipeRef = pipes->bulkIn.number;
    m_outAddress = pipes->bulkOut.address;
    m_inAddress = pipes->bulkIn.address;
    m_maxOutPacketSize = pipes->bulkOut.maxPacketSize;
    m_maxInPacketSize = pipes->bulkIn.maxPacketSize;
    return true;
}

// Takes the first device interface that passes all checks, cheapest first: interface number and
// pipes from the descriptors, then device ID, then serial number. An empty serial number or an
// unset interface accepts any.
bool UsbPrinter::openInterfaceWithDeviceId(const std::string& model, const std::string& vendorName,
                                           const std::string& serialNumber, std::optional<uint8_t> interface) {
    for (const usb::DeviceInfo& device : m_backend->devices()) {
        // Lives for one device only, so the handle of a rejected device is released before the
        // next one is tried.
        std::unique_ptr<usb::DeviceHandle> handle;
        std::optional<bool> serialMatches;
        for (const usb::Interface& intf : device.interfaces) {
            if (interface && intf.number != *interface)
                continue;
            // Only printer interfaces with both pipes are worth asking for their device ID.
            if (!usb::findPrinterPipes(intf))
                continue;
            // The device is opened once, at its first suitable interface. If that fails, its other
            // interfaces are skipped and the search moves on.
            if (!handle && !(handle = m_backend->open(device)))
                break;
            if (!compareInterface(*handle, intf.number, vendorName, model))
                continue;
            if (!serialNumber.empty()) {
                // The serial number belongs to the device, not the interface, so it is read at
                // most once, and a mismatch rules out the whole device.
                if (!serialMatches)
                    serialMatches = compareDevice(*handle, device, serialNumber);
                if (!*serialMatches)
                    break;
            }
            if (!dealWithPipes(*handle, intf))
                continue;
            // The handle is stored only after dealWithPipes has filled the pipe fields, so a set
            // m_intfPrinter implies usable pipes.
            m_intfPrinter = std::move(handle);
            m_deviceInfo = device;
            return true;
        }
    }
    return false;
}

// Repeats step until length bytes are done. Step gets the current offset and reports the bytes it
// moved. The result counts everything done so far, even on an error. If done already equals
// length, it succeeds without a transfer or a cancel check.
_IOResult UsbPrinter::pump(uint32_t length, uint32_t done, const std::function<usb::Status(uint32_t, size_t*)>& step) {
    // Transfers go in slices so that cancel() is seen within one slice; the time-out counts
    // slices in which nothing moved.
    const unsigned idleLimit = (m_options.transferTimeoutMs + m_options.sliceMs - 1) / m_options.sliceMs;
    unsigned idle = 0;
    while (done < length) {
        if (m_cancelled)
            return MakeIOResult(ECANCELED, int32_t(done));
        size_t moved = 0;
        usb::Status status = step(done, &moved);
        done += uint32_t(std::min<size_t>(moved, length - done));
        if (moved)
            idle = 0;
        if (status == usb::Status::Timeout) {
            // A slice that times out after moving some bytes is progress, not a failure; only an
            // unbroken run of empty time-outs reaches the limit.
            if (!moved && ++idle >= idleLimit)
                return MakeIOResult(ETIMEDOUT, int32_t(done));
            continue;
        }
        if (status != usb::Status::Ok)
            return MakeIOResult(errnoFor(status), int32_t(done));
    }
    return MakeIOResult(0, int32_t(done));
}

_IOResult UsbPrinter::readDataToBuffer(uint8_t* buffer, uint32_t length) {
    if (!buffer || length == 0)
        return MakeIOResult(0, 0);
    if (!m_intfPrinter)
        return MakeIOResult(kIOReturnNoDevice, 0);

    // Bytes left from an earlier transfer come first, to keep the stream in order. A new transfer
    // starts only once m_pendingIn is empty.
    uint32_t done = uint32_t(std::min<size_t>(length, m_pendingIn.size()));
    std::copy_n(m_pendingIn.begin(), done, buffer);
    m_pendingIn.erase(m_pendingIn.begin(), m_pendingIn.begin() + done);

    // Asking for whole packets means a device that sends a header and its data in one transfer
    // never overflows a short read; what is left over waits for the next read.
    const uint32_t packet = std::max<uint32_t>(1, m_maxInPacketSize);
    std::vector<uint8_t> chunk;
    _IOResult result = pump(length, done, [&](uint32_t at, size_t* used) {
        // With 64-byte packets, a 4-byte read asks for 64. If 12 bytes arrive, 4 go to the caller
        // and 8 to m_pendingIn.
        size_t want = (size_t(length - at) + packet - 1) / packet * packet;
        chunk.resize(want);
        size_t got = 0;
        usb::Status status = m_intfPrinter->bulkTransfer(m_inAddress, chunk.data(), want, &got, m_options.sliceMs);
        got = std::min(got, want);
        *used = std::min<size_t>(got, length - at);
        std::copy_n(chunk.begin(), *used, buffer + at);
        m_pendingIn.insert(m_pendingIn.end(), chunk.begin() + ptrdiff_t(*used), chunk.begin() + ptrdiff_t(got));
        return status;
    });
    if (result.status != 0)
        return result;
    // Server lists hold login passwords: after a server list read only reply headers are shown.
    uint32_t shown = length;
    if (m_lastCommand == DeviceCommandReadServers && !(length == kDeviceReplyHeaderSize && buffer[2] == m_lastCommand))
        shown = 0;
    trace("read data from printer", buffer, length, shown);
    return result;
}

_IOResult UsbPrinter::writeDataOfBuffer(const uint8_t* buffer, uint32_t length) {
    if (!buffer || length == 0)
        return MakeIOResult(0, 0);
    if (!m_intfPrinter)
        return MakeIOResult(kIOReturnNoDevice, 0);
    // Recorded before the transfer, because the reads that follow carry no command of their own
    // and choose what to trace by this one.
    if (auto header = DeviceCommandHeader::decode(buffer, length))
        m_lastCommand = header->command;
    // The transfer API takes a mutable buffer for both directions; an OUT transfer only reads it.
    uint8_t* data = const_cast<uint8_t*>(buffer);
    _IOResult result = pump(length, 0, [&](uint32_t at, size_t* moved) {
        return m_intfPrinter->bulkTransfer(m_outAddress, data + at, length - at, moved, m_options.sliceMs);
    });
    if (result.status != 0)
        return result;
    // The login payload is the password: only its command header reaches the trace. Server
    // lists show with their password fields masked.
    uint32_t shown = length;
    std::vector<HiddenRange> hidden;
    if (m_lastCommand == DeviceCommandLogin) {
        shown = std::min<uint32_t>(length, kDeviceCommandHeaderSize);
    } else if (m_lastCommand == DeviceCommandWriteServers && length > kDeviceCommandHeaderSize) {
        for (auto [first, count] :
             AddressBookManager::secretRangesOfDeviceFmtData(kCatalogServers, length - kDeviceCommandHeaderSize))
            hidden.emplace_back(first + kDeviceCommandHeaderSize, count);
    }
    trace("write data to printer", buffer, length, shown, hidden);
    return result;
}

// Does nothing without a trace sink. The text gives the full transfer size in count, while the
// dump covers only the first shown bytes, so withheld data still leaves its length in the log.
void UsbPrinter::trace(const char* what, const uint8_t* bytes, uint32_t count, uint32_t shown,
                       const std::vector<HiddenRange>& hidden) {
    if (!m_options.trace)
        return;
    std::string text = nowText() + ", " + what + ", " + std::to_string(count) + " bytes:\r\n\r\n";
    text += Log::hexDump(bytes, shown, hidden);
    text += "\r\n";
    m_options.trace->writeDebugTextLog(text);
}

} // namespace velmora::ab
