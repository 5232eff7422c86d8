// The scan-button reader: per location a thread that keeps a 12-byte interrupt read pending
// for the listening window and hands every button packet to the push-scan agent.
#include "ButtonReader.h"

#include "IcaPaths.h"

#include <foundation/Bundle.h>
#include <foundation/Spawn.h>
#include <foundation/UserDefaults.h>
#include <scanner/AccessToken.h>
#include <scanner/PushScanParameter.h>
#include <scanner/ScanUtilities.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace velmora::ica {

using scanner::DS_LogText;

// A null pointer answers false. The size is checked before the two leading bytes, so bytes[0] and
// bytes[1] are read only from a full 12-byte packet.
bool isButtonPacket(const uint8_t* bytes, size_t size) {
    return bytes && size == kPushScanEventSize && bytes[0] == 'H' && bytes[1] == 'D';
}

// The location is unsigned and widened to 64 bits, so one with its top bit set stays positive:
// 0x80100000 is stored as 2148532224. setData stands left of the && so that the packet is written
// even when the location was not; the answer is still false then.
bool storeButtonPacket(uint32_t locationId, const PushScanEvent& packet, const std::string& folder) {
    velmora::UserDefaults domain{std::string(scanner::kPushScanDomain), folder};
    bool ok = domain.setInteger("LocationID", static_cast<int64_t>(locationId));
    ok = domain.setData("EventData", PlistData(packet.begin(), packet.end())) && ok;
    domain.synchronize();
    return ok;
}

// BundleDSGetResourcePath ends in "/" when it is not empty, so the name is appended without a
// separator. With no main bundle the result is the bare bundle name, a relative path.
std::string scanAgentBundlePath() {
    return BundleDSGetResourcePath() + "Kestrel Scan Desk-Qform.app";
}

std::vector<std::string> GetScanAgentCmd() {
    // A variable set to an empty string counts as unset. Its value becomes the whole command, one
    // element without arguments, so spaces in it belong to the program path.
    if (const char* program = std::getenv("VELMORA_SCAN_AGENT"); program && *program)
        return {program};
    std::string bundlePath = scanAgentBundlePath();
    DS_LogText("GetScanAgentCmd szPath=%s\n", bundlePath.c_str());
    std::string executable = "Kestrel Scan Desk";
    // The name from the Info.plist replaces the default only when it is a non-empty string without
    // "/". A name holding a slash could lead to a program outside the bundle's Contents folder.
    if (auto bundle = velmora::Bundle::withPath(bundlePath))
        if (auto* name = bundle->objectForInfoDictionaryKey("CFBundleExecutable"))
            if (name->string() && !name->string()->empty() && name->string()->find('/') == std::string::npos)
                executable = *name->string();
    return {bundlePath + "/Contents/" + executable};
}

// --- the agent ---------------------------------------------------------------------------

AgentLauncher::~AgentLauncher() {
    // The agent outlives the module; only make sure an ended one is not left a zombie.
    std::scoped_lock lock(m_mutex);
    // WNOHANG keeps the destructor from waiting for an agent that is still running.
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, WNOHANG);
}

// Besides answering, this collects the exit status of an ended agent. waitpid gives 0 while the
// child runs; its pid once it has ended, or -1 on an error, both lead to m_pid = -1. The pid must
// be forgotten then, because the system may give a collected number to another process.
bool AgentLauncher::running() {
    std::scoped_lock lock(m_mutex);
    if (m_pid <= 0)
        return false;
    pid_t r = ::waitpid(m_pid, nullptr, WNOHANG);
    if (r == 0)
        return true;
    m_pid = -1;
    return false;
}

bool AgentLauncher::launch() {
    // running() locks m_mutex itself and the mutex is not recursive, so this call has to come
    // before the lock further down. It also collects an ended agent before m_pid is overwritten.
    if (running())
        return false;
    std::vector<std::string> argv = m_command();
    // An empty command or program name means there is nothing to start, and it counts as no
    // launch.
    if (argv.empty() || argv[0].empty())
        return false;
    std::string error;
    // Started directly: the desktop's "open" command is not this system's.
    pid_t pid = velmora::startProgram(argv, {}, &error);
    if (pid <= 0) {
        DS_LogText("scan agent not started: %s\n", error.c_str());
        return false;
    }
    std::scoped_lock lock(m_mutex);
    m_pid = pid;
    ++m_launches;
    return true;
}

