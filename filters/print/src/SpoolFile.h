// One page kept in a CUPS temporary file for the collated repetition or a manual-duplex pass.
#pragma once

#include <filtercommon/JobOutput.h>

#include <cstdint>
#include <span>
#include <string>

namespace velmora::printfilter {

// Owns its file: the file is removed when the object goes away, on every path out of the job.
class SpoolFile {
public:
    SpoolFile() = default;
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Creates the file with cupsTempFd; answers false with errno set.
    bool create();
    bool write(std::span<const uint8_t> bytes);
    void closeFile();
    // Copies the file to `out` in 16384-byte chunks; answers false when it cannot be read.
    bool sendTo(filters::JobOutput& out) const;
    void remove();
    bool exists() const { return !m_path.empty(); }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace velmora::printfilter
