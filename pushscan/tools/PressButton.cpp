// A press of the scan button on a simulated device, for runs without one (scripts/run
// pushscan): the device sits on a scripted USB bus with the button packet waiting on its
// interrupt pipe; the Image Capture module's own scan-button reader listens for one window,
// stores the packet in the push-scan domain and starts the agent, which is then waited for.
// The agent's own settings ("DestPath", "OpenImage") are stored as the user would set them.
// Usage:
//   pushscan-press-button --agent PROGRAM --format N [--compression N] [--resolution N]
//                         [--mode N] [--size N] [--feeder] [--dest DIR] [--open]
#include "ButtonReader.h"

#include "foundation/UserDefaults.h"
#include "usb/FakeBackend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;

namespace {

// The simulated scanner: bus 1, ports 2.3, interface 0 with an interrupt-in pipe.
constexpr uint32_t kLocation = 0x01230000;

usb::DeviceInfo simulatedScanner() {
    usb::DeviceInfo info;
    info.bus = 1;
    info.ports = {2, 3};
    info.vendorId = 0x1234;
    info.productId = 0x5678;
    usb::Endpoint ep;
    ep.direction = usb::Direction::In;
    ep.number = 1;
    ep.address = 0x81;
    ep.type = usb::TransferType::Interrupt;
    ep.maxPacketSize = 16;
    usb::AltSetting alt;
    alt.endpoints = {ep};
    usb::Interface intf;
    intf.number = 0;
    intf.altSettings = {alt};
    info.interfaces = {intf};
    return info;
}

bool byteArgument(const char* text, uint8_t& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 255)
        return false;
    out = uint8_t(v);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: pushscan-press-button --agent PROGRAM --format N [--compression N] "
                         "[--resolution N] [--mode N] [--size N] [--feeder] [--dest DIR] [--open]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // 'H' 'D', 300 dpi, colour, size code 0, TIFF, no edge erase, compression 0, glass.
    std::vector<uint8_t> packet{0x48, 0x44, 3, 2, 0, 1, 0, 0, 0, 0, 0, 0};
    std::string agent, dest;
    bool open = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        int at = a == "--format" ? 5 : a == "--compression" ? 9 : a == "--resolution" ? 2
               : a == "--mode" ? 3 : a == "--size" ? 4 : -1;
        if (at >= 0) {
            if (!more || !byteArgument(argv[++i], packet[size_t(at)]))
                return usage();
        } else if (a == "--feeder") {
            packet[10] = 1;
        } else if (a == "--agent" && more) {
            agent = argv[++i];
        } else if (a == "--dest" && more) {
            dest = argv[++i];
        } else if (a == "--open") {
            open = true;
        } else {
            return usage();
        }
    }
    if (agent.empty())
        return usage();

    UserDefaults domain("com.VELMORA.Presswatch");
    domain.removeObject("EventData");
    const bool ok = domain.setBool("OpenImage", open) &&
                    (dest.empty() ? domain.removeObject("DestPath") : domain.setString("DestPath", dest));
    if (!ok) {
        std::fprintf(stderr, "pushscan-press-button: cannot write %s\n", domain.path().c_str());
        return 1;
    }

    auto bus = std::make_shared<usb::FakeBackend>();
    usb::FakeDevice device;
    device.info = simulatedScanner();
    device.pendingIn.push_back(packet);
    bus->add(std::move(device));

    ica::AgentLauncher launcher([agent] { return std::vector<std::string>{agent}; });
    ica::ButtonReaderConfig config;
    config.backend = bus;
    config.launcher = &launcher;
    config.readSliceMs = 20;
    ica::CUsbDevMgr reader(config);
    if (reader.DeviceAdded(kLocation) != 0) {
        std::fprintf(stderr, "pushscan-press-button: the button reader did not start\n");
        return 1;
    }
    // The reader's listening window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    reader.DeviceRemoved(kLocation);
    if (reader.packetsStored() != 1 || launcher.launches() != 1) {
        std::fprintf(stderr, "pushscan-press-button: the reader stored %d packet(s) and started %d agent(s)\n",
                     reader.packetsStored(), launcher.launches());
        return 1;
    }
    // The agent is the reader's to start and ours only to wait for (at most five minutes).
    for (int i = 0; i < 3000 && launcher.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (launcher.running()) {
        std::fprintf(stderr, "pushscan-press-button: the agent is still running\n");
        return 1;
    }
    return 0;
}
