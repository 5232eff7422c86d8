// Removing the token semaphore sets that carry one project byte.
#include "scanner/TokenSweep.h"

#include "scanner/AccessToken.h"

#include <csignal>
#include <cstdlib>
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
