// velmora-toolsrun: runs a staged printer tool against a private cupsd whose queue is the
// device simulator.
//   inkgauge [--toner N]: the simulator's status agent answers the toner query; prints what
//                         Inkgauge prints and ends with its status.
//   pagecue [--screenshot FILE]: starts Pagecue, prints a two-page manual-duplex job and
//                         waits until Pagecue has served the help request (with a picture,
//                         Pagecue closes the window itself; else the user closes it).
#include "filtercommon/HelpWindowTable.h"
#include "foundation/Spawn.h"

#include <devsim/StatusAgent.h>
#include <testcupsd/SimulatedDevice.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kCupsdAddress = "127.0.23.1";
constexpr uint16_t kCupsdPort = 8634;
constexpr const char* kDeviceAddress = "127.0.23.2";
constexpr const char* kQueue = "KW_Corvano_K305_fw";
// The keys of the runs' own help tables: this top byte and the process id.
constexpr unsigned kRunHelpTableKeys = 0x7c000000u;

struct Paths {
    fs::path root;  // staged suite root
    fs::path cups;  // staged CUPS folders
};

int usage() {
    std::fprintf(stderr, "usage: velmora-toolsrun --root DIR --cups DIR inkgauge [--toner PERCENT]\n"
                         "       velmora-toolsrun --root DIR --cups DIR pagecue [--screenshot FILE]\n");
    return 2;
}

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

bool startCupsd(velmora::testing::PrivateCupsd& cupsd, const Paths& paths, const std::string& deviceUri) {
    velmora::testing::CupsdOptions options;
    options.address = kCupsdAddress;
    options.port = kCupsdPort;
    options.filters = {paths.cups / "filter/rastertokwprn"};
    options.velmoraRoot = paths.root;
    if (const char* key = std::getenv("VELMORA_HELP_TABLE_KEY"))
        options.environment.push_back(std::string("VELMORA_HELP_TABLE_KEY=") + key);
    std::string error;
    if (!cupsd.start(options, error) ||
        !cupsd.addQueue(kQueue, deviceUri, paths.cups / "model/velmora/Corvano-K305fw.ppd", error)) {
        std::fprintf(stderr, "cupsd: %s\n", error.c_str());
        return false;
    }
    std::printf("cupsd on %s, queue %s on %s\n", cupsd.server().c_str(), kQueue, deviceUri.c_str());
    return true;
}

int runInkgauge(const Paths& paths, int toner) {
    velmora::devsim::StatusAgent agent;
    velmora::devsim::StatusAgentOptions agentOptions;
    agentOptions.address = kDeviceAddress;
    agentOptions.tonerLevel = toner;
    std::string error;
    if (!agent.start(agentOptions, error)) {
        std::fprintf(stderr, "device simulator: %s\n", error.c_str());
        return 1;
    }
    std::printf("device status on %s:161, toner %d%%\n", kDeviceAddress, toner);
    velmora::testing::PrivateCupsd cupsd;
    if (!startCupsd(cupsd, paths, std::string("socket://") + kDeviceAddress + ":9100/?snmp=false"))
        return 1;
    velmora::SpawnOptions options;
    options.captureStdout = true;
    options.timeout = std::chrono::seconds(60);
    options.environment = {{"CUPS_SERVER", cupsd.server()}, {"VELMORA_ROOT", paths.root.string()}};
    std::printf("Inkgauge %s:\n", kQueue);
    std::fflush(stdout);
    auto result = velmora::runProgram({(paths.root / "bin/inkgauge").string(), kQueue}, options);
    std::printf("%s\n", result.standardOutput.c_str());
    std::printf("exit status %d\n", result.exited ? result.exitStatus : -1);
    return result.succeeded() ? 0 : 1;
}

fs::path twoPageDocument(const fs::path& folder) {
    fs::path file = folder / "duplex.ps";
    std::ofstream(file) << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                           "/Helvetica findfont 36 scalefont setfont\n"
                           "72 720 moveto (Manual duplex, side 1) show showpage\n"
                           "72 720 moveto (Manual duplex, side 2) show showpage\n";
    return file;
}

