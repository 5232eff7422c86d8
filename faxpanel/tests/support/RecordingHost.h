// A print dialog host for panel tests: a fixture PPD, a session and settings, and a record of
// every option the panels write, in order.
#pragma once

#include "pde/PDEPlugIn.h"

#include <cups/ppd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::faxtest {

class RecordingHost : public pde::PDEPluginCallback {
public:
    // The PPD from the component's tests/data folder, marked from its defaults.
    explicit RecordingHost(const std::string& ppdName = "fax-panel.ppd", bool takesOptions = true);
    ~RecordingHost() override;

    pde::PMPrintSession printSession() override { return m_session.get(); }
    pde::PMPrintSettings printSettings() override { return &m_settings; }
    pde::PMPrinter PMPrinter() override { return m_printer.get(); }
    ppd_file_t* ppdFile() override { return m_ppd; }
    bool respondsToWillChangePPDOptionKeyValue() const override { return m_takesOptions; }
    bool willChangePPDOptionKeyValue(const std::string& key, const std::string& choice) override;
    QWidget* dialogWindow() override { return nullptr; }

    // Panels told of every change, as the dialog tells all of its panels.
    void addListener(pde::PDEPanel* panel) { m_listeners.push_back(panel); }
    const std::vector<std::pair<std::string, std::string>>& writes() const { return m_writes; }
    std::vector<std::string> writtenKeys() const;
    const std::string* written(const std::string& key) const;
    void clearWrites() { m_writes.clear(); }
    pde::PrintSettings& settings() { return m_settings; }

private:
    bool m_takesOptions;
    ppd_file_t* m_ppd = nullptr;
    std::shared_ptr<pde::Printer> m_printer;
    pde::PrintSettings m_settings;
    std::unique_ptr<pde::PrintSession> m_session;
    std::vector<std::pair<std::string, std::string>> m_writes;
    std::vector<pde::PDEPanel*> m_listeners;
};

std::filesystem::path testDataPath(const std::string& name);
// The staged extension bundle.
std::filesystem::path stagedFaxpaneBundle();

} // namespace velmora::faxtest
