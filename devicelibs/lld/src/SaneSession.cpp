// The SANE session's device side: SANE status codes, device search (USB ids and locations,
// network addresses, the configured name), opening and closing, and the backend's options.
// Parameters, reading and the feeder are in SaneSession+*.cpp.
#include "SaneSession.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <net/if.h>
#include <pthread.h>
#include <sstream>

namespace velmora::lld {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string settingsPath()
{
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        return {};
    return base + "/velmora/" VRLLD_SETTINGS_FILE;
}

// Lines "key=value" of the settings file (bounded: it is a short hand-written file).
std::vector<std::pair<std::string, std::string>> readSettings()
{
    std::vector<std::pair<std::string, std::string>> out;
    std::string path = settingsPath();
    if (path.empty())
        return out;
    std::ifstream in(path);
    std::string line;
    size_t total = 0;
    while (std::getline(in, line) && (total += line.size()) < 65536) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        out.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return out;
}

// Extra backend options, "name=value" each: from "VELMORA_SANE_OPTIONS" (separated by ';') and
// from "option=name=value" lines of the settings file.
std::vector<std::pair<std::string, std::string>> extraOptions()
{
    std::vector<std::pair<std::string, std::string>> out;
    auto add = [&](const std::string& item) {
        size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0)
            out.emplace_back(trim(item.substr(0, eq)), trim(item.substr(eq + 1)));
    };
    for (const auto& [key, value] : readSettings())
        if (key == "option")
            add(value);
    if (const char* env = std::getenv("VELMORA_SANE_OPTIONS")) {
        std::stringstream ss(env);
        std::string item;
        while (std::getline(ss, item, ';'))
            add(item);
    }
    return out;
}

// A sysfs attribute holding one number: decimal (busnum, devnum) or four hexadecimal digits
// (idVendor, idProduct).
bool readNumberFile(const std::string& path, long& value, int base = 10)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text.size() > (base == 16 ? 4u : 9u))
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, base);
    return end && *end == '\0' && value >= 0;
}

void* exitAtOnce(void*)
{
    pthread_exit(nullptr);
}

// The C library loads its unwinder the first time any thread of the process ends through
// pthread_exit or is cancelled, inside the dynamic loader's lock. SANE backends run their
// readers as threads that may be cancelled at any instruction (asynchronous cancel) and end
// through pthread_exit; the first reader to end while the backend cancels it at a page's end
// can die inside that load, leaving the loader's lock held for good, and the next dlopen or
// dlclose (sane_exit unloading the backends) waits forever. A thread of our own ends once
// through pthread_exit before SANE starts, so that the unwinder is in place and no reader
// ever loads it.
void loadThreadUnwinderOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, exitAtOnce, nullptr) == 0)
            pthread_join(thread, nullptr);
    });
}

} // namespace

uint8_t statusFromSane(SANE_Status status, bool network)
{
    switch (static_cast<int>(status)) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF: return VRLLD_SUCCESS;
    case SANE_STATUS_UNSUPPORTED:
    case SANE_STATUS_INVAL: return VRLLD_DRIVER_ERROR;
    case SANE_STATUS_DEVICE_BUSY: return VRLLD_SCANNER_IN_USE;
    case SANE_STATUS_JAMMED: return VRLLD_PAPER_JAM;
    case SANE_STATUS_NO_DOCS: return VRLLD_PAPER_EMPTY;
    case SANE_STATUS_COVER_OPEN: return VRLLD_COVEROPEN;
    case SANE_STATUS_IO_ERROR: return network ? VRLLD_NET_INTRP : VRLLD_USB_INTRP;
    case SANE_STATUS_NO_MEM: return VRLLD_OUT_OF_MEMERY;
    case SANE_STATUS_ACCESS_DENIED: return VRLLD_ACCESS_ERROR;
    case 12: return VRLLD_WARMING_UP; // lamp warming up, in newer SANE
    case 13: return VRLLD_SCANNER_ERROR; // mechanism locked, in newer SANE
    default: return VRLLD_GENERAL_ERROR; // SANE_STATUS_CANCELLED and anything newer
    }
}

