// The real USB bus through libusb-1.0.
#include "usb/Usb.h"

#include <libusb.h>

#include <mutex>
#include <thread>

namespace velmora::usb {

namespace {

// Reaches real USB devices through libusb and turns its result codes and descriptors into the
// types of Usb.h. The backend makes one context on first use and shares it with the handles it
// opens, so a handle can outlive the backend. Listing and opening each fetch a fresh device list,
// and opening finds its device there by bus and address. A hotplug watch stands apart, with a
// context and an event thread of its own, both of which end with it.
Status fromLibusb(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return Status::Ok;
    case LIBUSB_ERROR_IO: return Status::Io;
    case LIBUSB_ERROR_INVALID_PARAM: return Status::InvalidParam;
    case LIBUSB_ERROR_ACCESS: return Status::Access;
    case LIBUSB_ERROR_NO_DEVICE: return Status::NoDevice;
    case LIBUSB_ERROR_NOT_FOUND: return Status::NotFound;
    case LIBUSB_ERROR_BUSY: return Status::Busy;
    case LIBUSB_ERROR_TIMEOUT: return Status::Timeout;
    case LIBUSB_ERROR_OVERFLOW: return Status::Overflow;
    case LIBUSB_ERROR_PIPE: return Status::Pipe;
    case LIBUSB_ERROR_INTERRUPTED: return Status::Interrupted;
    case LIBUSB_ERROR_NO_MEM: return Status::NoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED: return Status::NotSupported;
    default: return Status::Other;
    }
}

struct ContextDeleter {
    void operator()(libusb_context* c) const { libusb_exit(c); }
};
struct HandleDeleter {
    void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
struct ConfigDeleter {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
// The 1 also drops the list's reference on each device, so an entry must be described or opened
// before the list goes.
struct ListDeleter {
    void operator()(libusb_device** l) const { libusb_free_device_list(l, 1); }
};
using ContextPtr = std::shared_ptr<libusb_context>;

class LibusbHandle : public DeviceHandle {
public:
    // Takes ownership of an already opened handle, which must belong to this context.
    LibusbHandle(ContextPtr context, libusb_device_handle* handle)
        : m_context(std::move(context)), m_handle(handle) {
        // A kernel printer driver bound to the interface is set aside while we hold it.
        libusb_set_auto_detach_kernel_driver(m_handle.get(), 1);
    }
    // Runs before the members are destroyed, so the handle is still open here. With auto-detach
    // on, releasing an interface also lets libusb give it back to the kernel driver.
    ~LibusbHandle() override {
        for (uint8_t n : m_claimed)
            libusb_release_interface(m_handle.get(), n);
    }
    Status claimInterface(uint8_t number) override {
        Status s = fromLibusb(libusb_claim_interface(m_handle.get(), number));
        // Only successful claims are noted, so the destructor does not release an interface this
        // handle never got.
        if (s == Status::Ok)
            m_claimed.push_back(number);
        return s;
    }
    Status releaseInterface(uint8_t number) override {
        // Forgotten whatever libusb answers, so the destructor does not try the release a second
        // time.
        std::erase(m_claimed, number);
        return fromLibusb(libusb_release_interface(m_handle.get(), number));
    }
    Status setAltSetting(uint8_t number, uint8_t alternate) override {
        return fromLibusb(libusb_set_interface_alt_setting(m_handle.get(), number, alternate));
    }
    Status controlTransfer(const ControlSetup& setup, uint8_t* data, size_t* transferred,
                           unsigned timeoutMs) override {
        *transferred = 0;
        int r = libusb_control_transfer(m_handle.get(), setup.bmRequestType, setup.bRequest, setup.wValue,
                                        setup.wIndex, data, setup.wLength, timeoutMs);
        // The result is a byte count or a negative error. It must be split here, because
        // fromLibusb would turn a positive count into Other.
        if (r < 0)
            return fromLibusb(r);
        *transferred = size_t(r);
        return Status::Ok;
    }
    Status bulkTransfer(uint8_t endpointAddress, uint8_t* data, size_t length, size_t* transferred,
                        unsigned timeoutMs) override {
        return transfer(libusb_bulk_transfer, endpointAddress, data, length, transferred, timeoutMs);
    }
    Status interruptTransfer(uint8_t endpointAddress, uint8_t* data, size_t length, size_t* transferred,
                             unsigned timeoutMs) override {
        return transfer(libusb_interrupt_transfer, endpointAddress, data, length, transferred, timeoutMs);
    }
    Status clearHalt(uint8_t endpointAddress) override {
        return fromLibusb(libusb_clear_halt(m_handle.get(), endpointAddress));
    }

private:
    using TransferCall = int (*)(libusb_device_handle*, unsigned char, unsigned char*, int, int*, unsigned int);
    // Bulk and interrupt calls have the same signature in libusb, so both pass through here and
    // keep the same rules for length and count.
    Status transfer(TransferCall call, uint8_t endpointAddress, uint8_t* data, size_t length, size_t* transferred,
                    unsigned timeoutMs) {
        *transferred = 0;
        // libusb takes the length as an int; a larger size_t would change its value in the cast
        // below.
        if (length > size_t(INT32_MAX))
            return Status::InvalidParam;
        int moved = 0;
        int r = call(m_handle.get(), endpointAddress, data, int(length), &moved, timeoutMs);
        *transferred = size_t(moved < 0 ? 0 : moved);
        return fromLibusb(r);
    }

