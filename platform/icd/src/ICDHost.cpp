// The module host: devices, periodic tasks and the clients' requests, all on one thread, as
// the callback table expects.
#include "icd/ICDHost.h"

#include "icd/ICDFramework.h"
#include "icd/ICDWire.h"

#include <foundation/Bundle.h>
#include <usb/Usb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace velmora::icd {

namespace {


// Runs a scanner module as a per-user service on one thread. After the command line is parsed,
// run() blocks the end signals, claims the socket, sets itself as the framework's sink, opens the
// devices and then polls the listener, the signal descriptor, the USB wake pipe and the clients. A
// client's request goes from serve() to handle(), which calls the module's callback table;
// notifications raised meanwhile go back to that same client. The bus's thread only queues events
// and wakes the loop, so the device list is touched on the host's thread alone. closeAll() undoes
// it all in a fixed order.
std::optional<uint32_t> parseLocation(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Text left over after the number ("12x") and values beyond 32 bits are refused.
    if (errno || *end || v > 0xffffffffull)
        return std::nullopt;
    return uint32_t(v);
}

// Set by the completion a message callback calls (a plain function, so it cannot capture);
// messages are handled one at a time on the host's thread.
bool g_messageCompleted = false;

using ICD = ICD_scannerCallbackFunctions;
ICD& callbacks() {
    return gICDScannerCallbackFunctions;
}

// An opened device. The record lives on the heap, so the pointer the module was given at opening
// stays the same when the vector grows or loses an entry. For a network device location stays 0.
struct Device {
    std::unique_ptr<ScannerObjectInfo> info;
    bool usb = true;
    uint32_t location = 0;
};

// Notifications go to the client whose request is being served. A client that has gone
// away answers every waiting notification with a cancel, so a scan nobody receives stops.
class ClientSink : public NotificationSink {
public:
    // The client being served; -1 outside a request. Notifications from the periodic task or from
    // a hotplug open or close therefore reach nobody: send() answers an error and sendAndWait() a
    // cancel.
    int fd = -1;
    int32_t send(const velmora::PlistDictionary& n) override {
        if (fd < 0 || !writeMessage(fd, {{"notification", n}, {"wait", false}}))
            return kICAFrameworkInternalErr;
        return kICANoErr;
    }
    int32_t sendAndWait(velmora::PlistDictionary& n, int32_t& reply) override {
        // Set before anything can fail, so a missing client, a failed write or a time-out all
        // leave a cancel in the reply, while the call itself still answers kICANoErr.
        reply = kICAUserCanceledErr;
        velmora::PlistData bytes;
        if (auto* band = n.find(kICDBandKey); band && band->dictionary())
            if (auto* data = band->dictionary()->find(kICDBandDataKey); data && data->data()) {
                // The band's bytes are moved out and their key removed, so they travel once, as
                // the raw attachment, and are not encoded in the property list as well. The
                // caller's notification no longer holds them afterwards.
                bytes = std::move(*const_cast<velmora::PlistData*>(data->data()));
                band->dictionary()->remove(kICDBandDataKey);
            }
        if (fd < 0 || !writeMessage(fd, {{"notification", n}, {"wait", true}}, bytes))
            return kICANoErr;
        // The whole host stands still here until the client answers, for at most 120 seconds,
        // since there is just this one thread.
        auto answer = readMessage(fd, 120000);
        if (!answer)
            return kICANoErr;
        // An answer without a "reply" number counts as 0, which lets the module go on.
        reply = int32_t(integerField(*answer, "reply").value_or(0));
        return kICANoErr;
    }
};

// Owns the devices, the client connections and the bus watch for one run. Its sink and a function
// holding its address are lent to the process-wide framework, so closeAll() must take them back
// before the object goes.
class ModuleHost {
public:
    explicit ModuleHost(const HostOptions& options) : m_options(options) {}
    int run();

private:
    bool listen();
    void openDevices();
    int32_t openUsb(uint32_t location);
    bool matches(const usb::DeviceInfo& info) const;
    // Hotplug events arrive on the bus's thread and are handled here, on the host's own.
    void watchUsb();
    void usbChanged();
    void periodic();
    void serve(int fd);
    velmora::PlistDictionary handle(const velmora::PlistDictionary& request);
    Device* device(const velmora::PlistDictionary& request);
    void closeAll();