std::string usbPathFromLocation(uint32_t locationId)
{
    uint32_t bus = VRLLD_LOCATION_BUS(locationId);
    if (bus == 0)
        return {};
    std::string path = std::to_string(bus) + "-";
    bool any = false;
    bool ended = false;
    for (int level = 0; level < VRLLD_LOCATION_MAX_DEPTH; ++level) {
        uint32_t port = (locationId >> (20 - 4 * level)) & 0xF;
        if (port == 0) {
            ended = true;
            continue;
        }
        if (ended)
            return {}; // a port after the end of the path
        if (any)
            path += '.';
        path += std::to_string(port);
        any = true;
    }
    return any ? path : std::string();
}

std::optional<VRUSBDEVICEID> usbIdOfSaneDevice(const std::string& name, const std::string& usbDevices)
{
    // SANE's USB layer names devices "libusb:BBB:DDD" at the end of the backend's name.
    const std::string tag = "libusb:";
    const size_t at = name.rfind(tag);
    if (at == std::string::npos || name.size() != at + tag.size() + 7 || name[at + tag.size() + 3] != ':')
        return std::nullopt;
    const std::string busText = name.substr(at + tag.size(), 3), devText = name.substr(at + tag.size() + 4, 3);
    if (!std::all_of(busText.begin(), busText.end(), ::isdigit) || !std::all_of(devText.begin(), devText.end(), ::isdigit))
        return std::nullopt;
    const long bus = std::stol(busText), dev = std::stol(devText);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(usbDevices, ec)) {
        const std::string folder = entry.path().string();
        long b = 0, d = 0;
        if (!readNumberFile(folder + "/busnum", b) || !readNumberFile(folder + "/devnum", d) || b != bus || d != dev)
            continue;
        long vendor = 0, product = 0;
        if (readNumberFile(folder + "/idVendor", vendor, 16) && readNumberFile(folder + "/idProduct", product, 16))
            return VRUSBDEVICEID{static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
        return std::nullopt;
    }
    return std::nullopt;
}

bool usbIdListHas(const VRUSBDEVICEID* ids, VRUSBDEVICEID id)
{
    if (!ids)
        return false;
    for (int i = 0; i < VRLLD_USB_ID_COUNT && (ids[i].vendor || ids[i].product); ++i)
        if (ids[i].vendor == id.vendor && ids[i].product == id.product)
            return true;
    return false;
}

std::string scopedAddress(const std::string& address, uint32_t scopeId)
{
    const bool linkLocal = lower(address).rfind("fe80:", 0) == 0;
    if (!linkLocal || address.find('%') != std::string::npos || scopeId == 0 ||
        scopeId == static_cast<uint32_t>(-1000))
        return address;
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(scopeId, name))
        return address;
    return address + "%" + name;
}

bool saneNameMatchesAddress(const std::string& name, const std::string& address)
{
    std::string host = address.substr(0, address.find('%'));
    std::string scope = address.find('%') == std::string::npos ? std::string() : address.substr(address.find('%') + 1);
    host.erase(std::remove(host.begin(), host.end(), '['), host.end());
    host.erase(std::remove(host.begin(), host.end(), ']'), host.end());
    if (host.empty())
        return false;
    const std::string n = lower(name), h = lower(host);
    for (size_t at = n.find(h); at != std::string::npos; at = n.find(h, at + 1)) {
        const size_t after = at + h.size();
        if (scope.empty() || after >= n.size() || n[after] != '%')
            return true;
        // The name's own interface after the host must be the address's.
        const size_t from = after + (n.compare(after, 3, "%25") == 0 ? 3 : 1);
        const size_t to = n.find_first_of("]/:", from);
        if (n.substr(from, to == std::string::npos ? std::string::npos : to - from) == lower(scope))
            return true;
    }
    return false;
}

std::string configuredDeviceName()
{
    if (const char* env = std::getenv(VRLLD_DEVICE_ENV); env && *env)
        return env;
    for (const auto& [key, value] : readSettings())
        if (key == "device" && !value.empty())
            return value;
    return {};
}

SaneSession::~SaneSession() { shutdown(); }

bool SaneSession::ensureInit()
{
    if (m_saneInited)
        return true;
    loadThreadUnwinderOnce();
    SANE_Int version = 0;
    SANE_Status st = sane_init(&version, nullptr);
    if (st != SANE_STATUS_GOOD) {
        m_status = VRLLD_DRIVER_ERROR;
        return false;
    }
    m_saneInited = true;
    return true;
}

