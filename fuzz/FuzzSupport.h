// What every fuzz target shares: a private environment, quiet status lines, inputs as files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace velmora::fuzz {

// Once per process: HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a private temporary folder
// (removed at exit), VELMORA_ROOT at the build's staged root, and a help request table of this
// process's own (removed at exit), so no run touches the user's files or the machine's tables.
void setUpPrivateEnvironment();

// The private temporary folder of this process.
const std::filesystem::path& scratchFolder();

// Writes the bytes to `name` in the scratch folder and answers its path.
std::filesystem::path writeScratchFile(const std::string& name, const uint8_t* data, size_t size);

// A read-only descriptor holding the bytes, positioned at their start (the caller closes it).
int memoryFd(const uint8_t* data, size_t size);

// While it lives, standard error goes nowhere (the filters write status lines for every
// page); sanitizer reports still reach the real standard error. VELMORA_FUZZ_VERBOSE=1
// keeps standard error as it is.
class QuietStandardError {
public:
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int m_saved = -1;
};

// Loads the staged libraries (names under the root's lib folder) for good: the filters open
// and close them per job, and libFuzzer keeps reading the coverage counters of every library
// it has seen, so one that was unloaded would make it crash.
void keepLibrariesLoaded(std::initializer_list<const char*> names);

// The staged CUPS data folder (PPDs under model/velmora).
std::filesystem::path stagedCups();

} // namespace velmora::fuzz
