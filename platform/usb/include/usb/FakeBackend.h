// A scripted USB bus for tests: devices with descriptors, device IDs, strings and a bulk peer,
// recording every request the code under test makes.
#pragma once

#include "usb/Usb.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::usb {

struct FakeDevice {
    DeviceInfo info;
    std::map<uint8_t, std::string> deviceIds;  // by interface number: the text after the length bytes
    std::map<uint8_t, std::string> strings;    // string descriptors by index (ASCII)

    // Failure injection.
    Status openStatus = Status::Ok;
    Status claimStatus = Status::Ok;
    Status altStatus = Status::Ok;
    Status deviceIdStatus = Status::Ok;
    Status stringStatus = Status::Ok;
    Status writeStatus = Status::Ok;
    Status readStatus = Status::Ok;    // answered by every IN transfer when not Ok

    // Bulk IN: each element is one transfer the device has ready. A read takes from the front;
    // one that is shorter than the waiting transfer and not a whole number of packets overflows,
    // as on the wire. An empty queue times out.
    std::deque<std::vector<uint8_t>> pendingIn;
    // Called with every bulk OUT transfer, after it is recorded; may queue replies.
    std::function<void(FakeDevice&, const std::vector<uint8_t>&)> onWrite;

    // What the code under test did.
    std::vector<std::vector<uint8_t>> written;
    std::vector<ControlSetup> controls;
    std::vector<std::pair<uint8_t, uint8_t>> altSettingsSelected;  // (interface, alternate)
    std::vector<uint8_t> claimed;
    std::vector<unsigned> bulkTimeouts;
    int reads = 0;                        // IN transfers asked for
    std::vector<uint8_t> clearedHalts;    // endpoint addresses cleared on the host side
    int opens = 0;
    int closes = 0;
};

class FakeBackend : public Backend {
public:
    // Adds a device and answers it for scripting; the backend shares it with its handles.
    // Watches are told of it as of an arriving device (on the caller's thread).
    std::shared_ptr<FakeDevice> add(FakeDevice device);
    // Unplugs a device: it is no longer listed or opened, and watches are told it left.
    void remove(const std::shared_ptr<FakeDevice>& device);
    std::vector<DeviceInfo> devices() override;
    std::unique_ptr<DeviceHandle> open(const DeviceInfo& device, Status* status = nullptr) override;
    std::unique_ptr<HotplugWatch> watchDevices(HotplugHandler handler) override;
    // Watches alive now.
    int watches();

private:
    struct Watch;
    void tell(const DeviceInfo& info, bool arrived);
    std::mutex m_mutex, m_watchMutex;
    std::vector<std::shared_ptr<FakeDevice>> m_devices;
    std::vector<Watch*> m_watches;
};

// Builders for the usual shapes: a printer interface (7/1/2) with the given endpoints.
Endpoint bulkEndpoint(Direction direction, uint8_t number, uint16_t maxPacketSize = 512);
Interface printerInterface(uint8_t number, std::vector<Endpoint> endpoints, uint8_t interfaceClass = 7,
                           uint8_t subClass = 1);

} // namespace velmora::usb
