// rastertokwfax: the CUPS fax filter executable; argv, environment and SIGTERM around the driver.
#include "faxfilter/FaxDriver.h"

#include "filtercommon/FilterProcess.h"

#include <utility>

int main(int argc, char** argv) {
    using namespace velmora::faxfilter;
    auto invocation = velmora::filters::startFilterProcess(argc, argv, CancelJob);
    DriverEnvironment env;
    env.arguments = std::move(invocation.arguments);
    env.ppdPath = std::move(invocation.ppdPath);
    return rastertokwfax(env);
}
