// The principal object of the Printpane bundle: one image-options panel for the printer
// queue's dialog, and the bundle's help book.
#pragma once

#include "PrinterPDEK305.h"

#include "pde/PDEPlugIn.h"

#include <optional>

namespace velmora::printpane {

class PrinterPDEPlugInK305 : public pde::PDEPlugIn {
public:
    bool initWithBundle(const Bundle& bundle) override;
    const pde::PDEPanelList* PDEPanelsForType(const std::string& type, pde::PDEPluginCallback* host) override;

private:
    std::optional<Bundle> pluginBundle;
    std::optional<pde::PDEPanelList> PDEs;
};

} // namespace velmora::printpane
