// Device access tokens and the open counter over System V semaphores.
#include "scanner/AccessToken.h"

#include "foundation/Root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmora::scanner {

namespace {

// Only the owner may take or give back a token: a world-writable set would let any local
// user hold the scanner of another.
constexpr int kSemaphoreMode = 0600;

union SemArg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// Makes sure the key file exists as the user's own regular file. Names under /tmp are fixed
// and guessable, so a link or somebody else's file there is refused rather than followed.
bool makeKeyFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st{};
    bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    ::close(fd);
    return own;
}

// A set someone else made may not be set up yet: its maker sets it up right after making it,
// so a set still untouched after this long was left by a maker that died in between.
constexpr int kSetUpPolls = 10;
constexpr std::chrono::milliseconds kSetUpPoll{20};

// Puts `initial` into a set and marks it set up. The mark is the time of the last operation
// (sem_otime), which SETVAL leaves alone: a +1 / -1 pair that leaves the value as it is sets it.
bool setUp(int id, int initial) {
    SemArg arg{};
    arg.val = initial;
    if (::semctl(id, 0, SETVAL, arg) == -1)
        return false;
    sembuf mark[2] = {{0, 1, 0}, {0, -1, 0}};
    return ::semop(id, mark, 2) == 0;
}

bool isSetUp(int id) {
    semid_ds ds{};
    SemArg arg{};
    arg.buf = &ds;
    return ::semctl(id, 0, IPC_STAT, arg) == 0 && ds.sem_otime != 0;
}

// The semaphore set of one semaphore keyed on `path`; a set made here starts at `initial`.
int keyedSemaphore(const std::string& path, int initial) {
    if (path.empty() || !makeKeyFile(path))
        return -1;
    key_t key = tokenKey(path);
    if (key == -1)
        return -1;
    int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | kSemaphoreMode);
    if (id != -1)
        return setUp(id, initial) ? id : -1;
    if (errno != EEXIST)
        return -1;
    id = ::semget(key, 1, IPC_CREAT | kSemaphoreMode);
    if (id == -1)
        return -1;
    for (int poll = 0; poll < kSetUpPolls && !isSetUp(id); ++poll)
        std::this_thread::sleep_for(kSetUpPoll);
    // Left unset, the set would hold 0 for ever and every later take would wait in vain.
    if (!isSetUp(id) && !setUp(id, initial))
        return -1;
    return id;
}

int changeBy(int semid, short delta) {
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = IPC_NOWAIT | SEM_UNDO;
    return ::semop(semid, &op, 1);
}

} // namespace

TokenSleeper defaultTokenSleeper() {
    return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

int GetAccessTocken(const std::string& path, TokenStatus* status, const TokenWait& wait) {
    auto answer = [status](TokenStatus s, int id) {
        if (status)
            *status = s;
        return id;
    };
    int semid = keyedSemaphore(path, 1);
    if (semid == -1)
        return answer(TokenStatus::CannotBeMade, -1);

    const TokenSleeper sleep = wait.sleep ? wait.sleep : defaultTokenSleeper();
    for (int attempt = 0; attempt < wait.tries; ++attempt) {
        if (changeBy(semid, -1) == 0)
            return answer(TokenStatus::Granted, semid);
        const int err = errno;
        if (err == EIDRM || err == EINVAL)
            break; // the set went away under us; the next take makes it again
        if (err != EAGAIN && err != EINTR)
            return answer(TokenStatus::CannotBeMade, -1); // e.g. no room for undo records
        if (wait.giveUpWhenBusy)
            break;
        sleep(wait.interval);
    }
    return answer(TokenStatus::NotGranted, -1);
}

void ReleaseAccessTocken(int semid) {
    if (semid == -1)
        return;
    changeBy(semid, +1);
}

int tokenValue(int semid) {
    if (semid < 0)
        return -1;
    return ::semctl(semid, 0, GETVAL);
}

bool GetPreferencesFolder(std::string& folder) {
    std::filesystem::path p = velmora::preferencesFolder(true);
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (p.native().size() >= 1024)
        return false;
    folder = p.native();
    return true;
}

std::string GetDSTokenFile(unsigned device) {
    char name[32];
    std::snprintf(name, sizeof name, "DS-%x-Access", device);
    std::string folder;
    if (GetPreferencesFolder(folder))
        return folder + "/" + name;
    return std::string("/tmp/") + name;
}

int getDSSemid(unsigned device) {
    return keyedSemaphore(GetDSTokenFile(device), 0);
}

int getDSToken(unsigned device) {
    int id = getDSSemid(device);
    if (id == -1)
        return -1;
    return changeBy(id, +1) == 0 ? 0 : -1;
}

int putDSToken(unsigned device) {
    int id = getDSSemid(device);
    if (id == -1)
        return -1;
    return changeBy(id, -1) == 0 ? 0 : -1;
}

bool isOpenDS(unsigned device) {
    int id = getDSSemid(device);
    return id != -1 && ::semctl(id, 0, GETVAL) > 0;
}

} // namespace velmora::scanner