    ContextPtr m_context;  // outlives the handle
    // Declared after m_context and so destroyed before it: libusb needs the device closed before
    // its context is ended.
    std::unique_ptr<libusb_device_handle, HandleDeleter> m_handle;
    std::vector<uint8_t> m_claimed;
};

// Copies everything into plain values, so the result stays usable after the device list and
// context are gone. Whatever cannot be read keeps its default, and a partly filled description is
// still returned.
DeviceInfo describe(libusb_device* dev) {
    DeviceInfo info;
    info.bus = libusb_get_bus_number(dev);
    info.address = libusb_get_device_address(dev);
    // USB allows at most seven ports on a path, so eight entries are enough. An error or a device
    // without a path, such as a root hub, leaves the ports empty.
    uint8_t ports[8];
    int n = libusb_get_port_numbers(dev, ports, int(sizeof ports));
    if (n > 0)
        info.ports.assign(ports, ports + n);
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(dev, &dd) == 0) {
        info.vendorId = dd.idVendor;
        info.productId = dd.idProduct;
        info.manufacturerIndex = dd.iManufacturer;
        info.productIndex = dd.iProduct;
        info.serialIndex = dd.iSerialNumber;
    }
    libusb_config_descriptor* raw = nullptr;
    // A device that is not configured has no active configuration; it is still listed, with no
    // interfaces.
    if (libusb_get_active_config_descriptor(dev, &raw) != 0 || !raw)
        return info;
    std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& li = config->interface[i];
        Interface intf;
        for (int a = 0; a < li.num_altsetting; ++a) {
            const libusb_interface_descriptor& d = li.altsetting[a];
            // Every alternate setting of an interface repeats the same number, so setting it on
            // each pass does no harm.
            intf.number = d.bInterfaceNumber;
            AltSetting alt;
            alt.alternate = d.bAlternateSetting;
            alt.interfaceClass = d.bInterfaceClass;
            alt.interfaceSubClass = d.bInterfaceSubClass;
            alt.interfaceProtocol = d.bInterfaceProtocol;
            for (int e = 0; e < d.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ed = d.endpoint[e];
                Endpoint ep;
                ep.address = ed.bEndpointAddress;
                // Bit 7 is the direction and the low four bits the number: 0x81 is IN endpoint 1,
                // 0x02 is OUT endpoint 2.
                ep.direction = (ed.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? Direction::In : Direction::Out;
                ep.number = ed.bEndpointAddress & 0x0F;
                // The low two bits of bmAttributes have the same values as TransferType, so 2
                // casts to Bulk.
                ep.type = TransferType(ed.bmAttributes & 0x03);
                ep.maxPacketSize = ed.wMaxPacketSize;
                ep.interval = ed.bInterval;
                alt.endpoints.push_back(ep);
            }
            intf.altSettings.push_back(std::move(alt));
        }
        info.interfaces.push_back(std::move(intf));
    }
    return info;
}

// libusb's hotplug callbacks on a context of the watch's own, whose events a thread of its
// own handles until the watch is dropped.
class LibusbWatch : public HotplugWatch {
public:
    // Gives null when hotplug is unsupported or when setup fails. An early return after the watch
    // is made destroys it, and the destructor copes with a missing registration or thread.
    static std::unique_ptr<LibusbWatch> start(HotplugHandler handler) {
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            return nullptr;
        libusb_context* c = nullptr;
        if (libusb_init(&c) != 0)
            return nullptr;
        std::unique_ptr<LibusbWatch> watch(new LibusbWatch(c, std::move(handler)));
        // Without the enumerate flag, devices already plugged in are not reported. The raw pointer
        // passed as user data stays valid when the unique_ptr is moved, since the watch itself
        // does not move.
        if (libusb_hotplug_register_callback(
                c, libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &LibusbWatch::onEvent, watch.get(), &watch->m_callback) != LIBUSB_SUCCESS)
            return nullptr;
        watch->m_registered = true;
        // Started last, once registration has succeeded, so the thread finds the watch complete.
        watch->m_thread = std::thread([w = watch.get()] { w->handleEvents(); });
        return watch;
    }
    // The order matters: the flag first, so the loop ends when it wakes; then the deregistration;
    // then the join, so the thread is finished before the context is freed. The handler must not
    // drop its own watch, as the thread would then be joining itself.
    ~LibusbWatch() override {
        m_stop = 1;
        if (m_registered)
            libusb_hotplug_deregister_callback(m_context.get(), m_callback); // wakes the handler
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    LibusbWatch(libusb_context* c, HotplugHandler handler) : m_context(c), m_handler(std::move(handler)) {}
    static int LIBUSB_CALL onEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) {
        auto* watch = static_cast<LibusbWatch*>(user);
        // Events still delivered while the watch is being dropped are not passed on.
        if (!watch->m_stop)
            watch->m_handler(describe(device), event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        return 0; // stay registered
    }
    void handleEvents() {
        while (!m_stop) {
            // Waits at most 0.2 seconds, so the stop flag is looked at again even when no event
            // arrives.
            timeval slice{0, 200000};
            libusb_handle_events_timeout_completed(m_context.get(), &slice, &m_stop);
        }
    }

    std::unique_ptr<libusb_context, ContextDeleter> m_context;
    HotplugHandler m_handler;
    libusb_hotplug_callback_handle m_callback = 0;
    bool m_registered = false;
    // An int because libusb takes the address of one as its completion flag and stops waiting once
    // it is nonzero.
    int m_stop = 0;
    std::thread m_thread;
};

class LibusbBackend : public Backend {
public:
    std::unique_ptr<HotplugWatch> watchDevices(HotplugHandler handler) override {
        return LibusbWatch::start(std::move(handler));
    }

