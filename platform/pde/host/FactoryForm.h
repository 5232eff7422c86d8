// The older, factory form of print dialog extensions as one of the dialog's plug-in forms.
#pragma once

#include "PrintDialog.h"

namespace velmora::pdehost {

// Takes a bundle that names a factory for printer-module panels ("CFPlugInFactories"): one
// panel over the extension's table, its user pane in the dialog window.
PlugInForm factoryPlugInForm();

} // namespace velmora::pdehost
