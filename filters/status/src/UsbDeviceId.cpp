// The IEEE 1284 device ID of attached USB printers: the kernel's printer driver first, libusb
// for printers it does not serve.
#include "printstatus/StatusQuery.h"

#include "foundation/PercentDecode.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <libusb.h>
#include <memory>

namespace velmora::printstatus {

namespace {

// Collects the device IDs of attached printers and picks one for the caller. The kernel's sysfs
// entries are read first, and libusb is asked only when they yield no ID, so the two lists are not
// mixed. Both paths fill in a missing make, model or serial from the USB descriptor strings, and
// the choice then compares serials read from the completed IDs. The URI parser supplies the wanted
// serial, and the key lookup serves both completion and matching.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Reads a small sysfs attribute: at most limit bytes, trailing line end dropped.
std::optional<std::string> readAttribute(const std::filesystem::path& path, size_t limit) {
    // A file that cannot be opened gives no value, while an empty one gives an empty string; the
    // callers treat these differently where it matters.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    // Cuts at the first NUL, so padding after the text does not become part of the value.
    text.resize(strnlen(text.c_str(), text.size()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Only the serial is compared, exactly and with case; make and model play no part. Without a
// wanted serial nothing matches.
bool serialMatches(const std::string& deviceId, const UsbUri* wanted) {
    if (!wanted || wanted->serial.empty())
        return false;
    auto serial = copy_value_for_key(deviceId, {"SN:", "SERN:"});
    return serial && *serial == wanted->serial;
}

// The kernel printer driver's devices: class/usbmisc/lp*/device/ieee1284_id, in name order.
std::vector<std::string> sysfsDeviceIds(const std::filesystem::path& root) {
    std::vector<std::string> ids;
    std::error_code ec;
    const auto folder = root / "class" / "usbmisc";
    std::vector<std::filesystem::path> entries;
    // With the error code argument a missing folder gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("lp", 0) == 0)
            entries.push_back(entry.path());
    // lp2 before lp10: the number, not the text, orders them.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        auto number = [](const std::filesystem::path& p) {
            // Skips the "lp" that the filter above guarantees, so "lp10" yields 10.
            return std::atol(p.filename().string().c_str() + 2);
        };
        return number(a) < number(b);
    });
    for (const auto& entry : entries) {
        const auto interfaceDir = entry / "device";
        auto id = readAttribute(interfaceDir / "ieee1284_id", 1023);
        if (!id || id->empty())
            continue;
        // The interface's parent is the USB device with its descriptor strings.
        const auto deviceDir = std::filesystem::canonical(interfaceDir, ec).parent_path();
        UsbDescriptorStrings strings;
        // If the link cannot be resolved the ID is still kept, with empty strings for whatever
        // make or model it lacks.
        if (!ec) {
            strings.manufacturer = readAttribute(deviceDir / "manufacturer", 255).value_or("");
            strings.product = readAttribute(deviceDir / "product", 255).value_or("");
            auto serial = readAttribute(deviceDir / "serial", 255);
            // An empty serial is left unset, so completeDeviceId adds no SERN key for it.
            if (serial && !serial->empty())
                strings.serial = serial;
        }
        ids.push_back(completeDeviceId(*id, strings));
    }
    return ids;
}

// These deleters hand libusb's objects to unique_ptr, so the early exits below release them.
// Locals are destroyed in reverse order, which closes the handle and frees the configuration and
// the list before the context ends.
struct ContextDeleter {
    void operator()(libusb_context* c) const { libusb_exit(c); }
};
struct HandleDeleter {
    void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
struct ListDeleter {
    // The 1 also drops the list's reference on each device, so a device pointer must not outlive
    // the list unless something else holds a reference.
    void operator()(libusb_device** l) const { libusb_free_device_list(l, 1); }
};
struct ConfigDeleter {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};

// The limit for a single control transfer; several silent interfaces add up.
constexpr unsigned kUsbTimeoutMs = 5000;
// Device to host, class request, to the interface.
constexpr uint8_t kGetDeviceIdRequestType = 0xA1;

// A string descriptor in US English, as UTF-8.
std::optional<std::string> stringDescriptor(libusb_device_handle* handle, uint8_t index) {
    // Index 0 is how a USB descriptor says that it has no such string.
    if (index == 0)
        return std::nullopt;
    unsigned char buffer[255];
    int n = libusb_get_string_descriptor(handle, index, 1033, buffer, sizeof buffer);
    // A negative n is a libusb error, and fewer than two bytes cannot hold the length and type
    // header.
    if (n < 2 || buffer[1] != LIBUSB_DT_STRING)
        return std::nullopt;
    // The descriptor's own length byte may shorten the text but cannot extend it past the bytes
    // received.
    n = std::min<int>(n, buffer[0]);
    std::string text;
    // Text starts after the two header bytes in little-endian 16-bit units; an odd byte at the end
    // is dropped.
    for (int i = 2; i + 1 < n; i += 2) {
        unsigned cp = buffer[i] | (buffer[i + 1] << 8);
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD; // surrogates do not occur in descriptor names we show
        // Code points are written as one, two or three UTF-8 bytes: 0xE9 becomes C3 A9, and 0x20AC
        // becomes E2 82 AC.
        if (cp < 0x80) {
            text.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return text;
}

// Printers that no kernel driver holds, asked through the printer class's GET_DEVICE_ID.
std::vector<std::string> libusbDeviceIds() {
    std::vector<std::string> ids;
    libusb_context* raw = nullptr;
    if (libusb_init(&raw) != 0)
        return ids;
    std::unique_ptr<libusb_context, ContextDeleter> context(raw);
    libusb_device** rawList = nullptr;
    ssize_t count = libusb_get_device_list(context.get(), &rawList);
    if (count < 0)
        return ids;
    std::unique_ptr<libusb_device*, ListDeleter> list(rawList);
    for (ssize_t d = 0; d < count; ++d) {
        libusb_device* device = rawList[d];
        libusb_config_descriptor* rawConfig = nullptr;
        // A device without a readable active configuration is passed over, and the rest are still
        // asked.
        if (libusb_get_active_config_descriptor(device, &rawConfig) != 0)
            continue;
        std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(rawConfig);
        for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& iface = config->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = iface.altsetting[a];
                // Class 7 with subclass 1 is the USB printer interface.
                if (alt.bInterfaceClass != 7 || alt.bInterfaceSubClass != 1)
                    continue;
                libusb_device_handle* rawHandle = nullptr;
                if (libusb_open(device, &rawHandle) != 0)
                    continue;
                std::unique_ptr<libusb_device_handle, HandleDeleter> handle(rawHandle);
                unsigned char buffer[1024] = {};
                // The last setup field carries the interface in its high byte and the alternate
                // setting in its low byte: interface 1 with setting 2 gives 0x0102. The
                // configuration goes in as the descriptor's value, not as an index.
                int n = libusb_control_transfer(
                    handle.get(), kGetDeviceIdRequestType,
                    0, config->bConfigurationValue,
                    static_cast<uint16_t>((alt.bInterfaceNumber << 8) | alt.bAlternateSetting), buffer,
                    sizeof buffer, kUsbTimeoutMs);
                // Covers transfer errors, which are negative, and replies too short to hold the
                // length. The loop then tries the next alternate setting.
                if (n < 2)
                    continue;
                // The first two bytes give the length (big-endian, themselves included); trust
                // it only as far as bytes really came.
                size_t length = std::min<size_t>(static_cast<size_t>((buffer[0] << 8) | buffer[1]),
                                                 static_cast<size_t>(n));
                // Keeps the subtraction below from wrapping; a length of exactly 2 means an empty
                // ID.
                if (length <= 2)
                    continue;
                std::string id(reinterpret_cast<const char*>(buffer + 2), length - 2);
                id.resize(strnlen(id.c_str(), id.size()));
                libusb_device_descriptor descriptor{};
                // If the descriptor cannot be read the ID is kept as the printer sent it.
                if (libusb_get_device_descriptor(device, &descriptor) == 0) {
                    UsbDescriptorStrings strings;
                    strings.manufacturer = stringDescriptor(handle.get(), descriptor.iManufacturer).value_or("");
                    strings.product = stringDescriptor(handle.get(), descriptor.iProduct).value_or("");
                    strings.serial = stringDescriptor(handle.get(), descriptor.iSerialNumber);
                    id = completeDeviceId(id, strings);
                }
                ids.push_back(id);
                break; // one ID per interface, whatever its alternate settings
            }
        }
    }
    return ids;
}

} // namespace

std::optional<UsbUri> parseUsbUri(std::string_view uri) {
    constexpr std::string_view scheme = "usb://";
    if (!startsWithNoCase(uri, scheme))
        return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    std::string_view query;
    // Splitting comes before decoding, so an escaped "?", "/" or "&" stays part of its value.
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    UsbUri result;
    const size_t slash = rest.find('/');
    auto make = velmora::percentDecode(rest.substr(0, slash));
    // A URI without a slash gives an empty model. Further slashes after the first stay in the
    // model.
    auto model = velmora::percentDecode(slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1));
    if (!make || !model)
        return std::nullopt;
    result.make = *make;
    result.model = *model;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t eq = pair.find('=');
        // A pair without "=" is skipped. Unknown keys are ignored too, but only after their value
        // has decoded; a repeated key keeps its last value.
        if (eq == std::string_view::npos)
            continue;
        auto value = velmora::percentDecode(pair.substr(eq + 1));
        if (!value)
            return std::nullopt;
        const std::string_view key = pair.substr(0, eq);
        if (key == "serial") {
            result.serial = *value;
        } else if (key == "interface") {
            // One to three digits only, so stoi can neither throw nor go beyond 999.
            if (value->empty() || value->size() > 3 ||
                !std::all_of(value->begin(), value->end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                return std::nullopt;
            result.interfaceNumber = std::stoi(*value);
        }
    }
    return result;
}

// Goes through the ID part by part and returns the first one that starts with any of the keys, so
// the order in the ID decides, not the order of the keys. From "MFG:V;MDL:K;" the key "MDL:" gives
// "K". Keys must include their colon. A key with nothing after it gives an empty string, which
// still counts as present.
std::optional<std::string> copy_value_for_key(std::string_view deviceId,
                                              std::initializer_list<std::string_view> keys) {
    while (!deviceId.empty()) {
        const size_t semi = deviceId.find(';');
        std::string_view part = trim(deviceId.substr(0, semi));
        deviceId = semi == std::string_view::npos ? std::string_view() : deviceId.substr(semi + 1);
        for (std::string_view key : keys)
            if (startsWithNoCase(part, key))
                return std::string(trim(part.substr(key.size())));
    }
    return std::nullopt;
}

// Adds only the keys that the ID lacks: "MDL:K;" with manufacturer "V" and no serial becomes
// "MFG:V;MDL:K;". A missing make or model is added even when its string is empty, a serial only
// when there is one.
std::string completeDeviceId(const std::string& deviceId, const UsbDescriptorStrings& strings) {
    const bool hasMake = copy_value_for_key(deviceId, {"MFG:", "MANUFACTURER:"}).has_value();
    const bool hasModel = copy_value_for_key(deviceId, {"MDL:", "MODEL:"}).has_value();
    const bool hasSerial = copy_value_for_key(deviceId, {"SN:", "SERN:"}).has_value();
    if (hasMake && hasModel && hasSerial)
        return deviceId;
    std::string prefix;
    if (!hasMake)
        prefix += "MFG:" + strings.manufacturer + ";";
    if (!hasModel)
        prefix += "MDL:" + strings.product + ";";
    if (!hasSerial && strings.serial)
        prefix += "SERN:" + *strings.serial + ";";
    // The additions go in front because the status decoder reads everything after "STS:"; keys
    // appended behind a closing status would be taken as Base64 symbols.
    return prefix + deviceId;
}

// Writes one ID into the buffer, always terminated, and returns false when no printer gave one. An
// ID longer than the buffer is cut.
bool list_devices(char* pDevideID, size_t size, const UsbUri* wanted, const UsbProbeOptions& options) {
    if (!pDevideID || size == 0)
        return false;
    std::memset(pDevideID, 0, size);
    std::vector<std::string> ids = sysfsDeviceIds(options.sysfsRoot);
    if (ids.empty() && options.useLibusb)
        ids = libusbDeviceIds();
    if (ids.empty())
        return false;
    // The last ID found is the default and stays chosen when no serial matches. Among several
    // matches the last one wins.
    std::string chosen = ids.back();
    for (const std::string& id : ids)
        if (serialMatches(id, wanted))
            chosen = id;
    const size_t n = std::min(chosen.size(), size - 1);
    std::memcpy(pDevideID, chosen.data(), n);
    pDevideID[n] = '\0';
    return n > 0;
}

} // namespace velmora::printstatus
