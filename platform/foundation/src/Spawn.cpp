// posix_spawnp with pipes for the captured streams and a poll loop that cannot deadlock.
#include "foundation/Spawn.h"

#include "foundation/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs other programs through posix_spawnp, either to completion with their output collected or
// left running. start sets up streams, signals and environment and launches the child; runProgram,
// startProgram and spawnDetached all go through it. runProgram then moves data over the pipes in a
// poll loop and reaps the child itself, while startProgram hands back the pid and spawnDetached
// leaves the reaping to a background thread. The parent's pipe ends travel from start to the loop
// in a Started, where an end that has been reset marks a finished stream.
extern char** environ;

namespace velmora {

namespace {

// posix_spawn attributes and file actions as owned objects.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    // Close-on-exec keeps both ends out of a program that another thread starts meanwhile; a stray
    // copy of a write end would hold back end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// The environment block for the child: ours with the given variables set or replaced.
std::vector<std::string>
childEnvironment(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> env;
    // Building the map from the list keeps the first of two changes that share a name.
    std::map<std::string, std::string> wanted(changes.begin(), changes.end());
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        // An entry without '=' makes find return npos, so its whole text counts as the name.
        std::string name = entry.substr(0, entry.find('='));
        if (wanted.count(name) == 0)
            env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : wanted)
        env.push_back(name + "=" + value);
    return env;
}

// Builds the null-terminated array that exec-style calls expect. The pointers lead into texts, so
// that vector must outlive the result and stay unchanged: a short string may keep its characters
// inside the object, and moving it would leave its pointer dangling.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Blocks SIGPIPE on this thread while we feed a child that may stop reading, and swallows
// the one a failed write left pending, so the caller's process never dies of it.
class PipeSignalGuard {
public:
    PipeSignalGuard() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~PipeSignalGuard() {
        sigset_t pending;
        sigpending(&pending);
        // If the caller had SIGPIPE blocked already, a pending one is left alone, as it may be the
        // caller's own. Otherwise it must be consumed before the old mask returns, or it would be
        // delivered at that moment.
        if (sigismember(&pending, SIGPIPE) && !sigismember(&m_old, SIGPIPE)) {
            timespec zero{0, 0};
            sigtimedwait(&m_pipe, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

private:
    sigset_t m_pipe, m_old;
};

// Filled by start. A pipe end stays empty when its stream is not piped, which tells the poll loop
// which streams to serve.
struct Started {
    pid_t pid = -1;
    UniqueFd input, output, errors; // our ends of the pipes
};

// Queues file actions that the child performs in the order they were added: standard streams
// first, then closing the other descriptors, then the directory change. Returns false with error
// set when there is no program, a pipe cannot be made or the spawn fails.
bool start(const std::vector<std::string>& argv, const SpawnOptions& options, Started& started,
           std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "no program given";
        return false;
    }
    SpawnSetup setup;
    // The child's ends are locals so that the parent gives them up on return. If a write end
    // stayed open here, the poll loop would wait for an end of file that cannot come.
    UniqueFd childIn, childOut, childErr;

    if (options.input) {
        if (!makePipe(childIn, started.input)) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        // The duplicate made by dup2 does not carry close-on-exec, so descriptor 0 survives the
        // exec while the original pipe descriptor closes.
        posix_spawn_file_actions_adddup2(&setup.actions, childIn.get(), STDIN_FILENO);
    } else {
        // With neither input nor an input file the child gets /dev/null, so it sees end of file at
        // once instead of reading the caller's standard input.
        const char* from = options.inputFile.empty() ? "/dev/null" : options.inputFile.c_str();
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, from, O_RDONLY, 0);
    }
    if (options.captureStdout) {
        if (!makePipe(started.output, childOut)) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_adddup2(&setup.actions, childOut.get(), STDOUT_FILENO);
    } else if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (options.captureStderr) {
        if (!makePipe(started.errors, childErr)) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_adddup2(&setup.actions, childErr.get(), STDERR_FILENO);
    } else if (options.discardStderr) {
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Descriptors of ours that lack close-on-exec must not leak into the program.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // Queued after the opens above, so relative input and output file names are resolved against
    // the caller's directory, not the child's.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());

    // A filter ignores SIGPIPE or blocks SIGALRM; the program gets the defaults.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    // The signal set and mask stored above take effect only with these flags.
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawnp wants pointers to non-const characters, hence the copy of argv. Both args and
    // env have to stay alive until the call returns.
    std::vector<std::string> args(argv);
    std::vector<char*> argp = pointers(args);
    std::vector<std::string> env = childEnvironment(options.environment);
    std::vector<char*> envp = pointers(env);

    // The error number is the return value; errno is not the place to look.
    int rc = ::posix_spawnp(&started.pid, args[0].c_str(), &setup.actions, &setup.attr, argp.data(),
                            envp.data());
    if (rc != 0) {
        error = "cannot run " + argv[0] +
                (options.workingDirectory.empty() ? "" : " in " + options.workingDirectory) +
                ": " + std::strerror(rc);
        started.pid = -1;
        return false;
    }
    return true;
}

// Blocks until the child ends and reaps it, retrying when a signal interrupts. A program that
// exits with 3 gives exited and exitStatus 3; one killed by SIGKILL gives termSignal 9 and leaves
// exited untouched.
void waitFor(pid_t pid, SpawnResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = std::string("cannot wait for the program: ") + std::strerror(errno);
            return;
        }
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
}

} // namespace

SpawnResult runProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
    SpawnResult result;
    Started child;
    if (!start(argv, options, child, result.error))
        return result;
    result.started = true;

