// twainhost: a scriptable TWAIN host (see TwainHost.h).
#include "TwainHost.h"

#include <cstdio>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = velmora::twainhost::parseArguments(args, error);
    if (!options) {
        std::fputs((error.empty() ? velmora::twainhost::usage() : error + "\n").c_str(), stderr);
        return 64;
    }
    auto result = velmora::twainhost::runHost(*options, [](const std::string& line) {
        std::fprintf(line.rfind("twainhost: ", 0) == 0 ? stderr : stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    });
    return result.exitCode;
}
