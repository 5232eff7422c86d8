// A print dialog run against a private print system: the device simulator, a private cupsd
// with one queue to it, and pdehost started on a document (driven by a step script, or left
// to the user), then the job the device received.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::dialogrun {

struct DialogRunOptions {
    std::filesystem::path pdehost;  // the staged program
    std::filesystem::path root;     // the staged suite root (VELMORA_ROOT)
    std::filesystem::path filter;   // the queue's CUPS filter, staged
    std::filesystem::path ppd;      // the queue's PPD
    std::string queue = "KW_Corvano_K305_fw_Fax";
    std::string cupsdAddress = "127.0.16.1"; // loopback only
    std::uint16_t cupsdPort = 8631;
    std::string deviceAddress = "127.0.16.2";
    std::filesystem::path outDir;   // the device's decoded jobs (made 0700: a fax job holds its password)
    std::filesystem::path document;
    std::filesystem::path script;   // empty: the dialog is the user's to fill
    std::vector<std::string> hostArguments; // more pdehost arguments (--plugin-form factory...)
    std::vector<std::string> queueOptions;  // NAME=VALUE defaults of the queue (lpadmin -o)
    int tonerLevel = -1;                    // >= 0: the device answers the status query with it
    bool addressBook = false;               // the device also serves a generated address book on its port
    // Set for pdehost besides CUPS_SERVER and VELMORA_ROOT (DISPLAY, QT_QPA_PLATFORM...).
    std::vector<std::pair<std::string, std::string>> environment;
    // The longest pdehost may run; zero: no limit. A dialog a person fills has no limit (it
    // stays until they print or cancel); a scripted run has kScriptedRunLimit.
    std::chrono::seconds timeout{0};
};

// How long a dialog driven by a step script may run before it counts as hung.
inline constexpr std::chrono::seconds kScriptedRunLimit{180};

struct DialogRunResult {
    int hostStatus = -1;            // pdehost's exit status (0 printed, 1 cancelled)
    std::string hostOutput, hostErrors;
    int job = 0;                    // 0 when nothing was printed
    int jobState = 0;               // final IPP state (9 completed)
    std::string reasons;
    bool received = false;          // the device took and decoded a job
    std::string receivedFolder;
    std::string receivedStream;     // the job as the device received it
    std::string cupsdErrorLog;
};

// False with the reason in `error` when the print system could not be set up or the job
// failed on its way; a cancelled dialog is a success with job 0.
bool runDialogJob(const DialogRunOptions& options, DialogRunResult& result, std::string& error);

// A run of the staged pdehost and suite root on the shipped sample page, the queue's filter
// and PPD named as staged (filter/FILTER, model/velmora/PPD of the staged CUPS tree), as the
// end-to-end tests run it; addresses, output folder and script are the caller's.
DialogRunOptions stagedRun(const std::string& filter, const std::string& ppd);

// The command line both dialog runs take: --pdehost FILE --root DIR --filter FILE --ppd FILE
// --out DIR [--cupsd ADDRESS:PORT] [--device ADDRESS] [--script FILE] [--plugin-form FORM]
// [--address-book] [-o NAME=VALUE]... DOCUMENT; the display settings pdehost needs pass on from the environment.
// With --script the run gets kScriptedRunLimit, without it none. False for anything else or a
// missing argument.
bool readDialogRunArguments(int argc, char** argv, DialogRunOptions& options);

// Runs the job; a failure (with the end of cupsd's log) or a dialog closed without printing is
// reported on the standard streams and answered as the exit status. -1: a job was printed and
// is the caller's to report.
int runAndReportFailure(const DialogRunOptions& options, DialogRunResult& result);

} // namespace velmora::dialogrun
