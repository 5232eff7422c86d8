// Device access tokens between processes, their undo on exit, and the open counter.
#include "ScannerTestSupport.h"

#include "scanner/AccessToken.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;
using namespace std::chrono_literals;

namespace {

using velmora::scanner::testing::PrintTo;

// Exercises the access token, a semaphore keyed by a file, and the per-device open counter. The
// fixture gives each test a key file path in the preferences folder and a wait policy whose sleeps
// are recorded, so a test can check how often and how long a take waited. TokenHolderProcess plays
// the competing process that holds the token. The token rests at 1 and is 0 while held, whereas
// the open counter rests at 0 and rises with each open. Further tests cover how keys are derived
// and which paths can never yield a token.
class AccessTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder;
        ASSERT_TRUE(GetPreferencesFolder(folder));
        m_path = folder + "/KW K305f";
    }
    TokenWait recordedWait(bool giveUp = false) {
        TokenWait w;
        w.giveUpWhenBusy = giveUp;
        w.sleep = m_sleeps.sleeper();
        return w;
    }
    // Constructed before SetUp asks for the preferences folder, and destroyed after the members
    // declared below it.
    PrivatePreferences m_prefs;
    RecordedSleeps m_sleeps;
    std::string m_path;
};

TEST_F(AccessTokenTest, TakeAndGiveBackInOneProcess) {
    TokenStatus status = TokenStatus::NotGranted;
    int id = GetAccessTocken(m_path, &status, recordedWait());
    ASSERT_NE(id, -1);
    EXPECT_EQ(status, TokenStatus::Granted);
    EXPECT_EQ(tokenValue(id), 0);
    EXPECT_TRUE(m_sleeps.waits.empty());

    struct stat st{};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    semid_ds ds{};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    // The mask keeps just the nine permission bits, since the mode field can carry other flags.
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u) << "other users must not reach the token";

    ReleaseAccessTocken(id);
    EXPECT_EQ(tokenValue(id), 1);
    ReleaseAccessTocken(-1); // nothing to do
    int again = GetAccessTocken(m_path, &status, recordedWait());
    EXPECT_EQ(again, id) << "the same file keys the same semaphore";
    ReleaseAccessTocken(again);
}

TEST_F(AccessTokenTest, SecondProcessGetsNothingForTenTriesThenTakesItOnceFree) {
    TokenHolderProcess holder(m_path, false);
    ASSERT_TRUE(holder.took());

    // Starting from the opposite value shows that the call itself wrote NotGranted.
    TokenStatus status = TokenStatus::Granted;
    EXPECT_EQ(GetAccessTocken(m_path, &status, recordedWait()), -1);
    EXPECT_EQ(status, TokenStatus::NotGranted);
    ASSERT_EQ(m_sleeps.waits.size(), 10u) << "ten tries, each followed by a one-second wait";
    for (auto w : m_sleeps.waits)
        EXPECT_EQ(w, 1000ms);

    holder.release();
    // Forget the ten waits of the failed take, so the emptiness check below covers the second take
    // alone.
    m_sleeps.waits.clear();
    int id = GetAccessTocken(m_path, &status, recordedWait());
    EXPECT_NE(id, -1);
    EXPECT_EQ(status, TokenStatus::Granted);
    EXPECT_TRUE(m_sleeps.waits.empty()) << "granted at the first try";
    ReleaseAccessTocken(id);
}

TEST_F(AccessTokenTest, HostThatMustNotWaitGivesUpAtTheFirstBusyAnswer) {
    TokenHolderProcess holder(m_path, false);
    ASSERT_TRUE(holder.took());
    TokenStatus status = TokenStatus::Granted;
    EXPECT_EQ(GetAccessTocken(m_path, &status, recordedWait(true)), -1);
    EXPECT_EQ(status, TokenStatus::NotGranted);
    EXPECT_TRUE(m_sleeps.waits.empty());
}

