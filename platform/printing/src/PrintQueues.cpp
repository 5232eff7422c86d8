// Queue list over libcups: one IPP CUPS-Get-Printers request, so that device URIs come along.
#include "printing/PrintQueues.h"

#include <cups/cups.h>
#include <memory>

namespace velmora {

namespace {

// Fetches the printers from the CUPS server in one request and turns the flat attribute list of
// the reply into PrintQueue records. listPrintQueues connects, sends the request and hands the
// reply with the default queue's name to queuesFromResponse; findPrintQueue searches the resulting
// list. The owning pointers release connection and reply on every return path.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

struct HttpDeleter {
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;

const char* const kAttributes[] = {"printer-name", "printer-info", "printer-make-and-model",
                                   "device-uri"};

std::vector<PrintQueue> queuesFromResponse(ipp_t* response, const std::string& defaultName) {
    std::vector<PrintQueue> queues;
    PrintQueue current;
    bool have = false;
    auto flush = [&] {
        // A group without a printer-name is dropped, as nothing could address such a queue.
        if (have && !current.name.empty()) {
            if (current.displayName.empty())
                current.displayName = current.name;
            current.isDefault = current.name == defaultName;
            queues.push_back(current);
        }
        // Starting afresh keeps a printer that lacks an attribute from inheriting the previous
        // one's value.
        current = PrintQueue{};
        have = false;
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr;
         attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        if (!name) { // a separator between printers
            flush();
            continue;
        }
        // The reply opens with operation attributes, such as its charset, which belong to no
        // printer.
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER)
            continue;
        const char* value = ippGetString(attr, 0, nullptr);
        if (!value)
            continue;
        have = true;
        std::string key = name;
        if (key == "printer-name")
            current.name = value;
        else if (key == "printer-info")
            current.displayName = value;
        else if (key == "printer-make-and-model")
            current.makeAndModel = value;
        else if (key == "device-uri")
            current.deviceURI = value;
    }
    // The last printer has no separator after it; if one did come, have is false and nothing is
    // added twice.
    flush();
    return queues;
}

} // namespace

std::vector<PrintQueue> listPrintQueues(std::string* error) {
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              30000, nullptr));
    if (!http) {
        if (error)
            *error = std::string("cannot reach the print server ") + cupsServer();
        return {};
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    // cupsDoRequest frees the request itself, so only the reply gets an owner.
    IppPtr response(cupsDoRequest(http.get(), request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
        // No printers at all is an error status from CUPS, but an empty list for us.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
            return {};
        if (error)
            *error = cupsLastErrorString();
        return {};
    }
    std::string defaultName;
    // Without a default the name stays empty and matches no queue, since nameless ones are
    // dropped.
    if (const char* def = cupsGetDefault2(http.get()))
        defaultName = def;
    return queuesFromResponse(response.get(), defaultName);
}

// Fetches the whole list for each lookup. False can also mean that the request failed, and queue
// is then left as it was.
bool findPrintQueue(const std::string& name, PrintQueue& queue, std::string* error) {
    for (const PrintQueue& q : listPrintQueues(error)) {
        if (q.name == name) {
            queue = q;
            return true;
        }
    }
    return false;
}

} // namespace velmora
