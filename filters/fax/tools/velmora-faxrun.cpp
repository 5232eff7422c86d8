// velmora-faxrun: sends one file as a fax through a private cupsd fax queue to the device
// simulator, with the fax panel's job options added through the CUPS API, and prints the fax
// header the device received.
#include "FaxRun.h"

#include <devsim/PrintServer.h>
#include <devsim/ServingThread.h>
#include <testcupsd/PrivateCupsd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

velmora::devsim::PrintServer* g_device = nullptr;

void onSignal(int) {
    if (g_device)
        g_device->stop();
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
    int cupsdPort = 8631;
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
        else if (a == "--cupsd" && more) {
            std::string v = argv[++i];
            auto colon = v.find(':');
            cupsdAddress = v.substr(0, colon);
            if (colon != std::string::npos)
                cupsdPort = std::atoi(v.c_str() + colon + 1);
        } else if (!a.empty() && a[0] != '-' && numbers.empty()) numbers = a;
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

    velmora::devsim::PrintServer device;
    velmora::devsim::PrintServerOptions o;
    o.address = deviceAddress;
    o.outDir = (fs::absolute(out) / "device").string();
    o.maxJobs = 1;
    o.keepRaw = true;
    std::string error;
    if (!device.listen(o, error)) {
        std::fprintf(stderr, "device simulator: %s\n", error.c_str());
        return 1;
    }
    g_device = &device;
    velmora::devsim::ServingThread serving(device);
    auto finish = [&](int status) {
        if (status != 0)
            serving.stop();
        g_device = nullptr;
        return status;
    };

    velmora::testing::PrivateCupsd cupsd;
    velmora::testing::CupsdOptions co;
    co.address = cupsdAddress;
    co.port = static_cast<uint16_t>(cupsdPort);
    co.filters = {filter};
    co.velmoraRoot = root;
    if (!cupsd.start(co, error)) {
        std::fprintf(stderr, "cupsd: %s\n", error.c_str());
        return finish(1);
    }
    const std::string queue = "KW_Corvano_K305_fw_Fax";
    if (!cupsd.addQueue(queue, "socket://" + deviceAddress + ":9100/?snmp=false", ppd, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return finish(1);
    }
    cups_option_t* options = nullptr;
    int count = velmora::faxrun::addPanelOptions(request, 0, &options);
    int job = velmora::faxrun::submitFax(cupsdAddress, cupsdPort, queue, file, fs::path(file).filename().string(), count,
                                         options, error);
    cupsFreeOptions(count, options);
    if (job <= 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return finish(1);
    }
    std::string reasons;
    int state = cupsd.waitForJob(job, std::chrono::seconds(120), &reasons);
    std::printf("fax job %d: %s (%s)\n", job, state == 9 ? "completed" : state == 8 ? "aborted" : state == 7 ? "canceled" : "timed out",
                reasons.c_str());
    if (state != 9 || reasons.find("errors") != std::string::npos) {
        std::string log = cupsd.errorLog();
        std::fprintf(stderr, "%s", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
        return finish(1);
    }
    const auto served = serving.finish();
    g_device = nullptr;
    if (!served || !served->decoded) {
        std::fprintf(stderr, "the device could not decode the job: %s\n", served ? served->error.c_str() : "no job came");
        return 1;
    }
    std::ifstream in(fs::path(served->folder) / "job.bin", std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    std::printf("fax header the device received (%s):\n", served->folder.c_str());
    for (const std::string& line : velmora::faxrun::receivedHeader(raw.str(), error)) {
        std::string shown;
        for (char c : line)
            shown += c == '\x1b' ? std::string("<ESC>") : std::string(1, c);
        std::printf("  %s\n", shown.c_str());
    }
    return error.empty() ? 0 : 1;
}
