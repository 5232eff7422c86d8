// Fetching, opening and marking a queue's PPD.
#include "QueuePPD.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include "foundation/UniqueFd.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    auto fail = [&](std::string why) -> std::unique_ptr<QueuePPD> {
        if (error)
            *error = "the PPD of " + queue + " cannot be had: " + why;
        return nullptr;
    };
    // Straight from the server we talk to: CUPS's own fetch follows the queue's advertised
    // host name, which need not be reachable from here.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!http)
        return fail(cupsLastErrorString());
    std::error_code ec;
    std::string name = (std::filesystem::temp_directory_path(ec) / "pdehost-XXXXXX").string();
    UniqueFd fd(::mkstemp(name.data()));
    if (!fd) {
        httpClose(http);
        return fail(std::strerror(errno));
    }
    const std::filesystem::path file = name;
    const std::string resource = "/printers/" + queue + ".ppd";
    const http_status_t status = cupsGetFd(http, resource.c_str(), fd.get());
    httpClose(http);
    fd.reset();
    if (status != HTTP_STATUS_OK) {
        std::filesystem::remove(file, ec);
        return fail(status == HTTP_STATUS_NOT_FOUND ? "the queue has none" : httpStatus(status));
    }
    ppd_file_t* ppd = ppdOpenFile(file.c_str());
    if (!ppd) {
        std::filesystem::remove(file, ec);
        return fail("it cannot be read");
    }
    ppdMarkDefaults(ppd);
    // The queue's own options by their PPD keywords (lpadmin writes PPD defaults into the PPD
    // itself; these are the rest). cupsMarkOptions would also map IPP names, at the price of a
    // cache whose strings libcups does not all give back.
    if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr)) {
        for (int i = 0; i < dest->num_options; ++i)
            if (ppdFindOption(ppd, dest->options[i].name))
                ppdMarkOption(ppd, dest->options[i].name, dest->options[i].value);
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
