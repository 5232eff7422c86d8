// What a CUPS filter executable sets up before its driver runs: unbuffered status lines,
// the cancel signal and the arguments and PPD it was started with.
#pragma once

#include <string>
#include <vector>

namespace velmora::filters {

struct FilterInvocation {
    std::vector<std::string> arguments; // argv, program name first
    std::string ppdPath;                // $PPD, empty when unset
};

// Makes standard error unbuffered (so that every status line reaches the scheduler at once),
// routes SIGTERM to `onCancel`, ignores SIGPIPE (writes to a closed backend fail instead) and
// answers argv and $PPD.
FilterInvocation startFilterProcess(int argc, char** argv, void (*onCancel)(int));

} // namespace velmora::filters
