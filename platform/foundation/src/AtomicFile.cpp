// Temp file + fsync + rename.
#include "foundation/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
// Null means the rename goes ahead unasked. It is a plain global without a lock, so set it before
// other threads write files.
AtomicWriteHook g_hook = nullptr;

// Answers false so that callers can return it directly. The error number is passed in because
// cleanup in between may overwrite errno.
bool fail(std::string* error, const std::string& what, int err) {
    if (error)
        *error = what + ": " + std::strerror(err);
    return false;
}
} // namespace

void setAtomicWriteHookForTesting(AtomicWriteHook hook) { g_hook = hook; }

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode,
                         std::string* error) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    // The temporary file sits beside the target because rename replaces atomically only within one
    // file system. mkstemp fills in the six X's in place, so templ then holds the real name.
    std::string templ = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(templ.data());
    if (fd < 0)
        return fail(error, "cannot create a temporary file in " + folder.string(), errno);
    const std::filesystem::path temporary = templ;
    auto abandon = [&](const std::string& what, int err) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(error, what, err);
    };

    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("cannot write " + temporary.string(), errno);
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // mkstemp creates the file 0600; fchmod sets the exact mode, untouched by the umask, before
    // the file becomes visible under its final name.
    if (::fchmod(fd, mode) != 0)
        return abandon("cannot set the mode of " + temporary.string(), errno);
    // The data must reach the disk before the rename, else a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd) != 0)
        return abandon("cannot sync " + temporary.string(), errno);
    // Not through abandon, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        return fail(error, "cannot close " + temporary.string(), err);
    }
    if (g_hook && !g_hook(temporary)) {
        ::unlink(temporary.c_str());
        return fail(error, "write of " + path.string() + " interrupted", EINTR);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        return fail(error, "cannot replace " + path.string(), err);
    }
    // Make the rename itself durable.
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

} // namespace velmora
