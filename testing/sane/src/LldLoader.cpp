// Loads the staged VRLLD.so and resolves its calls.
#include <sanefixture/LldLoader.h>
#include <sanefixture/SaneTestConfig.h>

namespace velmora::testing {

// Loads the scanner library from the staged tree and offers its calls as typed function pointers.
// load must succeed first, because openFirst and status call through the pointers without testing
// them.
std::string stagedLldPath()
{
    return stagedPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources/VRLLD.so");
}

bool LldLoader::load(const std::string& path)
{
    lib = velmora::DynamicLibrary::open(path, &error);
    if (!lib)
        return false;
    bool ok = true;
    // Looks up one symbol and casts it to the type of the field it fills. A missing symbol does
    // not stop the lookups, so error ends up naming all of them, as in "missing ReadScan, missing
    // StopScan".
    auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib->symbol(name));
        if (!fn) {
            ok = false;
            error += std::string(error.empty() ? "" : ", ") + "missing " + name;
        }
    };
    get(FindScannerEx, "FindScannerEx");
    get(FindScannerEx_Scopeid, "FindScannerEx_Scopeid");
    get(FindScannerByLocation, "FindScannerByLocation");
    get(InitializeDriver, "InitializeDriver");
    get(InitializeScanner, "InitializeScanner");
    get(TerminateDriver, "TerminateDriver");
    get(GetADFMode, "GetADFMode");
    get(SetScanParameter, "SetScanParameter");
    get(GetScanParameter, "GetScanParameter");
    get(StartScan, "StartScan");
    get(ReadScan, "ReadScan");
    get(StopScan, "StopScan");
    get(CancelScan, "CancelScan");
    get(GetScannerStatus, "GetScannerStatus");
    get(CheckScannerReady, "CheckScannerReady");
    get(FindSnmpAgent, "FindSnmpAgent");
    get(FindSnmpAgentCOMM, "FindSnmpAgentCOMM");
    return ok;
}

bool LldLoader::openFirst()
{
    VRUSBDEVICEID ids[VRLLD_USB_ID_COUNT] = {};
    ids[0] = {0x1234, 0x5678};
    // The chain stops at the first call that fails, so the scanner is initialized only after the
    // search and the driver succeeded.
    return FindScannerEx(0, ids) && InitializeDriver() && InitializeScanner();
}

uint8_t LldLoader::status()
{
    // Stays 0xFF if the call does not write a status; its return value is not looked at.
    uint8_t s = 0xFF;
    GetScannerStatus(&s);
    return s;
}

uint32_t deviceLineBytes(const _ScanParameter& p)
{
    switch (p.ColorMode) {
    // Eight pixels share a byte and a partial byte counts in full: 1001 pixels need 1008 / 8 = 126
    // bytes.
    case VRLLD_COLOR_LINEART: return (p.PixelNum + 7u) / 8u;
    case VRLLD_COLOR_GRAY: return p.PixelNum;
    default: return 3u * p.PixelNum;
    }
}

} // namespace velmora::testing
