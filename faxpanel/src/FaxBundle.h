// The fax extension's own bundle (set when the plug-in starts, or by tests) and its tables.
#pragma once

#include "foundation/Bundle.h"

#include <QString>

#include <string_view>

namespace velmora::faxpane {

// The bundle set last; before any was set, the bundle holding this code, else the staged
// <root>/Printers/PDEs/Faxpane.plugin.
const Bundle& faxpaneBundle();
void setFaxpaneBundle(const Bundle& bundle);

// The text for an English key in one of the bundle's tables ("msg", "Localizable").
QString localized(std::string_view key, std::string_view table = "msg");

} // namespace velmora::faxpane
