// The print system an end-to-end test, a dialog run or a run tool prints through: the device
// simulator (with its SNMP side when asked for) and a private cupsd with one queue to it.
#pragma once

#include "testcupsd/SimulatedDevice.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

struct PrintSystemOptions {
    DeviceOptions device{};
    int tonerLevel = -1;                      // >= 0: the device answers the status query with it
    std::string deviceUri{};                  // set: the queue goes to this device, no simulator starts
    CupsdOptions cupsd{};
    std::string queue{};
    std::filesystem::path ppd{};
    std::vector<std::string> queueOptions{};  // NAME=VALUE defaults of the queue (lpadmin -o)
};

// Stopped, the simulator's thread joined and cupsd's folder removed, on every way out.
class PrintSystem {
public:
    // The simulator, its status agent, cupsd and the queue, in that order. False with the step
    // that failed and its reason in `error` ("device simulator: ...", "device status agent:
    // ...", "cupsd: ...", or lpadmin's message).
    bool start(const PrintSystemOptions& options, std::string& error);

    // Null when the queue goes to a device of the user's.
    SimulatedDevice* device() { return m_simulated ? &m_device : nullptr; }
    PrivateCupsd& cupsd() { return m_cupsd; }
    // The queue's device URI.
    const std::string& deviceUri() const { return m_deviceUri; }

    // The job's end in cupsd and, with the simulator, at the device.
    JobEnd waitForJob(int jobId, std::chrono::milliseconds timeout) {
        return waitForJobEnd(m_cupsd, device(), jobId, timeout);
    }

private:
    // Declared before cupsd, so cupsd stops first and no job reaches a device that is gone.
    SimulatedDevice m_device;
    PrivateCupsd m_cupsd;
    bool m_simulated = false;
    std::string m_deviceUri;
};

} // namespace velmora::testing
