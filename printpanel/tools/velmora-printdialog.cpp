// velmora-printdialog: opens pdehost on a document for a private cupsd printer queue to the
// device simulator (driven by a step script, or left to the user), then writes the pages the
// device received as PNG with one summary line each.
#include "DialogRun.h"

#include <jobstream/JobStream.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-printdialog --pdehost FILE --root DIR --filter FILE --ppd FILE --out DIR\n"
                 "         [--cupsd ADDRESS:PORT] [--device ADDRESS] [--script FILE] [--plugin-form panel|factory]\n"
                 "         [-o NAME=VALUE]... DOCUMENT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    velmora::dialogrun::DialogRunOptions o;
    o.queue = "KW_Corvano_K305_fw";
    o.cupsdAddress = "127.0.17.1";
    o.deviceAddress = "127.0.17.2";
    o.tonerLevel = 80;
    if (!velmora::dialogrun::readDialogRunArguments(argc, argv, o))
        return usage();
    std::signal(SIGPIPE, SIG_IGN);
    velmora::dialogrun::DialogRunResult result;
    if (const int status = velmora::dialogrun::runAndReportFailure(o, result); status >= 0)
        return status;
    std::printf("job %d: completed (%s)\n", result.job, result.reasons.c_str());
    const auto decoded = velmora::jobstream::decodeJobStream(result.receivedStream);
    for (size_t i = 0; i < decoded.job.pages.size(); ++i) {
        const fs::path png = fs::path(result.receivedFolder) / ("page-" + std::to_string(i + 1) + ".png");
        std::printf("page %zu: %s-> %s\n", i + 1, velmora::jobstream::pageSummary(decoded.job.pages[i]).c_str(),
                    png.string().c_str());
    }
    for (const auto& [key, value] : decoded.job.attributes)
        std::printf("  %s=%s\n", key.c_str(), value.c_str());
    return decoded.ok ? 0 : 1;
}