    HostOptions m_options;
    std::shared_ptr<usb::Backend> m_bus;
    std::vector<std::pair<uint16_t, uint16_t>> m_ids;
    std::unique_ptr<usb::HotplugWatch> m_watch;
    int m_wake[2] = {-1, -1};  // the bus's thread writes a byte for each event it queues
    std::mutex m_eventsMutex;
    // Events in the order the bus told them, true for an arrival; guarded by m_eventsMutex because
    // the bus's thread appends.
    std::vector<std::pair<usb::DeviceInfo, bool>> m_events;
    int m_listen = -1;
    std::vector<int> m_clients;
    std::vector<Device> m_devices;
    ClientSink m_sink;
};

bool ModuleHost::listen() {
    auto path = m_options.socketPath.empty() ? defaultSocketPath() : m_options.socketPath;
    if (path.empty() || path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr, "module host: no usable socket path\n");
        return false;
    }
    // Keeps the path really used, which closeAll() needs to remove the socket file.
    m_options.socketPath = path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);

    // A socket that still answers belongs to a running host; a dead one is replaced.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        bool alive = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (alive) {
            std::fprintf(stderr, "module host: %s is served by another host\n", path.c_str());
            return false;
        }
    }
    // lstat does not follow a link, so a symbolic link at the path is refused as no socket. Only a
    // socket owned by this user is removed, which bind() needs, as it fails on an existing name.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
            std::fprintf(stderr, "module host: %s is not our socket\n", path.c_str());
            return false;
        }
        ::unlink(path.c_str());
    }
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    // The mask 0177 leaves 0600 of 0777, so the socket is the owner's alone from the moment bind()
    // creates it, not just from the chmod. The mask belongs to the whole process and is put back
    // at once.
    mode_t old = ::umask(0177);
    int bound = ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(m_listen, 8) != 0) {
        std::fprintf(stderr, "module host: cannot serve %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

int32_t ModuleHost::openUsb(uint32_t location) {
    if (!callbacks().scannerOpenUSBDevice)
        return kICAParamErr;
    // A location is opened once, which settles the case where a device is reported both by the
    // search and by the watch. Location 0 is exempt, as it names no particular device.
    for (auto& d : m_devices)
        if (d.usb && d.location == location && location != 0)
            return kICAParamErr;
    Device d;
    d.info = std::make_unique<ScannerObjectInfo>();
    // The id and location are in the record before the module sees it. If the open fails, the
    // record is dropped and the id is not used again.
    d.info->icaObject = Framework::instance().newObjectId();
    d.info->uniqueID = location;
    d.location = location;
    // With location 0 the module may come back into this method through connectUSB during the
    // call; the inner call then adds the device. That is why no iteration over m_devices is under
    // way here.
    int32_t err = callbacks().scannerOpenUSBDevice(location, d.info.get());
    // Location 0 asks the module to find its device and connect it through the framework,
    // which opens it under its real location.
    if (err == kICANoErr && location != 0)
        m_devices.push_back(std::move(d));
    return err;
}

std::vector<std::pair<uint16_t, uint16_t>> matchingUsbIds() {
    std::vector<std::pair<uint16_t, uint16_t>> ids;
    auto bundle = velmora::Bundle::mainBundle();
    if (!bundle)
        return ids;
    auto* list = bundle->objectForInfoDictionaryKey("ICDDeviceMatching");
    if (!list || !list->array())
        return ids;
    for (const auto& entry : *list->array()) {
        auto* v = entry.find("idVendor");
        auto* p = entry.find("idProduct");
        // A missing or non-integer value becomes -1 and fails the range test below, so an
        // incomplete entry is skipped and the others still count.
        int64_t vi = v && v->integer() ? *v->integer() : -1;
        int64_t pi = p && p->integer() ? *p->integer() : -1;
        if (vi >= 0 && vi <= 0xffff && pi >= 0 && pi <= 0xffff)
            ids.emplace_back(uint16_t(vi), uint16_t(pi));
    }
    return ids;
}

bool ModuleHost::matches(const usb::DeviceInfo& info) const {
    // A device without a location is passed over, because 0 given to openUsb() would mean a search
    // by the module.
    for (auto [vendor, product] : m_ids)
        if (info.vendorId == vendor && info.productId == product && info.locationId() != 0)
            return true;
    return false;
}

void ModuleHost::watchUsb() {
    // Both ends are non-blocking: the bus's thread must not hang on a full pipe, and the host
    // drains the pipe until a read finds nothing.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wake[0] = m_wake[1] = -1;
        return;
    }
    m_watch = m_bus->watchDevices([this](const usb::DeviceInfo& info, bool arrived) {
        {
            // The event is queued before the byte is written, so a host woken by the byte finds
            // the event in the list.
            std::scoped_lock lock(m_eventsMutex);
            m_events.emplace_back(info, arrived);
        }
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &byte, 1); // a full pipe wakes the host all the same
    });
    if (!m_watch)
        std::fprintf(stderr, "module host: the USB bus tells no arrivals; devices are looked for at start only\n");
}

