// Runs programs for tests from argument vectors (never a shell), and stops them again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::testing {

struct RunOptions {
    std::string stdinPath;  // empty: /dev/null
    std::string stdoutPath; // empty: inherit
    bool quietStderr = true;
};

// Runs argv[0] (a path, or a name looked up in PATH) to its end; answers its exit status, or -1 when it could not start or
// ended by a signal.
int runProgram(const std::vector<std::string> &argv, const RunOptions &options = {});

// A child process that is sent SIGTERM (then SIGKILL) and reaped when dropped.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const std::vector<std::string> &argv, const RunOptions &options = {});
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Sends a signal; false when the child has already been reaped.
    bool signal(int sig) const;
    // Waits up to timeout for the end; answers the exit status, -1 for a signal or a time-out
    // (the child then stays running).
    int wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

private:
    pid_t m_pid = -1;
};

} // namespace velmora::testing