int runPagecue(const Paths& paths, const std::string& screenshot) {
    char pattern[] = "/tmp/velmora-toolsrun-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    ::chmod(work.c_str(), 0755);
    velmora::testing::SimulatedDevice device;
    std::string error;
    if (!device.start({.address = kDeviceAddress,
                       .outDir = work / "device",
                       .keepRaw = false,
                       .writePngs = false,
                       .idleTimeout = std::chrono::milliseconds(30000)},
                      error)) {
        std::fprintf(stderr, "device simulator: %s\n", error.c_str());
        return 1;
    }
    // The run's request goes through a help table of its own, not the model's, which the
    // Pagecue of the user's session watches; the filter (through cupsd) and the run's Pagecue
    // are told its key, and it goes when the run ends. A table named by the caller is the
    // caller's.
    const bool ownTable = !std::getenv(velmora::filters::kHelpTableKeyVariable);
    if (ownTable)
        setenv(velmora::filters::kHelpTableKeyVariable,
               std::to_string(kRunHelpTableKeys | (static_cast<unsigned>(getpid()) & 0xffffffu)).c_str(), 1);
    int status = 1;
    int tableId = -1;
    {
        velmora::testing::PrivateCupsd cupsd;
        auto table = velmora::filters::HelpWindowTable::attach(velmora::filters::helpTableKey(velmora::filters::K305fw_key));
        if (table && startCupsd(cupsd, paths, device.queueUri())) {
            std::vector<std::string> argv = {(paths.root / "bin/pagecue").string()};
            if (!screenshot.empty())
                argv.insert(argv.end(), {"--screenshot", screenshot});
            velmora::SpawnOptions options;
            options.environment = {{"VELMORA_ROOT", paths.root.string()}};
            pid_t pagecue = velmora::startProgram(argv, options, &error);
            int job = pagecue > 0 ? cupsd.printFile(kQueue, twoPageDocument(work), error, {"DrvDuplex=DrvDuplexNoTumble"}) : 0;
            if (job <= 0) {
                std::fprintf(stderr, "%s\n", error.c_str());
            } else {
                std::printf("manual-duplex job %d printed; waiting for Pagecue to serve its request\n", job);
                std::fflush(stdout);
                // Served: the request was taken up (Shown, or Pagecue ended after its picture)
                // and every slot is free again. Watched from the start: Pagecue may be done
                // before the job is.
                bool seen = false, served = false;
                for (int i = 0; i < 2400 && !g_stop && !served; ++i) {
                    bool busy = false;
                    for (int s = 0; s < velmora::filters::kHelpSlots; ++s) {
                        seen = seen || table->slot(s)->Shown == 1;
                        busy = busy || table->slot(s)->inUse != 0;
                    }
                    // Pagecue ends on its own only after its picture (or when it cannot run).
                    int exitStatus = 0;
                    if (waitpid(pagecue, &exitStatus, WNOHANG) == pagecue) {
                        pagecue = -1;
                        seen = !screenshot.empty() && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0;
                        served = seen && !busy;
                        if (!seen)
                            std::fprintf(stderr, "Pagecue ended before it served the request\n");
                        break;
                    }
                    served = seen && !busy;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                std::printf("help request %s\n", served ? "shown and freed" : "not served");
                if (!screenshot.empty() && served)
                    std::printf("screenshot: %s\n", screenshot.c_str());
                std::string reasons;
                const int state = cupsd.waitForJob(job, std::chrono::seconds(120), &reasons);
                std::printf("job %d: %s\n", job, state == 9 ? "completed" : "did not complete");
                status = served && state == 9 ? 0 : 1;
            }
            if (pagecue > 0) {
                int ignored = 0;
                if (waitpid(pagecue, &ignored, WNOHANG) == 0) {
                    ::kill(pagecue, SIGTERM);
                    waitpid(pagecue, &ignored, 0);
                }
            }
        }
        if (table)
            tableId = table->shmId();
    }
    // Only once cupsd, and with it the filter, has ended: a filter attaching later would make
    // the table again.
    if (ownTable && tableId != -1)
        shmctl(tableId, IPC_RMID, nullptr);
    device.stop();
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Paths paths;
    std::string command, screenshot;
    int toner = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--root" && more) paths.root = argv[++i];
        else if (a == "--cups" && more) paths.cups = argv[++i];
        else if (a == "--screenshot" && more) screenshot = fs::absolute(argv[++i]).string();
        else if (a == "--toner" && more) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end || v < 0 || v > 100)
                return usage();
            toner = static_cast<int>(v);
        } else if ((a == "inkgauge" || a == "pagecue") && command.empty()) command = a;
        else return usage();
    }
    if (paths.root.empty() || paths.cups.empty() || command.empty())
        return usage();
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return command == "inkgauge" ? runInkgauge(paths, toner) : runPagecue(paths, screenshot);
}
