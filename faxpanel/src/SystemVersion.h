// The extensions' tests of the system they run on.
#pragma once

namespace velmora::faxpane {

// Always true: every host this runs in is a current one.
bool RunningOn105OrLater();
// Asked of the system once per process (major > 10, or 10 and minor > 6), then remembered.
bool RunningOn107OrLater();

} // namespace velmora::faxpane