TEST_F(AccessTokenTest, ProcessEndingWhileHoldingGivesTheTokenBack) {
    TokenHolderProcess holder(m_path, true);
    ASSERT_TRUE(holder.took());
    // The token comes back when the holder's exit undoes its semaphore operation, so the take must
    // not start before the process is gone.
    holder.waitForExit();
    TokenStatus status = TokenStatus::NotGranted;
    int id = GetAccessTocken(m_path, &status, recordedWait());
    EXPECT_NE(id, -1);
    EXPECT_EQ(status, TokenStatus::Granted);
    EXPECT_TRUE(m_sleeps.waits.empty());
    ReleaseAccessTocken(id);
}

TEST_F(AccessTokenTest, SetWhoseMakerDiedBeforeSettingItUpIsSetUpByTheNextTake) {
    // Made and left at 0 with no operation on it, as a maker killed between the two steps
    // leaves it.
    ASSERT_EQ(close(open(m_path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    // IPC_EXCL makes this fail if a set already exists for the key, so the stale set is certainly
    // the one made here. Its value of 0 is also what a held token shows, so the value alone cannot
    // tell the two apart.
    int stale = semget(tokenKey(m_path), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(stale, -1);
    TokenStatus status = TokenStatus::NotGranted;
    int id = GetAccessTocken(m_path, &status, recordedWait());
    // The same id shows that the abandoned set was repaired in place and not replaced by a new
    // one.
    EXPECT_EQ(id, stale);
    EXPECT_EQ(status, TokenStatus::Granted);
    EXPECT_TRUE(m_sleeps.waits.empty()) << "no take waited on a set nobody could free";
    ReleaseAccessTocken(id);
    EXPECT_EQ(tokenValue(id), 1);
}

TEST_F(AccessTokenTest, KeyProjectComesFromTheTestOverride) {
    // If open fails, close gets -1 and fails too, so this one assertion covers both calls.
    ASSERT_EQ(close(open(m_path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    {
        ScopedEnv real(kTokenKeyIdVariable, nullptr);
        EXPECT_EQ(tokenKey(m_path), ftok(m_path.c_str(), 'a'));
    }
    {
        ScopedEnv other(kTokenKeyIdVariable, "t");
        // The project byte fills the top eight bits: 't' is 0x74, so the key has the form
        // 0x74xxxxxx.
        EXPECT_EQ(static_cast<unsigned>(tokenKey(m_path)) >> 24, unsigned('t'));
    }
    // tokenKeyProject accepts exactly one character, so a longer value falls back to the
    // production project instead of using its first letter.
    ScopedEnv tooLong(kTokenKeyIdVariable, "tt");
    EXPECT_EQ(tokenKey(m_path), ftok(m_path.c_str(), 'a'));
}

// Regression: a test's key file on the inode of an earlier test's deleted one had that one's
// key, and took its set (at rest at 0) for a free token: the take waited for ever. Test keys
// come from the path: two names of one inode (as a reused inode is) never share a key, while
// two spellings of one name do.
TEST_F(AccessTokenTest, TestKeysFollowThePathNotTheInode) {
    ASSERT_EQ(close(open(m_path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    const std::string other = m_path + "-other";
    // A hard link gives the same inode a second name, which stands in for an inode reused after a
    // deletion. ftok would give both names one key.
    ASSERT_EQ(::link(m_path.c_str(), other.c_str()), 0);
    const std::filesystem::path p(m_path);
    // The extra "." disappears when tokenKey makes the path canonical, so both spellings hash the
    // same bytes.
    const std::string spelled = (p.parent_path() / "." / p.filename()).string();
    ScopedEnv test(kTokenKeyIdVariable, "t");
    EXPECT_NE(tokenKey(m_path), tokenKey(other));
    EXPECT_EQ(tokenKey(m_path), tokenKey(spelled));
    EXPECT_NE(tokenKey(m_path), -1);
    ::unlink(other.c_str());
    // Making the path canonical fails once the file is gone, and tokenKey turns that error into
    // -1.
    EXPECT_EQ(tokenKey(other), -1) << "no key for a file that is not there";
}

// One way of making the key file impossible to create or use. A plain function pointer is enough
// for prepare because the lambdas below capture nothing; the name becomes the test's suffix.
struct UnmakeableCase {
    const char* name;
    // Prepares the token path under `root`; answers it.
    std::string (*prepare)(const std::filesystem::path& root);
};

class UnmakeableTokenTest : public AccessTokenTest, public ::testing::WithParamInterface<UnmakeableCase> {};

TEST_P(UnmakeableTokenTest, AnswersCannotBeMadeAtOnce) {
    std::string path = GetParam().prepare(m_prefs.root());
    TokenStatus status = TokenStatus::Granted;
    EXPECT_EQ(GetAccessTocken(path, &status, recordedWait()), -1);
    // CannotBeMade is distinct from NotGranted: trying again cannot help with such a path, so no
    // wait may be recorded either.
    EXPECT_EQ(status, TokenStatus::CannotBeMade);
    EXPECT_TRUE(m_sleeps.waits.empty());
}

const UnmakeableCase kUnmakeable[] = {
    {"FolderMissing", [](const std::filesystem::path& root) { return (root / "nowhere" / "KW K305f").string(); }},
    {"EmptyPath", [](const std::filesystem::path&) { return std::string(); }},
    {"SymlinkInPlaceOfTheFile",
     [](const std::filesystem::path& root) {
         // The target is created as an ordinary file, so the link itself is the only thing left to
         // be refused.
         std::filesystem::path target = root / "elsewhere";
         int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
         close(fd);
         std::filesystem::create_symlink(target, root / "KW K305f");
         return (root / "KW K305f").string();
     }},
    {"FolderInPlaceOfTheFile",
     [](const std::filesystem::path& root) {
         std::filesystem::create_directory(root / "KW K305f");
         return (root / "KW K305f").string();
     }},
};

// Names the cases by their text instead of their index, as in
// Paths/UnmakeableTokenTest.AnswersCannotBeMadeAtOnce/EmptyPath. Each name must therefore be
// unique and contain only characters allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Paths, UnmakeableTokenTest, ::testing::ValuesIn(kUnmakeable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccessTokenTest, OpenCounterCountsUpAndNeverBelowZero) {
    EXPECT_FALSE(isOpenDS(5));
    // The 0 means success and is not the count: the second call returns 0 as well, though the
    // counter then stands at 2.
    EXPECT_EQ(getDSToken(5), 0);
    EXPECT_EQ(getDSToken(5), 0);
    EXPECT_TRUE(isOpenDS(5));
    EXPECT_EQ(tokenValue(getDSSemid(5)), 2);
    EXPECT_EQ(putDSToken(5), 0);
    EXPECT_EQ(putDSToken(5), 0);
    // The extra put has to return with an error; a semaphore decrement that waited would hang the
    // test here.
    EXPECT_EQ(putDSToken(5), -1) << "a counter of 0 is not taken below 0";
    EXPECT_EQ(tokenValue(getDSSemid(5)), 0);
    EXPECT_FALSE(isOpenDS(5));
}

TEST_F(AccessTokenTest, OpenCounterFileNamesTheDeviceInHexadecimal) {
    std::string folder;
    ASSERT_TRUE(GetPreferencesFolder(folder));
    EXPECT_EQ(GetDSTokenFile(5), folder + "/DS-5-Access");
    // 26 is 0x1a, which shows lower-case digits without prefix or padding; 5 alone would look the
    // same in decimal.
    EXPECT_EQ(GetDSTokenFile(26), folder + "/DS-1a-Access");

    // A configuration folder that cannot be made falls back to /tmp.
    std::filesystem::path blocker = m_prefs.root() / "file";
    close(open(blocker.c_str(), O_CREAT | O_WRONLY, 0600));
    // The variable points at a regular file, so no folder can be created beneath it.
    ScopedEnv env("XDG_CONFIG_HOME", blocker.c_str());
    EXPECT_FALSE(GetPreferencesFolder(folder));
    EXPECT_EQ(GetDSTokenFile(5), "/tmp/DS-5-Access");
}

} // namespace
