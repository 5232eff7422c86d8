// velmora-printrun: prints one file through a private cupsd to the device simulator (or a
// device URI) and writes the decoded pages as PNG with a one-line summary per page.
#include <devsim/PrintServer.h>
#include <devsim/StatusAgent.h>
#include <jobstream/JobStream.h>
#include <testcupsd/PrivateCupsd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-printrun --filter FILE --root DIR --ppd FILE --out DIR [--device-uri URI]\n"
                 "         [--cupsd ADDRESS:PORT] [--device ADDRESS] [--toner PERCENT] [-o NAME=VALUE]... FILE\n");
    return 2;
}

velmora::devsim::PrintServer* g_device = nullptr;
velmora::testing::PrivateCupsd* g_cupsd = nullptr;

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
        else if (a == "--cupsd" && more) {
            std::string v = argv[++i];
            auto colon = v.find(':');
            cupsdAddress = v.substr(0, colon);
            if (colon != std::string::npos)
                cupsdPort = static_cast<uint16_t>(std::atoi(v.c_str() + colon + 1));
        } else if (!a.empty() && a[0] != '-' && file.empty()) file = a;
        else return usage();
    }
    if (filter.empty() || root.empty() || ppd.empty() || out.empty() || file.empty())
        return usage();
    fs::create_directories(out);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // The simulator, unless the user gave a device of their own.
    velmora::devsim::PrintServer device;
    velmora::devsim::StatusAgent statusAgent;
    std::thread serving;
    velmora::devsim::ServedJob served;
    std::string error;
    fs::path deviceFolder = fs::absolute(out) / "device";
    if (deviceUri.empty()) {
        velmora::devsim::PrintServerOptions o;
        o.address = deviceAddress;
        o.outDir = deviceFolder.string();
        o.maxJobs = 1;
        o.keepRaw = true;
        if (!device.listen(o, error)) {
            std::fprintf(stderr, "device simulator: %s\n", error.c_str());
            return 1;
        }
        g_device = &device;
        // The filter asks the device's SNMP side for the toner state of colour pages; the
        // queue's "snmp=false" only keeps the CUPS backend from asking too.
        velmora::devsim::StatusAgentOptions ao;
        ao.address = deviceAddress;
        ao.tonerLevel = toner;
        if (statusAgent.start(ao, error))
            std::printf("device status on %s:%u, toner %d%%\n", deviceAddress.c_str(), statusAgent.port(), toner);
        else
            std::fprintf(stderr, "device simulator: no status agent (%s); colour pages go without it\n", error.c_str());
        error.clear();
        deviceUri = "socket://" + deviceAddress + ":9100/?snmp=false";
        serving = std::thread([&] {
            device.serve([](const velmora::devsim::ServedJob& job, void* user) {
                *static_cast<velmora::devsim::ServedJob*>(user) = job;
            }, &served);
        });
    }
    auto finish = [&](int status) {
        if (serving.joinable()) {
            if (status != 0)
                device.stop();
            serving.join();
        }
        return status;
    };

    velmora::testing::PrivateCupsd cupsd;
    velmora::testing::CupsdOptions co;
    co.address = cupsdAddress;
    co.port = cupsdPort;
    co.filters = {filter};
    co.velmoraRoot = root;
    if (!cupsd.start(co, error)) {
        std::fprintf(stderr, "cupsd: %s\n", error.c_str());
        return finish(1);
    }
    g_cupsd = &cupsd;
    std::printf("cupsd on %s, device %s\n", cupsd.server().c_str(), deviceUri.c_str());
    if (!cupsd.addQueue("KW_Corvano_K305_fw", deviceUri, ppd, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return finish(1);
    }
    int job = cupsd.printFile("KW_Corvano_K305_fw", file, error, options);
    if (job <= 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return finish(1);
    }
    std::string reasons;
    int state = cupsd.waitForJob(job, std::chrono::seconds(120), &reasons);
    std::printf("job %d: %s (%s)\n", job, state == 9 ? "completed" : state == 8 ? "aborted" : state == 7 ? "canceled" : "timed out",
                reasons.c_str());
    if (state != 9 || reasons.find("errors") != std::string::npos) {
        std::string log = cupsd.errorLog();
        std::fprintf(stderr, "%s", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
        return finish(1);
    }
    if (!serving.joinable()) {
        std::printf("sent to %s\n", deviceUri.c_str());
        return 0;
    }
    finish(0);
    statusAgent.stop();
    std::printf("device status read %zu time(s)\n", statusAgent.answered());
    if (!served.decoded) {
        std::fprintf(stderr, "the device could not decode the job: %s\n", served.error.c_str());
        return 1;
    }
    // One line a page, and the pictures beside the summary in the output folder.
    std::string raw = readFile(fs::path(served.folder) / "job.bin");
    auto result = velmora::jobstream::decodeJobStream(raw);
    for (size_t i = 0; i < result.job.pages.size(); ++i) {
        const auto& page = result.job.pages[i];
        fs::path png = fs::path(served.folder) / ("page-" + std::to_string(i + 1) + ".png");
        fs::path dest = fs::path(out) / png.filename();
        std::error_code ec;
        fs::copy_file(png, dest, fs::copy_options::overwrite_existing, ec);
        std::printf("page %zu: %s-> %s\n", i + 1, velmora::jobstream::pageSummary(page).c_str(), dest.string().c_str());
    }
    std::ofstream(fs::path(out) / "summary.json") << readFile(fs::path(served.folder) / "summary.json");
    return result.ok ? 0 : 1;
}
