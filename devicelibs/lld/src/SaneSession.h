// One SANE device as the low-level library drives it: selection, options, pages and lines.
// The class is split by facet: SaneSession.cpp (device search, open, options),
// SaneSession+Parameters.cpp, SaneSession+Reading.cpp and SaneSession+Feeder.cpp.
#pragma once

#include <lld/VRLLD.h>

#include <sane/sane.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::lld {

// Scanner status code for a SANE status; I/O errors name the link the device is on.
uint8_t statusFromSane(SANE_Status status, bool network);

// The Linux USB device name ("3-1.4.2") of a location id, or empty for a malformed one.
std::string usbPathFromLocation(uint32_t locationId);

// The USB vendor and product of a local SANE device, where its name tells the device's bus
// and device number ("...libusb:BBB:DDD"): read from the sysfs device folders under
// `usbDevices` ("/sys/bus/usb/devices"). None for any other name or no such device.
std::optional<VRUSBDEVICEID> usbIdOfSaneDevice(const std::string& name,
                                               const std::string& usbDevices = "/sys/bus/usb/devices");

// True when `id` is in the list (VRLLD_USB_ID_COUNT pairs at most, an all-zero pair ends it).
bool usbIdListHas(const VRUSBDEVICEID* ids, VRUSBDEVICEID id);

// A link-local IPv6 address with its scope as the interface's name ("fe80::1%eth0") when the
// address has no "%" suffix yet and `scopeId` names an interface; any other address as it is
// (a global one comes with scope -1000).
std::string scopedAddress(const std::string& address, uint32_t scopeId);

// True when a SANE device name holds the address's host (case ignored, brackets dropped) and,
// when both the address and the name carry an interface after the host ("%if", or "%25if" in
// a URI), it is the same interface.
bool saneNameMatchesAddress(const std::string& name, const std::string& address);

// The configured SANE device name (environment, then settings file), or empty.
std::string configuredDeviceName();

class SaneSession {
public:
    SaneSession() = default;
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    bool findLocal(const VRUSBDEVICEID* ids);
    bool findByAddress(const char* address);
    bool findByLocation(uint32_t locationId);
    bool initializeDriver();
    bool open();
    // Closes the device and leaves SANE; the next search starts afresh.
    void shutdown();

    bool adfMode(VRADFMODE& mode);
    bool setParameters(const _ScanParameter& p);
    bool getParameters(_ScanParameter& p) const;
    bool startPage();
    bool readLine(uint8_t* buffer, uint32_t count, uint32_t& delivered);
    bool stopPage();
    void cancel();

    uint8_t status() const { return m_status; }
    void setStatus(uint8_t code) { m_status = code; }

private:
    struct Option {
        SANE_Int index = -1;
        const SANE_Option_Descriptor* desc = nullptr;
    };

    // Device search and options (SaneSession.cpp).
    bool ensureInit();
    bool findMatching(bool network, const std::function<bool(const std::string&)>& matches);
    bool select(const std::vector<std::string>& candidates, const std::string& wanted);
    std::vector<std::string> deviceNames(bool localOnly);
    // The option of that name, whatever its state; option(): only an active settable one.
    Option descriptor(const char* name) const;
    Option option(const char* name) const;
    bool setValue(const Option& o, void* value);
    bool setNumber(const char* name, double value, double* actual);
    bool setString(const char* name, const std::string& value);
    std::optional<std::string> pickChoice(const char* name,
                                          const std::vector<std::string>& wanted) const;
    // The feeder (SaneSession+Feeder.cpp).
    bool feederAvailable() const;
    // The backend's paper sensor of the feeder, when it has one.
    std::optional<bool> pageLoaded() const;
    SANE_Status beginSanePage();
    void applyExtraOptions();
    // Parameters (SaneSession+Parameters.cpp).
    bool applyParameters();
    // Reading (SaneSession+Reading.cpp).
    bool setUpPage();
    bool fillSaneLine();
    void convertLine(uint8_t* out) const;
    void fail(SANE_Status status);
    uint32_t deviceLineBytes() const;

    std::string m_deviceName;
    bool m_network = false;
    bool m_saneInited = false;
    SANE_Handle m_handle = nullptr;
    uint8_t m_status = VRLLD_SUCCESS;

    // Parameters as accepted (device resolutions and dots) and as applied to the options.
    _ScanParameter m_param{};
    bool m_paramSet = false;
    // Where the backend's area really starts (inches) and its real resolutions.
    double m_areaLeft = 0, m_areaTop = 0, m_resX = 0, m_resY = 0;

    // A feeder batch runs from the first page start until a cancel; a page of it may have been
    // started ahead by the feeder query.
    bool m_batch = false;
    bool m_pending = false;
    // The feeder ran out in this session: it stays out until the device is opened again
    // (some backends would refill on the cancel that ends the batch).
    bool m_feederEmpty = false;
    SANE_Status m_pendingStatus = SANE_STATUS_GOOD;

    // The page being read.
    bool m_scanning = false;
    bool m_eof = false;
    SANE_Parameters m_sp{};
    std::vector<uint8_t> m_saneLine;
    // Data read from SANE in large pieces (one call per line costs a pipe round trip in
    // many backends) and cut into lines from here.
    std::vector<uint8_t> m_raw;
    size_t m_rawPos = 0, m_rawLen = 0;
    std::vector<int32_t> m_xmap; // SANE pixel for each device pixel, -1: white
    // >= 0: the first m_xcopyCount device pixels are SANE pixels from here on, in a row, and
    // the rest is white.
    int32_t m_xcopyFrom = -1;
    uint32_t m_xcopyCount = 0;
    int64_t m_saneLinesRead = 0; // lines taken from SANE, m_saneLine holds the last of them
    uint32_t m_linesDelivered = 0;
};

} // namespace velmora::lld
