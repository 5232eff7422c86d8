// The plug-in object and the module state it shares with its panels.
#include "PrinterPDEPlugInK305.h"

#include "pde/HelpBook.h"

namespace velmora::printpane {

PrinterModule& module() {
    static PrinterModule state;
    return state;
}

void resetModule() { module() = PrinterModule{}; }

bool PrinterPDEPlugInK305::initWithBundle(const Bundle& bundle) {
    pluginBundle = bundle;
    // The registration's answer does not matter: a missing book only means no help later.
    pde::AHRegisterHelpBook(bundle.bundlePath());
    return true;
}

const pde::PDEPanelList* PrinterPDEPlugInK305::PDEPanelsForType(const std::string& type,
                                                                pde::PDEPluginCallback* host) {
    PDEs.emplace();
    if (type != pde::kPrinterModulePanelType || !pluginBundle)
        return type == pde::kPrinterModulePanelType ? nullptr : &*PDEs;
    if (auto panel = PrinterPDEK305::initWithCallback(host, *pluginBundle))
        PDEs->push_back(panel);
    if (PDEs->empty()) {
        PDEs.reset();
        return nullptr;
    }
    return &*PDEs;
}

} // namespace velmora::printpane
