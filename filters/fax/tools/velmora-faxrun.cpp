// velmora-faxrun: sends one file as a fax through a private cupsd fax queue to the device
// simulator, with the fax panel's job options added through the CUPS API, and prints the fax
// header the device received.
#include "FaxRun.h"

#include <testcupsd/SimulatedDevice.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-faxrun --filter FILE --root DIR --ppd FILE --out DIR [--cupsd ADDRESS:PORT]\n"
                 "         [--device ADDRESS] [--names NAME;NAME...] [--delay HH:MM] [--password DIGITS]\n"
                 "         [-o NAME=VALUE]... NUMBER[;NUMBER...] FILE\n");
    return 2;
}

velmora::testing::SimulatedDevice* g_device = nullptr;

void onSignal(int) {
    if (g_device)
        g_device->server().stop();
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ';'))
        if (!item.empty())
            out.push_back(item);
    return out;
}

bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

} // namespace

int main(int argc, char** argv) {
    std::string filter, root, ppd, out, numbers, file, names, cupsdAddress = "127.0.5.1", deviceAddress = "127.0.5.2";
    uint16_t cupsdPort = 8631;
    velmora::faxrun::FaxRequest request;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--filter" && more) filter = argv[++i];
        else if (a == "--root" && more) root = argv[++i];
        else if (a == "--ppd" && more) ppd = argv[++i];
        else if (a == "--out" && more) out = argv[++i];
        else if (a == "--device" && more) deviceAddress = argv[++i];
        else if (a == "--names" && more) names = argv[++i];
        else if (a == "--delay" && more) request.delay = argv[++i];
        else if (a == "--password" && more) request.password = argv[++i];
        else if (a == "-o" && more) request.extra.push_back(argv[++i]);
        else if (a == "--cupsd" && more) velmora::testing::splitServer(argv[++i], cupsdAddress, cupsdPort);
        else if (!a.empty() && a[0] != '-' && numbers.empty()) numbers = a;
        else if (!a.empty() && a[0] != '-' && file.empty()) file = a;
        else return usage();
    }
    if (filter.empty() || root.empty() || ppd.empty() || out.empty() || numbers.empty() || file.empty())
        return usage();
    if (!isLoopback(cupsdAddress) || !isLoopback(deviceAddress)) {
        std::fprintf(stderr, "only loopback addresses are used\n");
        return 2;
    }
    request.numbers = splitList(numbers);
    request.names = splitList(names);
    fs::create_directories(out);
    // The received job holds the fax password: the folder is the user's alone.
    fs::permissions(out, fs::perms::owner_all, fs::perm_options::replace);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    velmora::testing::SimulatedDevice device;
    std::string error;
    if (!device.start({.address = deviceAddress,
                       .outDir = fs::absolute(out) / "device",
                       .idleTimeout = std::chrono::milliseconds(30000)},
                      error)) {
        std::fprintf(stderr, "device simulator: %s\n", error.c_str());
        return 1;
    }
    g_device = &device;
    struct Unhook {
        ~Unhook() { g_device = nullptr; }
    } unhook;

    velmora::testing::PrivateCupsd cupsd;
    if (!cupsd.start({.address = cupsdAddress, .port = cupsdPort, .filters = {filter}, .velmoraRoot = root}, error)) {
        std::fprintf(stderr, "cupsd: %s\n", error.c_str());
        return 1;
    }
    const std::string queue = "KW_Corvano_K305_fw_Fax";
    if (!cupsd.addQueue(queue, device.queueUri(), ppd, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    cups_option_t* options = nullptr;
    int count = velmora::faxrun::addPanelOptions(request, 0, &options);
    int job = velmora::faxrun::submitFax(cupsdAddress, cupsdPort, queue, file, fs::path(file).filename().string(), count,
                                         options, error);
    cupsFreeOptions(count, options);
    if (job <= 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto end = velmora::testing::waitForJobEnd(cupsd, device, job, std::chrono::seconds(120));
    std::printf("fax job %d: %s (%s)\n", job, velmora::testing::jobStateName(end.state), end.reasons.c_str());
    if (!end.completed()) {
        std::fprintf(stderr, "%s", cupsd.errorLogTail().c_str());
        return 1;
    }
    if (!end.served || !end.served->decoded) {
        std::fprintf(stderr, "the device could not decode the job: %s\n",
                     end.served ? end.served->error.c_str() : "no job came");
        return 1;
    }
    return velmora::faxrun::printReceivedHeader(end.stream, end.served->folder) ? 0 : 1;
}