    std::vector<DeviceInfo> devices() override {
        std::vector<DeviceInfo> out;
        ContextPtr ctx = context();
        if (!ctx)
            return out;
        libusb_device** raw = nullptr;
        ssize_t n = libusb_get_device_list(ctx.get(), &raw);
        if (n < 0)
            return out;
        // Declared after ctx, so the list is freed while the context is still held.
        std::unique_ptr<libusb_device*, ListDeleter> list(raw);
        for (ssize_t i = 0; i < n; ++i)
            out.push_back(describe(raw[i]));
        return out;
    }

    std::unique_ptr<DeviceHandle> open(const DeviceInfo& device, Status* status) override {
        // Each failure path goes through here, so a null result comes with its reason when the
        // caller asked for one.
        auto fail = [&](Status s) -> std::unique_ptr<DeviceHandle> {
            if (status)
                *status = s;
            return nullptr;
        };
        ContextPtr ctx = context();
        if (!ctx)
            return fail(Status::NoDevice);
        libusb_device** raw = nullptr;
        ssize_t n = libusb_get_device_list(ctx.get(), &raw);
        if (n < 0)
            return fail(fromLibusb(int(n)));
        std::unique_ptr<libusb_device*, ListDeleter> list(raw);
        for (ssize_t i = 0; i < n; ++i) {
            // A device plugged in again usually gets a new address, so an old DeviceInfo then ends
            // in NoDevice.
            if (libusb_get_bus_number(raw[i]) != device.bus || libusb_get_device_address(raw[i]) != device.address)
                continue;
            libusb_device_handle* h = nullptr;
            int r = libusb_open(raw[i], &h);
            if (r != 0)
                return fail(fromLibusb(r));
            if (status)
                *status = Status::Ok;
            // The open handle keeps its own reference to the device, so freeing the list on return
            // does not harm it.
            return std::make_unique<LibusbHandle>(ctx, h);
        }
        return fail(Status::NoDevice);
    }

private:
    // One context, made on first use; a machine without a USB bus gets none and an empty list.
    ContextPtr context() {
        std::scoped_lock lock(m_mutex);
        // A failed start is remembered, so later calls get null at once and libusb_init is not
        // tried again. The lock keeps two first callers from making two contexts.
        if (!m_context && !m_failed) {
            libusb_context* c = nullptr;
            if (libusb_init(&c) == 0)
                m_context = ContextPtr(c, ContextDeleter{});
            else
                m_failed = true;
        }
        return m_context;
    }
    std::mutex m_mutex;
    ContextPtr m_context;
    bool m_failed = false;
};

} // namespace

std::shared_ptr<Backend> systemBackend() {
    // Initialised once even when threads race for it, so all callers share one backend and its
    // context.
    static std::shared_ptr<Backend> backend = std::make_shared<LibusbBackend>();
    return backend;
}

} // namespace velmora::usb
