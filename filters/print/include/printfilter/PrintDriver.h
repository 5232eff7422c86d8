// The print filter's driver: CUPS raster pages in, the device job stream out.
#pragma once

#include <filtercommon/FilterJob.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::printfilter {

// Reads the device status block (108 bytes) for a colour page; answers false when there is
// none (the page is then converted without it).
using StatusQuery = std::function<bool(uint8_t* block108)>;

// What the driver needs from its host process: what every filter job takes, and the print
// side's keep-alive interval and status query.
struct DriverEnvironment : filters::FilterEnvironment {
    std::chrono::milliseconds keepAliveInterval{25000};
    StatusQuery readStatus;  // may be empty: no status
};

// Runs one job and answers the exit status: 0 done or cancelled, 1 set-up failure, 255 when a
// colour-library instance or the help request table cannot be set up. Status lines go to
// standard error. Every spool file is gone when it returns.
int rastertokwprn(const DriverEnvironment& environment);

// The SIGTERM handler: reports the cancellation, withdraws this job's help request and marks
// the job cancelled. Only async-signal-safe work.
extern "C" void CancelJob(int signal);

// Cleared at the start of each job; set by CancelJob.
extern std::atomic<int> Canceled;

} // namespace velmora::printfilter
