// Removing the device-token semaphore sets of runs that are not a real user's: tests, fuzzing,
// and the programs run by hand against simulators (scripts/run, the benchmarks). Tokens outlive
// the programs that take them by design, and often the temporary folders their keys were made
// from, so whoever chose a project byte of its own removes the sets carrying it when done.
#pragma once

#include <string>

namespace velmora::scanner {

// The project byte of the tokens of programs run by hand against simulators: scripts/run's
// sub-commands (see scripts/run-tokens) and the benchmarks. Never the production byte.
constexpr const char* kRunTokenKeyId = "d";

// Removes every semaphore set of this user whose key carries `project` as its top byte;
// answers how many went, or -1 for the production byte (those are real device locks) and for
// 0 (the byte of private sets). Uses nothing but semctl, so it may run in a signal handler.
int removeTokenSets(unsigned char project);

// Removes the sets keyed (as tokenKey keys them) on the regular files of `folder`: a private
// settings folder about to go, whose files' inodes a later folder may reuse, and with them the
// keys (a later token would then be taken from a set left at rest at 0). Answers how many went.
int removeFolderTokenSets(const std::string& folder);

// For a program run by hand: when the environment names no project byte yet, names
// kRunTokenKeyId for this process and the programs it starts, and removes the sets carrying it
// when the process ends, by exit or by SIGINT, SIGTERM or SIGHUP (where their handling is
// still the default). Answers whether it did; when a byte was named already, whoever named it
// removes its sets (the test suite, a script) and nothing changes.
bool sweepRunTokensAtExit();

} // namespace velmora::scanner
