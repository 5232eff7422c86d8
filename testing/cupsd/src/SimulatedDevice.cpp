// The device simulator behind a private cupsd's queue.
#include "testcupsd/SimulatedDevice.h"

#include <fstream>
#include <sstream>

namespace velmora::testing {

// Runs the print simulator for a single job and joins its result with what cupsd says about that
// job. start() must come first: it stores the address the status agent reuses and begins serving
// only once the listener is up. waitForJobEnd() waits for cupsd, then collects the served job and
// its raw bytes.
bool SimulatedDevice::start(const DeviceOptions& options, std::string& error) {
    m_options = options;
    devsim::PrintServerOptions o;
    o.address = options.address;
    o.port = options.port;
    o.outDir = options.outDir.string();
    o.maxJobs = 1;
    o.keepRaw = options.keepRaw;
    o.writePngs = options.writePngs;
    o.idleTimeout = options.idleTimeout;
    if (!m_server.listen(o, error))
        return false;
    m_serving.emplace(m_server);
    return true;
}

bool SimulatedDevice::startStatusAgent(int tonerLevel, std::string& error) {
    devsim::StatusAgentOptions o;
    o.address = m_options.address;
    o.tonerLevel = tonerLevel;
    return m_agent.start(o, error);
}

std::string SimulatedDevice::queueUri() const { return "socket://" + m_options.address + ":9100/?snmp=false"; }

std::optional<devsim::ServedJob> SimulatedDevice::finish() {
    return m_serving ? m_serving->finish() : std::nullopt;
}

void SimulatedDevice::stop() {
    if (m_serving)
        m_serving->stop();
}

JobEnd waitForJobEnd(PrivateCupsd& cupsd, SimulatedDevice* device, int jobId, std::chrono::milliseconds timeout) {
    JobEnd end;
    end.state = cupsd.waitForJob(jobId, timeout, &end.reasons);
    if (!device)
        return end;
    // A job cupsd did not complete is not collected from the device, so `served` and `stream` stay
    // empty.
    if (!end.completed()) {
        device->stop();
        return end;
    }
    end.served = device->finish();
    if (end.served) {
        // If job.bin cannot be opened, `stream` ends up empty and no error is raised.
        std::ifstream in(std::filesystem::path(end.served->folder) / "job.bin", std::ios::binary);
        std::stringstream raw;
        raw << in.rdbuf();
        end.stream = raw.str();
    }
    return end;
}

} // namespace velmora::testing
