// The device simulator and private cupsd around one pdehost run.
#include "DialogRun.h"

#include <booksim/BookServer.h>
#include <testcupsd/PrintSystem.h>
#include <testsupport/Stage.h>

#include "foundation/Root.h"
#include "foundation/Spawn.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace velmora::dialogrun {

namespace fs = std::filesystem;

namespace {
// Runs pdehost against a simulated device and a private cupsd, and follows the job it sends to its
// end. The options come from stagedRun or readDialogRunArguments. runDialogJob starts the servers,
// spawns pdehost, finds the job number in its output and waits for that job. runAndReportFailure
// wraps this for a command line and turns the outcome into an exit code. The server objects are
// locals of runDialogJob, so a caller has only the result to look at afterwards.
bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }
} // namespace

// A true return does not by itself mean that a job was printed: result.received is set only once
// the device has decoded one.
bool runDialogJob(const DialogRunOptions& options, DialogRunResult& result, std::string& error) {
    if (!isLoopback(options.cupsdAddress) || !isLoopback(options.deviceAddress)) {
        error = "only loopback addresses are used";
        return false;
    }
    std::error_code ec;
    fs::create_directories(options.outDir, ec);
    // Replacing the permissions also takes group and other access away from a folder that already
    // existed.
    fs::permissions(options.outDir, fs::perms::owner_all, fs::perm_options::replace, ec);

    // With an address book, the book side takes the device's port and hands print jobs on.
    const uint16_t printPort = options.addressBook ? 9101 : 9100;
    devsim::BookConfig bookConfig;
    bookConfig.lists = devsim::generateBook({});
    // Built on every run but started only with an address book. Being declared before system, it
    // is destroyed after it.
    devsim::BookServer book(std::make_shared<devsim::BookDevice>(bookConfig));
    testing::PrintSystem system;
    if (!system.start({.device = {.address = options.deviceAddress, .port = printPort, .outDir = fs::absolute(options.outDir)},
                       .tonerLevel = options.tonerLevel,
                       .cupsd = {.address = options.cupsdAddress,
                                 .port = options.cupsdPort,
                                 .filters = {options.filter},
                                 .velmoraRoot = options.root},
                       .queue = options.queue,
                       .ppd = options.ppd,
                       .queueOptions = options.queueOptions},
                      error))
        return false;
    if (options.addressBook) {
        book.setForwardTo(options.deviceAddress, printPort);
        if (!book.start(options.deviceAddress, 9100, &error)) {
            error = "device address book: " + error;
            return false;
        }
    }
    testing::PrivateCupsd& cupsd = system.cupsd();

    std::vector<std::string> argv = {options.pdehost.string(), "--queue", options.queue};
    argv.insert(argv.end(), options.hostArguments.begin(), options.hostArguments.end());
    if (!options.script.empty()) {
        argv.push_back("--script");
        argv.push_back(options.script.string());
    }
    argv.push_back(options.document.string());
    SpawnOptions spawn;
    spawn.captureStdout = true;
    spawn.captureStderr = true;
    spawn.timeout = options.timeout;
    // CUPS_SERVER makes libcups in the child talk to the private cupsd instead of the machine's
    // own.
    spawn.environment = {{"CUPS_SERVER", cupsd.server()}, {"VELMORA_ROOT", options.root.string()}};
    for (const auto& kv : options.environment)
        spawn.environment.push_back(kv);
    const SpawnResult host = runProgram(argv, spawn);
    result.hostOutput = host.standardOutput;
    result.hostErrors = host.standardError;
    // -1 stands for a child that did not exit by itself, so it cannot be mistaken for an exit
    // status.
    result.hostStatus = host.exited ? host.exitStatus : -1;
    if (!host.started || host.timedOut || !host.exited) {
        error = host.timedOut ? "pdehost did not finish in time" : "pdehost: " + (host.error.empty() ? std::string("ended by a signal") : host.error);
        return false;
    }
    std::smatch match;
    // The search accepts other output around the line: "pdehost: job 42 sent" anywhere in it gives
    // job 42.
    static const std::regex sent("pdehost: job ([0-9]+) sent");
    if (!std::regex_search(result.hostOutput, match, sent)) {
        result.cupsdErrorLog = cupsd.errorLog();
        // Without a job line, status 0 or 1 counts as a dialog that ended without printing; other
        // statuses fail the run.
        return result.hostStatus == 1 || result.hostStatus == 0;
    }
    result.job = std::stoi(match[1]);
    // This wait has its own limit, separate from options.timeout, which covers only the pdehost
    // process.
    const testing::JobEnd end = system.waitForJob(result.job, std::chrono::seconds(120));
    result.jobState = end.state;
    result.reasons = end.reasons;
    result.cupsdErrorLog = cupsd.errorLog();
    if (!end.completed()) {
        error = "job " + std::to_string(result.job) + " ended in state " + std::to_string(result.jobState) + " (" +
                result.reasons + ")";
        return false;
    }
    // A job that cupsd calls completed may still hold data the device could not read, so decoding
    // is checked separately.
    if (!end.served || !end.served->decoded) {
        error = "the device could not decode the job: " + (end.served ? end.served->error : std::string("no job came"));
        return false;
    }
    result.received = true;
    result.receivedFolder = end.served->folder;
    result.receivedStream = end.stream;
    return true;
}

