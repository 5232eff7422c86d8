// rastertokwprn: the CUPS filter executable; argv, environment and signals around the driver.
#include "DeviceStatus.h"
#include "printfilter/PrintDriver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace velmora::printfilter;
    std::setbuf(stderr, nullptr);
    struct sigaction action {};
    action.sa_handler = CancelJob;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    DriverEnvironment env;
    env.arguments.assign(argv, argv + argc);
    if (const char* ppd = std::getenv("PPD"))
        env.ppdPath = ppd;
    env.readStatus = queryDeviceStatus;
    return rastertokwprn(env);
}
