// The recording host's PPD, session and option record.
#include "RecordingHost.h"

#include "foundation/Root.h"

#include <cstdlib>

namespace velmora::faxtest {

// Stands in for the print dialog in panel tests. The constructor loads a fixture PPD and builds a
// session on it. Each option a panel writes is then logged, stored in the job options and
// announced to the listeners, and tests read the log back.
std::filesystem::path testDataPath(const std::string& name) {
    const char* source = std::getenv("VELMORA_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "faxpanel/tests/data" / name;
}

std::filesystem::path stagedFaxpaneBundle() { return rootPath("Printers/PDEs/Faxpane.plugin"); }

RecordingHost::RecordingHost(const std::string& ppdName, bool takesOptions) : m_takesOptions(takesOptions) {
    m_ppd = ppdOpenFile(testDataPath(ppdName).c_str());
    if (m_ppd)
        ppdMarkDefaults(m_ppd);
    m_printer = std::make_shared<pde::Printer>("fax", "KW Fixture Fax", "socket://127.0.0.1:9100/?snmp=false");
    m_session = std::make_unique<pde::PrintSession>(m_printer, m_ppd, &m_settings);
}

RecordingHost::~RecordingHost() {
    // The session was built on the raw PPD pointer, so it must go before ppdClose frees the PPD.
    m_session.reset();
    ppdClose(m_ppd);
}

bool RecordingHost::willChangePPDOptionKeyValue(const std::string& key, const std::string& choice) {
    m_writes.emplace_back(key, choice);
    // A key the PPD lacks skips only the marking.
    if (m_ppd && ppdFindOption(m_ppd, key.c_str()))
        ppdMarkOption(m_ppd, key.c_str(), choice.c_str());
    m_settings.jobOptions().set(key, choice);
    for (pde::PDEPanel* panel : m_listeners)
        panel->PPDOptionKeyValueDidChange(key, choice);
    return true;
}

std::vector<std::string> RecordingHost::writtenKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, v] : m_writes)
        keys.push_back(k);
    return keys;
}

const std::string* RecordingHost::written(const std::string& key) const {
    // Newest first: after writes of 1 and then 2 to one key, this finds 2.
    for (auto it = m_writes.rbegin(); it != m_writes.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

} // namespace velmora::faxtest
