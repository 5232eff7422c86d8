// velmora-faxdialog: opens pdehost on a document for a private cupsd fax queue to the device
// simulator (driven by a step script, or left to the user) and prints the fax header the
// device received.
#include "DialogRun.h"

#include <FaxRun.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-faxdialog --pdehost FILE --root DIR --filter FILE --ppd FILE --out DIR\n"
                 "         [--cupsd ADDRESS:PORT] [--device ADDRESS] [--script FILE] DOCUMENT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    velmora::dialogrun::DialogRunOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--pdehost" && more) o.pdehost = argv[++i];
        else if (a == "--root" && more) o.root = argv[++i];
        else if (a == "--filter" && more) o.filter = argv[++i];
        else if (a == "--ppd" && more) o.ppd = argv[++i];
        else if (a == "--out" && more) o.outDir = argv[++i];
        else if (a == "--device" && more) o.deviceAddress = argv[++i];
        else if (a == "--script" && more) o.script = argv[++i];
        else if (a == "--cupsd" && more) {
            const std::string v = argv[++i];
            const auto colon = v.find(':');
            o.cupsdAddress = v.substr(0, colon);
            if (colon != std::string::npos)
                o.cupsdPort = static_cast<std::uint16_t>(std::atoi(v.c_str() + colon + 1));
        } else if (!a.empty() && a[0] != '-' && o.document.empty()) o.document = a;
        else return usage();
    }
    if (o.pdehost.empty() || o.root.empty() || o.filter.empty() || o.ppd.empty() || o.outDir.empty() || o.document.empty())
        return usage();
    // The dialog's own display settings pass on to it.
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name))
            o.environment.emplace_back(name, value);
    std::signal(SIGPIPE, SIG_IGN);

    velmora::dialogrun::DialogRunResult result;
    std::string error;
    const bool ok = velmora::dialogrun::runDialogJob(o, result, error);
    std::fputs(result.hostErrors.c_str(), stderr);
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        const std::string& log = result.cupsdErrorLog;
        std::fprintf(stderr, "%s", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
        return 1;
    }
    if (result.job == 0) {
        std::printf("the print dialog was closed without printing\n");
        return result.hostStatus == 3 ? 1 : 0;
    }
    std::printf("fax job %d: completed (%s)\n", result.job, result.reasons.c_str());
    std::printf("fax header the device received (%s):\n", result.receivedFolder.c_str());
    for (const std::string& line : velmora::faxrun::receivedHeader(result.receivedStream, error)) {
        std::string shown;
        for (char c : line)
            shown += c == '\x1b' ? std::string("<ESC>") : std::string(1, c);
        std::printf("  %s\n", shown.c_str());
    }
    return error.empty() ? 0 : 1;
}