void ModuleHost::usbChanged() {
    char bytes[64];
    // The pipe is emptied before the list is taken. An event that comes in between leaves a new
    // byte and so wakes the host again; in the other order its byte could be swallowed while the
    // event stayed in the list.
    while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
    }
    std::vector<std::pair<usb::DeviceInfo, bool>> events;
    {
        std::scoped_lock lock(m_eventsMutex);
        // Swapping keeps the lock short: the module's callbacks below may take long, and the bus's
        // thread can queue on meanwhile.
        events.swap(m_events);
    }
    auto& cb = callbacks();
    for (const auto& [info, arrived] : events) {
        const uint32_t location = info.locationId();
        if (location == 0)
            continue;
        if (arrived) {
            if (matches(info) && openUsb(location) == kICANoErr)
                std::fprintf(stderr, "module host: USB device at 0x%08x arrived\n", location);
            continue;
        }
        // A departure is not tested against the ids, so a device opened by its given location is
        // closed too. The loop steps by hand because erase() answers the next element.
        for (auto it = m_devices.begin(); it != m_devices.end();) {
            if (!it->usb || it->location != location) {
                ++it;
                continue;
            }
            // The module closes the device while its record still exists; the erase below frees
            // it.
            if (cb.scannerCloseDevice)
                cb.scannerCloseDevice(it->info.get());
            it = m_devices.erase(it);
            std::fprintf(stderr, "module host: USB device at 0x%08x left\n", location);
        }
    }
}

void ModuleHost::openDevices() {
    // Set before the first open, because a module asked to open location 0 calls back through it.
    Framework::instance().connectUSB = [this](uint32_t location) { return openUsb(location); };
    if (m_options.searchUsb) {
        m_bus = m_options.usbBackend ? m_options.usbBackend : usb::systemBackend();
        m_ids = m_options.usbIds.empty() ? matchingUsbIds() : m_options.usbIds;
        // Watching first: a device that arrives during the search is opened once (a second
        // open of a location is refused).
        watchUsb();
        for (const auto& info : m_bus->devices())
            if (matches(info))
                openUsb(info.locationId());
    }
    // These go to the module without an id test, and also when the bus search is off.
    for (uint32_t location : m_options.usbLocations) {
        int32_t err = openUsb(location);
        if (err != kICANoErr)
            std::fprintf(stderr, "module host: USB device at 0x%08x not opened (%d)\n", location, err);
    }
    for (const auto& [name, type] : m_options.networkDevices) {
        // Without a TCP/IP callback no network device can be opened, so the rest of the list is
        // left.
        if (!callbacks().scannerOpenTCPIPDevice)
            break;
        Device d;
        d.usb = false;
        d.info = std::make_unique<ScannerObjectInfo>();
        // The record's id is how clients name the device later, in the "object" field of a
        // request.
        d.info->icaObject = Framework::instance().newObjectId();
        velmora::PlistDictionary params{{kICABonjourServiceNameKey, name}, {kICABonjourServiceTypeKey, type}};
        int32_t err = callbacks().scannerOpenTCPIPDevice(&params, d.info.get());
        if (err == kICANoErr)
            m_devices.push_back(std::move(d));
        else
            std::fprintf(stderr, "module host: network device \"%s\" not opened (%d)\n", name.c_str(), err);
    }
}

