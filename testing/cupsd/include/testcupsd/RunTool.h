// What the run tools (velmora-printrun, velmora-faxrun) share: their common arguments, the
// device simulator and private cupsd with the tool's queue, and the report of how the job
// ended. A tool adds only its own flags, its queue and what it prints of the received job.
#pragma once

#include "testcupsd/PrintSystem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct RunArguments {
    std::string filter{}, root{}, ppd{}, out{};  // all four required
    std::string cupsdAddress{};                  // --cupsd ADDRESS[:PORT]
    uint16_t cupsdPort = 8631;
    std::string deviceAddress{};                 // --device ADDRESS, the simulator's
    std::vector<std::string> options{};          // -o NAME=VALUE, in order
    std::vector<std::string> operands{};         // the arguments that are no flag, in order
};

// A tool's own flag: Taken (with its value), Unknown (not the tool's), Bad (its value is wrong).
enum class FlagUse { Taken, Unknown, Bad };
using OwnFlag = std::function<FlagUse(const std::string& flag, const char* value)>;

// Reads argv into `args` (its addresses as given are the defaults): --filter, --root, --ppd,
// --out, --cupsd, --device and -o, then the tool's own flags through `ownFlag` (a flag with a
// value; `value` is never null). False, for the usage text, on an unknown or bad flag, a
// missing value, or one of the four required paths missing.
bool parseRunArguments(int argc, char** argv, RunArguments& args, const OwnFlag& ownFlag = {});

// The print system of one run. While it lives, SIGINT and SIGTERM stop the simulator's
// serving. Each step writes its own failure to standard error.
class RunSession {
public:
    explicit RunSession(const RunArguments& args);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // The simulator on the device address (its jobs under <out>/device), unless `deviceUri`
    // names a device of the user's; cupsd with the tool's filter and root; the queue.
    bool start(const std::string& queue, const std::string& deviceUri = {});
    // Null without the simulator.
    SimulatedDevice* device() { return m_system.device(); }
    PrivateCupsd& cupsd() { return m_system.cupsd(); }
    const std::string& deviceUri() const { return m_system.deviceUri(); }
    // Waits (two minutes at most) for the job to end and prints "<label> N: STATE (REASONS)".
    // Null, after cupsd's error log, unless it completed cleanly.
    std::optional<JobEnd> awaitJob(int job, const char* label);

private:
    const RunArguments& m_args;
    PrintSystem m_system;
};

// True when the simulator decoded the job that ended; otherwise says why on standard error.
bool deviceDecoded(const JobEnd& end);

} // namespace velmora::testing
