// System version tests over the Gestalt stand-in.
#include "SystemVersion.h"

#include "pde/PrintingManager.h"

namespace velmora::faxpane {

// Answers two version tests, one fixed and one worked out on first use and kept in a
// function-local static.
bool RunningOn105OrLater() { return true; }

bool RunningOn107OrLater() {
    static const bool answer = [] {
        // These values stand in for parts that cannot be read; if no query succeeds, 10.4 gives
        // false.
        std::int32_t major = 10, minor = 4, bugFix = 0;
        if (pde::Gestalt(pde::fourCharCode("sys1"), &major) != pde::noErr)
            major = 10;
        if (pde::Gestalt(pde::fourCharCode("sys2"), &minor) != pde::noErr)
            minor = 4;
        if (pde::Gestalt(pde::fourCharCode("sys3"), &bugFix) != pde::noErr)
            bugFix = 0;
        // 10.6 gives false, 10.7 and 11.0 give true.
        return major > 10 || (major == 10 && minor > 6);
    }();
    return answer;
}

} // namespace velmora::faxpane
