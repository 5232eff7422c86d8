// The entry of the Printpane shared object: the principal object by its class name.
#include "CarbonPane.h"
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

// The factory of the older form, found by the name Info.plist gives it.
extern "C" __attribute__((visibility("default"))) void* PrinterCFPlugInK305(velmora::pde::PDEPlugInHost* host,
                                                                          const velmora::pde::PDEUUIDBytes* typeID) {
    velmora::ui::installQtMainThreadDispatcher();
    return velmora::printpane::PrinterCFPlugInK305(host, typeID);
}
