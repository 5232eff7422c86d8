// Fetching, opening and marking a queue's PPD.
#include "QueuePPD.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <system_error>

namespace velmora::pdehost {

QueuePPD::~QueuePPD() {
    ppdClose(m_ppd);
    if (!m_fetched.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_fetched, ec);
    }
}

std::unique_ptr<QueuePPD> QueuePPD::forQueue(const std::string& queue, std::string* error) {
    const char* fetched = cupsGetPPD2(CUPS_HTTP_DEFAULT, queue.c_str());
    if (!fetched) {
        if (error)
            *error = "the queue " + queue + " has no PPD: " + cupsLastErrorString();
        return nullptr;
    }
    const std::filesystem::path file = fetched;
    ppd_file_t* ppd = ppdOpenFile(file.c_str());
    if (!ppd) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if (error)
            *error = "the PPD of " + queue + " cannot be read";
        return nullptr;
    }
    ppdMarkDefaults(ppd);
    if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr)) {
        cupsMarkOptions(ppd, dest->num_options, dest->options);
        cupsFreeDests(1, dest);
    }
    return std::unique_ptr<QueuePPD>(new QueuePPD(ppd, file));
}

std::unique_ptr<QueuePPD> QueuePPD::fromFile(const std::filesystem::path& file, std::string* error) {
    ppd_file_t* ppd = ppdOpenFile(file.c_str());
    if (!ppd) {
        if (error)
            *error = file.string() + ": not a readable PPD";
        return nullptr;
    }
    ppdMarkDefaults(ppd);
    return std::unique_ptr<QueuePPD>(new QueuePPD(ppd, {}));
}

} // namespace velmora::pdehost
