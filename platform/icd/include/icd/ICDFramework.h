// The framework's process-wide state behind the C functions of ICD.h: where notifications
// go, the file objects a module announced, and the object ids.
#pragma once

#include "icd/ICD.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace velmora::icd {

// Receives the module's notifications: the host forwards them to its client, tests record.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual int32_t send(const velmora::PlistDictionary& notification) = 0;
    // Answers the send's result; the client's answer goes into `reply`. The sink may take
    // bulk values (a band's bytes) out of `notification` instead of copying them.
    virtual int32_t sendAndWait(velmora::PlistDictionary& notification, int32_t& reply) = 0;
};

class Framework {
public:
    static Framework& instance();

    // Not owned; null drops every notification (answered with kICAFrameworkInternalErr).
    void setSink(NotificationSink* sink);
    NotificationSink* sink();

    uint32_t newObjectId();

    // File objects: the record the module gave, under the id the framework assigned.
    uint32_t addFile(uint32_t parent, ScannerObjectInfo info);
    std::optional<ScannerObjectInfo> file(uint32_t id);
    void removeFile(uint32_t id);
    // Forgets every file of the device `parent` (its records point at the module's object for
    // that device, which is gone once the device is closed).
    void removeFilesOf(uint32_t parent);

    // What ICDConnectUSBDevice does (set by the host); none answers kICAParamErr.
    std::function<int32_t(uint32_t location)> connectUSB;

private:
    std::mutex m_mutex;
    NotificationSink* m_sink = nullptr;
    uint32_t m_nextId = 0x100;
    std::map<uint32_t, std::pair<uint32_t, ScannerObjectInfo>> m_files;
};

// Band and image fields as ICDAddBandInfoToNotificationDictionary and
// ICDAddImageInfoToNotificationDictionary leave them in a notification.
struct BandInfo {
    uint32_t width = 0, height = 0, bitsPerPixel = 0, bitsPerComponent = 0, numComponents = 0;
    uint32_t endianness = 0, pixelDataType = 0, bytesPerRow = 0, dataStartRow = 0;
    uint32_t dataNumberOfRows = 0, dataSize = 0;
    const velmora::PlistData* data = nullptr;  // null when the band carries no bytes
};
std::optional<BandInfo> bandInfo(const velmora::PlistDictionary& notification);

// A record as a dictionary and back (for the host's clients).
velmora::PlistDictionary objectInfoDictionary(const ScannerObjectInfo& info);

} // namespace velmora::icd
