// The framework functions a module calls: notifications, band and image helpers, colour
// spaces, file types and new objects.
#include "icd/ICDFramework.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// Gives a scanner module the C functions it calls, and keeps the process-wide state behind them.
// Notifications pass through whatever sink is set at that moment, and USB connect requests through
// the connectUSB function; until these are set, such calls answer an error code. The image helper
// builds the band dictionary and the band helper extends it. New files go the other way: the
// module's own callback, taken from this table, fills a record, which is then stored under an id
// from the counter that devices also use.
velmora::icd::ICD_scannerCallbackFunctions gICDScannerCallbackFunctions;
int gArgc = 0;
char** gArgv = nullptr;

namespace velmora::icd {

Framework& Framework::instance() {
    static Framework framework;
    return framework;
}

void Framework::setSink(NotificationSink* sink) {
    std::scoped_lock lock(m_mutex);
    m_sink = sink;
}

NotificationSink* Framework::sink() {
    // The lock covers the reading of the pointer, not the later call through it, so a sink may use
    // the framework without a deadlock. Whoever sets the sink must keep it alive while calls run.
    std::scoped_lock lock(m_mutex);
    return m_sink;
}

// Devices and files draw from one counter starting at 0x100, so a device id and a file id do not
// meet unless the 32 bits wrap.
uint32_t Framework::newObjectId() {
    std::scoped_lock lock(m_mutex);
    return m_nextId++;
}

uint32_t Framework::addFile(uint32_t parent, ScannerObjectInfo info) {
    std::scoped_lock lock(m_mutex);
    // The id is taken here directly: newObjectId() would lock the same non-recursive mutex again.
    uint32_t id = m_nextId++;
    info.icaObject = id;
    m_files[id] = {parent, info};
    return id;
}

std::optional<ScannerObjectInfo> Framework::file(uint32_t id) {
    std::scoped_lock lock(m_mutex);
    auto it = m_files.find(id);
    if (it == m_files.end())
        return std::nullopt;
    // Answers a copy, which stays valid after the entry is removed.
    return it->second.second;
}

void Framework::removeFile(uint32_t id) {
    std::scoped_lock lock(m_mutex);
    m_files.erase(id);
}

void Framework::removeFilesOf(uint32_t parent) {
    std::scoped_lock lock(m_mutex);
    // An entry is id to (parent, record), so with parent 0x100 an entry 0x105 to (0x100, record)
    // goes and one whose parent is 0x101 stays.
    std::erase_if(m_files, [parent](const auto& entry) { return entry.second.first == parent; });
}

} // namespace velmora::icd

using namespace velmora::icd;

