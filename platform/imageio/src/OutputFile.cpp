// Temporary output files renamed into place.
#include "OutputFile.h"

#include "foundation/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::imageio::detail {

// Output goes to a temporary file beside its target and takes the target's name only in commit(),
// so a failed run leaves an existing target as it was. The order is open(), writeAll() or a
// FileSink over it, then commit(); if commit() is not reached, the destructor closes and removes
// the temporary file. FileSink gathers small writes into one buffer, and its owner must call
// flush() before commit(). MemorySink appends to a caller's vector instead, and storeFile() hands
// finished bytes to the foundation's atomic writer.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

OutputFile::~OutputFile() {
    // A descriptor still held here means commit() did not get as far as closing it. commit() sets
    // m_fd to -1 once it has closed the file, so a renamed file is not touched here.
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.c_str());
    }
}

bool OutputFile::open(const std::filesystem::path& target, std::string* error) {
    m_target = target;
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // For "scans/a.jpg" the pattern is "scans/.a.jpg.XXXXXX". It has to be in the target's own
    // folder because rename() cannot cross file systems.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen name over the six X's, so it needs a writable, null-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0) {
        setError(error, errnoText("cannot create a file in " + folder.string()));
        return false;
    }
    m_temp = name.data();
    return true;
}

bool OutputFile::writeAll(const void* data, size_t size, std::string* error) {
    auto p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(m_fd, p, size);
        // A signal that arrives before any byte is written is no failure; the same piece is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(error, errnoText("cannot write " + m_target.string()));
            return false;
        }
        // write() may take fewer bytes than asked, so the loop goes on with the rest.
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (m_fd < 0) {
        setError(error, "no file to commit");
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. On failure m_fd is still open and the destructor cleans up.
    if (::fsync(m_fd) != 0 || ::fchmod(m_fd, 0644) != 0) {
        setError(error, errnoText("cannot finish " + m_target.string()));
        return false;
    }
    if (::close(m_fd) != 0) {
        m_fd = -1;
        ::unlink(m_temp.c_str());
        setError(error, errnoText("cannot finish " + m_target.string()));
        return false;
    }
    m_fd = -1;
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        setError(error, errnoText("cannot store " + m_target.string()));
        ::unlink(m_temp.c_str());
        return false;
    }
    return true;
}

bool MemorySink::write(const void* data, size_t size) noexcept {
    try {
        auto p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
        return true;
    } catch (...) {
        m_failure = "out of memory";
        return false;
    }
}

namespace {
constexpr size_t kFileBuffer = size_t(256) << 10;
} // namespace

FileSink::FileSink(OutputFile& file) : m_file(file), m_buffer(kFileBuffer) {}

// Bytes reach the file in call order. With 262000 bytes held in the 262144-byte buffer, a write of
// 200 flushes first and then starts the buffer again at 200; a write that fills the buffer exactly
// stays in it until the next call.
bool FileSink::write(const void* data, size_t size) noexcept {
    if (m_used + size > m_buffer.size() && !flush())
        return false;
    // The buffer is empty here: had it held anything, a piece this large would have overflowed it
    // and caused the flush above. Writing straight to the file therefore keeps the order.
    if (size >= m_buffer.size()) {
        try {
            return m_file.writeAll(data, size, &m_failure);
        } catch (...) {
            return false;
        }
    }
    std::memcpy(m_buffer.data() + m_used, data, size);
    m_used += size;
    return true;
}

bool FileSink::flush() noexcept {
    if (m_used == 0)
        return true;
    try {
        const bool ok = m_file.writeAll(m_buffer.data(), m_used, &m_failure);
        // Cleared after a failed write too, so a false answer is final: a second flush() finds
        // nothing held and answers true.
        m_used = 0;
        return ok;
    } catch (...) {
        return false;
    }
}

} // namespace velmora::imageio::detail

namespace velmora::imageio::detail {

bool storeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
               std::string* error) {
    // The view only borrows the vector's bytes, so nothing is copied here.
    return writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644,
        error);
}

} // namespace velmora::imageio::detail
