// Loads the staged VRLLD.so and resolves its calls, for tests and benchmarks.
#pragma once

#include <foundation/DynamicLibrary.h>
#include <lld/VRLLD.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// The data source's staged copy of the low-level library.
std::string stagedLldPath();

struct LldLoader {
    std::unique_ptr<velmora::DynamicLibrary> lib;
    std::string error;
    PFN_FindScannerEx FindScannerEx = nullptr;
    PFN_FindScannerEx_Scopeid FindScannerEx_Scopeid = nullptr;
    PFN_FindScannerByLocation FindScannerByLocation = nullptr;
    PFN_InitializeDriver InitializeDriver = nullptr;
    PFN_InitializeScanner InitializeScanner = nullptr;
    PFN_TerminateDriver TerminateDriver = nullptr;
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

    // True when the library is loaded with every call present.
    bool load(const std::string& path = stagedLldPath());
    // Search (USB form), InitializeDriver and InitializeScanner.
    bool openFirst();
    uint8_t status();
};

// Device line size of a record as VRLLD delivers it.
uint32_t deviceLineBytes(const _ScanParameter& p);

} // namespace velmora::testing
