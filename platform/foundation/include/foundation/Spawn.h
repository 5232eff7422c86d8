// Running another program from an argument vector (never through a shell).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct SpawnOptions {
    bool captureStdout = false;       // else the child shares our standard output
    bool captureStderr = false;       // else the child shares our standard error
    std::optional<std::string> input; // written to the child's standard input; else /dev/null
    // Without `input`: the child reads its standard input from this file.
    std::string inputFile;
    // Without captureStdout: the child writes its standard output to this file (made 0600 when
    // new, emptied when it exists).
    std::string outputFile;
    bool discardStderr = false; // without captureStderr: the child's errors go to /dev/null
    std::vector<std::pair<std::string, std::string>> environment; // set or replaced for the child
    std::string workingDirectory;                                 // empty: ours
    // After this long the child is killed (SIGKILL) and the result says timedOut. Zero: no limit.
    std::chrono::milliseconds timeout{0};
};

struct SpawnResult {
    bool started = false; // false: the program could not be run (error says why)
    bool exited = false;  // true: it ended through exit; exitStatus holds its status
    int exitStatus = -1;
    int termSignal = 0; // the signal that ended it, when not exited
    bool timedOut = false;
    std::string standardOutput; // when captured
    std::string standardError;  // when captured
    std::string error;

    // Started and ended with exit status 0.
    bool succeeded() const { return started && exited && exitStatus == 0; }
};

// Runs argv[0] (looked up in PATH when it has no slash) with exactly these arguments and waits
// for it. Signals are reset to their defaults and no descriptor but 0, 1 and 2 reaches the child.
SpawnResult runProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts argv[0] as runProgram does and answers its pid without waiting; the caller reaps it
// (waitpid). Only the file, environment and folder options apply here: options that need us to
// feed or drain the child (input, capture, timeout) are refused with -1, as is a program that
// cannot be run (error says why).
pid_t startProgram(const std::vector<std::string>& argv, const SpawnOptions& options,
                   std::string* error = nullptr);

// Starts argv[0] and does not wait for it (e.g. xdg-open with a document); the child is reaped
// in the background so that it never stays a zombie. Answers false when it could not be run.
bool spawnDetached(const std::vector<std::string>& argv, std::string* error = nullptr);

// Reaps the child `pid` in the background whenever it ends, so that it never stays a zombie.
void reapInBackground(pid_t pid);

} // namespace velmora
