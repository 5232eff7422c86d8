// A System V IPC namespace of the test program's own.
#pragma once

#include <sched.h>

namespace twaintest {

// The scanner's access tokens are System V semaphores keyed (ftok) on files in the test's own
// preferences folder, and files made at the same moment in other tests' folders can get the
// same key. Each test program takes a System V IPC namespace of its own (where it may: the
// suite runs as root) so that no other test's token is ever in its way; programs it starts
// share it.
inline void usePrivateIpcNamespace() {
    static const bool done = [] {
        ::unshare(CLONE_NEWIPC);
        return true;
    }();
    (void)done;
}

} // namespace twaintest
