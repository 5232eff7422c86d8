// Argument-vector process helpers for tests.
#include "testsupport/Process.h"

#include "foundation/Spawn.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace velmora::testing {

namespace {

SpawnOptions spawnOptions(const RunOptions &options)
{
    SpawnOptions spawn;
    spawn.inputFile = options.stdinPath;
    spawn.outputFile = options.stdoutPath;
    spawn.discardStderr = options.quietStderr;
    return spawn;
}

int statusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int runProgram(const std::vector<std::string> &argv, const RunOptions &options)
{
    const SpawnResult r = velmora::runProgram(argv, spawnOptions(options));
    return r.started && r.exited ? r.exitStatus : -1;
}

ChildProcess::~ChildProcess()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    if (wait(std::chrono::milliseconds(3000)) == -1 && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool ChildProcess::start(const std::vector<std::string> &argv, const RunOptions &options)
{
    if (m_pid > 0)
        return false;
    m_pid = velmora::startProgram(argv, spawnOptions(options));
    return m_pid > 0;
}

bool ChildProcess::signal(int sig) const
{
    return m_pid > 0 && ::kill(m_pid, sig) == 0;
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return statusOf(status);
        }
        if (r < 0) {
            m_pid = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace velmora::testing
