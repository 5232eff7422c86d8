// rastertokwprn: the CUPS filter executable; argv, environment and signals around the driver.
#include "DeviceStatus.h"
#include "printfilter/PrintDriver.h"

#include "filtercommon/FilterProcess.h"

#include <utility>

int main(int argc, char** argv) {
    using namespace velmora::printfilter;
    auto invocation = velmora::filters::startFilterProcess(argc, argv, CancelJob);
    DriverEnvironment env;
    env.arguments = std::move(invocation.arguments);
    env.ppdPath = std::move(invocation.ppdPath);
    env.readStatus = queryDeviceStatus;
    return rastertokwprn(env);
}
