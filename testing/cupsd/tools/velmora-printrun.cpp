// velmora-printrun: prints one file through a private cupsd to the device simulator (or a
// device URI) and writes the decoded pages as PNG with a one-line summary per page.
#include <jobstream/JobStream.h>
#include <testcupsd/RunTool.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using velmora::testing::FlagUse;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-printrun --filter FILE --root DIR --ppd FILE --out DIR [--device-uri URI]\n"
                 "         [--cupsd ADDRESS:PORT] [--device ADDRESS] [--toner PERCENT] [-o NAME=VALUE]... FILE\n");
    return 2;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main(int argc, char** argv) {
    velmora::testing::RunArguments args{.cupsdAddress = "127.0.3.1", .deviceAddress = "127.0.3.2"};
    std::string deviceUri;
    int toner = 100;
    const bool parsed = velmora::testing::parseRunArguments(argc, argv, args, [&](const std::string& flag, const char* value) {
        if (flag == "--device-uri") {
            deviceUri = value;
            return FlagUse::Taken;
        }
        if (flag != "--toner")
            return FlagUse::Unknown;
        char* end = nullptr;
        const long v = std::strtol(value, &end, 10);
        if (end == value || *end || v < 0 || v > 100)
            return FlagUse::Bad;
        toner = static_cast<int>(v);
        return FlagUse::Taken;
    });
    if (!parsed || args.operands.size() != 1)
        return usage();
    const std::string& file = args.operands[0];
    fs::create_directories(args.out);
    velmora::testing::RunSession run(args);

    // The simulator, unless the user gave a device of their own.
    if (!run.start("KW_Corvano_K305_fw", deviceUri))
        return 1;
    std::string error;
    if (velmora::testing::SimulatedDevice* device = run.device()) {
        // The filter asks the device's SNMP side for the toner state of colour pages; the
        // queue's "snmp=false" only keeps the CUPS backend from asking too.
        if (device->startStatusAgent(toner, error))
            std::printf("device status on %s:%u, toner %d%%\n", args.deviceAddress.c_str(), device->statusAgent().port(),
                        toner);
        else
            std::fprintf(stderr, "device simulator: no status agent (%s); colour pages go without it\n", error.c_str());
        error.clear();
    }
    std::printf("cupsd on %s, device %s\n", run.cupsd().server().c_str(), run.deviceUri().c_str());
    int job = run.cupsd().printFile("KW_Corvano_K305_fw", file, error, args.options);
    if (job <= 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto end = run.awaitJob(job, "job");
    if (!end)
        return 1;
    velmora::testing::SimulatedDevice* device = run.device();
    if (!device) {
        std::printf("sent to %s\n", run.deviceUri().c_str());
        return 0;
    }
    device->statusAgent().stop();
    std::printf("device status read %zu time(s)\n", device->statusAgent().answered());
    if (!velmora::testing::deviceDecoded(*end))
        return 1;
    // One line a page, and the pictures beside the summary in the output folder.
    const std::string& folder = end->served->folder;
    auto result = velmora::jobstream::decodeJobStream(end->stream);
    for (size_t i = 0; i < result.job.pages.size(); ++i) {
        const auto& page = result.job.pages[i];
        fs::path png = fs::path(folder) / ("page-" + std::to_string(i + 1) + ".png");
        fs::path dest = fs::path(args.out) / png.filename();
        std::error_code ec;
        fs::copy_file(png, dest, fs::copy_options::overwrite_existing, ec);
        std::printf("page %zu: %s-> %s\n", i + 1, velmora::jobstream::pageSummary(page).c_str(), dest.string().c_str());
    }
    std::ofstream(fs::path(args.out) / "summary.json") << readFile(fs::path(folder) / "summary.json");
    return result.ok ? 0 : 1;
}
