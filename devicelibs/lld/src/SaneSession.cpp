// SANE device selection, option setting and exact line delivery for the low-level library.
#include "SaneSession.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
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

// Backends hand out lines far smaller than this; anything bigger is a broken parameter set.
constexpr SANE_Int kMaxSaneLineBytes = 64 * 1024 * 1024;
// A blocking sane_read that keeps answering no data is treated as a dead link after this many.
constexpr int kMaxEmptyReads = 100000;
// Bytes asked of SANE per read.
constexpr size_t kRawChunk = 256 * 1024;
constexpr double kMmPerInch = 25.4;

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

bool SaneSession::findLocal(const VRUSBDEVICEID* ids)
{
    // A configured device is the user's choice. Otherwise only a device whose USB ids are in
    // the caller's list will do: the first local device could be another maker's scanner.
    if (!ensureInit())
        return false;
    m_network = false;
    std::string wanted = configuredDeviceName();
    if (!wanted.empty())
        return select(deviceNames(true), wanted);
    std::vector<std::string> matching;
    for (const auto& name : deviceNames(true))
        if (auto id = usbIdOfSaneDevice(name); id && usbIdListHas(ids, *id))
            matching.push_back(name);
    return select(matching, {});
}

bool SaneSession::findByAddress(const char* address)
{
    if (!ensureInit())
        return false;
    m_network = true;
    std::string wanted = configuredDeviceName();
    if (!wanted.empty())
        return select(deviceNames(true), wanted);
    const std::string text = address ? address : "";
    std::vector<std::string> matching;
    for (const auto& name : deviceNames(false))
        if (saneNameMatchesAddress(name, text))
            matching.push_back(name);
    return select(matching, {});
}

bool SaneSession::findByLocation(uint32_t locationId)
{
    if (!ensureInit())
        return false;
    m_network = false;
    std::string wanted = configuredDeviceName();
    if (!wanted.empty())
        return select(deviceNames(true), wanted);
    std::vector<std::string> matching;
    std::string usb = usbPathFromLocation(locationId);
    long bus = 0, dev = 0;
    if (!usb.empty() && readNumberFile("/sys/bus/usb/devices/" + usb + "/busnum", bus) &&
        readNumberFile("/sys/bus/usb/devices/" + usb + "/devnum", dev)) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ":%03ld:%03ld", bus, dev);
        for (const auto& name : deviceNames(true))
            if (name.size() >= std::strlen(suffix) &&
                name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                matching.push_back(name);
    }
    return select(matching, {});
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

SaneSession::Option SaneSession::option(const char* name) const
{
    Option o;
    if (!m_handle)
        return o;
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (!d)
            break;
        if (d->name && std::strcmp(d->name, name) == 0) {
            if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap))
                return o;
            o.index = i;
            o.desc = d;
            return o;
        }
    }
    return o;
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
    SANE_Int info = 0;
    if (sane_control_option(m_handle, o.index, SANE_ACTION_SET_VALUE, words.data(), &info) !=
        SANE_STATUS_GOOD)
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
    SANE_Int info = 0;
    return sane_control_option(m_handle, o.index, SANE_ACTION_SET_VALUE, buf.data(), &info) ==
           SANE_STATUS_GOOD;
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

std::optional<bool> SaneSession::pageLoaded() const
{
    if (!m_handle)
        return std::nullopt;
    // A read-only sensor, so not found through option(), which takes settable options only.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (!d)
            return std::nullopt;
        if (!d->name || std::strcmp(d->name, SANE_NAME_PAGE_LOADED) != 0)
            continue;
        if (d->type != SANE_TYPE_BOOL || !SANE_OPTION_IS_ACTIVE(d->cap))
            return std::nullopt;
        SANE_Bool value = SANE_FALSE;
        if (sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, &value, nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        return value == SANE_TRUE;
    }
}

bool SaneSession::feederAvailable() const
{
    return pickChoice(SANE_NAME_SCAN_SOURCE, {"automatic document feeder", "adf", "feeder"})
        .has_value();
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
            SANE_Int info = 0;
            sane_control_option(m_handle, o.index, SANE_ACTION_SET_VALUE, &b, &info);
        } else if (o.desc->type == SANE_TYPE_INT || o.desc->type == SANE_TYPE_FIXED) {
            char* end = nullptr;
            double d = std::strtod(value.c_str(), &end);
            if (end && *end == '\0')
                setNumber(name.c_str(), d, nullptr);
        }
    }
}

