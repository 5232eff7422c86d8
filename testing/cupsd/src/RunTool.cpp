// The run tools' shared arguments, their simulator and cupsd, and the job's end report.
#include "testcupsd/RunTool.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

// Turns the command line into RunArguments, runs a private print system from them and reports how
// its job ended. A tool parses first, then builds a RunSession, starts it and awaits the job. This
// pointer links the session to the signal handlers: start() sets it when there is a simulator, the
// destructor clears it, and SIGINT or SIGTERM stops the server it points to.
std::atomic<devsim::PrintServer*> g_serving{nullptr};

void onSignal(int) {
    if (devsim::PrintServer* server = g_serving.load())
        server->stop();
}

} // namespace

bool parseRunArguments(int argc, char** argv, RunArguments& args, const OwnFlag& ownFlag) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        std::string* path = a == "--filter" ? &args.filter
                            : a == "--root" ? &args.root
                            : a == "--ppd"  ? &args.ppd
                            : a == "--out"  ? &args.out
                            : a == "--device" ? &args.deviceAddress
                                              : nullptr;
        if (path && more) {
            *path = argv[++i];
        } else if (a == "-o" && more) {
            args.options.push_back(argv[++i]);
        } else if (a == "--cupsd" && more) {
            splitServer(argv[++i], args.cupsdAddress, args.cupsdPort);
        } else if (!a.empty() && a[0] != '-') {
            args.operands.push_back(a);
        } else {
            // Flags not known here go to the tool with the next argument as their value: "--toner
            // 40" arrives as ("--toner", "40"). A flag at the end of the line has no value and is
            // refused, which also covers the shared flags above.
            const FlagUse use = more && ownFlag ? ownFlag(a, argv[i + 1]) : FlagUse::Unknown;
            if (use != FlagUse::Taken)
                return false;
            ++i;
        }
    }
    return !args.filter.empty() && !args.root.empty() && !args.ppd.empty() && !args.out.empty();
}

RunSession::RunSession(const RunArguments& args) : m_args(args) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

// The body runs before the members are destroyed, so a later signal finds null and not a server
// that is gone.
RunSession::~RunSession() { g_serving.store(nullptr); }

bool RunSession::start(const std::string& queue, const std::string& deviceUri) {
    PrintSystemOptions o;
    o.device = {.address = m_args.deviceAddress,
                .outDir = fs::absolute(m_args.out) / "device"};
    o.deviceUri = deviceUri;
    o.cupsd = {.address = m_args.cupsdAddress, .port = m_args.cupsdPort, .filters = {m_args.filter}, .velmoraRoot = m_args.root};
    o.queue = queue;
    o.ppd = m_args.ppd;
    std::string error;
    const bool started = m_system.start(o, error);
    if (SimulatedDevice* simulated = m_system.device())
        g_serving.store(&simulated->server());
    if (!started)
        std::fprintf(stderr, "%s\n", error.c_str());
    return started;
}

std::optional<JobEnd> RunSession::awaitJob(int job, const char* label) {
    JobEnd end = m_system.waitForJob(job, std::chrono::seconds(120));
    std::printf("%s %d: %s (%s)\n", label, job, jobStateName(end.state), end.reasons.c_str());
    if (end.completed())
        return end;
    std::fprintf(stderr, "%s", m_system.cupsd().errorLogTail().c_str());
    return std::nullopt;
}

// An empty `served` counts as not decoded. waitForJobEnd() leaves it empty when there is no
// simulator, so ask only after a simulated run.
bool deviceDecoded(const JobEnd& end) {
    if (end.served && end.served->decoded)
        return true;
    std::fprintf(stderr, "the device could not decode the job: %s\n", end.served ? end.served->error.c_str() : "no job came");
    return false;
}

} // namespace velmora::testing
