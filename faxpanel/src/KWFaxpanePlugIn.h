// The fax extension's principal object: one fax panel for printer-module panels.
#pragma once

#include "foundation/Bundle.h"
#include "pde/PDEPlugIn.h"

#include <optional>

namespace velmora::faxpane {

class KWFaxpanePlugIn : public pde::PDEPlugIn {
public:
    bool initWithBundle(const Bundle& bundle) override;
    const pde::PDEPanelList* PDEPanelsForType(const std::string& type, pde::PDEPluginCallback* host) override;

private:
    std::optional<Bundle> m_pluginBundle;
    std::optional<pde::PDEPanelList> m_PDEs;
};

} // namespace velmora::faxpane
