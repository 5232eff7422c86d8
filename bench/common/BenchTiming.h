// What the whole-program benchmarks share: timing a program run and summing rounds up.
#pragma once

#include <foundation/Spawn.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

inline double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds one run of argv takes (standard output to outputFile), or -1 when it fails. SANE's
// test backend now and then hangs scanimage at its exit (the loader lock its reader thread left
// held): such a run is killed after its time-out and made again, up to four times.
inline double timedRun(const std::vector<std::string>& argv, const std::string& outputFile,
                       std::chrono::seconds timeout = std::chrono::seconds(20)) {
    velmora::SpawnOptions o;
    o.discardStderr = true;
    o.outputFile = outputFile;
    o.timeout = timeout;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto t0 = Clock::now();
        auto r = velmora::runProgram(argv, o);
        auto t1 = Clock::now();
        if (r.succeeded())
            return std::chrono::duration<double>(t1 - t0).count();
        if (!r.timedOut)
            return -1;
    }
    return -1;
}

} // namespace velmora::bench