// Puts the accepted record into the backend's options. The area is widened to the backend's
// steps and its real start read back, so that the lines can be cut exactly afterwards.
bool SaneSession::applyParameters()
{
    const _ScanParameter& p = m_param;
    std::optional<std::string> mode =
        p.ColorMode == VRLLD_COLOR_RGB ? pickChoice(SANE_NAME_SCAN_MODE, {"color", "colour", "rgb"})
                                       : pickChoice(SANE_NAME_SCAN_MODE, {"gray", "grey"});
    if (mode)
        setString(SANE_NAME_SCAN_MODE, *mode);
    setNumber(SANE_NAME_BIT_DEPTH, 8, nullptr);

    std::optional<std::string> source;
    if (p.ScanFrom == VRLLD_FROM_FLATBED) {
        source = pickChoice(SANE_NAME_SCAN_SOURCE, {"flatbed"});
    } else {
        std::vector<std::string> words{"automatic document feeder", "adf", "feeder"};
        if (p.ScanFrom == VRLLD_FROM_ADF_DUPLEX)
            words.insert(words.begin(), "duplex");
        source = pickChoice(SANE_NAME_SCAN_SOURCE, words);
        if (!source) {
            m_status = VRLLD_PAPER_EMPTY; // no feeder on this device
            return false;
        }
    }
    if (source)
        setString(SANE_NAME_SCAN_SOURCE, *source);

    // One resolution for both axes unless the backend has a separate y resolution; the lines
    // are resampled to the record's resolutions either way.
    double rx = 0, ry = 0;
    if (option(SANE_NAME_SCAN_Y_RESOLUTION).desc) {
        bool okX = setNumber(SANE_NAME_SCAN_RESOLUTION, p.XResolution, &rx) ||
                   setNumber(SANE_NAME_SCAN_X_RESOLUTION, p.XResolution, &rx);
        if (!okX || !setNumber(SANE_NAME_SCAN_Y_RESOLUTION, p.YResolution, &ry)) {
            m_status = VRLLD_DRIVER_ERROR;
            return false;
        }
    } else {
        if (!setNumber(SANE_NAME_SCAN_RESOLUTION, std::max(p.XResolution, p.YResolution), &rx)) {
            m_status = VRLLD_DRIVER_ERROR;
            return false;
        }
        ry = rx;
    }
    if (rx <= 0 || ry <= 0) {
        m_status = VRLLD_DRIVER_ERROR;
        return false;
    }
    m_resX = rx;
    m_resY = ry;

    // Edges in inches; an edge beyond the backend's range is clamped (the rest comes out
    // white).
    const double edges[4] = {double(p.Left) / p.XResolution, double(p.Top) / p.YResolution,
                             double(p.Left + p.Width) / p.XResolution,
                             double(p.Top + p.Length) / p.YResolution};
    const char* names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                            SANE_NAME_SCAN_BR_Y};
    double actual[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        Option o = option(names[i]);
        if (!o.desc)
            continue;
        double perInch = o.desc->unit == SANE_UNIT_PIXEL ? (i % 2 ? ry : rx) : kMmPerInch;
        double v = edges[i] * perInch;
        if (o.desc->constraint_type == SANE_CONSTRAINT_RANGE && o.desc->constraint.range) {
            const SANE_Range* r = o.desc->constraint.range;
            bool fixed = o.desc->type == SANE_TYPE_FIXED;
            double lo = fixed ? SANE_UNFIX(r->min) : r->min;
            double hi = fixed ? SANE_UNFIX(r->max) : r->max;
            double q = fixed ? SANE_UNFIX(r->quant) : r->quant;
            if (q > 0)
                v = lo + (i < 2 ? std::floor((v - lo) / q + 1e-9) : std::ceil((v - lo) / q - 1e-9)) * q;
            v = std::clamp(v, lo, hi);
        }
        double got = 0;
        if (!setNumber(names[i], v, &got)) {
            m_status = VRLLD_DRIVER_ERROR;
            return false;
        }
        actual[i] = got / perInch;
    }
    m_areaLeft = actual[0];
    m_areaTop = actual[1];
    m_status = VRLLD_SUCCESS;
    return true;
}

