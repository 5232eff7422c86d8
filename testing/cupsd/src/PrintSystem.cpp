// The simulator and private cupsd of one print system.
#include "testcupsd/PrintSystem.h"

namespace velmora::testing {

bool PrintSystem::start(const PrintSystemOptions& options, std::string& error) {
    m_deviceUri = options.deviceUri;
    if (m_deviceUri.empty()) {
        if (!m_device.start(options.device, error)) {
            error = "device simulator: " + error;
            return false;
        }
        m_simulated = true;
        m_deviceUri = m_device.queueUri();
        // The device's SNMP side, for a filter that asks it for the toner state.
        if (options.tonerLevel >= 0 && !m_device.startStatusAgent(options.tonerLevel, error)) {
            error = "device status agent: " + error;
            return false;
        }
    }
    if (!m_cupsd.start(options.cupsd, error)) {
        error = "cupsd: " + error;
        return false;
    }
    return m_cupsd.addQueue(options.queue, m_deviceUri, options.ppd, error, options.queueOptions);
}

} // namespace velmora::testing