namespace {

// Built on first use and shared by each manager whose configuration names no launcher, so the
// limit of one running agent holds across those managers.
AgentLauncher& processLauncher() {
    static AgentLauncher launcher;
    return launcher;
}

} // namespace

// --- the device ---------------------------------------------------------------------------

bool CUsbDevice::Open(uint32_t location, const std::atomic<bool>& stop) {
    // Gives up an interface still held from an earlier Open, so the object can be used again for
    // another location.
    Close();
    if (!m_backend)
        return false;
    for (const auto& info : m_backend->devices()) {
        // A stop ends the search without a device, and the caller sees the same false as for a
        // device that was not found.
        if (stop)
            break;
        if (info.locationId() != location)
            continue;
        const usb::Interface* first = nullptr;
        for (const auto& intf : info.interfaces)
            if (intf.number == 0) {
                first = &intf;
                break;
            }
        if (!first || first->altSettings.empty())
            continue;
        // The handle stays local until everything about the device is settled. A "continue" below
        // drops it and the search goes on with the next device.
        auto handle = m_backend->open(info);
        if (!handle)
            continue;
        // Another client's exclusive hold on the interface is accepted as an open one: the
        // reads then tell whether the pipe can be used at all.
        usb::Status claimed = handle->claimInterface(0);
        if (claimed != usb::Status::Ok && claimed != usb::Status::Busy)
            continue;
        // Remembered for Close, which may release only an interface this object claimed itself.
        // After Busy it belongs to the other client.
        m_claimed = claimed == usb::Status::Ok;

        // Devices that park the interface without endpoints keep them in alternate setting 1.
        const usb::AltSetting* alt = &first->altSettings.front();
        if (alt->endpoints.empty()) {
            alt = nullptr;
            for (const auto& a : first->altSettings)
                if (a.alternate == 1)
                    alt = &a;
            if (alt && handle->setAltSetting(0, 1) != usb::Status::Ok)
                alt = nullptr;
        }
        // 255 stays when no interrupt-in endpoint is found or the alternate setting could not be
        // chosen. Open still answers true then, and ReadPushButton reports NoDevice.
        m_pipe = 255;
        if (alt) {
            for (size_t i = 0; i < alt->endpoints.size(); ++i) {
                const auto& ep = alt->endpoints[i];
                if (ep.direction == usb::Direction::In && ep.type == usb::TransferType::Interrupt) {
                    m_endpoint = ep;
                    // Pipes are numbered from 1 by their place in the endpoint list: with bulk-in,
                    // bulk-out and interrupt-in the result is 3. Transfers use the endpoint's
                    // address, not this number.
                    m_pipe = static_cast<uint8_t>(i + 1);
                    break;
                }
            }
        }
        m_handle = std::move(handle);
        return true;
    }
    return false;
}

// The interface is released while the handle still exists, and only when it was claimed here.
// Calling it again does nothing more, which Open and the destructor rely on.
void CUsbDevice::Close() {
    if (m_handle && m_claimed)
        m_handle->releaseInterface(0);
    m_claimed = false;
    m_handle.reset();
    m_pipe = 255;
}

// `transferred` is written before any check, so it must not be null, and it reads 0 after each
// early return.
usb::Status CUsbDevice::ReadPushButton(uint8_t* buffer, size_t length, size_t* transferred, unsigned timeoutMs) {
    *transferred = 0;
    if (!buffer || length == 0)
        return usb::Status::InvalidParam;
    if (!m_handle || m_pipe == 255)
        return usb::Status::NoDevice;
    return m_handle->interruptTransfer(m_endpoint.address, buffer, length, transferred, timeoutMs);
}