void ModuleHost::periodic() {
    if (!callbacks().scannerPeriodicTask)
        return;
    // Devices take turns on the host's thread; a slow task delays the clients as well.
    for (auto& d : m_devices)
        callbacks().scannerPeriodicTask(d.info.get());
}

// Finds the open device a request names in "object"; null when the field is missing or no open
// device has that id. The pointer goes into m_devices and holds only until that vector changes.
Device* ModuleHost::device(const velmora::PlistDictionary& request) {
    auto id = integerField(request, "object");
    if (!id)
        return nullptr;
    for (auto& d : m_devices)
        if (d.info->icaObject == uint32_t(*id))
            return &d;
    return nullptr;
}

// Turns one request into one reply by its "op". Operations on the whole host or on files come
// first; what follows the device lookup needs a valid "object". Bad fields, an unknown operation
// or a missing callback give kICAParamErr in "result", so the client gets a reply in these cases
// too.
velmora::PlistDictionary ModuleHost::handle(const velmora::PlistDictionary& request) {
    std::string op = stringField(request, "op");
    auto result = [](int32_t r) { return velmora::PlistDictionary{{"result", r}}; };
    auto& cb = callbacks();

    if (op == "devices") {
        velmora::PlistArray list;
        for (auto& d : m_devices) {
            velmora::PlistDictionary properties;
            // The module adds its own properties for the device; without the callback the entry
            // carries an empty dictionary.
            if (cb.scannerAddPropertiesToCFDictionary)
                cb.scannerAddPropertiesToCFDictionary(d.info.get(), &properties);
            auto entry = objectInfoDictionary(*d.info);
            entry.set("kind", d.usb ? "usb" : "network");
            entry.set("location", d.location);
            entry.set("properties", std::move(properties));
            list.push_back(std::move(entry));
        }
        auto reply = result(kICANoErr);
        reply.set("devices", std::move(list));
        return reply;
    }

    if (op == "file-info") {
        auto id = integerField(request, "file");
        auto file = id ? Framework::instance().file(uint32_t(*id)) : std::nullopt;
        if (!file)
            return result(kICAParamErr);
        auto reply = result(kICANoErr);
        reply.set("info", objectInfoDictionary(*file));
        return reply;
    }

    if (op == "read-file") {
        auto id = integerField(request, "file");
        auto file = id ? Framework::instance().file(uint32_t(*id)) : std::nullopt;
        auto offset = integerField(request, "offset").value_or(0);
        auto length = integerField(request, "length").value_or(0);
        // One read is limited to 16 << 20 = 16777216 bytes, which bounds the buffer allocated
        // below, and the offset must fit the callback's 32 bits. Larger files are read in several
        // requests.
        if (!file || !cb.scannerReadFileData || offset < 0 || length < 0 || length > (16 << 20) ||
            offset > 0xffffffffll)
            return result(kICAParamErr);
        velmora::PlistData data(static_cast<size_t>(length));
        // Goes in as the room in the buffer and comes back as the count read: a request for 65536
        // bytes that yields 1000 leaves n at 1000, and the reply is cut to that. The minimum keeps
        // a larger count from growing the data past what was asked.
        uint32_t n = uint32_t(length);
        int32_t err = cb.scannerReadFileData(&*file, 0, data.data(), uint32_t(offset), &n);
        auto reply = result(err);
        if (err == kICANoErr) {
            data.resize(std::min<size_t>(n, data.size()));
            reply.set("data", std::move(data));
        }
        return reply;
    }

    if (op == "message") {
        std::string type = stringField(request, "type");
        if (type.size() != 4 || !cb.scannerSendMessage)
            return result(kICAParamErr);
        ICD_ObjectSendMessagePB pb;
        // Packs the four characters with the first in the highest byte: "area" becomes 0x61726561.
        // The uint8_t casts keep a character above 0x7f from spreading its sign over the other
        // bytes.
        pb.message.messageType = uint32_t(uint8_t(type[0])) << 24 | uint32_t(uint8_t(type[1])) << 16 |
                                 uint32_t(uint8_t(type[2])) << 8 | uint32_t(uint8_t(type[3]));
        std::optional<ScannerObjectInfo> file;
        const ScannerObjectInfo* record = nullptr;
        // A "file" field decides alone: if its id is unknown, the request fails and "object" is
        // not tried instead.
        if (auto fileId = integerField(request, "file")) {
            file = Framework::instance().file(uint32_t(*fileId));
            record = file ? &*file : nullptr;
        } else if (Device* d = device(request)) {
            record = d->info.get();
        }
        if (!record)
            return result(kICAParamErr);
        uint32_t button = 0;
        // A copy, since the request is const and the module gets a writable pointer. Both it and
        // button live until this request is answered, so the module may use dataPtr during the
        // call only.
        velmora::PlistDictionary area;
        if (auto* given = request.find("data"); given && given->dictionary())
            area = *given->dictionary();
        if (type == "btn?") {
            pb.message.dataPtr = &button;
            // The client's size is brought within the four bytes of button: 2 passes, 8 becomes 0,
            // and -1 turns into 0xffffffff and becomes 0 as well.
            pb.message.dataSize = uint32_t(integerField(request, "size").value_or(sizeof button));
            if (pb.message.dataSize > sizeof button)
                pb.message.dataSize = 0;  // never more than the word we own
        } else if (type == "area") {
            pb.message.dataPtr = &area;
            // The module receives the dictionary object itself, so the size is that of the object,
            // not of its contents.
            pb.message.dataSize = sizeof area;
        }
        // Cleared for each message; "completed" in the reply then tells whether the module called
        // the completion during this call.
        g_messageCompleted = false;
        int32_t err = cb.scannerSendMessage(record, &pb, [](ICD_ObjectSendMessagePB*) { g_messageCompleted = true; });
        // The record is forgotten only after the module reports success, so a failed deletion
        // leaves the file known under its id.
        if (err == kICANoErr && type == "del1" && file)
            Framework::instance().removeFile(file->icaObject);
        auto reply = result(err);
        reply.set("completed", g_messageCompleted);
        // The button value is read from the message's dataType field, not from the word dataPtr
        // pointed at.
        if (type == "btn?")
            reply.set("button", pb.message.dataType);
        return reply;
    }

    Device* d = device(request);
    if (!d)
        return result(kICAParamErr);
    ScannerObjectInfo* info = d->info.get();

    if (op == "object-info") {
        // A missing index becomes -1 and is refused like any negative one.
        auto index = integerField(request, "index").value_or(-1);
        if (!cb.scannerGetObjectInfo || index < 0)
            return result(kICAParamErr);
        // The record goes to the client as the module filled it; it is not stored in the framework
        // and gets no file id here.
        ScannerObjectInfo out;
        int32_t err = cb.scannerGetObjectInfo(info, uint32_t(index), &out);
        auto reply = result(err);
        if (err == kICANoErr)
            reply.set("info", objectInfoDictionary(out));
        return reply;
    }

    // The block and its parameter dictionary live on this stack frame, so the module must copy
    // what it wants to keep after the callback.
    ICD_ScannerSessionPB pb;
    pb.object = info->icaObject;
    velmora::PlistDictionary parameters;
    if (auto* given = request.find("parameters"); given && given->dictionary())
        parameters = *given->dictionary();
    pb.theDict = &parameters;
    // Runs a session callback with the shared block; a table entry the module left null answers
    // kICAParamErr.
    auto call = [&](auto fn) { return fn ? fn(info, &pb) : kICAParamErr; };
    if (op == "open-session")
        return result(call(cb.scannerOpenSession));
    if (op == "close-session")
        return result(call(cb.scannerCloseSession));
    if (op == "set-parameters")
        return result(call(cb.scannerSetParameters));
    if (op == "get-parameters") {
        // The module writes its answer into the local dictionary through theDict, so the reply
        // must be filled after the call.
        auto reply = result(call(cb.scannerGetParameters));
        reply.set("parameters", parameters);
        return reply;
    }
    // Notifications sent during this call reach the client before the reply does, which is why the
    // client reads on until it sees "reply".
    if (op == "start")
        return result(call(cb.scannerStart));
    if (op == "status")
        return result(call(cb.scannerStatus));
    return result(kICAParamErr);
}

