// CLLDOperator: the scanner side's only way to the scanner, over the low-level library
// bound at run time, under the device access token.
#pragma once

#include "scanner/DeviceLayerHooks.h"
#include "scanner/PushScanParameter.h"
#include "scanner/ScanParameter.h"

#include "foundation/DynamicLibrary.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {
class Bundle;
}

namespace velmora::scanner {

// Scope handed to FindScannerEx_Scopeid for a global IPv6 address.
constexpr uint32_t kGlobalIPv6Scope = static_cast<uint32_t>(-1000);

// One instance per process (the data source's and the module's `g_LLD`). Not thread-safe:
// every call comes from the host's thread. Device states: closed -> open -> scanning -> open
// -> closed; after any shown error the device is closed and the token free.
class CLLDOperator {
public:
    explicit CLLDOperator(DeviceLayerHooks hooks = {});
    virtual ~CLLDOperator();
    CLLDOperator(const CLLDOperator&) = delete;
    CLLDOperator& operator=(const CLLDOperator&) = delete;

    // --- context --------------------------------------------------------------------------
    DeviceLayerHooks& hooks() { return m_hooks; }
    // The host application's identifier (data source only; empty: none).
    void setHostIdentifier(std::string identifier) { m_hostIdentifier = std::move(identifier); }
    const std::string& hostIdentifier() const { return m_hostIdentifier; }
    // True when the host identifier contains `word`, ignoring case (never in the module).
    bool hostContains(std::string_view word) const;

    // --- binding --------------------------------------------------------------------------
    // Binds the library at `path`; 1 when every required entry point is there, else 0.
    int InitInterface(const std::string& path);
    // The module's binding: the library "VRLLD.so" in hooks().resourceFolder, module rules.
    bool InitInterface();
    void UnInitInterface();

    // --- device ---------------------------------------------------------------------------
    int DevMon_FindScannerEx(bool network, const std::string& address, uint32_t locationId);
    // `address` may get an interface suffix appended (link-local IPv6).
    int DevMon_Open(bool network, std::string& address, uint32_t locationId);
    // The module's open: IPv4 first, then the IPv6 text with up to ten interface scopes.
    int DevMon_Open(bool network, const std::string& ipv4, const std::string& ipv6, uint32_t locationId);
    int DevMon_Close();
    int DevMon_CheckStatus(int source);
    int DevMon_GetScannerStatus(bool query, bool show);
    int DevMon_GetScannerErrorCode() const { return m_nErrorCode; }
    // Fills m_UsbDeviceIds from the bundle's Info.plist "usb" -> "IOUSBDevice" entries
    // ("vendor" and "product" texts, hexadecimal with "0x", else decimal; at most 20). A text
    // that is not a number of 16 bits leaves its pair zero.
    void GetUSBDeviceIDFromPlist(const velmora::Bundle* bundle);
    // Forwards to the network discovery; always -1.
    int DevMon_FindNetworkDevice(const std::string& address, const std::string& targetOid,
                                 NetworkDiscoveryHooks::FoundCallback callback, void* context,
                                 bool alsoIPv6, const std::string& community);

    // --- scan -----------------------------------------------------------------------------
    int DevMon_SetScanParameter(_ScanParameter* parameter);
    int DevMon_StartScan(bool start);
    int DevMon_StopScan(bool cancel);
    // One output line of `size` bytes per call into `out` (which holds `size` bytes). *count is
    // `size`, or 0 when the device's lines have run out and no line was given (`out` is left as
    // it was; the colour job's last lines come when it is ended).
    int DevMon_ReadDataScale(uint8_t* out, int size, uint32_t* count);
    // The preview's read: each device line goes to `store` + *advance (`storeRoom` bytes are
    // writable from `store` on), *advance grows by 4 x size per device line.
    int DevMon_ReadDataScalePreview(uint8_t* out, uint8_t* store, size_t storeRoom, int size,
                                    uint32_t* advance);
    // One output line of `size` bytes scaled here by nearest neighbour (no colour job): the
    // device line is kept and widened or narrowed, delivered again while the output lags the
    // vertical scale, and the last one repeated past the end of the page.
    int DevMon_ReadData(uint8_t* out, int size, uint32_t* count);
    // One raw device line into `buffer` of `size` bytes (refused when the line is larger).
    int DevMon_ReadData600DPI(uint8_t* buffer, uint32_t size, uint32_t* count);
    // Rotates an unpadded image (pixel type 0 one bit, 1 gray, else colour; rotation 1 90
    // degrees clockwise, 2 counter-clockwise, 3 180). None when `image` is shorter than the
    // dimensions say, or when memory runs out (then OUT_OF_MEMERY is shown).
    std::optional<std::vector<uint8_t>> ImageRotation(std::span<const uint8_t> image, int width,
                                                      int height, int pixelType, int rotation);

    // --- push scan ------------------------------------------------------------------------
    // Reads "LocationID" and "EventData" from the push-scan domain. 0 with `parameters` filled
    // when a whole packet is there, else -1 with `parameters` untouched; `locationId` is
    // written whenever "LocationID" exists. The scan parameter record is not used.
    int DevMon_GetScanAgentParameter(PushScanParameters& parameters, _ScanParameter* parameter,
                                     unsigned long& locationId);
    // The same, put straight into the data source's settings record and resolutions.
    template <typename MainSetting>
    int DevMon_GetScanAgentParameter(MainSetting& settings, _ScanParameter* parameter, unsigned long& locationId,
                                     float& xResolution, float& yResolution) {
        PushScanParameters p;
        if (DevMon_GetScanAgentParameter(p, parameter, locationId) != 0)
            return -1;
        applyPushScanParameters(p, settings, xResolution, yResolution);
        return 0;
    }

