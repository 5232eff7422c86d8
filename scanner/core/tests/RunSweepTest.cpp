// The sweep of a program run by hand, at its end (exit or signal). Every case sweeps the runs'
// byte, so the cases of this program run one at a time (a sweep in one would take the sets of
// another while it looks at them).
#include "ScannerTestSupport.h"

#include "scanner/AccessToken.h"
#include "scanner/TokenSweep.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <csignal>
#include <cstdlib>
#include <string>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;

namespace {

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
        ScopedEnv runs(kTokenKeyIdVariable, kRunTokenKeyId);
        for (const std::string& file : {m_path, GetDSTokenFile(7)}) {
            const key_t key = tokenKey(file);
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
