// The entry of the Printpane shared object: the principal object by its class name.
#include "PrinterPDEPlugInK305.h"

#include "ui/MainThreadQt.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) velmora::pde::PDEPlugIn*
VelmoraPDEPlugInCreate(int interfaceVersion, const char* principalClass) {
    if (interfaceVersion != velmora::pde::kPDEInterfaceVersion || !principalClass ||
        std::strcmp(principalClass, "PrinterPDEPlugInK305") != 0)
        return nullptr;
    velmora::ui::installQtMainThreadDispatcher();
    return new velmora::printpane::PrinterPDEPlugInK305;
}