extern "C" {

int32_t ICDSendNotification(const velmora::PlistDictionary* notification) {
    if (!notification)
        return kICAParamErr;
    NotificationSink* sink = Framework::instance().sink();
    return sink ? sink->send(*notification) : kICAFrameworkInternalErr;
}

int32_t ICDSendNotificationAndWaitForReply(ICASendNotificationPB* pb) {
    if (!pb)
        return kICAParamErr;
    NotificationSink* sink = Framework::instance().sink();
    if (!sink)
        return pb->header.err = kICAFrameworkInternalErr;
    // Cleared first, so an old answer in a reused block is not taken for the new one.
    pb->replyCode = 0;
    pb->header.err = sink->sendAndWait(pb->notificationDictionary, pb->replyCode);
    return pb->header.err;
}

int32_t ICDAddImageInfoToNotificationDictionary(velmora::PlistDictionary* dict, uint32_t width, uint32_t height,
                                                uint32_t bytesPerRow, uint32_t dataStartRow,
                                                uint32_t dataNumberOfRows, uint32_t dataSize,
                                                const void* dataBuffer) {
    if (!dict)
        return kICAParamErr;
    velmora::PlistDictionary band{{"width", width},
                                  {"height", height},
                                  {"bytesPerRow", bytesPerRow},
                                  {"dataStartRow", dataStartRow},
                                  {"dataNumberOfRows", dataNumberOfRows},
                                  {"dataSize", dataSize}};
    // The bytes are copied, so the module may reuse its buffer after the call; it must hold at
    // least dataSize readable bytes. With a null buffer or size 0 the fields go out without data.
    if (dataBuffer && dataSize) {
        auto* p = static_cast<const uint8_t*>(dataBuffer);
        band.set(kICDBandDataKey, velmora::PlistData(p, p + dataSize));
    }
    dict->set(kICDBandKey, std::move(band));
    return kICANoErr;
}

int32_t ICDAddBandInfoToNotificationDictionary(velmora::PlistDictionary* dict, uint32_t width, uint32_t height,
                                               uint32_t bitsPerPixel, uint32_t bitsPerComponent,
                                               uint32_t numComponents, uint32_t endianness,
                                               uint32_t pixelDataType, uint32_t bytesPerRow,
                                               uint32_t dataStartRow, uint32_t dataNumberOfRows,
                                               uint32_t dataSize, const void* dataBuffer) {
    // This call also checks dict for null and creates the band entry, so the lookup below finds a
    // dictionary.
    int32_t err = ICDAddImageInfoToNotificationDictionary(dict, width, height, bytesPerRow, dataStartRow,
                                                          dataNumberOfRows, dataSize, dataBuffer);
    if (err != kICANoErr)
        return err;
    auto* band = dict->find(kICDBandKey)->dictionary();
    band->set("bitsPerPixel", bitsPerPixel);
    band->set("bitsPerComponent", bitsPerComponent);
    band->set("numComponents", numComponents);
    band->set("endianness", endianness);
    band->set("pixelDataType", pixelDataType);
    return kICANoErr;
}

int32_t ICDCreateColorSpace(uint32_t bitsPerPixel, uint32_t samplesPerPixel, uint32_t, const char* colorSyncMode,
                            const void*, const char* tempProfilePath, ICDColorSpaceRef* colorSpace) {
    if (!colorSpace)
        return kICAParamErr;
    // Emptied before the checks, so a refused call leaves no earlier colour space behind.
    colorSpace->reset();
    ICDColorSpace::Model model;
    switch (samplesPerPixel) {
    case 1: model = ICDColorSpace::Monochrome; break;
    case 3: model = ICDColorSpace::RGB; break;
    case 4: model = ICDColorSpace::CMYK; break;
    default: return kICAParamErr;
    }
    // Samples must share the pixel evenly: 24 bits in 3 samples pass, 16 in 3 are refused. Zero
    // needs its own test, as 0 % 3 is 0.
    if (bitsPerPixel == 0 || bitsPerPixel % samplesPerPixel != 0)
        return kICAParamErr;
    auto space = std::make_shared<ICDColorSpace>();
    space->model = model;
    space->bitsPerPixel = bitsPerPixel;
    space->samplesPerPixel = samplesPerPixel;
    space->colorSyncMode = colorSyncMode ? colorSyncMode : "";
    space->profilePath = tempProfilePath ? tempProfilePath : "";
    *colorSpace = std::move(space);
    return kICANoErr;
}

int32_t ICDScannerNewObjectInfoCreated(const ScannerObjectInfo* parentInfo, uint32_t index, uint32_t* newICAObject) {
    if (!parentInfo || !newICAObject || !gICDScannerCallbackFunctions.scannerGetObjectInfo)
        return kICAParamErr;
    ScannerObjectInfo info;
    // The module fills the record first; on an error nothing is stored and newICAObject stays
    // untouched.
    int32_t err = gICDScannerCallbackFunctions.scannerGetObjectInfo(parentInfo, index, &info);
    if (err != kICANoErr)
        return err;
    *newICAObject = Framework::instance().addFile(parentInfo->icaObject, info);
    return kICANoErr;
}

int32_t ICDConnectUSBDevice(uint32_t locationID) {
    auto& connect = Framework::instance().connectUSB;
    return connect ? connect(locationID) : kICAParamErr;
}

} // extern "C"
