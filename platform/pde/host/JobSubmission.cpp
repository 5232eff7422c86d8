// The job through cupsCreateJob, cupsStartDocument, the document's bytes and cupsFinishDocument.
#include "JobSubmission.h"

#include "foundation/UniqueFd.h"

#include <cups/cups.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::pdehost {

// Turns print settings into CUPS options and sends one file as one job. submitJob takes its
// options from jobOptionsOf, creates the job, starts the document, streams the file in blocks and
// finishes it, in that order and on the default connection. Once the job exists, a failure cancels
// it and gives 0. A page range of 3 to 5 becomes "3-5"; 3 without a last page becomes the open
// range "3-".
std::vector<std::pair<std::string, std::string>> jobOptionsOf(const pde::PrintSettings& settings) {
    std::vector<std::pair<std::string, std::string>> options;
    if (settings.copies > 1)
        options.emplace_back("copies", std::to_string(settings.copies));
    if (settings.firstPage > 1 || settings.lastPage != pde::kPMPrintAllPages) {
        std::string range = std::to_string(settings.firstPage) + "-";
        if (settings.lastPage != pde::kPMPrintAllPages)
            range += std::to_string(settings.lastPage);
        options.emplace_back("page-ranges", range);
    }
    for (const auto& [key, value] : settings.jobOptions().items())
        options.emplace_back(key, value);
    return options;
}

int submitJob(const std::string& queue, const std::filesystem::path& file, const std::string& title,
              const pde::PrintSettings& settings, std::string* error) {
    auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return 0;
    };
    // Opened before the job is made, so an unreadable file leaves nothing on the server.
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return fail(file.string() + ": " + std::strerror(errno));

    cups_option_t* options = nullptr;
    int count = 0;
    // cupsAddOption may move the array and answers the new count, so both are passed back in each
    // time.
    for (const auto& [key, value] : jobOptionsOf(settings))
        count = cupsAddOption(key.c_str(), value.c_str(), count, &options);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (job <= 0)
        return fail("the job could not be made on " + queue + ": " + cupsLastErrorString());

    const std::string document = file.filename().string();
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, document.c_str(), CUPS_FORMAT_AUTO, 1) !=
        HTTP_STATUS_CONTINUE) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
        return fail("the document could not be started: " + std::string(cupsLastErrorString()));
    }
    char buffer[65536];
    bool sent = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and means success; a negative count is a read error.
        if (n <= 0) {
            sent = n == 0;
            break;
        }
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, size_t(n)) != HTTP_STATUS_CONTINUE) {
            sent = false;
            break;
        }
    }
    // Called after a failed send too, since it ends the request that cupsStartDocument opened.
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
    if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
        // The reason is copied before the cancel, which is a request of its own and replaces the
        // last error.
        const std::string why = sent ? cupsLastErrorString() : "the document could not be sent";
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
        return fail("the job failed: " + why);
    }
    return job;
}

} // namespace velmora::pdehost
