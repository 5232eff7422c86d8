// The scripted USB bus used by tests.
#include "usb/FakeBackend.h"

#include <algorithm>
#include <cstring>

namespace velmora::usb {

namespace {

// Answers USB calls from scripted in-memory devices and records what was asked, so that code
// written against Backend runs without hardware. Opening a listed device gives a handle that
// shares the test's FakeDevice, so a status or reply changed midway takes effect on the next call
// and the records can be read at once. Adding or removing a device changes the list first and then
// tells the watches. The two mutexes guard the device list and the watch list, not the contents of
// a FakeDevice that handles and tests touch.
class FakeHandle : public DeviceHandle {
public:
    // Counts successful opens only: an open refused by openStatus makes no handle.
    explicit FakeHandle(std::shared_ptr<FakeDevice> device) : m_device(std::move(device)) { ++m_device->opens; }
    ~FakeHandle() override { ++m_device->closes; }

    Status claimInterface(uint8_t number) override {
        if (m_device->claimStatus == Status::Ok)
            m_device->claimed.push_back(number);
        return m_device->claimStatus;
    }
    // Takes out one entry, so an interface claimed twice has to be released twice before this
    // answers NotFound.
    Status releaseInterface(uint8_t number) override {
        auto& c = m_device->claimed;
        auto it = std::find(c.begin(), c.end(), number);
        if (it == c.end())
            return Status::NotFound;
        c.erase(it);
        return Status::Ok;
    }
    Status setAltSetting(uint8_t number, uint8_t alternate) override {
        // Recorded before the injected status is answered, so refused selections show too; a
        // refused claim leaves no entry.
        m_device->altSettingsSelected.emplace_back(number, alternate);
        return m_device->altStatus;
    }

    Status controlTransfer(const ControlSetup& setup, uint8_t* data, size_t* transferred,
                           unsigned) override {
        m_device->controls.push_back(setup);
        *transferred = 0;
        std::vector<uint8_t> reply;
        if (setup.bmRequestType == 0xA1 && setup.bRequest == 0) {
            if (m_device->deviceIdStatus != Status::Ok)
                return m_device->deviceIdStatus;
            // The interface is the high byte of wIndex: 0x0100 asks for interface 1. The alternate
            // setting in the low byte is ignored.
            auto it = m_device->deviceIds.find(uint8_t(setup.wIndex >> 8));
            if (it == m_device->deviceIds.end())
                return Status::Pipe;
            // The big-endian length counts its own two bytes: a text of 300 characters gives 302,
            // sent as 0x01 0x2E.
            size_t total = it->second.size() + 2;
            reply.push_back(uint8_t(total >> 8));
            reply.push_back(uint8_t(total));
            reply.insert(reply.end(), it->second.begin(), it->second.end());
        } else if (setup.bmRequestType == 0x80 && setup.bRequest == 6 && (setup.wValue >> 8) == 3) {
            if (m_device->stringStatus != Status::Ok)
                return m_device->stringStatus;
            // The low byte of wValue is the string index, so 0x0302 finds string 2; the language
            // in wIndex plays no part.
            auto it = m_device->strings.find(uint8_t(setup.wValue));
            if (it == m_device->strings.end())
                return Status::Pipe;
            reply.push_back(uint8_t(std::min<size_t>(255, 2 + 2 * it->second.size())));
            reply.push_back(3);
            // Each ASCII character becomes one UTF-16LE unit: "AB" is sent as 6, 3, 0x41, 0, 0x42,
            // 0.
            for (char c : it->second) {
                reply.push_back(uint8_t(c));
                reply.push_back(0);
            }
        } else {
            return Status::Pipe;
        }
        // A reply longer than wLength is cut without an error, so the caller must go by the
        // transferred count.
        size_t n = std::min<size_t>(reply.size(), setup.wLength);
        std::memcpy(data, reply.data(), n);
        *transferred = n;
        return Status::Ok;
    }

    Status bulkTransfer(uint8_t endpointAddress, uint8_t* data, size_t length, size_t* transferred,
                        unsigned timeoutMs) override {
        m_device->bulkTimeouts.push_back(timeoutMs);
        *transferred = 0;
        if (!(endpointAddress & 0x80)) {
            if (m_device->writeStatus != Status::Ok)
                return m_device->writeStatus;
            m_device->written.emplace_back(data, data + length);
            *transferred = length;
            // The callback gets a reference into the written list, so it must not add to that list
            // itself; replies go to pendingIn.
            if (m_device->onWrite)
                m_device->onWrite(*m_device, m_device->written.back());
            return Status::Ok;
        }
        ++m_device->reads;
        if (m_device->readStatus != Status::Ok)
            return m_device->readStatus;
        auto& queue = m_device->pendingIn;
        // Empty elements are dropped, so they cannot script a zero-length transfer; a queue
        // holding nothing else times out.
        while (!queue.empty() && queue.front().empty())
            queue.pop_front();
        if (queue.empty())
            return Status::Timeout;
        auto& front = queue.front();
        uint16_t packet = maxPacketFor(endpointAddress);
        // With 512-byte packets and 600 bytes waiting, a read of 100 overflows and leaves the
        // queue as it was, while a read of 512 succeeds and leaves 88 for the next. An endpoint
        // the descriptors do not list gives packet size 0, which turns the check off.
        if (front.size() > length && packet && length % packet != 0)
            return Status::Overflow;
        size_t n = std::min(length, front.size());
        std::memcpy(data, front.data(), n);
        front.erase(front.begin(), front.begin() + ptrdiff_t(n));
        if (front.empty())
            queue.pop_front();
        *transferred = n;
        return Status::Ok;
    }

