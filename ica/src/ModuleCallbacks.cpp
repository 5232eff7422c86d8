// The callback table: every device callback finds its scanner through the record's private
// data and forwards to it; opens and closes keep the table of open scanners.
#include "ModuleCallbacks.h"

#include "IcaPaths.h"
#include "ModuleServices.h"
#include "ScannerLLD.h"

#include <getopt.h>

#include <cstring>
#include <map>
#include <mutex>

namespace velmora::ica {

using namespace velmora::icd;

namespace {

using ScannerTable = std::map<std::string, std::shared_ptr<VirtualScanner>>;
// Owns the open scanners; the records hold only plain pointers to them. It is null before
// fillCallbackTable and after moduleMain has finished, and adopt refuses new scanners while it is.
std::unique_ptr<ScannerTable> _gScannersDictionary;
// Guards both the table pointer and the map behind it. It is not recursive, so registered and
// openScannerCount must not be called with it held.
std::mutex _gScannersMutex;
bool _gIsVirtualScanner = false;

// The prefix keeps the three kinds of connection apart in one table: location 5 is "usb:5", while
// a FireWire device with GUID 5 is "fw:5".
std::string usbKey(uint32_t location) { return "usb:" + std::to_string(location); }
std::string fireWireKey(uint64_t guid) { return "fw:" + std::to_string(guid); }
std::string networkKey(const std::string& name) { return "net:" + name; }

// A missing or non-string name gives an empty string and so the key "net:". Two network scanners
// without a name therefore share one key, and the second is refused while the first is open.
std::string serviceName(const velmora::PlistDictionary& params) {
    auto* v = params.find(kICABonjourServiceNameKey);
    return v && v->string() ? *v->string() : std::string();
}

bool registered(const std::string& key) {
    std::scoped_lock lock(_gScannersMutex);
    return _gScannersDictionary && _gScannersDictionary->count(key);
}

// Fills the framework's record for a new scanner and enters it under `key`.
int32_t adopt(std::shared_ptr<VirtualScanner> scanner, const std::string& key, ScannerObjectInfo* info) {
    // The scanner is checked here for the FireWire and network opens, which hand over the result
    // of their init call untested.
    if (!scanner || !info)
        return kICAParamErr;
    // A plain pointer, valid as long as the table entry made below exists. The close callback sets
    // it to null before it drops that entry.
    info->privateData = scanner.get();
    info->flags = 0;
    info->thumbnailSize = 1;
    info->dataSize = 0;
    info->icaObjectInfo = {kICADevice, kICADeviceScanner};
    // At most 31 characters of the name are copied, and a longer one is cut.
    std::snprintf(info->name, sizeof info->name, "%.31s", scanner->name().c_str());
    fillCreationDate(info->creationDate);
    scanner->setDeviceObjectInfo(info);
    std::scoped_lock lock(_gScannersMutex);
    if (!_gScannersDictionary)
        return kICAParamErr;
    (*_gScannersDictionary)[key] = std::move(scanner);
    return kICANoErr;
}

} // namespace

// One configuration for the whole process, made on first use. moduleMain reads the resource folder
// at its start, so a change meant for it has to be made before.
ModuleConfig& moduleConfig() {
    static ModuleConfig config;
    return config;
}

// The first device with the module's vendor and product numbers wins. 0 means none, which fits the
// open callback, where location 0 is no real location.
uint32_t LocationIDOfMatchingUSBDevice() {
    auto backend = moduleConfig().usb ? moduleConfig().usb : usb::systemBackend();
    for (const auto& info : backend->devices())
        if (info.vendorId == kModuleVendorId && info.productId == kModuleProductId)
            return info.locationId();
    return 0;
}

// Gives null for a null record as well as for one without a scanner. After a close the record is
// of the second kind, so later callbacks on it answer kICAParamErr instead of reaching a scanner
// that is gone.
VirtualScanner* scannerOf(const ScannerObjectInfo* info) {
    return info ? static_cast<VirtualScanner*>(info->privateData) : nullptr;
}

size_t openScannerCount() {
    std::scoped_lock lock(_gScannersMutex);
    return _gScannersDictionary ? _gScannersDictionary->size() : 0;
}

int32_t _ICD_ScannerOpenUSBDevice(uint32_t locationID, ScannerObjectInfo* info) {
    // Location 0 asks the module to find the device itself. The framework is then told to connect
    // the location found, and `info` is not filled in on this path.
    if (locationID == 0) {
        uint32_t found = LocationIDOfMatchingUSBDevice();
        return found ? ICDConnectUSBDevice(found) : kICAParamErr;
    }
    std::string key = usbKey(locationID);
    // A location already in the table is refused, since a second scanner under the same key would
    // replace the first while a record still points to it.
    if (registered(key))
        return kICAParamErr;
    auto scanner = VirtualScanner::initWithLocationID(locationID, moduleConfig().resourceFolder);
    if (!scanner)
        return kICAParamErr;
    return adopt(std::move(scanner), key, info);
}

int32_t _ICD_ScannerOpenFWDevice(uint64_t guid, const char* ioRegPath, ScannerObjectInfo* info) {
    std::string key = fireWireKey(guid);
    if (registered(key))
        return kICAParamErr;
    // A null registry path is passed on as an empty string, because a std::string must not be
    // built from a null pointer.
    return adopt(VirtualScanner::initWithGUID(guid, ioRegPath ? ioRegPath : ""), key, info);
}

int32_t _ICD_ScannerOpenTCPIPDevice(const velmora::PlistDictionary* params, ScannerObjectInfo* info) {
    if (!params)
        return kICAParamErr;
    std::string key = networkKey(serviceName(*params));
    if (registered(key))
        return kICAParamErr;
    return adopt(VirtualScanner::initWithParameters(*params, moduleConfig().resourceFolder), key, info);
}

int32_t _ICD_ScannerCloseDevice(ScannerObjectInfo* info) {
    VirtualScanner* scanner = scannerOf(info);
    if (!scanner)
        return kICAParamErr;
    // Rebuilds the key the open callback used, so both must form it alike. A non-zero USB location
    // decides first, then a non-zero GUID, and what is left counts as a network scanner.
    std::string key = scanner->usbLocationID() ? usbKey(scanner->usbLocationID())
                      : scanner->firewireGuid() ? fireWireKey(scanner->firewireGuid())
                                                : networkKey(serviceName(scanner->networkParams()));
    info->privateData = nullptr;
    // Takes the table's reference out of the map, so the lock is held only for the change of the
    // map and not while the scanner is torn down.
    std::shared_ptr<VirtualScanner> last;
    {
        std::scoped_lock lock(_gScannersMutex);
        if (_gScannersDictionary) {
            auto it = _gScannersDictionary->find(key);
            if (it != _gScannersDictionary->end()) {
                last = std::move(it->second);
                _gScannersDictionary->erase(it);
            }
        }
    }
    return kICANoErr;  // the scanner ends with `last`, outside the lock
}

int32_t _ICD_ScannerPeriodicTask(ScannerObjectInfo* info) {
    VirtualScanner* scanner = scannerOf(info);
    if (!scanner)
        return kICAParamErr;
    scanner->acquireButtonPress();
    return kICANoErr;
}

int32_t _ICD_ScannerGetObjectInfo(const ScannerObjectInfo* parent, uint32_t index, ScannerObjectInfo* out) {
    VirtualScanner* scanner = scannerOf(parent);
    // The parent's type is read only after scannerOf has answered a scanner, which also proves
    // that `parent` is not null.
    if (!scanner || !out || parent->icaObjectInfo.objectType != kICADevice)
        return kICAParamErr;
    // Indexes count from 0: with three scanned images 0 to 2 are valid, and 3 is out of range.
    if (index >= scanner->scannedImageCount())
        return kICAIndexOutOfRangeErr;
    return scanner->updateObjectInfo(out, index);
}

int32_t _ICD_ScannerCleanup(ScannerObjectInfo*) {
    return kICANoErr;
}

int32_t _ICD_ScannerReadFileData(const ScannerObjectInfo* info, uint32_t, void* buffer, uint32_t offset,
                                 uint32_t* length) {
    VirtualScanner* scanner = scannerOf(info);
    // `length` is read below, so a null one is refused here; the buffer and the offset go to the
    // scanner unchecked.
    if (!scanner || !length)
        return kICAParamErr;
    // The scanner's answer is the client's: a file that is gone or short is an error, not data.
    return scanner->readFileDataWithObjectInfo(info, buffer, offset, *length);
}

int32_t _ICD_ScannerSendMessage(const ScannerObjectInfo* info, ICD_ObjectSendMessagePB* pb, ICDCompletion completion) {
    // Without a parameter block there is no place for the result, so only the return value tells
    // of the error. In the other cases it is also written to the header.
    if (!pb)
        return kICAParamErr;
    VirtualScanner* scanner = scannerOf(info);
    int32_t result = kICAParamErr;
    const uint32_t type = pb->message.messageType;
    if (!scanner) {
        result = kICAParamErr;
    } else if (type == fourCC("area")) {
        // A missing rectangle, or one for which the scanner makes no data, still counts as
        // success; no notification is sent then. Otherwise the result is that of sending it.
        result = kICANoErr;
        // The message carries no check of this type, so the sender has to pass a PlistDictionary
        // here.
        auto* area = static_cast<const velmora::PlistDictionary*>(pb->message.dataPtr);
        if (area)
            if (auto data = scanner->newInvertedRect(*area)) {
                // The notification's keys go into a copy, so the sender's dictionary stays
                // unchanged.
                velmora::PlistDictionary n = *area;
                n.set(kICANotificationICAObjectKey, scanner->deviceObjectInfo() ? scanner->deviceObjectInfo()->icaObject : 0u);
                n.set(kICANotificationDataKey, std::move(*data));
                n.set(kICANotificationTypeKey, kICANotificationTypeScannerOverviewOverlayAvailable);
                result = ICDSendNotification(&n);
            }
    } else if (type == fourCC("btn?")) {
        // The answer is a 4-byte number written into the sender's buffer, so the buffer must be
        // there and its size exactly 4.
        if (info->icaObjectInfo.objectType != kICADevice || !pb->message.dataPtr || pb->message.dataSize != 4) {
            result = kICAParamErr;
        } else {
            uint32_t button = scanner->lastButtonPressed();
            // Copied bytewise because the buffer need not be aligned for a 32-bit number. The same
            // value is also given back as the data type.
            std::memcpy(pb->message.dataPtr, &button, 4);
            pb->message.dataType = button;
            result = kICANoErr;
        }
    } else if (type == fourCC("del1")) {
        result = scanner->removeObject(info);
    } else {
        // A message of unknown type is the one case that marks the block's own result field as
        // well as the header.
        pb->result = kICAParamErr;
        result = kICAParamErr;
    }
    pb->header.err = result;
    // The completion runs only on success. After an error the caller has just the return value and
    // the header's err field.
    if (result == kICANoErr && completion)
        completion(pb);
    return result;
}

int32_t _ICD_ScannerAddPropertiesToCFDictionary(ScannerObjectInfo* info, velmora::PlistDictionary* dict) {
    VirtualScanner* scanner = scannerOf(info);
    if (!scanner || !dict || info->icaObjectInfo.objectType != kICADevice)
        return kICAParamErr;
    return scanner->addPropertiesToDictionary(*dict);
}

int32_t _ICD_ScannerOpenSession(const ScannerObjectInfo* info, ICD_ScannerSessionPB* pb) {
    VirtualScanner* scanner = scannerOf(info);
    // The scanner's answer is narrowed to 16 bits and widened again: -50 passes unchanged, but a
    // value outside -32768 to 32767 would not. The parameter and start callbacks below pass all 32
    // bits.
    return scanner ? int16_t(scanner->openSessionWithParams(pb)) : kICAParamErr;
}

int32_t _ICD_ScannerCloseSession(const ScannerObjectInfo* info, ICD_ScannerSessionPB* pb) {
    VirtualScanner* scanner = scannerOf(info);
    return scanner ? int16_t(scanner->closeSessionWithParams(pb)) : kICAParamErr;
}

int32_t _ICD_ScannerGetParameters(const ScannerObjectInfo* info, ICD_ScannerGetParametersPB* pb) {
    VirtualScanner* scanner = scannerOf(info);
    return scanner ? scanner->getSelectedFunctionalUnitParams(pb) : kICAParamErr;
}

int32_t _ICD_ScannerSetParameters(const ScannerObjectInfo* info, ICD_ScannerSetParametersPB* pb) {
    VirtualScanner* scanner = scannerOf(info);
    return scanner ? scanner->setSelectedFunctionalUnitParams(pb) : kICAParamErr;
}

int32_t _ICD_ScannerStatus(const ScannerObjectInfo*, ICD_ScannerSessionPB*) {
    return kICANoErr;
}

int32_t _ICD_ScannerStart(const ScannerObjectInfo* info, ICD_ScannerStartPB* pb) {
    VirtualScanner* scanner = scannerOf(info);
    return scanner ? scanner->startScanningWithParams(pb) : kICAParamErr;
}

// Must run before ICD_ScannerMain, which gets its callbacks from this table. The table is cleared
// first, so entries not set here hold no leftovers. An existing scanner table is kept, so a second
// call does not drop open scanners.
void fillCallbackTable() {
    auto& t = gICDScannerCallbackFunctions;
    t = {};
    t.scannerOpenUSBDevice = _ICD_ScannerOpenUSBDevice;
    t.scannerCloseDevice = _ICD_ScannerCloseDevice;
    t.scannerPeriodicTask = _ICD_ScannerPeriodicTask;
    t.scannerGetObjectInfo = _ICD_ScannerGetObjectInfo;
    t.scannerCleanup = _ICD_ScannerCleanup;
    t.scannerReadFileData = _ICD_ScannerReadFileData;
    t.scannerSendMessage = _ICD_ScannerSendMessage;
    t.scannerAddPropertiesToCFDictionary = _ICD_ScannerAddPropertiesToCFDictionary;
    t.scannerOpenFireWireDevice = _ICD_ScannerOpenFWDevice;
    t.scannerOpenSession = _ICD_ScannerOpenSession;
    t.scannerCloseSession = _ICD_ScannerCloseSession;
    t.scannerGetParameters = _ICD_ScannerGetParameters;
    t.scannerSetParameters = _ICD_ScannerSetParameters;
    t.scannerStatus = _ICD_ScannerStatus;
    t.scannerStart = _ICD_ScannerStart;
    t.scannerOpenTCPIPDevice = _ICD_ScannerOpenTCPIPDevice;
    std::scoped_lock lock(_gScannersMutex);
    if (!_gScannersDictionary)
        _gScannersDictionary = std::make_unique<ScannerTable>();
}

int moduleMain(int argc, char** argv) {
    // "-d name" only served a disk-image test mode; it is read and kept, nothing more.
    static char nameCopy[31];
    // Static because gArgv still points here after the option loop. The third slot stays null and
    // ends the list as argv does.
    static char* args[3];
    // Keeps getopt from printing messages about options it does not know, since the framework gets
    // the same arguments later.
    opterr = 0;
    int option;
    while ((option = ::getopt(argc, argv, "d:")) != -1)
        if (option == 'd' && optarg) {
            // Keeps at most 30 characters of the name plus the end mark.
            std::snprintf(nameCopy, sizeof nameCopy, "%s", optarg);
            args[0] = argv[0];
            args[1] = nameCopy;
            gArgc = 2;
            gArgv = args;
        }
    // getopt keeps its position in a global, so it is set back to let a later scan of argv start
    // from the first argument again.
    optind = 1;

    fillCallbackTable();
    _gIsVirtualScanner = false;

    std::string resources = moduleConfig().resourceFolder.empty() ? BundleGetResourcePath() : moduleConfig().resourceFolder;
    // The bridge is built on references to the layer and the button readers, so it is made last
    // and has to go first. The reverse order of destruction ensures this on the early return too.
    auto layer = std::make_unique<ModuleDeviceLayer>(resources);
    auto buttons = std::make_unique<CUsbDevMgr>();
    auto bridge = std::make_unique<ScannerLLD>(*layer, *buttons);
    if (bridge->initInsterface() == -1)
        return kICAInvalidSessionErr;
    setScanBridge(bridge.get());

    bridge->debugMsg("main enter!\n");
    int result = ICD_ScannerMain(argc, argv);
    bridge->debugMsg("main return!\n");

    // The global pointer is withdrawn before the bridge is destroyed, so nothing can fetch a
    // dangling one.
    setScanBridge(nullptr);
    bridge.reset();
    {
        std::scoped_lock lock(_gScannersMutex);
        // Drops the table's hold on scanners still open when the framework's main loop returned.
        // Later opens are refused until fillCallbackTable makes a new table.
        _gScannersDictionary.reset();
    }
    return result;
}

} // namespace velmora::ica