    // Feed the input and drain both outputs together: a child that fills one pipe while we
    // block on another would otherwise hang us both.
    PipeSignalGuard pipeGuard;
    std::string_view pending =
        options.input ? std::string_view(*options.input) : std::string_view();
    // poll reports the pipe writable as soon as there is some room, and a blocking write of a
    // longer text would then stall until the child had read enough, with the outputs left
    // undrained.
    if (child.input)
        ::fcntl(child.input.get(), F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buffer[65536];
    while (child.input || child.output || child.errors) {
        // Closing our end is how the child learns that its input is complete. An empty input
        // string gets here on the first pass; if no output is captured, n is then 0 and the loop
        // ends.
        if (child.input && pending.empty())
            child.input.reset();
        pollfd fds[3];
        nfds_t n = 0;
        if (child.input)
            fds[n++] = {child.input.get(), POLLOUT, 0};
        if (child.output)
            fds[n++] = {child.output.get(), POLLIN, 0};
        if (child.errors)
            fds[n++] = {child.errors.get(), POLLIN, 0};
        if (n == 0)
            break;
        int wait = -1;
        if (options.timeout.count() > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                break;
            }
            // The cap keeps the value within int. A timeout of 2500000 ms is waited out in several
            // polls, as a poll that returns 0 just leads to another pass with a new remainder.
            wait = static_cast<int>(std::min<long long>(left.count(), 1000000));
        }
        int ready = ::poll(fds, n, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Hang-up and error bits count too: the read or write that follows then finds the end
            // of file or the error and closes the stream.
            if (!fds[i].revents)
                continue;
            if (child.input && fds[i].fd == child.input.get()) {
                ssize_t w = ::write(fds[i].fd, pending.data(), pending.size());
                if (w > 0)
                    pending.remove_prefix(static_cast<size_t>(w));
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    child.input.reset(); // the child stopped reading (EPIPE): it keeps the rest
                continue;
            }
            UniqueFd& source =
                (child.output && fds[i].fd == child.output.get()) ? child.output : child.errors;
            std::string& sink =
                (&source == &child.output) ? result.standardOutput : result.standardError;
            // One read per pass is enough, because poll reports the descriptor again while data
            // remains. Reading after a report also means that this blocking descriptor does not
            // stall the loop.
            ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            if (r > 0)
                sink.append(buffer, static_cast<size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                source.reset();
        }
    }
    if (!result.timedOut && options.timeout.count() > 0 && !child.output && !child.errors) {
        // Nothing left to read: still bound the wait for the exit itself.
        while (true) {
            int status = 0;
            pid_t done = ::waitpid(child.pid, &status, WNOHANG);
            if (done == child.pid) {
                if (WIFEXITED(status)) {
                    result.exited = true;
                    result.exitStatus = WEXITSTATUS(status);
                } else if (WIFSIGNALED(status)) {
                    result.termSignal = WTERMSIG(status);
                }
                // The child is reaped here, so waitFor below must not run for it.
                return result;
            }
            if (done < 0 && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The child has not been reaped yet, so the pid still belongs to it. waitFor then collects it,
    // and output read before the deadline stays in the result.
    if (result.timedOut)
        ::kill(child.pid, SIGKILL);
    waitFor(child.pid, result);
    return result;
}

// Launches without waiting. Options that need the poll loop or a deadline are refused, and the
// caller is left to reap the returned pid; -1 means that nothing was started.
pid_t startProgram(const std::vector<std::string>& argv, const SpawnOptions& options,
                   std::string* error) {
    std::string why;
    Started child;
    if (options.input || options.captureStdout || options.captureStderr ||
        options.timeout.count() > 0) {
        why = "input, capture and time-out need runProgram";
    } else if (start(argv, options, child, why)) {
        return child.pid;
    }
    if (error)
        *error = why;
    return -1;
}

bool spawnDetached(const std::vector<std::string>& argv, std::string* error) {
    SpawnOptions options;
    Started child;
    std::string why;
    if (!start(argv, options, child, why)) {
        if (error)
            *error = why;
        return false;
    }
    reapInBackground(child.pid);
    return true;
}

void reapInBackground(pid_t pid) {
    // An ended child stays a zombie until someone waits for it. The thread blocks in waitpid for
    // the child's whole life and is detached, so nobody has to join it.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace velmora
