// A private SANE configuration holding only the test backend, for tests and benchmarks.
#pragma once

#include <string>

namespace velmora::testing {

// Makes, once per process, a temporary SANE_CONFIG_DIR whose dll.conf names only "test" (with
// the system's test.conf copied beside it) and points SANE_CONFIG_DIR at it, so that nothing
// probes the network. XDG_CONFIG_HOME is pointed at an empty folder inside it and
// VELMORA_SANE_DEVICE / VELMORA_SANE_OPTIONS are cleared, so the low-level library sees no
// settings of the user's. The folder is removed at exit. Answers false (and why) when the test
// backend's configuration is not installed.
bool useSaneTestBackend(std::string* error = nullptr);

// The private configuration folder (empty before useSaneTestBackend succeeded).
const std::string& saneConfigDir();

// Sets an environment variable for the life of the object and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_hadOld = false;
};

// Full path of a file of the staged tree ($VELMORA_ROOT/rel).
std::string stagedPath(const std::string& rel);

} // namespace velmora::testing
