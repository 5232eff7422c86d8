// Removing the token sets of one project byte, and the sweep of a program run by hand at its
// end (exit or signal).
#include "ScannerTestSupport.h"

#include "scanner/AccessToken.h"
#include "scanner/TokenSweep.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
    return ::semctl(id, 0, IPC_STAT, &ds) == 0;
}

// Sets made straight from keys with the given top byte, removed at the end whatever the
// sweep did.
class RawSets {
public:
    int make(unsigned char project) {
        for (unsigned low = (::getpid() & 0xffff) << 4; ; ++low) {
            const key_t key = static_cast<key_t>((unsigned(project) << 24) | (low & 0xffffff));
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
    ds.sem_perm.uid = 65534;
    ASSERT_EQ(::semctl(foreign, 0, IPC_SET, &ds), 0);
    removeTokenSets(kSwept);
    EXPECT_TRUE(exists(foreign)) << "another user's device lock is not ours to remove";
}

TEST(TokenSweepTest, RefusesTheProductionByteAndTheEmptyOne) {
    RawSets sets;
    const int real = sets.make(static_cast<unsigned char>(kProductionTokenKeyId));
    ASSERT_NE(real, -1);
    EXPECT_EQ(removeTokenSets(static_cast<unsigned char>(kProductionTokenKeyId)), -1);
    EXPECT_TRUE(exists(real)) << "the production byte's sets are real users' device locks";
    EXPECT_EQ(removeTokenSets(0), -1);
}

// A program run by hand (no byte named): its tokens carry the runs' byte and are gone once it
// ends, however it ends. Each case runs in a child process of its own.
class RunSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder;
        ASSERT_TRUE(GetPreferencesFolder(folder));
        m_path = folder + "/KW K305f";
    }
    // In the child: takes the device token and the data source's open counter as a scan
    // would, checks that they carry the runs' byte, then ends as `end` says.
    [[noreturn]] void takeTokensThenEnd(void (*end)()) {
        ::unsetenv(kTokenKeyIdVariable);
        if (!sweepRunTokensAtExit())
            std::_Exit(10);
        const char* named = std::getenv(kTokenKeyIdVariable);
        if (!named || std::string(named) != kRunTokenKeyId)
            std::_Exit(11);
        const int token = GetAccessTocken(m_path);
        if (token == -1 || getDSToken(7) != 0)
            std::_Exit(12);
        semid_ds ds{};
        if (::semctl(token, 0, IPC_STAT, &ds) != 0 ||
            (static_cast<unsigned>(ds.sem_perm.__key) >> 24) != static_cast<unsigned char>(kRunTokenKeyId[0]))
            std::_Exit(13);
        end();
        std::_Exit(14);
    }
    // In this process: no set is left on either key file.
    void expectNothingLeft() {
        for (const std::string& file : {m_path, GetDSTokenFile(7)}) {
            const key_t key = ::ftok(file.c_str(), kRunTokenKeyId[0]);
            ASSERT_NE(key, -1) << file;
            EXPECT_EQ(::semget(key, 0, 0), -1) << "the set keyed on " << file << " outlived its program";
        }
    }
    PrivatePreferences m_prefs;
    std::string m_path;
};

TEST_F(RunSweepTest, ItsSetsGoWhenItExits) {
    EXPECT_EXIT(takeTokensThenEnd([] { std::exit(0); }), ::testing::ExitedWithCode(0), "");
    expectNothingLeft();
}

TEST_F(RunSweepTest, ItsSetsGoWhenItIsInterruptedOrTerminated) {
    EXPECT_EXIT(takeTokensThenEnd([] { std::raise(SIGINT); }), ::testing::KilledBySignal(SIGINT), "");
    expectNothingLeft();
    EXPECT_EXIT(takeTokensThenEnd([] { std::raise(SIGTERM); }), ::testing::KilledBySignal(SIGTERM), "");
    expectNothingLeft();
}

TEST_F(RunSweepTest, ANamedByteIsLeftToWhoeverNamedIt) {
    ScopedEnv suite(kTokenKeyIdVariable, "t");
    EXPECT_FALSE(sweepRunTokensAtExit());
    EXPECT_STREQ(std::getenv(kTokenKeyIdVariable), "t");
}

} // namespace
