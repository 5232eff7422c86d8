// The fax filter's driver: CUPS raster fax pages in, the device's fax job stream out.
#pragma once

#include <filtercommon/FilterJob.h>

#include <atomic>

namespace velmora::faxfilter {

// What the driver needs from its host process: the fax takes nothing beyond what every filter
// job does.
using DriverEnvironment = filters::FilterEnvironment;

// Runs one fax job on the calling thread and answers the exit status: 0 done or cancelled,
// 1 set-up failure (arguments, raster file, PPD, option conflicts, libraries, a page the fax
// cannot take), 255 when a colour-library instance cannot be made. Status lines go to
// standard error; none carries the fax password.
int rastertokwfax(const DriverEnvironment& environment);

// The SIGTERM handler: marks the job cancelled, nothing else.
extern "C" void CancelJob(int signal);

// Cleared at the start of each job; set by CancelJob.
extern std::atomic<int> Canceled;

} // namespace velmora::faxfilter
