// The device simulator behind a private cupsd's queue: its print side serving one job on a
// thread of its own, its SNMP side when asked for, and how a job ended in cupsd and at the
// device. The end-to-end tests and the run tools set up their print system with it.
#pragma once

#include "testcupsd/PrivateCupsd.h"

#include <devsim/PrintServer.h>
#include <devsim/ServingThread.h>
#include <devsim/StatusAgent.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::testing {

struct DeviceOptions {
    std::string address{};          // numeric IPv4, loopback in the tests
    uint16_t port = 9100;           // the print side's; another when something stands in front of it
    std::filesystem::path outDir{}; // the decoded jobs, job-N/
    bool keepRaw = true;            // job-N/job.bin as received (read back by waitForJobEnd)
    bool writePngs = true;
    // A sender silent this long ends its job. The filter sends a page once it has encoded the
    // whole of it: a 1200 dpi page under ThreadSanitizer takes some 15 s on an idle machine and
    // more than 20 s on a busy one. The guard stays well above that and within the tests' waits
    // for the job's end.
    std::chrono::milliseconds idleTimeout{60000};
};

// Stopped, with its thread joined, on every way out.
class SimulatedDevice {
public:
    SimulatedDevice() = default;
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // Listens and serves one job; false with the reason.
    bool start(const DeviceOptions& options, std::string& error);
    // The SNMP side on the device's address, answering the status query with the toner level.
    bool startStatusAgent(int tonerLevel, std::string& error);

    // A queue's device URI: the device's port 9100, the CUPS backend kept from asking its SNMP
    // side (the filter asks it itself).
    std::string queueUri() const;

    // Waits until the device has served its job; the job, if one came.
    std::optional<devsim::ServedJob> finish();
    // Ends the serving now.
    void stop();

    // For a signal handler's stop() and the agent's count of answers.
    devsim::PrintServer& server() { return m_server; }
    devsim::StatusAgent& statusAgent() { return m_agent; }

private:
    DeviceOptions m_options;
    devsim::PrintServer m_server;
    devsim::StatusAgent m_agent;
    std::optional<devsim::ServingThread> m_serving;
};

struct JobEnd {
    int state = 0; // final IPP state (9 completed), 0 on time-out
    std::string reasons;
    std::optional<devsim::ServedJob> served; // the device's job, once the job completed cleanly
    std::string stream;                      // its job.bin

    // Completed, and no job-state reason tells of errors.
    bool completed() const { return state == 9 && reasons.find("errors") == std::string::npos; }
};

// Waits for the job in cupsd; once it completed cleanly, for the device to have served it too
// (its stream read back), else the device stops serving, since nothing more comes. No device
// (the queue goes to one of the user's): cupsd's end alone.
JobEnd waitForJobEnd(PrivateCupsd& cupsd, SimulatedDevice* device, int jobId, std::chrono::milliseconds timeout);
inline JobEnd waitForJobEnd(PrivateCupsd& cupsd, SimulatedDevice& device, int jobId, std::chrono::milliseconds timeout) {
    return waitForJobEnd(cupsd, &device, jobId, timeout);
}

} // namespace velmora::testing