// Handles one request of a client that poll() reported. A hang-up also ends here: the read then
// finds the end of the stream and the client is dropped. The 10-second limit keeps a half-sent
// message from holding up the others.
void ModuleHost::serve(int fd) {
    auto request = readMessage(fd, 10000);
    if (!request) {
        ::close(fd);
        std::erase(m_clients, fd);
        return;
    }
    // Set just around handle(), so notifications go to the client that caused them and to no
    // other.
    m_sink.fd = fd;
    auto reply = handle(*request);
    m_sink.fd = -1;
    if (!writeMessage(fd, {{"reply", reply}})) {
        ::close(fd);
        std::erase(m_clients, fd);
    }
}

// Takes everything down in order of dependence. The watch ends first because its callback writes
// to the pipe and the event list; the devices are closed before the module's general cleanup; the
// sink goes last, so the module still has one while it closes.
void ModuleHost::closeAll() {
    // No more events: the watch's end waits for a call in progress.
    m_watch.reset();
    for (int& fd : m_wake)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    auto& cb = callbacks();
    for (auto& d : m_devices) {
        if (cb.scannerCloseDevice)
            cb.scannerCloseDevice(d.info.get());
    }
    m_devices.clear();
    if (cb.scannerCleanup)
        cb.scannerCleanup(nullptr);
    for (int fd : m_clients)
        ::close(fd);
    m_clients.clear();
    if (m_listen >= 0) {
        ::close(m_listen);
        ::unlink(m_options.socketPath.c_str());
    }
    // The framework outlives this host, and both values point into it; left set, a later call from
    // the module would reach a dead object.
    Framework::instance().setSink(nullptr);
    Framework::instance().connectUSB = nullptr;
}

