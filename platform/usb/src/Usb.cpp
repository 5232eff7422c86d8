// Backend-independent USB helpers: location ids, printer pipes, device ID and string requests.
#include "usb/Usb.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velmora::usb {

// Turns bus facts and device replies into values the rest of the program can compare or show:
// numbers and text for a location, one pair of bulk endpoints for an interface, strings for
// descriptors. The functions keep no state. The two that talk to a device make a single control
// transfer on the caller's handle and pass a failed status straight back. Device ID text comes
// from getDeviceId and can then be taken apart with findDeviceIdValue.
const char* statusText(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::NoDevice: return "no device";
    case Status::NotFound: return "not found";
    case Status::Access: return "access denied";
    case Status::Busy: return "busy";
    case Status::Timeout: return "timed out";
    case Status::Overflow: return "overflow";
    case Status::Pipe: return "pipe error";
    case Status::Interrupted: return "interrupted";
    case Status::NoMemory: return "no memory";
    case Status::InvalidParam: return "invalid parameter";
    case Status::NotSupported: return "not supported";
    case Status::Io: return "i/o error";
    case Status::Other: break;
    }
    return "error";
}

// The bus takes the top byte and each port one nibble below it, so bus 3 with ports 2 and 3 gives
// 0x03230000. A path that does not fit gives 0 instead of a cut-off id that could match another
// device.
uint32_t makeLocationId(uint8_t bus, std::span<const uint8_t> ports) {
    if (ports.size() > 6)
        return 0;
    uint32_t id = uint32_t(bus) << 24;
    int shift = 20;
    for (uint8_t port : ports) {
        if (port > 15)
            return 0;
        // Six ports use the shifts 20 down to 0; the size check above keeps a negative shift from
        // being used.
        id |= uint32_t(port) << shift;
        shift -= 4;
    }
    return id;
}

// Depth and port numbers have no limit here, so a path whose id is 0 still has its own text, such
// as "2-16".
std::string makeLocationText(uint8_t bus, std::span<const uint8_t> ports) {
    std::string text = std::to_string(bus);
    for (size_t i = 0; i < ports.size(); ++i) {
        text += i == 0 ? '-' : '.';
        text += std::to_string(ports[i]);
    }
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, hence the casts for
               // chars above 0x7F.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<PrinterPipes> findPrinterPipes(const Interface& interface) {
    if (interface.altSettings.empty())
        return std::nullopt;
    // The first setting is used if it has any endpoint at all; alternate 1 is looked for only when
    // the first one is empty.
    const AltSetting* alt = &interface.altSettings.front();
    if (alt->endpoints.empty()) {
        auto it = std::find_if(interface.altSettings.begin(), interface.altSettings.end(),
                               [](const AltSetting& a) { return a.alternate == 1; });
        if (it == interface.altSettings.end())
            return std::nullopt;
        alt = &*it;
    }
    if (alt->interfaceClass != kPrinterClass || alt->interfaceSubClass != kPrinterSubClass)
        return std::nullopt;
    PrinterPipes pipes;
    pipes.interfaceNumber = interface.number;
    pipes.alternate = alt->alternate;
    bool haveIn = false, haveOut = false;
    for (const Endpoint& ep : alt->endpoints) {
        if (ep.type != TransferType::Bulk)
            continue;
        // The first bulk endpoint of each direction wins; later ones are ignored.
        if (ep.direction == Direction::In && !haveIn) {
            pipes.bulkIn = ep;
            haveIn = true;
        } else if (ep.direction == Direction::Out && !haveOut) {
            pipes.bulkOut = ep;
            haveOut = true;
        }
    }
    if (!haveIn || !haveOut)
        return std::nullopt;
    return pipes;
}

Status getDeviceId(DeviceHandle& handle, uint8_t interfaceNumber, uint8_t alternate, std::string* id,
                   unsigned timeoutMs) {
    std::vector<uint8_t> buffer(1024, 0);
    // wIndex holds the interface in its high byte and the alternate in its low byte: interface 2,
    // alternate 0 is 0x0200.
    ControlSetup setup{0xA1, 0, 0, uint16_t(interfaceNumber << 8 | alternate), uint16_t(buffer.size())};
    size_t got = 0;
    Status status = handle.controlTransfer(setup, buffer.data(), &got, timeoutMs);
    if (status != Status::Ok)
        return status;
    got = std::min(got, buffer.size());
    if (got < 2)
        return Status::Io;
    // The two leading length bytes are skipped, and the text ends at the first NUL or where the
    // received data stops.
    auto begin = buffer.begin() + 2;
    auto end = std::find(begin, buffer.begin() + ptrdiff_t(got), uint8_t(0));
    if (id)
        id->assign(begin, end);
    return Status::Ok;
}

std::optional<std::string> findDeviceIdValue(std::string_view deviceId, std::string_view key) {
    if (key.empty() || deviceId.size() < key.size())
        return std::nullopt;
    for (size_t i = 0; i + key.size() <= deviceId.size(); ++i) {
        if (!equalsIgnoringCase(deviceId.substr(i, key.size()), key))
            continue;
        std::string_view rest = deviceId.substr(i + key.size());
        // Without a semicolon find gives npos, and substr then keeps everything to the end. "
        // Maker;MDL:X;" is cut to " Maker" and then loses its space.
        rest = rest.substr(0, rest.find(';'));
        size_t lead = rest.find_first_not_of(' ');
        return std::string(lead == std::string_view::npos ? std::string_view() : rest.substr(lead));
    }
    return std::nullopt;
}

Status getStringDescriptor(DeviceHandle& handle, uint8_t index, uint16_t langId, std::string* text,
                           unsigned timeoutMs) {
    std::array<uint8_t, 256> buffer{};
    ControlSetup setup{0x80, 6, uint16_t(0x0300 | index), langId, uint16_t(buffer.size())};
    size_t got = 0;
    Status status = handle.controlTransfer(setup, buffer.data(), &got, timeoutMs);
    if (status != Status::Ok)
        return status;
    got = std::min(got, buffer.size());
    // The length byte is the device's word; what arrived bounds it.
    size_t length = got >= 2 ? std::min<size_t>(buffer[0], got) : 0;
    std::string out;
    // The text starts after the length and type bytes. Both bytes of a unit must lie within
    // length, so a length of 5 yields one unit and drops the odd byte.
    for (size_t i = 2; i + 1 < length; i += 2) {
        unsigned unit = buffer[i] | unsigned(buffer[i + 1]) << 8;
        if (unit < 0x80) {
            out += char(unit);
        } else if (unit < 0x800) {
            // Two-byte UTF-8: 0x00E9 becomes C3 A9.
            out += char(0xC0 | unit >> 6);
            out += char(0x80 | (unit & 0x3F));
        } else {
            // Surrogate halves are not paired up: a serial number never needs them, and a lone
            // half becomes U+FFFD rather than invalid UTF-8.
            if (unit >= 0xD800 && unit < 0xE000)
                unit = 0xFFFD;
            out += char(0xE0 | unit >> 12);
            out += char(0x80 | ((unit >> 6) & 0x3F));
            out += char(0x80 | (unit & 0x3F));
        }
    }
    if (text)
        *text = std::move(out);
    return Status::Ok;
}

} // namespace velmora::usb
