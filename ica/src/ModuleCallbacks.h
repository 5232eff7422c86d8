// The module's entry: the callback table the framework calls, the table of open scanners and
// the module's main.
#pragma once

#include "VirtualScanner.h"

#include <icd/ICD.h>
#include <usb/Usb.h>

#include <memory>
#include <string>

namespace velmora::ica {

// Where the callbacks find the property lists and the USB bus (tests replace both).
struct ModuleConfig {
    std::string resourceFolder;             // empty: the module bundle's resources
    std::shared_ptr<usb::Backend> usb;      // null: the machine's devices
};
ModuleConfig& moduleConfig();

// The module's vendor and product id.
inline constexpr uint16_t kModuleVendorId = 0x2f1e;
inline constexpr uint16_t kModuleProductId = 0x0305;

// The location of the first USB device with the module's ids, 0 when none.
uint32_t LocationIDOfMatchingUSBDevice();

// Fills gICDScannerCallbackFunctions with the module's callbacks.
void fillCallbackTable();

// The open scanner of a record (its private data), or null.
VirtualScanner* scannerOf(const icd::ScannerObjectInfo* info);
size_t openScannerCount();

int32_t _ICD_ScannerOpenUSBDevice(uint32_t locationID, icd::ScannerObjectInfo* info);
int32_t _ICD_ScannerCloseDevice(icd::ScannerObjectInfo* info);
int32_t _ICD_ScannerPeriodicTask(icd::ScannerObjectInfo* info);
int32_t _ICD_ScannerGetObjectInfo(const icd::ScannerObjectInfo* parent, uint32_t index, icd::ScannerObjectInfo* out);
int32_t _ICD_ScannerCleanup(icd::ScannerObjectInfo* info);
int32_t _ICD_ScannerReadFileData(const icd::ScannerObjectInfo* info, uint32_t dataType, void* buffer, uint32_t offset,
                                 uint32_t* length);
int32_t _ICD_ScannerSendMessage(const icd::ScannerObjectInfo* info, icd::ICD_ObjectSendMessagePB* pb,
                                icd::ICDCompletion completion);
int32_t _ICD_ScannerAddPropertiesToCFDictionary(icd::ScannerObjectInfo* info, velmora::PlistDictionary* dict);
int32_t _ICD_ScannerOpenFWDevice(uint64_t guid, const char* ioRegPath, icd::ScannerObjectInfo* info);
int32_t _ICD_ScannerOpenSession(const icd::ScannerObjectInfo* info, icd::ICD_ScannerSessionPB* pb);
int32_t _ICD_ScannerCloseSession(const icd::ScannerObjectInfo* info, icd::ICD_ScannerSessionPB* pb);
int32_t _ICD_ScannerGetParameters(const icd::ScannerObjectInfo* info, icd::ICD_ScannerGetParametersPB* pb);
int32_t _ICD_ScannerSetParameters(const icd::ScannerObjectInfo* info, icd::ICD_ScannerSetParametersPB* pb);
int32_t _ICD_ScannerStatus(const icd::ScannerObjectInfo* info, icd::ICD_ScannerSessionPB* pb);
int32_t _ICD_ScannerStart(const icd::ScannerObjectInfo* info, icd::ICD_ScannerStartPB* pb);
int32_t _ICD_ScannerOpenTCPIPDevice(const velmora::PlistDictionary* params, icd::ScannerObjectInfo* info);

// The module's main: the table, the bridge, then the framework's loop.
int moduleMain(int argc, char** argv);

} // namespace velmora::ica
