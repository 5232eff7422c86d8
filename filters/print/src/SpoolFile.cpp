// Spool file creation, copying and removal.
#include "SpoolFile.h"

#include <cups/cups.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace velmora::printfilter {

// Holds bytes in a temporary file that can be replayed to the job output repeatedly. Writing needs
// a successful create() first. The path, not the descriptor, marks the file as existing, so
// sendTo() still works after closeFile(), until remove().
SpoolFile::~SpoolFile() { remove(); }

bool SpoolFile::create() {
    std::vector<char> name(1024);
    int fd = cupsTempFd(name.data(), static_cast<int>(name.size()));
    if (fd < 0)
        return false;
    m_fd = fd;
    m_path = name.data();
    return true;
}

bool SpoolFile::write(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A short write is continued: if 4096 of 5000 bytes were taken, the next round writes the
        // remaining 904.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void SpoolFile::closeFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SpoolFile::sendTo(filters::JobOutput& out) const {
    if (m_path.empty())
        return false;
    // A fresh descriptor starts at byte 0, so each call sends the whole file.
    int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<uint8_t> chunk(16384);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.write(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    return true;
}

void SpoolFile::remove() {
    closeFile();
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    // The empty path makes a second remove(), such as the destructor's, skip the unlink.
    m_path.clear();
}

} // namespace velmora::printfilter