std::vector<std::string> SaneSession::deviceNames(bool localOnly)
{
    std::vector<std::string> names;
    const SANE_Device** list = nullptr;
    if (sane_get_devices(&list, localOnly ? SANE_TRUE : SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return names;
    for (int i = 0; list[i]; ++i)
        if (list[i]->name && *list[i]->name)
            names.emplace_back(list[i]->name);
    return names;
}

// Selects `wanted` when given (a configured name needs no listing: some backends open names
// they never list, so an unlisted one is tried once), else the first candidate.
bool SaneSession::select(const std::vector<std::string>& candidates, const std::string& wanted)
{
    if (m_handle) {
        m_status = VRLLD_SCANNER_IN_USE;
        return false;
    }
    std::string chosen;
    if (!wanted.empty()) {
        if (std::find(candidates.begin(), candidates.end(), wanted) != candidates.end()) {
            chosen = wanted;
        } else {
            SANE_Handle h = nullptr;
            if (sane_open(wanted.c_str(), &h) == SANE_STATUS_GOOD && h) {
                sane_close(h);
                chosen = wanted;
            }
        }
    } else if (!candidates.empty()) {
        chosen = candidates.front();
    }
    if (chosen.empty()) {
        m_status = VRLLD_NOT_FOUND_MFP;
        return false;
    }
    m_deviceName = chosen;
    m_status = VRLLD_SUCCESS;
    return true;
}

// The search every find* makes: SANE started, a configured device taken as it is (listed or
// not), else the first of the listed devices `matches` takes (none without `matches`). A
// network search lists the network's devices too.
bool SaneSession::findMatching(bool network, const std::function<bool(const std::string&)>& matches)
{
    if (!ensureInit())
        return false;
    m_network = network;
    std::string wanted = configuredDeviceName();
    if (!wanted.empty())
        return select(deviceNames(true), wanted);
    std::vector<std::string> matching;
    if (matches) {
        for (const auto& name : deviceNames(!network))
            if (matches(name))
                matching.push_back(name);
    }
    return select(matching, {});
}

bool SaneSession::findLocal(const VRUSBDEVICEID* ids)
{
    // A configured device is the user's choice. Otherwise only a device whose USB ids are in
    // the caller's list will do: the first local device could be another maker's scanner.
    return findMatching(false, [&](const std::string& name) {
        auto id = usbIdOfSaneDevice(name);
        return id && usbIdListHas(ids, *id);
    });
}

bool SaneSession::findByAddress(const char* address)
{
    const std::string text = address ? address : "";
    return findMatching(true, [&](const std::string& name) { return saneNameMatchesAddress(name, text); });
}

bool SaneSession::findByLocation(uint32_t locationId)
{
    // The device's bus and device numbers end the SANE name (":BBB:DDD"); a location with no
    // such device matches nothing.
    std::string usb = usbPathFromLocation(locationId);
    long bus = 0, dev = 0;
    if (usb.empty() || !readNumberFile("/sys/bus/usb/devices/" + usb + "/busnum", bus) ||
        !readNumberFile("/sys/bus/usb/devices/" + usb + "/devnum", dev))
        return findMatching(false, {});
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ":%03ld:%03ld", bus, dev);
    const std::string tail = suffix;
    return findMatching(false, [&](const std::string& name) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), std::string::npos, tail) == 0;
    });
}

bool SaneSession::initializeDriver()
{
    if (!ensureInit())
        return false;
    if (m_deviceName.empty()) {
        m_status = VRLLD_NOT_FOUND_MFP;
        return false;
    }
    return true;
}

bool SaneSession::open()
{
    if (m_handle)
        return true;
    if (!m_saneInited || m_deviceName.empty()) {
        m_status = VRLLD_OPEN_DEVICE_FAIL;
        return false;
    }
    SANE_Status st = sane_open(m_deviceName.c_str(), &m_handle);
    if (st != SANE_STATUS_GOOD || !m_handle) {
        m_handle = nullptr;
        uint8_t code = statusFromSane(st, m_network);
        m_status = (code == VRLLD_DRIVER_ERROR || code == VRLLD_GENERAL_ERROR)
                       ? static_cast<uint8_t>(VRLLD_OPEN_DEVICE_FAIL)
                       : code;
        return false;
    }
    applyExtraOptions();
    m_paramSet = false;
    m_feederEmpty = false;
    m_status = VRLLD_SUCCESS;
    return true;
}

