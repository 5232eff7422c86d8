// The device-module framework a scanner module is written against: object records, parameter
// and message blocks, the callback table, notifications and the helpers a module calls.
// ICD_ScannerMain runs the per-user module host (ICDHost.h) over this table.
#pragma once

#include <foundation/PropertyList.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::icd {

// Framework error codes.
inline constexpr int32_t kICANoErr = 0;
inline constexpr int32_t kICAParamErr = -50;
inline constexpr int32_t kICAUserCanceledErr = -128;
inline constexpr int32_t kICAIndexOutOfRangeErr = -9907;
inline constexpr int32_t kICADeviceFailedErr = -9912;
inline constexpr int32_t kICAInvalidSessionErr = -9921;
inline constexpr int32_t kICAFrameworkInternalErr = -9950;

// Four-character codes as the records carry them ('icdv' is 0x69636476).
constexpr uint32_t fourCC(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}
inline constexpr uint32_t kICADevice = fourCC("icdv");
inline constexpr uint32_t kICADeviceScanner = fourCC("scan");
inline constexpr uint32_t kICAFile = fourCC("file");
inline constexpr uint32_t kICAFileImage = fourCC("imag");

struct ICAObjectInfo {
    uint32_t objectType = 0;
    uint32_t objectSubtype = 0;
};

// One object (a device or a file) as the framework and the module share it. The framework
// owns the record; the module fills it on open and keeps a pointer to it.
struct ScannerObjectInfo {
    uint32_t icaObject = 0;
    uint32_t reserved = 0;
    ICAObjectInfo icaObjectInfo;
    uint32_t uniqueID = 0;
    uint64_t uniqueIDFireWire = 0;
    uint32_t thumbnailSize = 0;
    uint32_t dataSize = 0;
    uint32_t dataWidth = 0;
    uint32_t dataHeight = 0;
    char name[32] = {};
    char creationDate[20] = {};
    uint32_t flags = 0;
    void* privateData = nullptr;
    uint32_t tag = 0;
};

struct ICDHeader {
    int32_t err = 0;
    uint32_t refcon = 0;
};

// Sessions, parameters and the start: the device's object and, for parameters, the
// dictionary the call reads or fills (owned by the framework).
struct ICD_ScannerSessionPB {
    ICDHeader header;
    uint32_t object = 0;
    velmora::PlistDictionary* theDict = nullptr;
};
using ICD_ScannerGetParametersPB = ICD_ScannerSessionPB;
using ICD_ScannerSetParametersPB = ICD_ScannerSessionPB;
using ICD_ScannerStartPB = ICD_ScannerSessionPB;

struct ICAMessage {
    uint32_t messageType = 0;
    uint32_t startByte = 0;
    void* dataPtr = nullptr;
    uint32_t dataSize = 0;
    uint32_t dataType = 0;
};

struct ICD_ObjectSendMessagePB {
    ICDHeader header;
    uint32_t object = 0;
    ICAMessage message;
    uint32_t totalDataSize = 0;
    int32_t result = 0;
};
using ICDCompletion = void (*)(ICD_ObjectSendMessagePB* pb);

