// The print queues the local print system knows, as the device chooser lists them.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct PrintQueue {
    std::string name;         // queue name ("K305fw")
    std::string displayName;  // printer-info, else the queue name
    std::string makeAndModel; // printer-make-and-model
    std::string deviceURI;    // device-uri
    bool isDefault = false;
};

// Queues in the order CUPS lists them. Talks to the server in $CUPS_SERVER (or the default);
// an unreachable server answers an empty list and, when given, the reason in `error`.
std::vector<PrintQueue> listPrintQueues(std::string* error = nullptr);

// The queue named `name`, looked up directly; false when CUPS does not know it.
bool findPrintQueue(const std::string& name, PrintQueue& queue, std::string* error = nullptr);

} // namespace velmora