// Has to run before Close, which drops the handle and sets the pipe to 255, after which this
// returns at once.
void CUsbDevice::ClearEndpointStall() {
    if (!m_handle || m_pipe == 255)
        return;
    usb::ControlSetup setup;
    setup.bmRequestType = 0x02; // standard, to an endpoint
    setup.bRequest = 1;         // CLEAR_FEATURE
    setup.wValue = 0;           // ENDPOINT_HALT
    // The endpoint's address as the request wants it, with bit 7 for the direction: endpoint 3,
    // in, gives 0x83.
    setup.wIndex = static_cast<uint16_t>(m_endpoint.number |
                                         (m_endpoint.direction == usb::Direction::In ? 0x80 : 0));
    size_t n = 0;
    m_handle->controlTransfer(setup, nullptr, &n, 1000);
    // Then the host's side of the pipe.
    m_handle->clearHalt(m_endpoint.address);
}

// --- the readers --------------------------------------------------------------------------

std::string buttonTokenPath(uint32_t location) {
    // The location is printed in hex without leading zeros, so 0x14200000 gives
    // "Usb-14200000-Access". With eight digits the name takes 20 bytes including the end, well
    // within 32.
    char name[32];
    std::snprintf(name, sizeof name, "Usb-%x-Access", location);
    std::string folder;
    if (scanner::GetPreferencesFolder(folder))
        return folder + "/" + name;
    return std::string("/tmp/") + name;
}

// State shared by one reader thread and the manager. The thread works through a plain pointer to
// it, so the record must not be destroyed before the thread is joined.
struct CUsbDevMgr::ThreadInfo {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable condition;
    bool ended = false;           // the end signal, under `mutex`
    // Set by DeviceRemoved to end the window and by the thread itself when it ends. Atomic because
    // the read loop checks it without the mutex.
    std::atomic<bool> stop{false};
    uint32_t location = 0;
    PushScanEvent packet{};
    // The listening token, -1 when none is held. Both sides take it with exchange(-1), so only one
    // of them gets the value and releases it.
    std::atomic<int> token{-1};
};

CUsbDevMgr::CUsbDevMgr(ButtonReaderConfig config) : m_config(std::move(config)) {
    // Null backend and launcher are filled in here, so the reader threads use both without a
    // check.
    if (!m_config.backend)
        m_config.backend = usb::systemBackend();
    if (!m_config.launcher)
        m_config.launcher = &processLauncher();
}

CUsbDevMgr::~CUsbDevMgr() {
    // The threads use m_config and m_stored of this object, so they must be joined before its
    // members go.
    EmptyDeviceList();
}

bool CUsbDevMgr::hasReader(uint32_t location) {
    std::scoped_lock lock(m_mapMutex);
    return m_readers.count(location) != 0;
}

int CUsbDevMgr::DeviceAdded(uint32_t location) {
    // A reader whose window has ended by itself stays in the map until DeviceRemoved, so a new
    // window at that location needs that call first.
    if (hasReader(location))
        return kReaderExists;
    scanner::TokenStatus status;
    int token = scanner::GetAccessTocken(buttonTokenPath(location), &status, m_config.tokenWait);
    if (token == -1)
        return kTokenBusy;
    std::unique_ptr<ThreadInfo> info;
    try {
        info = std::make_unique<ThreadInfo>();
    } catch (const std::bad_alloc&) {
        scanner::ReleaseAccessTocken(token);
        return kNoMemory;
    }
    info->location = location;
    info->token = token;
    ThreadInfo* raw = info.get();
    try {
        // Location and token are set before the thread starts, since it reads them at once. It
        // gets the plain pointer because `info` is moved into the map below, which leaves the
        // record at its address.
        info->thread = std::thread([this, raw] { readPushButtonThread(raw); });
    } catch (const std::system_error& e) {
        scanner::ReleaseAccessTocken(token);
        // The system's error number is answered negated; EAGAIN, 11 on Linux, becomes -11.
        return -e.code().value();
    }
    std::scoped_lock lock(m_mapMutex);
    m_readers.emplace(location, std::move(info));
    return 0;
}

