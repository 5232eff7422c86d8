// Inkgauge QUEUE: prints the queue's black toner level as a supplies property list.
#include "inkgauge/Inkgauge.h"

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::string out, err;
    int status = velmora::inkgauge::run(std::vector<std::string>(argv, argv + argc),
                                        velmora::inkgauge::systemServices(), out, err);
    std::fputs(err.c_str(), stderr);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}