// The callback table a module fills before it calls ICD_ScannerMain; empty entries are not
// called. Every call comes on the framework's one thread.
struct ICD_scannerCallbackFunctions {
    int32_t (*scannerOpenUSBDevice)(uint32_t locationID, ScannerObjectInfo* newDeviceObjectInfo) = nullptr;
    int32_t (*scannerCloseDevice)(ScannerObjectInfo* deviceObjectInfo) = nullptr;
    int32_t (*scannerPeriodicTask)(ScannerObjectInfo* deviceObjectInfo) = nullptr;
    int32_t (*scannerGetObjectInfo)(const ScannerObjectInfo* parentInfo, uint32_t index,
                                    ScannerObjectInfo* newInfo) = nullptr;
    int32_t (*scannerCleanup)(ScannerObjectInfo* objectInfo) = nullptr;
    int32_t (*scannerReadFileData)(const ScannerObjectInfo* objectInfo, uint32_t dataType, void* buffer,
                                   uint32_t offset, uint32_t* length) = nullptr;
    int32_t (*scannerSendMessage)(const ScannerObjectInfo* objectInfo, ICD_ObjectSendMessagePB* pb,
                                  ICDCompletion completion) = nullptr;
    int32_t (*scannerAddPropertiesToCFDictionary)(ScannerObjectInfo* objectInfo,
                                                  velmora::PlistDictionary* dict) = nullptr;
    int32_t (*scannerOpenFireWireDevice)(uint64_t guid, const char* ioRegPath,
                                         ScannerObjectInfo* newDeviceObjectInfo) = nullptr;
    int32_t (*scannerOpenSession)(const ScannerObjectInfo* deviceObjectInfo, ICD_ScannerSessionPB* pb) = nullptr;
    int32_t (*scannerCloseSession)(const ScannerObjectInfo* deviceObjectInfo, ICD_ScannerSessionPB* pb) = nullptr;
    int32_t (*scannerGetParameters)(const ScannerObjectInfo* deviceObjectInfo, ICD_ScannerGetParametersPB* pb) = nullptr;
    int32_t (*scannerSetParameters)(const ScannerObjectInfo* deviceObjectInfo, ICD_ScannerSetParametersPB* pb) = nullptr;
    int32_t (*scannerStatus)(const ScannerObjectInfo* deviceObjectInfo, ICD_ScannerSessionPB* pb) = nullptr;
    int32_t (*scannerStart)(const ScannerObjectInfo* deviceObjectInfo, ICD_ScannerStartPB* pb) = nullptr;
    int32_t (*scannerOpenTCPIPDevice)(const velmora::PlistDictionary* params,
                                      ScannerObjectInfo* newDeviceObjectInfo) = nullptr;
};

// Notification keys and values.
inline constexpr const char* kICANotificationICAObjectKey = "ICANotificationICAObject";
inline constexpr const char* kICANotificationTypeKey = "ICANotificationType";
inline constexpr const char* kICANotificationSubTypeKey = "ICANotificationSubType";
inline constexpr const char* kICANotificationDataKey = "ICANotificationData";
inline constexpr const char* kICANotificationScannerDocumentNameKey = "ICANotificationScannerDocumentName";
inline constexpr const char* kICANotificationScannerButtonTypeKey = "ICANotificationScannerButtonType";
inline constexpr const char* kICANotificationTypeDeviceStatusInfo = "ICANotificationTypeDeviceStatusInfo";
inline constexpr const char* kICANotificationTypeDeviceStatusError = "ICANotificationTypeDeviceStatusError";
inline constexpr const char* kICANotificationSubTypeWarmUpStarted = "ICANotificationSubTypeWarmUpStarted";
inline constexpr const char* kICANotificationSubTypeWarmUpDone = "ICANotificationSubTypeWarmUpDone";
inline constexpr const char* kICANotificationSubTypePerformOverviewScan = "ICANotificationSubTypePerformOverviewScan";
inline constexpr const char* kICANotificationTypeScanProgressStatus = "ICANotificationTypeScanProgressStatus";
inline constexpr const char* kICANotificationTypeScannerPageDone = "ICANotificationTypeScannerPageDone";
inline constexpr const char* kICANotificationTypeScannerScanDone = "ICANotificationTypeScannerScanDone";
inline constexpr const char* kICANotificationTypeTransactionCanceled = "ICANotificationTypeTransactionCanceled";
inline constexpr const char* kICANotificationTypeObjectAdded = "ICANotificationTypeObjectAdded";
inline constexpr const char* kICANotificationTypeScannerButtonPressed = "ICANotificationTypeScannerButtonPressed";
inline constexpr const char* kICANotificationTypeScannerOverviewOverlayAvailable =
    "ICANotificationTypeScannerOverviewOverlayAvailable";
// Keys the band and image helpers add.
inline constexpr const char* kICDBandKey = "ICDBand";        // the band's dictionary
inline constexpr const char* kICDBandDataKey = "data";       // the band's bytes, when sent
// The open parameters of a network device.
inline constexpr const char* kICABonjourServiceNameKey = "ICABonjourServiceName";
inline constexpr const char* kICABonjourServiceTypeKey = "ICABonjourServiceType";
inline constexpr const char* kICAUserAssignedDeviceNameKey = "ICAUserAssignedDeviceName";