int CUsbDevMgr::DeviceRemoved(uint32_t location) {
    std::unique_ptr<ThreadInfo> info;
    {
        std::scoped_lock lock(m_mapMutex);
        if (m_removing == location)
            return 0;
        auto it = m_readers.find(location);
        if (it == m_readers.end())
            return 0;
        // The map keeps an entry with a null pointer while the removal runs, so hasReader stays
        // true. m_removing lets a second call for this location return at once instead of touching
        // that entry.
        m_removing = location;
        info = std::move(it->second);
    }
    info->stop = true;
    {
        // The end flag is a state word, so an end given before this wait is still seen.
        std::unique_lock lock(info->mutex);
        info->condition.wait(lock, [&] { return info->ended; });
    }
    if (info->thread.joinable())
        info->thread.join();
    // The thread normally released the token in its end step, and this yields -1.
    int token = info->token.exchange(-1);
    if (token != -1)
        scanner::ReleaseAccessTocken(token);
    std::scoped_lock lock(m_mapMutex);
    m_readers.erase(location);
    m_removing.reset();
    return 0;
}

void CUsbDevMgr::EmptyDeviceList() {
    // The locations are copied first because DeviceRemoved locks m_mapMutex itself and erases from
    // the map being walked.
    std::vector<uint32_t> locations;
    {
        std::scoped_lock lock(m_mapMutex);
        for (const auto& [location, info] : m_readers)
            locations.push_back(location);
    }
    for (uint32_t location : locations)
        DeviceRemoved(location);
}

void CUsbDevMgr::readPushButtonThread(ThreadInfo* info) {
    CUsbDevice device(m_config.backend);
    // The order matters: the stall is cleared while the device is open, then the device and token
    // are given up, and the end signal comes last. DeviceRemoved therefore wakes only after the
    // location is free.
    auto end = [&] {
        device.ClearEndpointStall();
        device.Close();
        int token = info->token.exchange(-1);
        if (token != -1)
            scanner::ReleaseAccessTocken(token);
        std::scoped_lock lock(info->mutex);
        info->stop = true;
        info->ended = true;
        info->condition.notify_all();
    };

    if (!device.Open(info->location, info->stop)) {
        // Sleep in slices so that the end of the window is not held up by the pause.
        auto until = std::chrono::steady_clock::now() + m_config.openFailurePause;
        while (!info->stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        end();
        return;
    }

    // Each read is one slice of the pending read; a read that cannot even start is retried
    // 100 times, 10 ms apart, before the window gives up.
    int failedStarts = 0;
    // Failures count only in a row, since a timeout or a finished transfer sets the count back to
    // 0. The pauses alone make 100 failures last about a second.
    while (!info->stop && failedStarts < 100) {
        size_t got = 0;
        info->packet.fill(0);
        usb::Status status = device.ReadPushButton(info->packet.data(), info->packet.size(), &got,
                                                   m_config.readSliceMs);
        if (status == usb::Status::Timeout) {
            failedStarts = 0;
            continue;
        }
        // An overflow shows that the pipe works, so it is no failed start; readCompletion then
        // drops its data because the result is not Ok.
        if (status == usb::Status::Ok || status == usb::Status::Overflow) {
            failedStarts = 0;
            readCompletion(info, status, got);
            continue;
        }
        ++failedStarts;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end();
}

void CUsbDevMgr::readCompletion(ThreadInfo* info, usb::Status result, size_t transferred) {
    DS_LogText("ReadCompletion enter!\n");
    // Only a whole packet of the button kind is kept: a short or over-long transfer, or one
    // of another kind, leaves the stored packet as it was.
    if (!info || info->stop || result != usb::Status::Ok ||
        !isButtonPacket(info->packet.data(), transferred))
        return;
    // The packet is stored before the agent is started, so that a new agent finds this press and
    // not the one before.
    storeButtonPacket(info->location, info->packet, m_config.preferencesFolder);
    ++m_stored;
    m_config.launcher->launch();
}

} // namespace velmora::ica
