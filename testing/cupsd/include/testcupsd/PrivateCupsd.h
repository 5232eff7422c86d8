// A private cupsd for tests and scripts: its own ServerRoot, port and queues, our filter staged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

struct CupsdOptions {
    std::string address = "127.0.3.10";  // loopback only
    uint16_t port = 8631;
    // Staged filters copied into the private ServerBin's filter folder (root-owned, 0755).
    std::vector<std::filesystem::path> filters{};
    // Staged suite root; its lib folder is copied beside the ServerBin for the filters (as
    // VELMORA_ROOT), so no build folder has to be reachable by the lp user.
    std::filesystem::path velmoraRoot{};
    std::string logLevel = "info";
    // NAME=VALUE pairs handed to every filter and backend (SetEnv), besides VELMORA_ROOT.
    std::vector<std::string> environment{};
    // libcups loses a few bytes while it maps IPP job attributes (print-color-mode, sides) onto
    // the PPD; a sanitized filter would fail on that leak of the library, not of ours. Set, the
    // filters get LeakSanitizer suppressions for it.
    bool suppressLibcupsLeaks = false;
    // When set, the daemon's data folder is the system's with this folder as its only PPD
    // model folder, so cups-driverd lists exactly the models installed there.
    std::filesystem::path modelDir{};
};

// Why a private cupsd whose filters run as lp cannot print a PostScript or PDF job here (it
// needs root, cupsd and Ghostscript); empty when it can.
std::string whyNoPrivateCupsd();

// ADDRESS[:PORT] as the run tools' --cupsd takes it; the port stays as it is when not given.
void splitServer(const std::string& text, std::string& address, uint16_t& port);

// A final job state as the run tools report it: completed, aborted, canceled, timed out.
const char* jobStateName(int state);

// One running cupsd. The folder is made fresh under /tmp, root-owned and 0755 all the way, and
// removed (with the daemon stopped) when the object goes away.
class PrivateCupsd {
public:
    PrivateCupsd() = default;
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // Writes the configuration, starts cupsd and waits until it answers. False with the reason.
    bool start(const CupsdOptions& options, std::string& error);
    void stop();

    // "address:port", for CUPS_SERVER or -h.
    std::string server() const;
    const std::filesystem::path& folder() const { return m_dir; }

    // lpadmin -p queue -E -v uri -P ppd [-o option...].
    bool addQueue(const std::string& queue, const std::string& deviceUri, const std::filesystem::path& ppd,
                  std::string& error, const std::vector<std::string>& options = {});
    // lpadmin -p queue -E -v uri -m model, the model named as `lpinfo -m` lists it.
    bool addQueueWithModel(const std::string& queue, const std::string& deviceUri, const std::string& model,
                           std::string& error);
    // What `lpinfo -m` lists, one "NAME MAKE-AND-MODEL" line a model.
    bool listModels(std::string& models, std::string& error);
    // lp -d queue [-o option...] file; answers the job id, 0 on failure.
    int printFile(const std::string& queue, const std::filesystem::path& file, std::string& error,
                  const std::vector<std::string>& options = {});
    // Waits until the job has left the pending/processing states; answers its final IPP state
    // (9 completed, 7 canceled, 8 aborted) or 0 on time-out. `reasons` gets job-state-reasons.
    int waitForJob(int jobId, std::chrono::milliseconds timeout, std::string* reasons = nullptr);
    std::string errorLog() const;
    // Its last `bytes` bytes, for a tool's report of a failed job.
    std::string errorLogTail(size_t bytes = 4000) const;

private:
    bool runTool(const std::vector<std::string>& argv, std::string* output, std::string& error);

    CupsdOptions m_options;
    std::filesystem::path m_dir;
    int m_pid = -1;
};

} // namespace velmora::testing