void SaneSession::shutdown()
{
    cancel();
    if (m_handle)
        sane_close(m_handle);
    m_handle = nullptr;
    if (m_saneInited)
        sane_exit();
    m_saneInited = false;
    m_deviceName.clear();
    m_paramSet = false;
}

SaneSession::Option SaneSession::descriptor(const char* name) const
{
    Option o;
    if (!m_handle)
        return o;
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (!d)
            return o;
        if (d->name && std::strcmp(d->name, name) == 0) {
            o.index = i;
            o.desc = d;
            return o;
        }
    }
}

SaneSession::Option SaneSession::option(const char* name) const
{
    Option o = descriptor(name);
    if (o.desc && (!SANE_OPTION_IS_ACTIVE(o.desc->cap) || !SANE_OPTION_IS_SETTABLE(o.desc->cap)))
        return {};
    return o;
}

bool SaneSession::setValue(const Option& o, void* value)
{
    SANE_Int info = 0;
    return sane_control_option(m_handle, o.index, SANE_ACTION_SET_VALUE, value, &info) == SANE_STATUS_GOOD;
}

// Sets a number option (every element of an array option) and reads back what the backend
// really took.
bool SaneSession::setNumber(const char* name, double value, double* actual)
{
    Option o = option(name);
    if (!o.desc || (o.desc->type != SANE_TYPE_FIXED && o.desc->type != SANE_TYPE_INT) ||
        o.desc->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
        return false;
    SANE_Word w = o.desc->type == SANE_TYPE_FIXED ? SANE_FIX(value)
                                                  : static_cast<SANE_Word>(std::lround(value));
    std::vector<SANE_Word> words(static_cast<size_t>(o.desc->size) / sizeof(SANE_Word), w);
    if (!setValue(o, words.data()))
        return false;
    if (actual) {
        if (sane_control_option(m_handle, o.index, SANE_ACTION_GET_VALUE, words.data(),
                                nullptr) != SANE_STATUS_GOOD)
            return false;
        *actual = o.desc->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : words[0];
    }
    return true;
}

bool SaneSession::setString(const char* name, const std::string& value)
{
    Option o = option(name);
    if (!o.desc || o.desc->type != SANE_TYPE_STRING || o.desc->size <= 0)
        return false;
    std::vector<char> buf(static_cast<size_t>(o.desc->size), '\0');
    std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size() - 1));
    return setValue(o, buf.data());
}

// The first entry of a string-list option matching the wanted words in order of preference:
// exact (ignoring case) before containing.
std::optional<std::string> SaneSession::pickChoice(const char* name,
                                                   const std::vector<std::string>& wanted) const
{
    Option o = option(name);
    if (!o.desc || o.desc->constraint_type != SANE_CONSTRAINT_STRING_LIST ||
        !o.desc->constraint.string_list)
        return std::nullopt;
    const SANE_String_Const* list = o.desc->constraint.string_list;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& w : wanted)
            for (int i = 0; list[i]; ++i) {
                std::string entry = lower(list[i]);
                if (pass == 0 ? entry == w : entry.find(w) != std::string::npos)
                    return std::string(list[i]);
            }
    return std::nullopt;
}

void SaneSession::applyExtraOptions()
{
    for (const auto& [name, value] : extraOptions()) {
        Option o = option(name.c_str());
        if (!o.desc)
            continue;
        if (o.desc->type == SANE_TYPE_STRING) {
            setString(name.c_str(), value);
        } else if (o.desc->type == SANE_TYPE_BOOL) {
            std::string v = lower(value);
            SANE_Bool b = (v == "yes" || v == "true" || v == "1") ? SANE_TRUE : SANE_FALSE;
            setValue(o, &b);
        } else if (o.desc->type == SANE_TYPE_INT || o.desc->type == SANE_TYPE_FIXED) {
            char* end = nullptr;
            double d = std::strtod(value.c_str(), &end);
            if (end && *end == '\0')
                setNumber(name.c_str(), d, nullptr);
        }
    }
}

} // namespace velmora::lld
