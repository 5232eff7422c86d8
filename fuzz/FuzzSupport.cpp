// Private environment, quiet standard error and scratch files for the fuzz targets.
#include "FuzzSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace velmora::fuzz {

namespace {

std::filesystem::path g_scratch;
// 0 stands for "no key chosen yet", and cleanUp then leaves shared memory alone.
key_t g_helpKey = 0;

void cleanUp() {
    // The error code keeps remove_all from throwing, since an exception leaving an atexit handler
    // ends the process.
    std::error_code ec;
    if (!g_scratch.empty())
        std::filesystem::remove_all(g_scratch, ec);
    if (g_helpKey != 0) {
        // Size 0 without IPC_CREAT looks up an existing segment and creates none; if no table was
        // made for this key, the call fails and there is nothing to remove.
        int id = shmget(g_helpKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
}

// The sanitizers write their reports here, whatever fd 2 is meanwhile.
int realStandardError() {
    // Runs once, and must do so while fd 2 is still the real one. That is why both
    // setUpPrivateEnvironment and the QuietStandardError constructor call it before any
    // redirection. The copy gets number 10 or higher.
    static const int fd = [] {
        int copy = fcntl(2, F_DUPFD_CLOEXEC, 10);
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(copy)));
        return copy;
    }();
    return fd;
}

} // namespace

void setUpPrivateEnvironment() {
    static const bool done = [] {
        // Memory-backed when there is such a folder: the files written per input are synced
        // to disk by the suite's atomic writer, which on a real disk would take most of a run.
        std::error_code ec;
        const std::filesystem::path base =
            access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path(ec);
        std::string templ = (base / "velmora-fuzz-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        g_scratch = templ;
        for (const char* sub : {"config", "run"})
            std::filesystem::create_directories(g_scratch / sub);
        // A runtime folder is expected to be open to its owner alone, whatever the umask gave it.
        std::filesystem::permissions(g_scratch / "run", std::filesystem::perms::owner_all);
        setenv("HOME", g_scratch.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_scratch / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (g_scratch / "run").c_str(), 1);
        setenv("TMPDIR", g_scratch.c_str(), 1);
        setenv("VELMORA_ROOT", VELMORA_FUZZ_STAGE_ROOT, 1);
        setenv("VELMORA_TOKEN_KEY_ID", "f", 1);
        // The low 24 bits of the process id under a fixed top byte: pid 4660 (0x1234) gives
        // 0x7d001234, passed on in decimal as 2097156660. The result can't be 0, which cleanUp
        // reads as unset.
        g_helpKey = static_cast<key_t>(0x7d000000u | (static_cast<uint32_t>(getpid()) & 0xffffffu));
        setenv("VELMORA_HELP_TABLE_KEY", std::to_string(g_helpKey).c_str(), 1);
        realStandardError();
        std::atexit(cleanUp);
        return true;
    }();
    (void)done;
}

const std::filesystem::path& scratchFolder() {
    // Makes the path valid even for a caller that has not set up the environment itself.
    setUpPrivateEnvironment();
    return g_scratch;
}

std::filesystem::path writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::filesystem::path path = scratchFolder() / name;
    // A later input with the same name replaces the earlier file. The stream closes on return, so
    // the caller can open the path at once.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

int memoryFd(const uint8_t* data, size_t size) {
    int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
    // Writing left the position at the end; without the rewind a reader would see an empty file.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

QuietStandardError::QuietStandardError() {
    realStandardError();
    const char* verbose = std::getenv("VELMORA_FUZZ_VERBOSE");
    // m_saved stays -1 here, which tells the destructor that there is nothing to restore.
    if (verbose && std::strcmp(verbose, "1") == 0)
        return;
    m_saved = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 2);
    close(null);
}

QuietStandardError::~QuietStandardError() {
    if (m_saved < 0)
        return;
    dup2(m_saved, 2);
    close(m_saved);
}

void keepLibrariesLoaded(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::string path = std::string(VELMORA_FUZZ_STAGE_ROOT) + "/lib/" + name;
        // RTLD_NODELETE keeps the library mapped even after a filter's own dlclose, so the handle
        // need not be kept.
        if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            std::abort();
    }
}

std::filesystem::path stagedCups() { return VELMORA_FUZZ_STAGE_CUPS; }

} // namespace velmora::fuzz