bool SaneSession::setParameters(const _ScanParameter& p)
{
    if (!m_handle) {
        m_status = VRLLD_OPEN_DEVICE_FAIL;
        return false;
    }
    if (p.XResolution == 0 || p.YResolution == 0 || p.Width == 0 || p.Length == 0) {
        m_status = VRLLD_DRIVER_ERROR;
        return false;
    }
    auto same = [](const _ScanParameter& a, const _ScanParameter& b) {
        return a.XResolution == b.XResolution && a.YResolution == b.YResolution &&
               a.Left == b.Left && a.Top == b.Top && a.Width == b.Width &&
               a.Length == b.Length && a.ColorMode == b.ColorMode && a.ScanFrom == b.ScanFrom;
    };
    // The same record again for a page the feeder query already started keeps that page.
    if (m_paramSet && !m_scanning && same(p, m_param))
        return true;
    if (m_scanning || m_pending || m_batch)
        cancel();
    m_param = p;
    m_param.PixelNum = p.Width;
    m_param.LineNum = p.Length;
    m_paramSet = applyParameters();
    return m_paramSet;
}

bool SaneSession::getParameters(_ScanParameter& p) const
{
    if (!m_paramSet)
        return false;
    p.PixelNum = m_param.Width;
    p.LineNum = m_param.Length;
    return true;
}

bool SaneSession::adfMode(VRADFMODE& mode)
{
    if (!m_handle) {
        m_status = VRLLD_OPEN_DEVICE_FAIL;
        return false;
    }
    mode.Connect = feederAvailable() ? 1 : 0;
    mode.Status = VRLLD_ADF_NO_PAPER;
    if (!mode.Connect)
        return true;
    if (m_scanning) {
        mode.Status = VRLLD_ADF_READY; // a page is on its way
        return true;
    }
    // A feeder that ran out in this session stays out whatever was set up since (a glass
    // page between two feeder jobs refills nothing).
    if (m_feederEmpty)
        return true;
    if (!m_paramSet || m_param.ScanFrom == VRLLD_FROM_FLATBED) {
        // No feeder page is set up yet. A backend with a paper sensor tells without feeding a
        // sheet; otherwise only starting a page would tell, and a page started with parameters
        // the caller has not sent yet would be lost, so paper is assumed until the start.
        std::optional<bool> loaded = pageLoaded();
        mode.Status = loaded && !*loaded ? VRLLD_ADF_NO_PAPER : VRLLD_ADF_READY;
        return true;
    }
    if (!m_pending) {
        m_pendingStatus = beginSanePage();
        m_pending = true;
    }
    switch (m_pendingStatus) {
    case SANE_STATUS_GOOD: mode.Status = VRLLD_ADF_READY; return true;
    case SANE_STATUS_NO_DOCS: mode.Status = VRLLD_ADF_NO_PAPER; return true;
    case SANE_STATUS_JAMMED: mode.Status = VRLLD_ADF_JAM; return true;
    default:
        m_pending = false;
        fail(m_pendingStatus);
        return false;
    }
}

SANE_Status SaneSession::beginSanePage()
{
    if (m_feederEmpty && m_param.ScanFrom != VRLLD_FROM_FLATBED)
        return SANE_STATUS_NO_DOCS;
    SANE_Status st = sane_start(m_handle);
    if (st == SANE_STATUS_NO_DOCS && m_param.ScanFrom != VRLLD_FROM_FLATBED)
        m_feederEmpty = true;
    if (st == SANE_STATUS_GOOD) {
        m_batch = m_param.ScanFrom != VRLLD_FROM_FLATBED;
        if (!setUpPage()) {
            cancel();
            return SANE_STATUS_UNSUPPORTED;
        }
    }
    return st;
}

