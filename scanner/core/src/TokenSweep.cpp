// The token keys' project byte, and removing the token semaphore sets that carry one.
#include "scanner/TokenSweep.h"

#include "scanner/AccessToken.h"

#include <csignal>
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

key_t tokenKey(const std::string& path) {
    int project = kProductionTokenKeyId;
    if (const char* id = std::getenv(kTokenKeyIdVariable); id && id[0] != '\0' && id[1] == '\0')
        project = static_cast<unsigned char>(id[0]);
    return ::ftok(path.c_str(), project);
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
