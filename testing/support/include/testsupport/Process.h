// Runs programs for tests from argument vectors (never a shell), and stops them again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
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

// This process's environment, by name.
std::map<std::string, std::string> currentEnvironment();

// A child whose standard input, output and error are pipes; the parent's ends (in to write,
// out and err to read) are the caller's to close.
struct PipedChild {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    // Waits for the end: the exit status, or 128 + the signal that ended it.
    int wait() const;
};

// Starts `program` (a path) with the arguments after its name and the environment as
// NAME=VALUE texts. SIGPIPE is ignored from then on: a child may end before it has read all
// of its input. False with the reason ("pipe: ...", "spawn PROGRAM: ...").
bool startPiped(const std::string &program, const std::vector<std::string> &args,
                const std::vector<std::string> &environment, PipedChild &child, std::string &error);

// The PDF Ghostscript (/usr/bin/gs, pdfwrite) makes of a PostScript file, beside it with the
// extension .pdf; empty when it could not.
std::filesystem::path pdfFromPostScript(const std::filesystem::path &postScript);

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