// Takes bare file names for the filter and PPD and finds them in the staged tree. The output
// folder is not set here.
DialogRunOptions stagedRun(const std::string& filter, const std::string& ppd) {
    DialogRunOptions o;
    const fs::path cups = testing::stagedCups();
    o.pdehost = rootPath("bin/pdehost");
    o.root = rootPath();
    o.filter = cups / "filter" / filter;
    o.ppd = cups / "model/velmora" / ppd;
    o.document = testing::samplePage();
    o.timeout = std::chrono::seconds(150);
    return o;
}

bool readDialogRunArguments(int argc, char** argv, DialogRunOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Guards each argv[++i]: an option that needs a value but comes last matches no branch and
        // ends in return false. A second document is refused too.
        const bool more = i + 1 < argc;
        if (a == "--pdehost" && more) o.pdehost = argv[++i];
        else if (a == "--root" && more) o.root = argv[++i];
        else if (a == "--filter" && more) o.filter = argv[++i];
        else if (a == "--ppd" && more) o.ppd = argv[++i];
        else if (a == "--out" && more) o.outDir = argv[++i];
        else if (a == "--device" && more) o.deviceAddress = argv[++i];
        else if (a == "--address-book") o.addressBook = true;
        else if (a == "--script" && more) o.script = argv[++i];
        else if (a == "--plugin-form" && more) o.hostArguments = {"--plugin-form", argv[++i]};
        else if (a == "-o" && more) o.queueOptions.push_back(argv[++i]);
        else if (a == "--cupsd" && more) testing::splitServer(argv[++i], o.cupsdAddress, o.cupsdPort);
        else if (!a.empty() && a[0] != '-' && o.document.empty()) o.document = a;
        else return false;
    }
    if (o.pdehost.empty() || o.root.empty() || o.filter.empty() || o.ppd.empty() || o.outDir.empty() || o.document.empty())
        return false;
    // Replaces any timeout set earlier: only a scripted run gets kScriptedRunLimit, as an
    // unscripted one waits for a person.
    o.timeout = o.script.empty() ? std::chrono::seconds(0) : kScriptedRunLimit;
    // The dialog's own display settings pass on to it.
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name))
            o.environment.emplace_back(name, value);
    return true;
}

// Returns 1 on failure, 0 when the dialog closed normally without a job, and -1 when a job was
// received and the caller can go on with the result.
int runAndReportFailure(const DialogRunOptions& options, DialogRunResult& result) {
    std::string error;
    const bool ok = runDialogJob(options, result, error);
    std::fputs(result.hostErrors.c_str(), stderr);
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        const std::string& log = result.cupsdErrorLog;
        // Prints only the log's tail: 10000 characters start at 6000, while 4000 or fewer are
        // printed whole.
        std::fprintf(stderr, "%s", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
        return 1;
    }
    if (result.job == 0) {
        std::printf("the print dialog was closed without printing\n");
        return result.hostStatus == 3 ? 1 : 0;
    }
    return -1;
}

} // namespace velmora::dialogrun