bool SaneSession::setUpPage()
{
    if (sane_get_parameters(m_handle, &m_sp) != SANE_STATUS_GOOD)
        return false;
    int channels = m_sp.format == SANE_FRAME_RGB ? 3 : m_sp.format == SANE_FRAME_GRAY ? 1 : 0;
    bool depthOk = m_sp.depth == 8 || m_sp.depth == 16 || (m_sp.depth == 1 && channels == 1);
    if (channels == 0 || !depthOk || m_sp.pixels_per_line <= 0 || m_sp.bytes_per_line <= 0 ||
        m_sp.bytes_per_line > kMaxSaneLineBytes ||
        int64_t(m_sp.bytes_per_line) * 8 < int64_t(m_sp.pixels_per_line) * channels * m_sp.depth)
        return false;
    m_saneLine.assign(static_cast<size_t>(m_sp.bytes_per_line), 0);

    const _ScanParameter& p = m_param;
    m_xmap.resize(p.Width);
    for (uint32_t i = 0; i < p.Width; ++i) {
        double inch = (p.Left + i + 0.5) / p.XResolution;
        int64_t sx = static_cast<int64_t>(std::floor((inch - m_areaLeft) * m_resX));
        m_xmap[i] = (sx >= 0 && sx < m_sp.pixels_per_line) ? static_cast<int32_t>(sx) : -1;
    }
    // A run of SANE pixels followed by white only: copied as a block.
    uint32_t run = 0;
    while (run < p.Width && m_xmap[run] >= 0 && m_xmap[run] == m_xmap[0] + int32_t(run))
        ++run;
    bool restWhite = std::all_of(m_xmap.begin() + run, m_xmap.end(), [](int32_t v) { return v < 0; });
    bool sameForm = m_sp.depth == 8 && (channels == 3) == (p.ColorMode == VRLLD_COLOR_RGB) &&
                    p.ColorMode != VRLLD_COLOR_LINEART;
    m_xcopyFrom = (run > 0 && restWhite && sameForm) ? m_xmap[0] : -1;
    m_xcopyCount = run;
    if (m_raw.size() < kRawChunk)
        m_raw.resize(kRawChunk);
    m_rawPos = m_rawLen = 0;
    m_saneLinesRead = 0;
    m_linesDelivered = 0;
    m_eof = false;
    return true;
}

bool SaneSession::startPage()
{
    if (!m_handle || !m_paramSet) {
        m_status = m_handle ? VRLLD_DRIVER_ERROR : VRLLD_OPEN_DEVICE_FAIL;
        return false;
    }
    if (m_scanning)
        return true;
    SANE_Status st;
    if (m_pending) {
        m_pending = false;
        st = m_pendingStatus;
    } else {
        st = beginSanePage();
    }
    if (st != SANE_STATUS_GOOD) {
        fail(st);
        return false;
    }
    m_scanning = true;
    m_status = VRLLD_SUCCESS;
    return true;
}

bool SaneSession::fillSaneLine()
{
    const size_t want = size_t(m_sp.bytes_per_line);
    size_t got = 0;
    int empty = 0;
    while (got < want) {
        if (m_rawPos < m_rawLen) {
            size_t n = std::min(want - got, m_rawLen - m_rawPos);
            std::memcpy(m_saneLine.data() + got, m_raw.data() + m_rawPos, n);
            m_rawPos += n;
            got += n;
            continue;
        }
        SANE_Int len = 0;
        SANE_Status st = sane_read(m_handle, m_raw.data(), SANE_Int(m_raw.size()), &len);
        if (st == SANE_STATUS_EOF) {
            m_eof = true;
            return true; // a partial last line is dropped
        }
        if (st != SANE_STATUS_GOOD) {
            fail(st);
            return false;
        }
        if (len < 0 || size_t(len) > m_raw.size()) {
            fail(SANE_STATUS_IO_ERROR);
            return false;
        }
        if (len == 0 && ++empty > kMaxEmptyReads) {
            fail(SANE_STATUS_IO_ERROR);
            return false;
        }
        m_rawPos = 0;
        m_rawLen = size_t(len);
    }
    ++m_saneLinesRead;
    return true;
}

uint32_t SaneSession::deviceLineBytes() const
{
    switch (m_param.ColorMode) {
    case VRLLD_COLOR_LINEART: return (m_param.Width + 7u) / 8u;
    case VRLLD_COLOR_GRAY: return m_param.Width;
    default: return 3u * m_param.Width;
    }
}

