// velmora-token-cleanup: removes the device-token semaphore sets that tests made. Tests key
// their tokens with their own project byte (VELMORA_TOKEN_KEY_ID), so every set of this user
// whose key carries that byte is a test's; the tokens outlive the programs that took them by
// design, and often the temporary folders their keys were made from. The suite runs this after
// every test of a run.
#include "scanner/AccessToken.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
    const char* project = std::getenv(velmora::scanner::kTokenKeyIdVariable);
    if (!project || std::strlen(project) != 1 || project[0] == 'a') {
        std::fprintf(stderr, "velmora-token-cleanup: %s must name the tests' own project byte\n",
                     velmora::scanner::kTokenKeyIdVariable);
        return 2;
    }
    const unsigned byte = static_cast<unsigned char>(project[0]);
    seminfo info{};
    const int highest = ::semctl(0, 0, SEM_INFO, reinterpret_cast<semid_ds*>(&info));
    int removed = 0;
    for (int index = 0; index <= highest; ++index) {
        semid_ds ds{};
        const int id = ::semctl(index, 0, SEM_STAT, &ds);
        if (id == -1 || ds.sem_perm.uid != ::geteuid())
            continue;
        if ((static_cast<unsigned>(ds.sem_perm.__key) >> 24) == byte && ::semctl(id, 0, IPC_RMID) == 0)
            ++removed;
    }
    std::printf("removed %d token semaphore set(s)\n", removed);
    return 0;
}
