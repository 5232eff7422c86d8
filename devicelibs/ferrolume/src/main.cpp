// ferrolume QUEUE: prints the device ID of the USB printer behind a print queue.
#include "ferrolume/Ferrolume.h"
#include "printing/PrintQueues.h"

#include <cstdio>

int main(int argc, char** argv) {
    velmora::ferrolume::Tool tool;
    tool.deviceUriOf = [](const std::string& name) -> std::optional<std::string> {
        velmora::PrintQueue queue;
        if (!velmora::findPrintQueue(name, queue))
            return std::nullopt;
        return queue.deviceURI;
    };
    tool.backend = velmora::usb::systemBackend();
    std::string out, err;
    int status = velmora::ferrolume::run(std::vector<std::string>(argv, argv + argc), tool, out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}
