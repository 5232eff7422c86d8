// The entry of the Faxpane shared object: the principal object by its class name.
#include "KWFaxpanePlugIn.h"

#include "ui/MainThreadQt.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) velmora::pde::PDEPlugIn*
VelmoraPDEPlugInCreate(int interfaceVersion, const char* principalClass) {
    if (interfaceVersion != velmora::pde::kPDEInterfaceVersion || !principalClass ||
        std::strcmp(principalClass, "KWFaxpanePlugIn") != 0)
        return nullptr;
    // The main-thread hand-off of this object's own copy of the foundation layer.
    velmora::ui::installQtMainThreadDispatcher();
    return new velmora::faxpane::KWFaxpanePlugIn;
}
