// Removing the token sets of one project byte.
#include "ScannerTestSupport.h"

#include "scanner/AccessToken.h"
#include "scanner/TokenSweep.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;

namespace {

// Bytes no other test keys its sets with, so that removing them disturbs no test running
// beside this one.
constexpr unsigned char kSwept = 's';
constexpr unsigned char kKept = 'u';

bool exists(int id) {
    semid_ds ds{};
    // IPC_STAT changes nothing and fails for an id that has been removed.
    return ::semctl(id, 0, IPC_STAT, &ds) == 0;
}

// Sets made straight from keys with the given top byte, removed at the end whatever the
// sweep did.
class RawSets {
public:
    int make(unsigned char project) {
        // Neighbouring process ids start 16 keys apart, which keeps test programs running side by
        // side from colliding at once; a taken key just moves the search on to the next.
        for (unsigned low = (::getpid() & 0xffff) << 4; ; ++low) {
            // For example, byte 0x73 and process id 0x1234 give a low part of 0x12340 and the key
            // 0x73012340.
            const key_t key = static_cast<key_t>((unsigned(project) << 24) | (low & 0xffffff));
            // IPC_EXCL refuses a set that already exists, so the destructor removes only sets made
            // here.
            const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
            if (id != -1) {
                m_ids.push_back(id);
                return id;
            }
            if (errno != EEXIST)
                return -1;
        }
    }
    ~RawSets() {
        // For a set that the sweep already took this call merely fails, and the result is ignored.
        for (int id : m_ids)
            ::semctl(id, 0, IPC_RMID);
    }

private:
    std::vector<int> m_ids;
};

TEST(TokenSweepTest, RemovesTheSetsOfItsByteOnly) {
    RawSets sets;
    const int first = sets.make(kSwept), second = sets.make(kSwept), other = sets.make(kKept);
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    ASSERT_NE(other, -1);
    // At least 2, since sets left under this byte by an earlier run are swept too.
    EXPECT_GE(removeTokenSets(kSwept), 2);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_TRUE(exists(other)) << "a set of another byte is not the sweep's";
    EXPECT_EQ(removeTokenSets(kSwept), 0) << "nothing is left of the byte";
}

TEST(TokenSweepTest, LeavesAnotherUsersSets) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a set to another user needs root";
    RawSets sets;
    const int foreign = sets.make(kSwept);
    ASSERT_NE(foreign, -1);
    semid_ds ds{};
    ASSERT_EQ(::semctl(foreign, 0, IPC_STAT, &ds), 0);
    // Root may remove any set, so this one survives only if the sweep compares owners itself.
    ds.sem_perm.uid = 65534;
    ASSERT_EQ(::semctl(foreign, 0, IPC_SET, &ds), 0);
    removeTokenSets(kSwept);
    EXPECT_TRUE(exists(foreign)) << "another user's device lock is not ours to remove";
}

TEST(TokenSweepTest, RefusesTheProductionByteAndTheEmptyOne) {
    RawSets sets;
    const int real = sets.make(static_cast<unsigned char>(kProductionTokenKeyId));
    ASSERT_NE(real, -1);
    // A refusal is -1, as opposed to 0 for a sweep that found nothing.
    EXPECT_EQ(removeTokenSets(static_cast<unsigned char>(kProductionTokenKeyId)), -1);
    EXPECT_TRUE(exists(real)) << "the production byte's sets are real users' device locks";
    EXPECT_EQ(removeTokenSets(0), -1);
}

} // namespace
