// The fax panel's progress window over its device and book reads, from the bundle's layout
// "Progress"; Cancel also takes Escape.
#pragma once

#include "foundation/Bundle.h"
#include "ui/ProgressWindow.h"

namespace velmora::faxpane {

class ProgressWindowController : public ui::ProgressWindow {
public:
    explicit ProgressWindowController(const Bundle& bundle) : ProgressWindow(bundle.resourcesPath(), "Progress") {}
};

} // namespace velmora::faxpane
