// A System V IPC namespace of the test program's own, and the report of what it leaves in it.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace twaintest {

// Name of the folder (set by scripts/ipc-check) where a test program with a namespace of its
// own reports the objects it left there: the namespace ends with the program, so the check
// that runs around the suite cannot see them itself.
constexpr const char* kIpcReportDirVariable = "VELMORA_IPC_REPORT_DIR";

// The lines "<kind> <key in hex> <id>" of the System V objects in this process's namespace.
inline std::string ipcObjectsHere() {
    std::string out;
    for (const auto& [table, kind] : {std::pair{"/proc/sysvipc/shm", "shared-memory"}, std::pair{"/proc/sysvipc/sem", "semaphores"}}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            long long key = 0;
            std::string id;
            if (!(fields >> key >> id))
                continue;
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(key)); // as ipcs shows it
            out += std::string(kind) + " " + hex + " " + id + "\n";
        }
    }
    return out;
}

// At the end of the program (after the fixtures' own clean-ups, which are registered later
// and so run first), writes what is left in the namespace to the report folder.
inline void reportIpcLeftAtExit() {
    // Only the process that registered reports: children it forks share the handler.
    static pid_t owner;
    owner = ::getpid();
    std::atexit([] {
        const char* folder = std::getenv(kIpcReportDirVariable);
        if (::getpid() != owner || !folder || !*folder)
            return;
        const std::string left = ipcObjectsHere();
        if (!left.empty())
            std::ofstream(std::string(folder) + "/" + std::to_string(owner) + ".txt") << left;
    });
}

// The scanner's access tokens are System V semaphores keyed on files in the test's own
// preferences folder. Each test program takes a System V IPC namespace of its own (where it
// may: the suite runs as root) so that no other test's token is ever in its way; programs it
// starts share it. What it leaves there is reported for scripts/ipc-check.
inline void usePrivateIpcNamespace() {
    static const bool done = [] {
        if (::unshare(CLONE_NEWIPC) == 0)
            reportIpcLeftAtExit();
        return true;
    }();
    (void)done;
}

} // namespace twaintest