int ModuleHost::run() {
    // The end signals are taken from a descriptor: libraries the module loads (a scanner
    // backend's reader threads among them) may put back their own handlers, but not unblock
    // what every thread started from here inherits as blocked.
    sigset_t stopSignals;
    // The signals must be blocked before any thread starts, since threads inherit the mask, and
    // signalfd delivers only signals that are not handled the ordinary way. SIGPIPE is ignored, so
    // writing to a client that has gone fails with an error and does not end the process.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
    if (stopFd < 0) {
        std::fprintf(stderr, "module host: no signal descriptor: %s\n", std::strerror(errno));
        return 1;
    }

    if (!listen()) {
        ::close(stopFd);
        return 1;
    }
    // The sink is set before the devices open, so the module's first notifications already find
    // one.
    Framework::instance().setSink(&m_sink);
    openDevices();
    std::fprintf(stderr, "module host: %zu device(s), serving %s\n", m_devices.size(), m_options.socketPath.c_str());

    auto lastActivity = std::chrono::steady_clock::now();
    bool stop = false;
    while (!stop) {
        // The flag is looked at once per pass, so an idle host notices it within about 200 ms.
        if (m_options.stop && *m_options.stop)
            break;
        // The wake pipe is -1 (ignored by poll) when the bus is not followed.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {stopFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The first three entries are fixed and clients follow. The list is built anew each pass
        // because clients come and go.
        constexpr size_t kFirstClient = 3;
        for (int fd : m_clients)
            fds.push_back({fd, POLLIN, 0});
        // A short wait, since both the stop flag and the periodic task depend on poll() returning
        // while nothing happens.
        int wait = 200;
        int r = ::poll(fds.data(), fds.size(), wait);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0) {
            lastActivity = std::chrono::steady_clock::now();
            // An end signal comes before all other work that is ready in the same pass.
            if (fds[1].revents & POLLIN) {
                stop = true;
                continue;
            }
            if (fds[2].revents & POLLIN)
                usbChanged();
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                ucred peer{};
                socklen_t len = sizeof peer;
                // Only the user's own programs talk to the user's scanners.
                if (fd >= 0 && (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()))
                    ::close(fd);
                else if (fd >= 0) {
                    // A client that stops reading must not hold the host (and every other
                    // client) for good: a send that cannot go on for 30 s fails.
                    timeval limit{30, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                    // The new client is not in fds yet; its first request is seen in the next
                    // pass.
                    m_clients.push_back(fd);
                }
            }
            // Walks the snapshot, not m_clients, because serve() may erase from m_clients.
            for (size_t i = kFirstClient; i < fds.size(); ++i)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    serve(fds[i].fd);
            continue;
        }
        // Counted from the last event or task. With 1.0 seconds and polls of 200 ms an idle host
        // runs the task about every 1.0 to 1.2 seconds; steady traffic puts it off.
        if (m_options.periodicSeconds > 0 &&
            std::chrono::steady_clock::now() - lastActivity >= std::chrono::duration<double>(m_options.periodicSeconds)) {
            periodic();
            lastActivity = std::chrono::steady_clock::now();
        }
    }
    closeAll();
    if (stopFd >= 0)
        ::close(stopFd);
    return 0;
}

} // namespace

