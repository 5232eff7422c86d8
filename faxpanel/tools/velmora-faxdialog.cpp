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
    if (!velmora::dialogrun::readDialogRunArguments(argc, argv, o))
        return usage();
    std::signal(SIGPIPE, SIG_IGN);
    velmora::dialogrun::DialogRunResult result;
    if (const int status = velmora::dialogrun::runAndReportFailure(o, result); status >= 0)
        return status;
    std::printf("fax job %d: completed (%s)\n", result.job, result.reasons.c_str());
    return velmora::faxrun::printReceivedHeader(result.receivedStream, result.receivedFolder) ? 0 : 1;
}