    // --- messages -------------------------------------------------------------------------
    // Stops the scan, closes the device, gives the tokens back and ends the colour job, then
    // shows the code's message (data source) or records the code (module).
    void ShowMessage(int code);
    // True while a message of ShowMessage is up.
    bool& showMessageBox() { return m_bShowMessageBox; }

    // --- state shared with the data source ------------------------------------------------
    // Set when a read failed for a "TWAINBridge" host; while set, reads deliver white lines.
    bool& imageCaptureFail() { return m_bImageCaptureFail; }
    int semDeviceTocken() const { return m_semDeviceTocken; }
    int TWAINBridgesemDeviceTocken() const { return m_TWAINBridgesemDeviceTocken; }
    const std::string& ipv6Fallback() const { return m_ipv6; }  // the data source's g_ipv6
    const std::string& currentIP() const { return m_currIP; }   // the module's g_currIP

    // --- fields (names as the rest of the scanner side knows them) -----------------------
    int m_nXResolution = 300;
    int m_nYResolution = 300;
    int m_nColorMode = 2;
    float m_fScaledLines = 0;
    float m_fOutLines = 0;
    _ScanParameter m_LastParameter{};
    int m_nScanFrom = 0;
    bool m_bNextPage = false;
    bool m_bSetParametered = false;
    bool m_bScanning = false;
    bool m_bOpened = false;
    int m_nPixelNum = 0;
    int m_nLineNum = 0;
    int m_nReadLines = 0;
    std::array<UsbDeviceId, kUsbDeviceIdCount> m_UsbDeviceIds{};
    uint8_t m_nErrorCode = 0;
    bool m_bNetwork = false;
    float m_fScaleX = 1.0f;
    float m_fScaleY = 1.0f;

private:
    struct Entries {
        PFN_TerminateDriver TerminateDriver = nullptr;
        PFN_FindScannerEx FindScannerEx = nullptr;
        PFN_FindScannerEx_Scopeid FindScannerEx_Scopeid = nullptr;
        PFN_InitializeDriver InitializeDriver = nullptr;
        PFN_InitializeScanner InitializeScanner = nullptr;
        PFN_GetADFMode GetADFMode = nullptr;
        PFN_SetScanParameter SetScanParameter = nullptr;
        PFN_GetScanParameter GetScanParameter = nullptr;
        PFN_StartScan StartScan = nullptr;
        PFN_ReadScan ReadScan = nullptr;
        PFN_StopScan StopScan = nullptr;
        PFN_CancelScan CancelScan = nullptr;
        PFN_GetScannerStatus GetScannerStatus = nullptr;
        PFN_CheckScannerReady CheckScannerReady = nullptr;
        PFN_FindSnmpAgent FindSnmpAgent = nullptr;
        PFN_FindSnmpAgentCOMM FindSnmpAgentCOMM = nullptr;
        PFN_FindScannerByLocation FindScannerByLocation = nullptr;
    };

    bool isModule() const { return m_hooks.variant == DeviceLayerVariant::ImageCaptureModule; }
    bool bind(const std::string& path, bool moduleRules);
    void resetFields();
    void releaseTokens();
    // Takes the device token keyed on `path`, waiting while another process holds it.
    bool takeDeviceToken(const std::string& path, bool giveUpWhenBusy);
    int openDevice(); // InitializeDriver + InitializeScanner, shared by both opens
    int findModule(bool network, const std::string& address);
    void stopCloseAndEndColour();
    int checkFeeder(bool showEmpty);
    int feederVerdict(const ADFModeRecord& mode, bool showEmpty);
    std::optional<int> outputLineStart(uint8_t* out, int size);
    int deviceReadFailed(uint8_t* out, int size, bool show);
    // One output line: reads device lines with `readLine` (nullopt: a line was fed; else the
    // answer to give) while the output lags, then takes the line from the colour job.
    // *lineGiven is false when the answer is 0 but the device's lines ran out before a line came.
    int pacedRead(uint8_t* out, int size, const std::function<std::optional<int>()>& readLine,
                  bool* lineGiven = nullptr);
    int deviceLineBytes() const;
    void sleepFor(std::chrono::milliseconds d);
    std::string networkSuffix();
    // The network interfaces in the discovery's order (the system's without network hooks).
    std::vector<std::string> networkInterfaces();
    uint32_t networkScope();

    DeviceLayerHooks m_hooks;
    std::string m_hostIdentifier;
    Entries m_entries;
    std::unique_ptr<DynamicLibrary> m_hLLD;
    bool m_bBound = false;
    std::vector<uint8_t> m_pLineBuf;
    std::vector<uint8_t> m_scaleWork; // the device line of DevMon_ReadDataScale
    int m_scaleWorkLine = 0;          // the device line's bytes it was made for
    int m_nLineBufSize = 0;
    bool m_bLineStored = false;
    int m_semDeviceTocken = -1;
    int m_TWAINBridgesemDeviceTocken = -1;
    bool m_bOpening = false;
    bool m_bShowMessageBox = false;
    bool m_bImageCaptureFail = false;
    std::string m_ipv6;
    std::string m_currIP;
};

} // namespace velmora::scanner