// File types: the raw page format and the image types a client may ask for.
inline constexpr const char* kICUTTypeRaw = "com.velmora.ica-raw-image";
inline constexpr const char* kUTTypeTIFF = "public.tiff";
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeJPEG = "public.jpeg";
inline constexpr const char* kUTTypeBMP = "com.microsoft.bmp";
inline constexpr const char* kUTTypePDF = "com.adobe.pdf";
inline constexpr const char* kUTTypeGIF = "com.compuserve.gif";
inline constexpr const char* kUTTypeJPEG2000 = "public.jpeg-2000";
// A type's preferred file-name extension ("tiff", "png", "jpeg", "bmp", "pdf", "gif", "jp2",
// "ica"), empty for a type the table does not know.
std::string preferredExtensionForType(const std::string& uti);
// The type of an extension or a short name ("tif", "tiff", "png", "jpg", "bmp", "pdf", "gif",
// "jp2", "raw"), empty when unknown.
std::string typeForExtension(const std::string& extension);

// A notification and the reply a client gives to one that waits.
struct ICASendNotificationPB {
    ICDHeader header;
    velmora::PlistDictionary notificationDictionary;
    int32_t replyCode = 0;  // the client's answer: -128 cancels
};

// A colour space: the model and the shape of a pixel.
struct ICDColorSpace {
    enum Model : uint32_t { Monochrome = 0, RGB = 1, CMYK = 2 };
    Model model = RGB;
    uint32_t bitsPerPixel = 0;
    uint32_t samplesPerPixel = 0;
    std::string colorSyncMode;
    std::string profilePath;
};
using ICDColorSpaceRef = std::shared_ptr<const ICDColorSpace>;

} // namespace velmora::icd

// The functions a module calls; C linkage so that a module can look them up by name.
extern "C" {
// Runs the module host until it is told to end; answers its exit status.
int ICD_ScannerMain(int argc, char** argv);
extern velmora::icd::ICD_scannerCallbackFunctions gICDScannerCallbackFunctions;
extern int gArgc;
extern char** gArgv;

int32_t ICDSendNotification(const velmora::PlistDictionary* notification);
int32_t ICDSendNotificationAndWaitForReply(velmora::icd::ICASendNotificationPB* pb);
int32_t ICDAddImageInfoToNotificationDictionary(velmora::PlistDictionary* dict, uint32_t width, uint32_t height,
                                                uint32_t bytesPerRow, uint32_t dataStartRow,
                                                uint32_t dataNumberOfRows, uint32_t dataSize,
                                                const void* dataBuffer);
int32_t ICDAddBandInfoToNotificationDictionary(velmora::PlistDictionary* dict, uint32_t width, uint32_t height,
                                               uint32_t bitsPerPixel, uint32_t bitsPerComponent,
                                               uint32_t numComponents, uint32_t endianness,
                                               uint32_t pixelDataType, uint32_t bytesPerRow,
                                               uint32_t dataStartRow, uint32_t dataNumberOfRows,
                                               uint32_t dataSize, const void* dataBuffer);
// A colour space for `bitsPerPixel` and `samplesPerPixel` (1 gray, 3 RGB, 4 CMYK); null for
// another number of samples.
int32_t ICDCreateColorSpace(uint32_t bitsPerPixel, uint32_t samplesPerPixel, uint32_t icaObject,
                            const char* colorSyncMode, const void* abstractProfile, const char* tempProfilePath,
                            velmora::icd::ICDColorSpaceRef* colorSpace);
// Announces a new file object below `parentInfo`; the framework asks the module's
// scannerGetObjectInfo for entry `index` and answers the new object's id.
int32_t ICDScannerNewObjectInfoCreated(const velmora::icd::ScannerObjectInfo* parentInfo, uint32_t index,
                                       uint32_t* newICAObject);
// Asks the framework to open the USB device at `locationID` through scannerOpenUSBDevice.
int32_t ICDConnectUSBDevice(uint32_t locationID);
}
