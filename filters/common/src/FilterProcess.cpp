// Start-up of a CUPS filter executable.
#include "filtercommon/FilterProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace velmora::filters {

FilterInvocation startFilterProcess(int argc, char** argv, void (*onCancel)(int)) {
    std::setbuf(stderr, nullptr);
    struct sigaction action {};
    action.sa_handler = onCancel;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    // A backend that goes away (standard output, or the side channel on fd 4) must show up as
    // a failed write the driver reports, not as a signal that ends the filter without a word.
    std::signal(SIGPIPE, SIG_IGN);

    FilterInvocation invocation;
    if (argc > 0 && argv)
        invocation.arguments.assign(argv, argv + argc);
    if (const char* ppd = std::getenv("PPD"))
        invocation.ppdPath = ppd;
    return invocation;
}

} // namespace velmora::filters