std::optional<HostOptions> parseHostOptions(int argc, char** argv, std::string* error) {
    HostOptions options;
    auto fail = [&](const std::string& why) -> std::optional<HostOptions> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        // Answers what follows the prefix: "--usb=0x14" gives "0x14". A bare "--usb" does not
        // match and is skipped like the module's own arguments.
        auto value = [&](const char* prefix) -> std::optional<std::string> {
            size_t n = std::strlen(prefix);
            if (arg.compare(0, n, prefix) == 0)
                return arg.substr(n);
            return std::nullopt;
        };
        if (auto v = value("--socket=")) {
            options.socketPath = *v;
        } else if (auto v = value("--usb=")) {
            auto location = parseLocation(*v);
            if (!location)
                return fail("bad USB location: " + *v);
            // Repeated options add up here and for network devices; for the socket and the period
            // the last one counts.
            options.usbLocations.push_back(*location);
        } else if (auto v = value("--network=")) {
            // Split at the first comma: "Lab,_ipp._tcp." gives the name "Lab" and the type
            // "_ipp._tcp."; "Lab" alone takes the default type.
            size_t comma = v->find(',');
            std::string name = v->substr(0, comma);
            std::string type = comma == std::string::npos ? "_scanner._tcp." : v->substr(comma + 1);
            if (name.empty())
                return fail("empty network device name");
            options.networkDevices.emplace_back(name, type);
        } else if (arg == "--no-usb-search") {
            options.searchUsb = false;
        } else if (auto v = value("--periodic=")) {
            char* end = nullptr;
            double s = std::strtod(v->c_str(), &end);
            // Written as !(s >= 0) so that NaN is refused along with negative numbers. 0 passes
            // and turns the periodic task off; 3600 is the upper end.
            if (v->empty() || *end || !(s >= 0) || s > 3600)
                return fail("bad periodic interval: " + *v);
            options.periodicSeconds = s;
        }
    }
    return options;
}

// The options are copied into the host, but the stop flag is only pointed to and must outlive this
// call.
int runModuleHost(const HostOptions& options) {
    ModuleHost host(options);
    return host.run();
}

} // namespace velmora::icd

// The exit code is 2 for a malformed option; otherwise it is the host's own, 1 when it could not
// start serving and 0 after an ordinary end.
extern "C" int ICD_ScannerMain(int argc, char** argv) {
    std::string error;
    auto options = velmora::icd::parseHostOptions(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "module host: %s\n", error.c_str());
        return 2;
    }
    return velmora::icd::runModuleHost(*options);
}
