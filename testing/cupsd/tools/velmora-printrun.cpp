// velmora-printrun: prints one file through a private cupsd to the device simulator (or a
// device URI) and writes the decoded pages as PNG with a one-line summary per page.
#include <jobstream/JobStream.h>
#include <testcupsd/SimulatedDevice.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <optional>

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-printrun --filter FILE --root DIR --ppd FILE --out DIR [--device-uri URI]\n"
                 "         [--cupsd ADDRESS:PORT] [--device ADDRESS] [--toner PERCENT] [-o NAME=VALUE]... FILE\n");
    return 2;
}

velmora::devsim::PrintServer* g_device = nullptr;

void onSignal(int) {
    if (g_device)
        g_device->stop();
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main(int argc, char** argv) {
    std::string filter, root, ppd, out, deviceUri, file, cupsdAddress = "127.0.3.1", deviceAddress = "127.0.3.2";
    uint16_t cupsdPort = 8631;
    int toner = 100;
    std::vector<std::string> options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--filter" && more) filter = argv[++i];
        else if (a == "--root" && more) root = argv[++i];
        else if (a == "--ppd" && more) ppd = argv[++i];
        else if (a == "--out" && more) out = argv[++i];
        else if (a == "--device-uri" && more) deviceUri = argv[++i];
        else if (a == "--device" && more) deviceAddress = argv[++i];
        else if (a == "-o" && more) options.push_back(argv[++i]);
        else if (a == "--toner" && more) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end || v < 0 || v > 100)
                return usage();
            toner = static_cast<int>(v);
        }
        else if (a == "--cupsd" && more) velmora::testing::splitServer(argv[++i], cupsdAddress, cupsdPort);
        else if (!a.empty() && a[0] != '-' && file.empty()) file = a;
        else return usage();
    }
    if (filter.empty() || root.empty() || ppd.empty() || out.empty() || file.empty())
        return usage();
    fs::create_directories(out);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // The simulator, unless the user gave a device of their own.
    std::optional<velmora::testing::SimulatedDevice> device;
    std::string error;
    if (deviceUri.empty()) {
        device.emplace();
        if (!device->start({.address = deviceAddress,
                            .outDir = fs::absolute(out) / "device",
                            .idleTimeout = std::chrono::milliseconds(30000)},
                           error)) {
            std::fprintf(stderr, "device simulator: %s\n", error.c_str());
            return 1;
        }
        g_device = &device->server();
        // The filter asks the device's SNMP side for the toner state of colour pages; the
        // queue's "snmp=false" only keeps the CUPS backend from asking too.
        if (device->startStatusAgent(toner, error))
            std::printf("device status on %s:%u, toner %d%%\n", deviceAddress.c_str(), device->statusAgent().port(),
                        toner);
        else
            std::fprintf(stderr, "device simulator: no status agent (%s); colour pages go without it\n", error.c_str());
        error.clear();
        deviceUri = device->queueUri();
    }
    struct Unhook {
        ~Unhook() { g_device = nullptr; }
    } unhook;

    velmora::testing::PrivateCupsd cupsd;
    if (!cupsd.start({.address = cupsdAddress, .port = cupsdPort, .filters = {filter}, .velmoraRoot = root}, error)) {
        std::fprintf(stderr, "cupsd: %s\n", error.c_str());
        return 1;
    }
    std::printf("cupsd on %s, device %s\n", cupsd.server().c_str(), deviceUri.c_str());
    if (!cupsd.addQueue("KW_Corvano_K305_fw", deviceUri, ppd, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int job = cupsd.printFile("KW_Corvano_K305_fw", file, error, options);
    if (job <= 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto end = velmora::testing::waitForJobEnd(cupsd, device ? &*device : nullptr, job, std::chrono::seconds(120));
    std::printf("job %d: %s (%s)\n", job, velmora::testing::jobStateName(end.state), end.reasons.c_str());
    if (!end.completed()) {
        std::fprintf(stderr, "%s", cupsd.errorLogTail().c_str());
        return 1;
    }
    if (!device) {
        std::printf("sent to %s\n", deviceUri.c_str());
        return 0;
    }
    device->statusAgent().stop();
    std::printf("device status read %zu time(s)\n", device->statusAgent().answered());
    if (!end.served || !end.served->decoded) {
        std::fprintf(stderr, "the device could not decode the job: %s\n",
                     end.served ? end.served->error.c_str() : "no job came");
        return 1;
    }
    // One line a page, and the pictures beside the summary in the output folder.
    const std::string& folder = end.served->folder;
    auto result = velmora::jobstream::decodeJobStream(end.stream);
    for (size_t i = 0; i < result.job.pages.size(); ++i) {
        const auto& page = result.job.pages[i];
        fs::path png = fs::path(folder) / ("page-" + std::to_string(i + 1) + ".png");
        fs::path dest = fs::path(out) / png.filename();
        std::error_code ec;
        fs::copy_file(png, dest, fs::copy_options::overwrite_existing, ec);
        std::printf("page %zu: %s-> %s\n", i + 1, velmora::jobstream::pageSummary(page).c_str(), dest.string().c_str());
    }
    std::ofstream(fs::path(out) / "summary.json") << readFile(fs::path(folder) / "summary.json");
    return result.ok ? 0 : 1;
}
