// CLLDOperator: binding, device search, open and close under the token, feeder and status.
#include "scanner/LLDOperator.h"

#include "scanner/ScanUtilities.h"
#include "scanner/ScannerStatus.h"

#include "scanner/DiscoveryHooks.h"

#include "Guarded.h"

#include "foundation/Bundle.h"

#include <scandiscovery/NetworkDiscovery.h>

#include <cerrno>
#include <cstdlib>

#include <cstring>

namespace velmora::scanner {

using detail::guarded;

namespace {
constexpr const char* kDeviceTokenName = "KW K305f";
// Serves twice: as the word looked for in the host identifier and as the key file name of the
// extra token such a host takes.
constexpr const char* kBridgeTokenName = "TWAINBridge";
constexpr const char* kImageCaptureApp = "ImageCaptureApp";
constexpr std::chrono::milliseconds kSettleAfterBusy{3000};
// A busy device token is waited for without limit, except by tests and runs against simulators
// (keys of another project byte): there a token nobody gives back is a fault, and the take
// ends after this many rounds of tries (each up to ten seconds) instead of hanging the test.
constexpr int kTestTokenRounds = 6;
// Bounds the scoped tries of the two-address open: the first uses networkSuffix(), the other nine
// walk the interface list.
constexpr int kScopedTries = 10;

} // namespace

CLLDOperator::CLLDOperator(DeviceLayerHooks hooks) : m_hooks(std::move(hooks)) {
    resetFields();
}

CLLDOperator::~CLLDOperator() = default;

// Shared by the constructor and UnInitInterface. It leaves the library handle and the tokens
// alone, so whoever calls it must have dealt with those.
void CLLDOperator::resetFields() {
    m_entries = {};
    m_nXResolution = m_nYResolution = 300;
    m_nColorMode = 2;
    m_fScaledLines = m_fOutLines = 0;
    m_pLineBuf.clear();
    m_nLineBufSize = 0;
    m_bLineStored = false;
    m_LastParameter = {};
    m_nScanFrom = 0;
    m_bNextPage = m_bSetParametered = m_bScanning = m_bOpened = false;
    m_nPixelNum = m_nLineNum = m_nReadLines = 0;
    m_UsbDeviceIds = {};
    m_nErrorCode = 0;
    m_bNetwork = false;
    m_fScaleX = m_fScaleY = 1.0f;
}

// The module and an unnamed host answer false for any word, so the special cases keyed on the host
// apply to the data source alone.
bool CLLDOperator::hostContains(std::string_view word) const {
    if (isModule() || m_hostIdentifier.empty())
        return false;
    return FindString(m_hostIdentifier, word, kCompareCaseInsensitive);
}

void CLLDOperator::sleepFor(std::chrono::milliseconds d) {
    if (m_hooks.sleep)
        m_hooks.sleep(d);
    else
        defaultTokenSleeper()(d);
}

std::vector<std::string> CLLDOperator::networkInterfaces() {
    if (m_hooks.network)
        return m_hooks.network->interfaceNames();
    return ScanDiscoveryHooks().interfaceNames();
}

// Gives the "%interface" ending of a scoped address. Without hooks, names lo, eth0, eth1 give
// "%eth0"; with nothing but lo the answer is empty, which callers must expect.
std::string CLLDOperator::networkSuffix() {
    if (m_hooks.network)
        return m_hooks.network->interfaceSuffix();
    // No discovery to ask: the system's first interface that can carry a link-local address.
    for (const std::string& name : networkInterfaces())
        if (name != "lo")
            return "%" + name;
    return {};
}

uint32_t CLLDOperator::networkScope() {
    return m_hooks.network ? m_hooks.network->scopeId() : 0;
}

// --- binding --------------------------------------------------------------------------------

bool CLLDOperator::bind(const std::string& path, bool moduleRules) {
    // A library that was loaded but lacked an entry stays a failed binding.
    if (m_hLLD)
        return m_bBound;
    std::string error;
    m_hLLD = DynamicLibrary::open(path, &error);
    // A library that does not load leaves m_hLLD empty, so a later call tries to open it again.
    if (!m_hLLD) {
        if (moduleRules)
            DS_LogText("Load library:%s Fail, dlerror=%s\n", path.c_str(), error.c_str());
        return false;
    }
    DynamicLibrary& lib = *m_hLLD;
    Entries& e = m_entries;
    // Required entries in look-up order; the module never looks up the scope variant or the
    // second SNMP entry, and takes the location search as optional only after the rest.
    struct Row {
        const char* name;
        void** slot;
        // A missing optional entry leaves its slot null without failing the binding; its callers
        // test the slot before choosing that way of searching.
        bool optional;
        bool module;      // looked up by the module
        // The name written to the log, which differs from the symbol for StartScan and StopScan.
        // It may be null in rows the module skips, because only the module logs.
        const char* moduleMissing;
    };
    Row rows[] = {
        {"FindScannerEx", reinterpret_cast<void**>(&e.FindScannerEx), false, true, "FindScannerEx"},
        {"FindScannerEx_Scopeid", reinterpret_cast<void**>(&e.FindScannerEx_Scopeid), true, false, nullptr},
        {"InitializeDriver", reinterpret_cast<void**>(&e.InitializeDriver), false, true, "InitializeDriver"},
        {"InitializeScanner", reinterpret_cast<void**>(&e.InitializeScanner), false, true, "InitializeScanner"},
        {"TerminateDriver", reinterpret_cast<void**>(&e.TerminateDriver), false, true, "TerminateDriver"},
        {"GetADFMode", reinterpret_cast<void**>(&e.GetADFMode), false, true, "GetADFMode"},
        {"SetScanParameter", reinterpret_cast<void**>(&e.SetScanParameter), false, true, "SetScanParameter"},
        {"GetScanParameter", reinterpret_cast<void**>(&e.GetScanParameter), false, true, "GetScanParameter"},
        {"StartScan", reinterpret_cast<void**>(&e.StartScan), false, true, "LLDStartScan"},
        {"ReadScan", reinterpret_cast<void**>(&e.ReadScan), false, true, "ReadScan"},
        {"StopScan", reinterpret_cast<void**>(&e.StopScan), false, true, "LLDStopScan"},
        {"CancelScan", reinterpret_cast<void**>(&e.CancelScan), false, true, "CancelScan"},
        {"GetScannerStatus", reinterpret_cast<void**>(&e.GetScannerStatus), false, true, "GetScannerStatus"},
        {"CheckScannerReady", reinterpret_cast<void**>(&e.CheckScannerReady), false, true, "CheckScannerReady"},
        {"FindSnmpAgent", reinterpret_cast<void**>(&e.FindSnmpAgent), false, true, "FindSnmpAgent"},
        {"FindSnmpAgentCOMM", reinterpret_cast<void**>(&e.FindSnmpAgentCOMM), false, false, nullptr},
        {"FindScannerByLocation", reinterpret_cast<void**>(&e.FindScannerByLocation), true, true,
         "FindScannerByLocation"},
    };
    for (const Row& row : rows) {
        // Skipped slots stay null from resetFields.
        if (moduleRules && !row.module)
            continue;
        *row.slot = lib.symbol(row.name);
        if (*row.slot)
            continue;
        if (moduleRules)
            DS_LogText("ERROR: %s is NULL", row.moduleMissing);
        // The handle stays set and m_bBound stays false, so every further bind fails until
        // UnInitInterface drops the library.
        if (!row.optional)
            return false;
    }
    // Pairs after the first stay zero and so end the list the library reads. A list read earlier
    // from the plist is lost here, so GetUSBDeviceIDFromPlist has to run after binding.
    m_UsbDeviceIds = {};
    m_UsbDeviceIds[0] = {kMakerUsbVendorId, kScannerUsbProductId};
    m_bBound = true;
    return true;
}

int CLLDOperator::InitInterface(const std::string& path) {
    return bind(path, false) ? 1 : 0;
}

// The folder and file name are joined as they are, so resourceFolder must end with "/".
bool CLLDOperator::InitInterface() {
    return bind(m_hooks.resourceFolder + "VRLLD.so", true);
}

// Neither terminates the driver nor gives tokens back, so DevMon_Close must come first: afterwards
// the TerminateDriver entry is null and m_bOpened is false. Clearing the entries matters too, as
// they would point into the unloaded library.
void CLLDOperator::UnInitInterface() {
    m_pLineBuf.clear();
    m_hLLD.reset();
    m_bBound = false;
    resetFields();
}

// --- device search and open -----------------------------------------------------------------

int CLLDOperator::DevMon_FindScannerEx(bool network, const std::string& address, uint32_t locationId) {
    if (isModule())
        return findModule(network, address);

    // A location id takes precedence over the network flag and the address, and a miss here does
    // not fall back to the id list.
    if (locationId != 0 && m_entries.FindScannerByLocation) {
        if (guarded(m_entries.FindScannerByLocation, locationId))
            return 0;
        ShowMessage(NOT_FOUND_MFP);
        return -1;
    }
    if (!m_entries.FindScannerEx)
        return -1;
    bool found = false;
    if (network) {
        if (m_entries.FindScannerEx_Scopeid) {
            // The colon test keeps an IPv4 text that happens to begin with 2 from counting as a
            // global IPv6 address. Anything not global is searched with the scope the network
            // hooks report, or 0 without them.
            bool global = address.find(':') != std::string::npos && !address.empty() && address[0] == '2';
            uint32_t scope = global ? kGlobalIPv6Scope : networkScope();
            found = guarded(m_entries.FindScannerEx_Scopeid, true, address.c_str(), scope);
        } else {
            found = guarded(m_entries.FindScannerEx, true, static_cast<const void*>(address.c_str()));
            // The second form is prepared by DevMon_Open, which clears it at each open; the length
            // test passes over an empty one.
            if (!found && m_ipv6.size() >= 6)
                found = guarded(m_entries.FindScannerEx, true, static_cast<const void*>(m_ipv6.c_str()));
        }
    } else {
        found = guarded(m_entries.FindScannerEx, false, static_cast<const void*>(m_UsbDeviceIds.data()));
    }
    if (found)
        return 0;
    // For most hosts this also closes the device and frees the tokens before the message appears,
    // so the caller may find the token fields already at -1.
    ShowMessage(NOT_FOUND_MFP);
    return -1;
}

// The module's search: the library picks the first matching device; a miss is recorded, not
// shown.
int CLLDOperator::findModule(bool network, const std::string& address) {
    if (!m_entries.FindScannerEx)
        return -1;
    const void* arg = network ? static_cast<const void*>(address.c_str())
                              : static_cast<const void*>(m_UsbDeviceIds.data());
    if (guarded(m_entries.FindScannerEx, network, arg))
        return 0;
    ShowMessage(NOT_FOUND_MFP);
    return -1;
}

// Resetting each id to -1 makes a repeated call harmless. Giving the same token back twice would
// raise its semaphore from 1 to 2 and let two processes hold the device together.
void CLLDOperator::releaseTokens() {
    ReleaseAccessTocken(m_semDeviceTocken);
    m_semDeviceTocken = -1;
    if (m_TWAINBridgesemDeviceTocken != -1)
        ReleaseAccessTocken(m_TWAINBridgesemDeviceTocken);
    m_TWAINBridgesemDeviceTocken = -1;
}

// Takes the device token into m_semDeviceTocken. On false the field is -1, but a bridge token
// taken earlier is still held and is the caller's to release.
bool CLLDOperator::takeDeviceToken(const std::string& path, bool giveUpWhenBusy) {
    TokenWait wait;
    wait.giveUpWhenBusy = giveUpWhenBusy;
    wait.sleep = m_hooks.sleep;
    bool waited = false;
    // With the production key the loop ends by a grant or a token that cannot be made, or at once
    // when giving up on busy. With another key it also ends after six rounds, about a minute at
    // ten seconds each.
    const bool bounded = tokenKeyProject() != kProductionTokenKeyId;
    for (int round = 1;; ++round) {
        TokenStatus status = TokenStatus::CannotBeMade;
        m_semDeviceTocken = GetAccessTocken(path, &status, wait);
        if (status == TokenStatus::Granted)
            break;
        m_semDeviceTocken = -1;
        // A token that cannot be made will not be made by waiting.
        if (status == TokenStatus::CannotBeMade || giveUpWhenBusy)
            return false;
        if (bounded && round >= kTestTokenRounds) {
            DS_LogText("the device token was not given back (test key): the open ends\n");
            return false;
        }
        // Set after a whole round has failed, so a token granted within the first round is used
        // without the settling pause.
        waited = true;
    }
    // The other holder may still be letting the device go.
    if (waited)
        sleepFor(kSettleAfterBusy);
    return true;
}

int CLLDOperator::openDevice() {
    if (!guarded(m_entries.InitializeDriver)) {
        DS_LogText("InitializeDriver == NULL ||false == InitializeDriver()\n");
        return -1;
    }
    if (!guarded(m_entries.InitializeScanner)) {
        // The driver is already initialized at this point, so it must be terminated again;
        // m_bOpened is still false and DevMon_Close would skip that step.
        guarded(m_entries.TerminateDriver);
        return -1;
    }
    m_bNextPage = true;
    m_bSetParametered = false;
    m_bScanning = false;
    m_bOpened = true;
    return 0;
}

// While the module's open tries one address after another, the token it took is its own: a
// search miss closes the device but must not hand the token to another process while later
// tries go on. (The data source's open ends at its first miss, whose message must find the
// token already free.)
struct OpeningScope {
    explicit OpeningScope(bool& flag) : m_flag(flag) { m_flag = true; }
    // Runs on each return of the open, so a later DevMon_Close gives the tokens back again.
    ~OpeningScope() { m_flag = false; }
    bool& m_flag;
};

// The data source's open. An already open device answers 0 without taking a second token. The
// address may come back with an interface suffix appended, since it is changed in place.
int CLLDOperator::DevMon_Open(bool network, std::string& address, uint32_t locationId) {
    const std::string prefs = GetPreferencesPath();
    m_bNetwork = network;
    if (m_bOpened)
        return 0;

    m_TWAINBridgesemDeviceTocken = -1;
    if (hostContains(kBridgeTokenName)) {
        TokenWait wait;
        wait.sleep = m_hooks.sleep;
        m_TWAINBridgesemDeviceTocken = GetAccessTocken(prefs + kBridgeTokenName, nullptr, wait);
        if (m_TWAINBridgesemDeviceTocken == -1)
            return -1;
    }
    // An Image Capture host gives up at the first busy answer, while other hosts wait. The release
    // on failure is for the bridge token, which may already be held.
    if (!takeDeviceToken(prefs + kDeviceTokenName, hostContains(kImageCaptureApp))) {
        releaseTokens();
        return -1;
    }

    m_ipv6.clear();
    // Without the scope entry the interface has to be named in the address text itself. With it,
    // DevMon_FindScannerEx passes the scope as a number and the address stays as given.
    if (network && !m_entries.FindScannerEx_Scopeid && address.find(':') != std::string::npos) {
        std::string suffix = networkSuffix();
        // A usable suffix is "%" and at least one character. Addresses starting with 2 count as
        // global and get none.
        if (suffix.size() >= 2 && !(address.size() > 0 && address[0] == '2')) {
            // The second form names the next interface the device could be on; without one
            // there is none.
            for (const std::string& name : networkInterfaces())
                if (name != "lo" && "%" + name != suffix) {
                    // Built before the suffix is appended below, because it needs the bare
                    // address. With lo, eth0, eth1 and the suffix "%eth0", the address ends in
                    // "%eth0" and this second form in "%eth1".
                    m_ipv6 = address + "%" + name;
                    break;
                }
            address += suffix;
        }
    }
    // The driver is initialized only after a search has succeeded. The release is needed even
    // though a miss shows a message, because ShowMessage returns early for some hosts and then
    // frees nothing.
    if (DevMon_FindScannerEx(network, address, locationId) == -1 || openDevice() == -1) {
        releaseTokens();
        return -1;
    }
    return 0;
}

// The module's open. USB gets one search; a network device is looked for by IPv4 when that is
// given, then by IPv6 under several interface suffixes. m_currIP is filled only when a scoped form
// succeeds.
int CLLDOperator::DevMon_Open(bool network, const std::string& ipv4, const std::string& ipv6,
                              uint32_t locationId) {
    const std::string prefs = GetPreferencesPath();
    if (m_bOpened)
        return 0;
    // Must stand before the first search: a miss runs ShowMessage and DevMon_Close, which would
    // otherwise free the token between two tries.
    OpeningScope opening(m_bOpening);
    m_bNetwork = network;
    if (!takeDeviceToken(prefs + kDeviceTokenName, false))
        return -1;
    m_currIP.clear();

    bool found = false;
    // A network open without an IPv4 address skips this search and goes straight to the IPv6
    // tries.
    if (!network || !ipv4.empty()) {
        found = DevMon_FindScannerEx(network, ipv4, locationId) == 0;
        if (!found && !network) {
            DS_LogText("DevMon_FindScannerEx = -1");
            releaseTokens();
            return -1;
        }
    }
    if (!found) {
        if (ipv6.empty()) {
            DS_LogText("DevMon_FindScannerEx = -1");
            releaseTokens();
            return -1;
        }
        std::vector<std::string> interfaces;
        if (m_hooks.network) {
            const std::string oid = m_hooks.scannerObjectId.empty() ? velmora::scan::oidSNMP : m_hooks.scannerObjectId;
            // Called without a callback, so no device is reported here. The interface names and
            // the suffix are read after it has run.
            m_hooks.network->findNetworkDevice(ipv6, oid, nullptr, nullptr, false, "");
            interfaces = m_hooks.network->interfaceNames();
        }
        std::string suffix = networkSuffix();
        for (int i = 0; i < kScopedTries && !found; ++i) {
            std::string scoped = ipv6 + suffix;
            if (DevMon_FindScannerEx(network, scoped, locationId) == 0) {
                m_currIP = scoped;
                found = true;
                break;
            }
            // Prepares the next try. With the suffix "%eth0" and a list of eth0, eth1, the tries
            // end in "%eth0", "%eth0", "%eth1", and then use the bare address for the rounds left.
            suffix = static_cast<size_t>(i) < interfaces.size() ? "%" + interfaces[i] : std::string();
        }
        if (!found) {
            DS_LogText("DevMon_FindScannerEx = -1");
            releaseTokens();
            return -1;
        }
    }
    if (openDevice() == -1) {
        releaseTokens();
        return -1;
    }
    DS_LogText("DevMon_Open return!\n");
    return 0;
}

// Tokens go back even when the device was never opened, because a failed search comes through here
// too. If terminating fails, m_bOpened stays true and a later close tries again.
int CLLDOperator::DevMon_Close() {
    if (!m_bOpening)
        releaseTokens();
    if (!m_bOpened)
        return 0;
    if (!m_entries.TerminateDriver)
        return -1;
    if (!guarded(m_entries.TerminateDriver))
        return -1;
    m_bOpened = false;
    return 0;
}

int CLLDOperator::DevMon_CheckStatus(int source) {
    std::string address;
    if (DevMon_Open(false, address, 0) == -1)
        return -1;
    // Only source 1 asks the feeder; for any other value, being able to open the device is the
    // whole check.
    if (source != 1) {
        DevMon_Close();
        return 0;
    }
    if (!m_entries.GetADFMode) {
        DevMon_Close();
        return -1;
    }
    ADFModeRecord mode;
    if (!guarded(m_entries.GetADFMode, &mode)) {
        DevMon_Close();
        return DevMon_GetScannerStatus(true, true);
    }
    DevMon_Close();
    return feederVerdict(mode, true);
}

// Answers -1 on every path, so a caller can return it directly as its failure. The code itself
// goes to m_nErrorCode; without a query the last recorded code is shown.
int CLLDOperator::DevMon_GetScannerStatus(bool query, bool show) {
    if (!m_entries.GetScannerStatus)
        return -1;
    if (query)
        guarded(m_entries.GetScannerStatus, &m_nErrorCode);
    if (show)
        ShowMessage(m_nErrorCode);
    return -1;
}

int CLLDOperator::DevMon_FindNetworkDevice(const std::string& address, const std::string& targetOid,
                                           NetworkDiscoveryHooks::FoundCallback callback, void* context,
                                           bool alsoIPv6, const std::string& community) {
    if (m_hooks.network)
        m_hooks.network->findNetworkDevice(address, targetOid, callback, context, alsoIPv6, community);
    // The answer carries no result; devices found are reported through the callback.
    return -1;
}

namespace {
// A USB id text: hexadecimal when it holds "0x" in any case, else decimal; none when it is
// not wholly a number or does not fit 16 bits.
std::optional<uint16_t> usbIdFromText(const std::string& text) {
    const bool hex = FindString(text, "0x", kCompareCaseInsensitive);
    std::string digits = text;
    if (hex) {
        // Parsing starts after the first x: "0x2F1E" becomes "2F1E" and gives 12062, while a bare
        // "0x" leaves nothing and is refused.
        size_t at = text.find_first_of("xX");
        digits = text.substr(at + 1);
    }
    if (digits.empty())
        return std::nullopt;
    // strtoul does not clear errno on success, so a value left by an earlier call would look like
    // an overflow.
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // The minus sign is tested because strtoul accepts it and wraps the value. "0x10000" is 65536
    // and is refused, since the largest 16-bit id is 65535.
    if (errno != 0 || end == digits.c_str() || *end != '\0' || value > 0xffff || digits[0] == '-')
        return std::nullopt;
    return static_cast<uint16_t>(value);
}
} // namespace

void CLLDOperator::GetUSBDeviceIDFromPlist(const velmora::Bundle* bundle) {
    // Cleared before anything is checked, so a missing bundle or list also drops the pair that
    // bind placed first.
    m_UsbDeviceIds = {};
    if (!bundle)
        return;
    const PlistValue* usb = bundle->objectForInfoDictionaryKey("usb");
    const PlistValue* devices = usb ? usb->find("IOUSBDevice") : nullptr;
    const PlistArray* list = devices ? devices->array() : nullptr;
    if (!list)
        return;
    // The last pair always stays zero: it ends the list the library reads.
    for (size_t i = 0; i < list->size() && i < kUsbDeviceIdCount - 1; ++i) {
        const PlistValue* vendor = (*list)[i].find("vendor");
        const PlistValue* product = (*list)[i].find("product");
        if (!vendor || !product || !vendor->string() || !product->string())
            continue;
        auto v = usbIdFromText(*vendor->string());
        auto p = usbIdFromText(*product->string());
        if (v && p)
            m_UsbDeviceIds[i] = {*v, *p};
    }
}

// --- messages -------------------------------------------------------------------------------

void CLLDOperator::stopCloseAndEndColour() {
    // The scan is stopped while the driver is still up, since DevMon_Close terminates it.
    DevMon_StopScan(true);
    DevMon_Close();
    if (m_hooks.colour)
        m_hooks.colour->EndZQVCMS();
}

void CLLDOperator::ShowMessage(int code) {
    if (isModule()) {
        // The module shows nothing: the code is kept for its caller, and the device is closed
        // whatever the code is.
        m_nErrorCode = static_cast<uint8_t>(code);
        stopCloseAndEndColour();
        return;
    }
    // These codes return before the cleanup below, so the scan, the device and the tokens stay as
    // they are.
    if (code == MFP_STOP || code < GENERAL_ERROR || code > IMAGE_TOO_LARGE)
        return;
    // A bridge host is told of paper jams and an empty feeder alone; other codes leave the device
    // open and the tokens held, so the caller must clean up.
    if (hostContains(kBridgeTokenName) && code != PAPER_JAM && code != PAPER_EMPTY)
        return;
    // A USB interruption (11) makes no sense to a network user and is shown as the device being in
    // use (3).
    if (code == USB_INTRP && m_bNetwork)
        code = MFP_IN_USE;

    // Comes before the message so that the tokens are free and the device closed by the time the
    // user sees it.
    stopCloseAndEndColour();

    const bool pushHost = hostContains(kPushScanDomain);
    const std::string key(scannerStatusMessageKey(code, pushHost));
    const std::string titleKey(kMessageTitleKey);
    // Without a localizer the title and message are the bare string-table keys.
    const std::string title = m_hooks.localize ? m_hooks.localize(titleKey) : titleKey;
    const std::string message = m_hooks.localize ? m_hooks.localize(key) : key;
    m_bShowMessageBox = true;
    if (m_hooks.messages)
        m_hooks.messages->showCaution(title, message);
    m_bShowMessageBox = false;
}

} // namespace velmora::scanner
