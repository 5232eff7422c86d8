// devsim-print: the device simulator's print side on one TCP address, and its status agent.
#include "devsim/PrintServer.h"
#include "devsim/StatusAgent.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

velmora::devsim::PrintServer *g_server = nullptr;

void onSignal(int) { if (g_server) g_server->stop(); }

int usage()
{
    std::fprintf(stderr,
                 "usage: devsim-print --out FOLDER [--listen ADDRESS[:PORT]] [--jobs N]\n"
                 "         [--no-png] [--keep-raw] [--toner PERCENT] [--snmp-port PORT]\n"
                 "         [--community TEXT] [--no-snmp]\n"
                 "  ADDRESS is a numeric IPv4 address (default 127.0.0.1), PORT 9100 unless\n"
                 "  given (0 picks a free one). Each job goes to FOLDER/job-N/.\n"
                 "  The status agent answers the device ID (toner PERCENT, default 100) on UDP\n"
                 "  ADDRESS:161 (or --snmp-port) for the community (default garnet).\n");
    return 2;
}

void report(const velmora::devsim::ServedJob &job, void *)
{
    std::printf("job %zu: %zu bytes, %s%s%s\n", job.number, job.bytes,
                job.decoded ? "decoded" : "not decoded", job.error.empty() ? "" : ": ",
                job.error.c_str());
    std::fflush(stdout);
}

bool number(const char *text, unsigned long max, unsigned long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return *text && !*end && errno == 0 && value <= max && text[0] != '-';
}

} // namespace

int main(int argc, char **argv)
{
    velmora::devsim::PrintServerOptions options;
    velmora::devsim::StatusAgentOptions agentOptions;
    bool snmp = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--out" && hasValue) {
            options.outDir = argv[++i];
        } else if (a == "--listen" && hasValue) {
            std::string v = argv[++i];
            const size_t colon = v.rfind(':');
            if (colon != std::string::npos) {
                char *end = nullptr;
                const unsigned long port = std::strtoul(v.c_str() + colon + 1, &end, 10);
                if (colon + 1 == v.size() || *end || port > 65535)
                    return usage();
                options.port = static_cast<uint16_t>(port);
                v.resize(colon);
            }
            options.address = v;
        } else if (a == "--jobs" && hasValue) {
            char *end = nullptr;
            options.maxJobs = std::strtoul(argv[++i], &end, 10);
            if (*end)
                return usage();
        } else if (a == "--no-png") {
            options.writePngs = false;
        } else if (a == "--keep-raw") {
            options.keepRaw = true;
        } else if (a == "--toner" && hasValue) {
            unsigned long v = 0;
            if (!number(argv[++i], 100, v))
                return usage();
            agentOptions.tonerLevel = static_cast<int>(v);
        } else if (a == "--snmp-port" && hasValue) {
            unsigned long v = 0;
            if (!number(argv[++i], 65535, v))
                return usage();
            agentOptions.port = static_cast<uint16_t>(v);
        } else if (a == "--community" && hasValue) {
            agentOptions.community = argv[++i];
        } else if (a == "--no-snmp") {
            snmp = false;
        } else {
            return usage();
        }
    }
    if (options.outDir.empty())
        return usage();
    velmora::devsim::PrintServer server;
    velmora::devsim::StatusAgent agent;
    std::string error;
    if (snmp) {
        agentOptions.address = options.address;
        // The print side works without it: the filter then prints without the toner state.
        if (agent.start(agentOptions, error)) {
            std::printf("status agent on %s:%u, toner %d%%\n", agentOptions.address.c_str(), agent.port(),
                        agentOptions.tonerLevel);
        } else {
            std::fprintf(stderr, "devsim-print: no status agent: %s\n", error.c_str());
        }
        error.clear();
    }
    if (!server.listen(options, error)) {
        std::fprintf(stderr, "devsim-print: %s\n", error.c_str());
        return 1;
    }
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("listening on %s:%u\n", options.address.c_str(), server.port());
    std::fflush(stdout);
    server.serve(report, nullptr);
    g_server = nullptr;
    return 0;
}
