// Stands in for the scan-button reader in runs without a device: stores a button packet and
// the scanner's location in the push-scan domain, and the agent's own settings, as the reader
// and the user would. Usage:
//   pushscan-press-button --format N [--compression N] [--resolution N] [--mode N] [--size N]
//                         [--feeder] [--location N] [--dest DIR] [--open]
#include "foundation/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool byteArgument(const char* text, uint8_t& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 255)
        return false;
    out = uint8_t(v);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: pushscan-press-button --format N [--compression N] [--resolution N] "
                         "[--mode N] [--size N] [--feeder] [--location N] [--dest DIR] [--open]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // 'H' 'D', 300 dpi, colour, size code 0, the format, no edge erase, compression 0, glass.
    std::vector<uint8_t> packet{0x48, 0x44, 3, 2, 0, 1, 0, 0, 0, 0, 0, 0};
    long long location = 0;
    std::string dest;
    bool open = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        auto byteAt = [&](size_t at) { return more && byteArgument(argv[++i], packet[at]); };
        if (a == "--format" ? !byteAt(5)
            : a == "--compression" ? !byteAt(9)
            : a == "--resolution" ? !byteAt(2)
            : a == "--mode" ? !byteAt(3)
            : a == "--size" ? !byteAt(4)
            : false)
            return usage();
        if (a == "--feeder")
            packet[10] = 1;
        else if (a == "--location" && more)
            location = std::atoll(argv[++i]);
        else if (a == "--dest" && more)
            dest = argv[++i];
        else if (a == "--open")
            open = true;
        else if (a != "--format" && a != "--compression" && a != "--resolution" && a != "--mode" &&
                 a != "--size")
            return usage();
    }
    velmora::UserDefaults domain("com.VELMORA.Presswatch");
    bool ok = domain.setInteger("LocationID", location) && domain.setData("EventData", packet) &&
              domain.setBool("OpenImage", open);
    ok = ok && (dest.empty() ? domain.removeObject("DestPath") : domain.setString("DestPath", dest));
    if (!ok) {
        std::fprintf(stderr, "pushscan-press-button: cannot write %s\n", domain.path().c_str());
        return 1;
    }
    return 0;
}
