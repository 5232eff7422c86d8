// The token keys' project byte, and removing the token semaphore sets that carry one.
#include "scanner/TokenSweep.h"

#include "scanner/AccessToken.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace velmora::scanner {

namespace {

void sweepOnSignal(int sig) {
    removeTokenSets(static_cast<unsigned char>(kRunTokenKeyId[0]));
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void sweepAtExit() { removeTokenSets(static_cast<unsigned char>(kRunTokenKeyId[0])); }

} // namespace

int removeTokenSets(unsigned char project) {
    if (project == 0 || project == static_cast<unsigned char>(kProductionTokenKeyId))
        return -1;
    seminfo info{};
    const int highest = ::semctl(0, 0, SEM_INFO, reinterpret_cast<semid_ds*>(&info));
    int removed = 0;
    for (int index = 0; index <= highest; ++index) {
        semid_ds ds{};
        const int id = ::semctl(index, 0, SEM_STAT, &ds);
        if (id == -1 || ds.sem_perm.uid != ::geteuid())
            continue;
        if ((static_cast<unsigned>(ds.sem_perm.__key) >> 24) == project && ::semctl(id, 0, IPC_RMID) == 0)
            ++removed;
    }
    return removed;
}

int tokenKeyProject() {
    if (const char* id = std::getenv(kTokenKeyIdVariable); id && id[0] != '\0' && id[1] == '\0')
        return static_cast<unsigned char>(id[0]);
    return kProductionTokenKeyId;
}

key_t tokenKey(const std::string& path) {
    const int project = tokenKeyProject();
    if (project == kProductionTokenKeyId)
        return ::ftok(path.c_str(), project);
    // Tests and runs by hand make their key files in temporary folders that come and go: ftok's
    // key (the low bits of the inode) would give a file the key of an earlier, deleted one whose
    // set is still there, at rest at another value. Their keys come from the file's full path
    // instead, which two of them share only when they mean the same file.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::canonical(path, ec);
    if (ec)
        return -1;
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (unsigned char c : full.native()) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<key_t>((static_cast<std::uint32_t>(project) << 24) | ((hash ^ (hash >> 24)) & 0xFFFFFFu));
}

int removeFolderTokenSets(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        const key_t key = tokenKey(entry.path());
        const int id = key == -1 ? -1 : ::semget(key, 0, 0);
        if (id != -1 && ::semctl(id, 0, IPC_RMID) == 0)
            ++removed;
    }
    return removed;
}

bool sweepRunTokensAtExit() {
    if (std::getenv(kTokenKeyIdVariable))
        return false;
    if (::setenv(kTokenKeyIdVariable, kRunTokenKeyId, 0) != 0)
        return false;
    std::atexit(sweepAtExit);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now{};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL && !(now.sa_flags & SA_SIGINFO))
            std::signal(sig, sweepOnSignal);
    }
    return true;
}

} // namespace velmora::scanner
