// A print dialog host for the image-options panel's tests: the printer PPD (or a fixture), a
// session and settings, and a record of every option the panel writes, in order.
#pragma once

#include "PrinterModule.h"

#include "foundation/Bundle.h"
#include "pde/PDEPlugIn.h"

#include <cups/ppd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::printtest {

// Stands in for the print dialog: it opens a PPD, offers it to the panel with a session and
// settings, and keeps what the panel writes. Each write goes into the ordered record, into the
// PPD's marks when the option exists there, and into the job options, so a test can check these
// separately. The paths come from environment variables, which must be set before the helpers are
// called.
inline std::filesystem::path printerPPD() { return std::getenv("PRINT_PPD"); }
inline std::filesystem::path fixturePPD(const std::string& name) {
    return std::filesystem::path(std::getenv("VELMORA_SOURCE_DIR")) / "printpanel/tests/data" / name;
}
inline Bundle printpaneBundle() { return *Bundle::withPath(std::getenv("PRINTPANE_BUNDLE")); }

class PrintHost : public pde::PDEPluginCallback {
public:
    explicit PrintHost(const std::filesystem::path& ppd = printerPPD(), bool takesOptions = true)
        : m_takesOptions(takesOptions) {
        m_ppd = ppdOpenFile(ppd.c_str());
        // Gives each option that has a default a marked choice from the start; an option without
        // one stays unmarked.
        if (m_ppd)
            ppdMarkDefaults(m_ppd);
        m_printer = std::make_shared<pde::Printer>("K305fw", "KW Corvano K305 fw", "socket://127.0.0.1:9100");
        m_session = std::make_unique<pde::PrintSession>(m_printer, m_ppd, &m_settings);
    }
    ~PrintHost() override {
        // The session was given the PPD's pointer, so it goes before the PPD is closed. Left to
        // the member destructors, it would go only afterwards.
        m_session.reset();
        ppdClose(m_ppd);
    }

    pde::PMPrintSession printSession() override { return m_session.get(); }
    pde::PMPrintSettings printSettings() override { return &m_settings; }
    pde::PMPrinter PMPrinter() override { return m_printer.get(); }
    ppd_file_t* ppdFile() override { return m_ppd; }
    bool respondsToWillChangePPDOptionKeyValue() const override { return m_takesOptions; }
    // Records the write whatever takesOptions says; the panel is expected to ask
    // respondsToWillChangePPDOptionKeyValue() first. A key the PPD lacks is still recorded and set
    // as a job option.
    bool willChangePPDOptionKeyValue(const std::string& key, const std::string& choice) override {
        m_writes.emplace_back(key, choice);
        if (m_ppd && ppdFindOption(m_ppd, key.c_str()))
            ppdMarkOption(m_ppd, key.c_str(), choice.c_str());
        m_settings.jobOptions().set(key, choice);
        return true;
    }
    QWidget* dialogWindow() override { return nullptr; }

    const std::vector<std::pair<std::string, std::string>>& writes() const { return m_writes; }
    // Keeps the order and the repeats, so a test can see that a value was sent twice.
    std::vector<std::string> writesOf(const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& [k, v] : m_writes)
            if (k == key)
                values.push_back(v);
        return values;
    }
    void clearWrites() { m_writes.clear(); }
    pde::PrintSettings& settings() { return m_settings; }
    // Empty when there is no PPD, no such option or no marked choice.
    std::string marked(const char* key) const {
        ppd_choice_t* choice = m_ppd ? ppdFindMarkedChoice(m_ppd, key) : nullptr;
        return choice ? choice->choice : "";
    }

private:
    bool m_takesOptions;
    ppd_file_t* m_ppd = nullptr;
    std::shared_ptr<pde::Printer> m_printer;
    pde::PrintSettings m_settings;
    std::unique_ptr<pde::PrintSession> m_session;
    std::vector<std::pair<std::string, std::string>> m_writes;
};

} // namespace velmora::printtest
