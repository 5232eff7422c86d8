// The source manager behind DSM_Entry: the host's session, the sources it found and opened,
// and the callbacks the sources' notices go to.
#pragma once

#include "twaindsm/DSM.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
class DynamicLibrary;
}

namespace velmora::twain {

// A ".ds" bundle found in a sources folder.
struct SourceBundle {
    std::filesystem::path bundlePath;
    std::filesystem::path executable; // Contents/<CFBundleExecutable>
    TW_IDENTITY identity{};           // from Info.plist: "Product Name" and friends
};

// The ".ds" bundles of the suite's "TWAIN Data Sources" folder, then of the folder that
// DSM_SOURCES_ENV names; each folder's bundles sorted by name. A bundle without a plain
// executable name in its Info.plist is left out.
std::vector<SourceBundle> findSourceBundles();

class SourceManager {
public:
    static SourceManager& instance();

    TW_UINT16 entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                    TW_MEMREF data);

private:
    struct OpenSource {
        TW_IDENTITY identity{};
        DSENTRYPROC entry = nullptr;
        TWAINCALLBACKPROC callback = nullptr;
        TW_UINTPTR refCon = 0;
        TW_UINT16 pendingNotice = MSG_NULL; // for hosts that take notices through DAT_EVENT
    };

    TW_UINT16 fail(TW_UINT16 condition);
    TW_UINT16 parent(pTW_IDENTITY origin, TW_UINT16 msg);
    TW_UINT16 identity(pTW_IDENTITY origin, TW_UINT16 msg, pTW_IDENTITY data);
    TW_UINT16 openSource(pTW_IDENTITY origin, pTW_IDENTITY data);
    TW_UINT16 closeSource(pTW_IDENTITY origin, pTW_IDENTITY data);
    TW_UINT16 callback(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT16 msg, pTW_CALLBACK data);
    TW_UINT16 forward(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                      TW_MEMREF data);
    OpenSource* findOpen(const TW_IDENTITY* id);
    DSENTRYPROC loadEntry(const SourceBundle& bundle);

    // Calls into sources and hosts are made without the lock: a notice may bring the host
    // back into the manager before the call returns.
    std::recursive_mutex m_lock;
    int m_state = 2; // 2 loaded, 3 open
    TW_IDENTITY m_host{};
    TW_UINT16 m_condition = TWCC_SUCCESS;
    std::vector<SourceBundle> m_bundles;
    size_t m_next = 0;
    TW_UINT32 m_nextId = 2; // the host gets 1
    std::vector<std::unique_ptr<OpenSource>> m_open;
    // Source libraries stay loaded for the life of the process: a source binds device
    // libraries that must not be unloaded under it.
    std::vector<std::pair<std::string, std::unique_ptr<DynamicLibrary>>> m_libraries;
};

} // namespace velmora::twain