// One device line from the SANE line held: the record's pixels, white where the backend's
// area does not reach.
void SaneSession::convertLine(uint8_t* out) const
{
    const _ScanParameter& p = m_param;
    const uint8_t* in = m_saneLine.data();
    const bool rgbIn = m_sp.format == SANE_FRAME_RGB;
    if (m_xcopyFrom >= 0) {
        size_t bpp = rgbIn ? 3 : 1;
        std::memcpy(out, in + size_t(m_xcopyFrom) * bpp, size_t(m_xcopyCount) * bpp);
        std::memset(out + size_t(m_xcopyCount) * bpp, 0xFF, size_t(p.Width - m_xcopyCount) * bpp);
        return;
    }
    auto sample = [&](int32_t sx, int c) -> uint8_t {
        if (m_sp.depth == 1)
            return (in[sx >> 3] >> (7 - (sx & 7))) & 1 ? 0 : 255; // SANE: a set bit is black
        size_t idx = size_t(sx) * (rgbIn ? 3 : 1) + (rgbIn ? c : 0);
        if (m_sp.depth == 16) {
            uint16_t v;
            std::memcpy(&v, in + idx * 2, 2);
            return static_cast<uint8_t>(v >> 8);
        }
        return in[idx];
    };
    auto gray = [&](int32_t sx) -> uint8_t {
        if (!rgbIn)
            return sample(sx, 0);
        return static_cast<uint8_t>((299 * sample(sx, 0) + 587 * sample(sx, 1) +
                                     114 * sample(sx, 2)) / 1000);
    };
    switch (p.ColorMode) {
    case VRLLD_COLOR_LINEART:
        std::memset(out, 0, deviceLineBytes());
        for (uint32_t i = 0; i < p.Width; ++i)
            if (m_xmap[i] < 0 || gray(m_xmap[i]) > 127)
                out[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
        break;
    case VRLLD_COLOR_GRAY:
        for (uint32_t i = 0; i < p.Width; ++i)
            out[i] = m_xmap[i] < 0 ? 255 : gray(m_xmap[i]);
        break;
    default:
        for (uint32_t i = 0; i < p.Width; ++i)
            for (int c = 0; c < 3; ++c)
                out[3 * i + c] = m_xmap[i] < 0 ? 255 : sample(m_xmap[i], rgbIn ? c : 0);
        break;
    }
}

bool SaneSession::readLine(uint8_t* buffer, uint32_t count, uint32_t& delivered)
{
    delivered = 0;
    if (!m_scanning) {
        m_status = VRLLD_GENERAL_ERROR;
        return false;
    }
    uint32_t d = deviceLineBytes();
    if (count < d || m_linesDelivered >= m_param.Length) {
        m_status = VRLLD_DRIVER_ERROR;
        return false;
    }
    const _ScanParameter& p = m_param;
    double inch = (p.Top + m_linesDelivered + 0.5) / p.YResolution;
    int64_t sy = static_cast<int64_t>(std::floor((inch - m_areaTop) * m_resY));
    bool white = sy < 0 || (m_sp.lines > 0 && sy >= m_sp.lines);
    while (!white && !m_eof && m_saneLinesRead <= sy)
        if (!fillSaneLine())
            return false;
    if (white || m_saneLinesRead <= sy) {
        std::memset(buffer, 0xFF, d);
        if (p.ColorMode == VRLLD_COLOR_LINEART && (p.Width & 7))
            buffer[d - 1] = static_cast<uint8_t>(0xFF00u >> (p.Width & 7)); // no stray bits
    } else {
        convertLine(buffer);
    }
    ++m_linesDelivered;
    delivered = d;
    m_status = VRLLD_SUCCESS;
    return true;
}

bool SaneSession::stopPage()
{
    if (!m_scanning)
        return true;
    m_scanning = false;
    // The rest of a finished page is read off rather than cut: the feeder goes on with the
    // next start only after a page's data is all read, and a backend whose data is cut
    // mid-transfer may not clean up. Only a remainder of more than a few lines is cancelled.
    int64_t limit = m_sp.lines > 0 ? int64_t(m_sp.lines) + 1 : int64_t(1) << 24;
    if (!m_batch && m_sp.lines > 0 && m_sp.lines - m_saneLinesRead > 64)
        limit = 0;
    while (!m_eof && m_saneLinesRead < limit)
        if (!fillSaneLine())
            return false;
    if (!m_eof)
        cancel();
    else if (!m_batch)
        sane_cancel(m_handle);
    return true;
}

void SaneSession::cancel()
{
    if (m_handle && (m_scanning || m_pending || m_batch))
        sane_cancel(m_handle);
    m_scanning = false;
    m_pending = false;
    m_batch = false;
    m_eof = false;
}

void SaneSession::fail(SANE_Status status)
{
    m_status = statusFromSane(status, m_network);
    cancel();
}

} // namespace velmora::lld
