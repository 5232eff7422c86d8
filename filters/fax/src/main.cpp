// rastertokwfax: the CUPS fax filter executable; argv, environment and SIGTERM around the driver.
#include "faxfilter/FaxDriver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace velmora::faxfilter;
    std::setbuf(stderr, nullptr);
    struct sigaction action {};
    action.sa_handler = CancelJob;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    DriverEnvironment env;
    env.arguments.assign(argv, argv + argc);
    if (const char* ppd = std::getenv("PPD"))
        env.ppdPath = ppd;
    return rastertokwfax(env);
}
