// The scan-button reader: one listening window per periodic task on a USB device, the button
// packet stored in the push-scan agent's domain, and the agent started.
#pragma once

#include <scanner/AccessToken.h>
#include <usb/Usb.h>

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::ica {

// The device's 12-byte button packet, kept verbatim as "EventData".
inline constexpr size_t kPushScanEventSize = 12;
using PushScanEvent = std::array<uint8_t, kPushScanEventSize>;

// True for a whole packet of the button kind: exactly 12 bytes starting 'H' 'D'.
bool isButtonPacket(const uint8_t* bytes, size_t size);

// Writes "LocationID" and "EventData" into the push-scan domain of the current user (the
// preferences folder, or `folder` for tests). Answers false when either value was not written.
bool storeButtonPacket(uint32_t locationId, const PushScanEvent& packet, const std::string& folder = {});

// The push-scan agent's bundle: the data source's resources folder beside the module's
// "Devices" folder, then "Kestrel Scan Desk-Qform.app".
std::string scanAgentBundlePath();
// What the reader starts: $VELMORA_SCAN_AGENT when set (a program path, for tests and
// debugging), else the agent bundle's executable (its Info.plist "CFBundleExecutable" inside
// Contents/, "Kestrel Scan Desk" when it names none).
std::vector<std::string> GetScanAgentCmd();

// Starts the agent, one instance at a time: while the last one started is still running, a
// further press only updates the stored packet.
class AgentLauncher {
public:
    using Command = std::function<std::vector<std::string>()>;
    explicit AgentLauncher(Command command = GetScanAgentCmd) : m_command(std::move(command)) {}
    ~AgentLauncher();
    AgentLauncher(const AgentLauncher&) = delete;
    AgentLauncher& operator=(const AgentLauncher&) = delete;
    // True when an agent was started now.
    bool launch();
    // True while the last agent started has not ended.
    bool running();
    int launches() const { return m_launches; }

private:
    Command m_command;
    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_launches = 0;
};

// The open interface 0 of one device and its interrupt-in pipe.
class CUsbDevice {
public:
    explicit CUsbDevice(std::shared_ptr<usb::Backend> backend) : m_backend(std::move(backend)) {}
    virtual ~CUsbDevice() { Close(); }
    CUsbDevice(const CUsbDevice&) = delete;
    CUsbDevice& operator=(const CUsbDevice&) = delete;

    // Opens interface 0 of the device at `location`; the search ends early once `stop` is set.
    bool Open(uint32_t location, const std::atomic<bool>& stop);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    // 255 when the interface has no interrupt-in pipe.
    uint8_t pipe() const { return m_pipe; }

    // Waits up to `timeoutMs` for one packet of `length` bytes. Timeout while nothing came;
    // NoDevice without an interface or pipe; InvalidParam without a buffer.
    usb::Status ReadPushButton(uint8_t* buffer, size_t length, size_t* transferred, unsigned timeoutMs);
    // CLEAR_FEATURE(ENDPOINT_HALT) on the pipe, so that the next window starts unstalled.
    void ClearEndpointStall();

private:
    std::shared_ptr<usb::Backend> m_backend;
    std::unique_ptr<usb::DeviceHandle> m_handle;
    usb::Endpoint m_endpoint;
    uint8_t m_pipe = 255;
    bool m_claimed = false; // false when another client holds the interface
};

// What the reader threads share: the USB bus, where the packet goes, and the agent.
struct ButtonReaderConfig {
    std::shared_ptr<usb::Backend> backend;  // null: the machine's devices
    std::string preferencesFolder;          // empty: the user's preferences folder
    AgentLauncher* launcher = nullptr;      // null: the process's own launcher
    // How long one read waits before it is armed again; the window's end is seen this late.
    unsigned readSliceMs = 100;
    // Pause after a device that cannot be opened, before the thread ends.
    std::chrono::milliseconds openFailurePause{2000};
    // How the listening token is taken: ten tries a second apart.
    scanner::TokenWait tokenWait;
};

// The listening readers, one per USB location.
class CUsbDevMgr {
public:
    explicit CUsbDevMgr(ButtonReaderConfig config = {});
    ~CUsbDevMgr();
    CUsbDevMgr(const CUsbDevMgr&) = delete;
    CUsbDevMgr& operator=(const CUsbDevMgr&) = delete;

    static constexpr int kReaderExists = -6991;
    static constexpr int kNoMemory = -6988;
    static constexpr int kTokenBusy = -6977;

    // Takes the location's listening token and starts its reader thread.
    int DeviceAdded(uint32_t location);
    // Stops the location's reader and waits for its end; 0 also when there is none.
    int DeviceRemoved(uint32_t location);
    void EmptyDeviceList();
    bool hasReader(uint32_t location);
    // Packets stored since the manager was made (for diagnostics and tests).
    int packetsStored() const { return m_stored; }

    const ButtonReaderConfig& config() const { return m_config; }

private:
    struct ThreadInfo;
    void readPushButtonThread(ThreadInfo* info);
    void readCompletion(ThreadInfo* info, usb::Status result, size_t transferred);

    ButtonReaderConfig m_config;
    std::mutex m_mapMutex;
    std::map<uint32_t, std::unique_ptr<ThreadInfo>> m_readers;
    std::optional<uint32_t> m_removing;
    std::atomic<int> m_stored{0};
};

// The listening token's file: "Usb-%x-Access" in the preferences folder, else in /tmp.
std::string buttonTokenPath(uint32_t location);

} // namespace velmora::ica
