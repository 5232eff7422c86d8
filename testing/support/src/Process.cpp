// Argument-vector process helpers for tests.
#include "testsupport/Process.h"

#include "foundation/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Runs children for tests in three ways: runProgram waits for the end, startPiped spawns with
// pipes and leaves the pid and pipe ends to the caller, and ChildProcess keeps one child until it
// is reaped. In ChildProcess a positive m_pid means a child not yet reaped; start, signal, wait
// and the destructor all go by it.
extern char **environ;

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

// An exit with 3 gives 3, but an end by SIGTERM gives -1, where PipedChild::wait answers 143 (128
// + 15).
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

std::map<std::string, std::string> currentEnvironment()
{
    std::map<std::string, std::string> environment;
    for (char **e = environ; *e; ++e) {
        const std::string kv = *e;
        // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c".
        if (const auto eq = kv.find('='); eq != std::string::npos)
            environment[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return environment;
}

// Blocks without a limit. Close `in` first if the child reads to the end of its input, and drain
// `out` and `err`, since a child stuck writing to a full pipe never ends.
int PipedChild::wait() const
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool startPiped(const std::string &program, const std::vector<std::string> &args,
                const std::vector<std::string> &environment, PipedChild &child, std::string &error)
{
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's ends out of the child; a child holding the write end of its
    // own input would never see that input end. The dup2 copies on 0, 1 and 2 lose the flag and
    // stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // posix_spawn takes pointers to writable text, hence the copies. The pointers lead into these
    // strings, so the vectors must not change once the pointers are collected.
    std::vector<std::string> envText = environment;
    std::vector<char *> envp;
    for (auto &s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argText)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held a write end itself, reading `out` or
    // `err` would never reach the end.
    for (int fd : {in[0], out[1], err[1]})
        ::close(fd);
    // posix_spawn answers the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) {
        error = "spawn " + program + ": " + std::strerror(rc);
        for (int fd : {in[1], out[0], err[0]})
            ::close(fd);
        return false;
    }
    child = PipedChild{pid, in[1], out[0], err[0]};
    return true;
}

std::filesystem::path pdfFromPostScript(const std::filesystem::path &postScript)
{
    std::filesystem::path pdf = postScript;
    pdf.replace_extension(".pdf");
    const int rc = runProgram({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                               "-sOutputFile=" + pdf.string(), postScript.string()});
    return rc == 0 ? pdf : std::filesystem::path();
}

ChildProcess::~ChildProcess()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // wait answers -1 both for an end by a signal and for a time-out; only after the time-out is
    // m_pid still set, and only then is SIGKILL needed.
    if (wait(std::chrono::milliseconds(3000)) == -1 && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool ChildProcess::start(const std::vector<std::string> &argv, const RunOptions &options)
{
    // Starting over an unreaped child would lose its pid, so that is refused; once wait has reaped
    // it, the object can be used again.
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
            // Forgotten as soon as it is reaped, because the system may give the number to another
            // process, which a later signal would then hit.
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
