// devsim-print: the device simulator's print side on one TCP address.
#include "devsim/PrintServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A signal handler gets no user pointer, so the server is reached through this global. It is set
// once listening has worked and cleared after serve(), so a late signal finds null.
velmora::devsim::PrintServer *g_server = nullptr;

// This runs in signal context, so stop() may do only what a signal handler is allowed to do.
void onSignal(int) { if (g_server) g_server->stop(); }

int usage()
{
    std::fprintf(stderr,
                 "usage: devsim-print --out FOLDER [--listen ADDRESS[:PORT]] [--jobs N]\n"
                 "         [--no-png] [--keep-raw]\n"
                 "  ADDRESS is a numeric IPv4 address (default 127.0.0.1), PORT 9100 unless\n"
                 "  given (0 picks a free one). Each job goes to FOLDER/job-N/.\n");
    return 2;
}

void report(const velmora::devsim::ServedJob &job, void *)
{
    // The colon is printed only with an error text, as in "job 2: 50 bytes, not decoded: reason".
    std::printf("job %zu: %zu bytes, %s%s%s\n", job.number, job.bytes,
                job.decoded ? "decoded" : "not decoded", job.error.empty() ? "" : ": ",
                job.error.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    velmora::devsim::PrintServerOptions options;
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
        } else {
            // An option that needs a value but stands last also lands here, because hasValue is
            // false.
            return usage();
        }
    }
    if (options.outDir.empty())
        return usage();
    velmora::devsim::PrintServer server;
    std::string error;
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
    // A sender that has gone away then shows as a write error and does not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Printed after the handlers are installed, so whoever waits for this line may send SIGTERM at
    // once. port() gives the real port when 0 was asked for.
    std::printf("listening on %s:%u\n", options.address.c_str(), server.port());
    std::fflush(stdout);
    server.serve(report, nullptr);
    g_server = nullptr;
    return 0;
}
