// The principal object and the shared object's entry.
#include "KWFaxpanePlugIn.h"

#include "FAXAPP.h"
#include "FaxBundle.h"


namespace velmora::faxpane {

// Stores the plug-in's bundle and builds the fax panel on request: each call replaces m_PDEs and
// returns a pointer into it, so an earlier result ends there, and other panel types get an empty
// list.
bool KWFaxpanePlugIn::initWithBundle(const Bundle& bundle) {
    m_pluginBundle = bundle;
    setFaxpaneBundle(bundle);
    return true;
}

const pde::PDEPanelList* KWFaxpanePlugIn::PDEPanelsForType(const std::string& type, pde::PDEPluginCallback* host) {
    m_PDEs.emplace();
    m_PDEs->reserve(1);
    if (type == pde::kPrinterModulePanelType) {
        if (!host || !m_pluginBundle)
            return nullptr;
        m_PDEs->push_back(std::make_shared<FAXAPP>(host, *m_pluginBundle));
    }
    return &*m_PDEs;
}

} // namespace velmora::faxpane