    Status interruptTransfer(uint8_t endpointAddress, uint8_t* data, size_t length, size_t* transferred,
                             unsigned timeoutMs) override {
        // The scripted device has one IN queue; interrupt endpoints read from it as bulk ones do.
        return bulkTransfer(endpointAddress, data, length, transferred, timeoutMs);
    }
    Status clearHalt(uint8_t endpointAddress) override {
        m_device->clearedHalts.push_back(endpointAddress);
        return Status::Ok;
    }

private:
    // Searches all alternate settings, not just the selected one; the first endpoint with this
    // address decides.
    uint16_t maxPacketFor(uint8_t address) const {
        for (auto& intf : m_device->info.interfaces)
            for (auto& alt : intf.altSettings)
                for (auto& ep : alt.endpoints)
                    if (ep.address == address)
                        return ep.maxPacketSize;
        return 0;
    }
    // Shared, so a device taken off the bus stays valid for handles still open on it.
    std::shared_ptr<FakeDevice> m_device;
};

} // namespace

struct FakeBackend::Watch : HotplugWatch {
    Watch(FakeBackend& bus, HotplugHandler h) : backend(bus), handler(std::move(h)) {}
    // Takes the lock that tell() holds while calling handlers, so a handler must not drop a watch:
    // the mutex is not recursive. The backend must outlive its watches.
    ~Watch() override {
        std::scoped_lock lock(backend.m_watchMutex);
        std::erase(backend.m_watches, this);
    }
    FakeBackend& backend;
    HotplugHandler handler;
};

std::shared_ptr<FakeDevice> FakeBackend::add(FakeDevice device) {
    std::shared_ptr<FakeDevice> added;
    {
        std::scoped_lock lock(m_mutex);
        // Address 0 means "pick one": with two devices listed, the next gets 3.
        if (device.info.address == 0)
            device.info.address = uint8_t(m_devices.size() + 1);
        m_devices.push_back(std::make_shared<FakeDevice>(std::move(device)));
        added = m_devices.back();
    }
    // Called after m_mutex is released, so a handler can list or open the new device.
    tell(added->info, true);
    return added;
}

void FakeBackend::remove(const std::shared_ptr<FakeDevice>& device) {
    {
        std::scoped_lock lock(m_mutex);
        // Matches the shared pointer, not the descriptors, so it takes the one add() returned.
        std::erase(m_devices, device);
    }
    tell(device->info, false);
}

void FakeBackend::tell(const DeviceInfo& info, bool arrived) {
    // Under the lock, so that a watch being dropped waits for a call in progress (a handler
    // may use the bus: the devices have a lock of their own).
    std::scoped_lock lock(m_watchMutex);
    for (Watch* w : m_watches)
        w->handler(info, arrived);
}

std::unique_ptr<HotplugWatch> FakeBackend::watchDevices(HotplugHandler handler) {
    auto watch = std::make_unique<Watch>(*this, std::move(handler));
    std::scoped_lock lock(m_watchMutex);
    // Devices already listed are not announced to a new watch.
    m_watches.push_back(watch.get());
    return watch;
}

int FakeBackend::watches() {
    std::scoped_lock lock(m_watchMutex);
    return int(m_watches.size());
}

std::vector<DeviceInfo> FakeBackend::devices() {
    std::scoped_lock lock(m_mutex);
    std::vector<DeviceInfo> out;
    for (auto& d : m_devices)
        out.push_back(d->info);
    return out;
}

std::unique_ptr<DeviceHandle> FakeBackend::open(const DeviceInfo& device, Status* status) {
    std::scoped_lock lock(m_mutex);
    for (auto& d : m_devices) {
        // Bus and address alone identify a device; ports and IDs are not compared.
        if (d->info.bus != device.bus || d->info.address != device.address)
            continue;
        if (status)
            *status = d->openStatus;
        if (d->openStatus != Status::Ok)
            return nullptr;
        return std::make_unique<FakeHandle>(d);
    }
    if (status)
        *status = Status::NoDevice;
    return nullptr;
}

Endpoint bulkEndpoint(Direction direction, uint8_t number, uint16_t maxPacketSize) {
    Endpoint ep;
    ep.direction = direction;
    ep.number = number;
    // IN endpoint 1 becomes 0x81, OUT endpoint 2 stays 0x02.
    ep.address = uint8_t(number | (direction == Direction::In ? 0x80 : 0));
    ep.type = TransferType::Bulk;
    ep.maxPacketSize = maxPacketSize;
    return ep;
}

Interface printerInterface(uint8_t number, std::vector<Endpoint> endpoints, uint8_t interfaceClass,
                           uint8_t subClass) {
    Interface intf;
    intf.number = number;
    AltSetting alt;
    alt.interfaceClass = interfaceClass;
    alt.interfaceSubClass = subClass;
    alt.interfaceProtocol = 2;
    alt.endpoints = std::move(endpoints);
    intf.altSettings.push_back(std::move(alt));
    return intf;
}

} // namespace velmora::usb
