// Bounded whole-file reads.
#include "ReadFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace velmora::detail {

// Reads a file in 64 KiB chunks, giving up and emptying `bytes` once the total passes the limit;
// exactly `limit` bytes are accepted.
bool readFileBounded(const std::filesystem::path& path, size_t limit, std::string& bytes,
                     std::string* error) {
    bytes.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    // The last, partial chunk makes read() fail with gcount() above zero: 70000 bytes arrive as
    // 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
        if (bytes.size() > limit) {
            if (error)
                *error = path.string() + " is larger than " + std::to_string(limit) + " bytes";
            bytes.clear();
            return false;
        }
    }
    return true;
}

} // namespace velmora::detail
