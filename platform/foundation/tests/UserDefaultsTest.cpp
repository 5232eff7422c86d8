// User defaults: typed values, conversions, and writes of one process seen by another.
#include "foundation/UserDefaults.h"
#include "foundation/AtomicFile.h"
#include "foundation/Root.h"

#include "TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// Fixture for tests that give UserDefaults the per-test folder m_dir, so what they store stays out
// of the user's own preferences and is gone after TearDown. inChild adds a second process for the
// tests where a write has to cross a process boundary.
class UserDefaultsTest : public TempFolder {
protected:
    // Runs `body` in a child process and answers its exit status (the body's answer).
    template <typename F> static int inChild(F body) {
        pid_t pid = ::fork();
        // The child leaves through _exit so that it neither returns into the test runner nor runs
        // the exit handlers and stdio flushes it inherited from the parent.
        if (pid == 0)
            ::_exit(body());
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An exit status carries only 0 to 255. A child ended by a signal has none and answers
        // 100, which differs from the 0 and 1 the bodies here return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }
};

const PlistData kEventData{'H', 'D', 3, 1, 2, 0, 4, 4, 0, 1, 0, 0};

TEST_F(UserDefaultsTest, EveryTypeIsStoredAndReadBackByAFreshInstance) {
    {
        UserDefaults d("com.velmora.dialbook", m_dir);
        ASSERT_TRUE(d.setInteger("LocationID", 0x14200000));
        ASSERT_TRUE(d.setBool("OpenImage", true));
        ASSERT_TRUE(d.setString("DestPath", "/home/u/Scans with blanks"));
        ASSERT_TRUE(d.setData("EventData", kEventData));
        ASSERT_TRUE(d.setArray("Recent", PlistArray{"a.dma", "b.dma"}));
        ASSERT_TRUE(d.setDictionary("Window", PlistDictionary{{"w", 640}, {"h", 480}}));
        ASSERT_TRUE(d.setString("Gone", "x"));
        ASSERT_TRUE(d.removeObject("Gone"));
        // Removing a key that was never stored counts as success.
        ASSERT_TRUE(d.removeObject("NeverThere"));
    }
    // The first instance is gone with its scope, so these values can only come from the file.
    UserDefaults d("com.velmora.dialbook", m_dir);
    EXPECT_EQ(d.integerForKey("LocationID"), 0x14200000);
    EXPECT_EQ(d.boolForKey("OpenImage"), true);
    EXPECT_EQ(d.stringForKey("DestPath"), "/home/u/Scans with blanks");
    EXPECT_EQ(d.dataForKey("EventData"), kEventData);
    EXPECT_EQ(d.arrayForKey("Recent"), (PlistArray{"a.dma", "b.dma"}));
    EXPECT_EQ(d.dictionaryForKey("Window")->keys(), (std::vector<std::string>{"w", "h"}));
    EXPECT_FALSE(d.objectForKey("Gone"));
    // Keys come back in the order they were first set, and the removed "Gone" leaves no entry.
    EXPECT_EQ(d.dictionaryRepresentation().keys(),
              (std::vector<std::string>{"LocationID", "OpenImage", "DestPath", "EventData",
                                        "Recent", "Window"}));

    struct stat st {};
    ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
    // The mask strips the file-type bits from st_mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(d.path(), m_dir / "com.velmora.dialbook.plist");
}

// One stored value and the answer expected from each typed read. nullopt means the read has no
// answer, which is distinct from 0, false or an empty text.
struct Conversion {
    const char* name;
    PlistValue stored;
    std::optional<int64_t> integer;
    std::optional<bool> boolean;
    std::optional<std::string> text;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name.
void PrintTo(const Conversion& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from TempFolder.
class ConversionTest : public UserDefaultsTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(ConversionTest, TypedReadsConvertLikeTheirStoredForm) {
    const Conversion& c = GetParam();
    UserDefaults d("conversions", m_dir);
    ASSERT_TRUE(d.setObject("k", c.stored));
    EXPECT_EQ(d.integerForKey("k"), c.integer);
    EXPECT_EQ(d.boolForKey("k"), c.boolean);
    EXPECT_EQ(d.stringForKey("k"), c.text);
}

// Text converts only as a whole: "12" reads as 12, but "12abc" gives no integer. 2.5 loses its
// fraction and reads as 2, and a stored true reads as 1 yet has no text form. Row names become
// part of the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Values, ConversionTest,
    ::testing::Values(Conversion{"Integer", 12, 12, true, "12"},
                      Conversion{"Zero", 0, 0, false, "0"},
                      Conversion{"IntegerText", "12", 12, true, "12"},
                      Conversion{"TextWithJunk", "12abc", std::nullopt, std::nullopt, "12abc"},
                      Conversion{"YesText", "YES", std::nullopt, true, "YES"},
                      Conversion{"FalseText", "false", std::nullopt, false, "false"},
                      Conversion{"Boolean", true, 1, true, std::nullopt},
                      Conversion{"Real", 2.5, 2, true, "2.5"},
                      Conversion{"Data", PlistData{1}, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The button reader writes the event in one process; the agent reads it in another, with an
// instance it made before the write.
TEST_F(UserDefaultsTest, AWriteOfAnotherProcessIsSeenAtTheNextRead) {
    UserDefaults reader("com.VELMORA.Presswatch", m_dir);
    // This read happens before the file exists, so an instance that held on to the empty result
    // would fail the checks after the child's write.
    EXPECT_FALSE(reader.dataForKey("EventData"));

    const fs::path dir = m_dir;
    // A failed EXPECT in the child would not reach the parent's results, so the body reports
    // through its exit status.
    ASSERT_EQ(inChild([dir] {
                  UserDefaults writer("com.VELMORA.Presswatch", dir);
                  return writer.setData("EventData", kEventData) &&
                                 writer.setInteger("LocationID", 7)
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(reader.dataForKey("EventData"), kEventData);
    EXPECT_EQ(reader.integerForKey("LocationID"), 7);

    // Changing one key must carry over the EventData written by the other process, which the
    // second child checks.
    ASSERT_TRUE(reader.setInteger("LocationID", 8));
    EXPECT_EQ(inChild([dir] {
                  UserDefaults other("com.VELMORA.Presswatch", dir);
                  return other.integerForKey("LocationID") == 8 &&
                                 other.dataForKey("EventData") == kEventData
                             ? 0
                             : 1;
              }),
              0);
}

// Two processes change different keys at the same time: neither change is lost.
TEST_F(UserDefaultsTest, ConcurrentWritersInTwoProcessesKeepEveryKey) {
    const fs::path dir = m_dir;
    // Takes a prefix and returns the child's body, which stores 30 keys, such as a0 to a29, and
    // answers 0 or 1 as exit status.
    auto writer = [dir](const char* prefix) {
        return [dir, prefix] {
            UserDefaults d("shared", dir);
            for (int i = 0; i < 30; ++i)
                if (!d.setInteger(std::string(prefix) + std::to_string(i), i))
                    return 1;
            return 0;
        };
    };
    pid_t a = ::fork();
    if (a == 0)
        ::_exit(writer("a")());
    // The second child starts before the first is waited for, so that their writes can overlap;
    // inChild would run them one after the other.
    pid_t b = ::fork();
    if (b == 0)
        ::_exit(writer("b")());
    int sa = 0, sb = 0;
    ::waitpid(a, &sa, 0);
    ::waitpid(b, &sb, 0);
    ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
    UserDefaults d("shared", dir);
    // Two writers with 30 distinct keys each make 60; an update overwritten by the other process
    // would leave fewer.
    EXPECT_EQ(d.dictionaryRepresentation().size(), 60u);
    EXPECT_EQ(d.integerForKey("a29"), 29);
    EXPECT_EQ(d.integerForKey("b0"), 0);
}

// Two instances of one domain in two threads of one process: the lock file serialises them too.
TEST_F(UserDefaultsTest, ConcurrentWritersInOneProcessKeepEveryKey) {
    auto writer = [this](const char* prefix) {
        // Each thread has its own instance, so the two meet only at the file.
        UserDefaults d("threads", m_dir);
        for (int i = 0; i < 25; ++i)
            EXPECT_TRUE(d.setInteger(std::string(prefix) + std::to_string(i), i));
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(UserDefaults("threads", m_dir).dictionaryRepresentation().size(), 50u);
}

// A replacement of the same size (a new inode) is not hidden by the cache.
TEST_F(UserDefaultsTest, SameSizeReplacementIsSeen) {
    UserDefaults d("stamp", m_dir);
    ASSERT_TRUE(d.setString("v", "aaaa"));
    // This read matters: it gives the instance a chance to cache "aaaa" before the file is
    // replaced behind its back.
    EXPECT_EQ(d.stringForKey("v"), "aaaa");
    const std::string xml = toXmlPropertyList(PlistDictionary{{"v", "bbbb"}});
    ASSERT_TRUE(writeFileAtomically(d.path(), xml, 0600));
    EXPECT_EQ(d.stringForKey("v"), "bbbb");
}

TEST_F(UserDefaultsTest, CorruptFileReadsEmptyAndIsReplacedByTheNextChange) {
    UserDefaults d("broken", m_dir);
    ASSERT_TRUE(writeFileAtomically(d.path(), "<plist><dict><key>x</key", 0600));
    EXPECT_FALSE(d.objectForKey("x"));
    // synchronize reports the unreadable file, while the plain read above just finds nothing.
    EXPECT_FALSE(d.synchronize());
    ASSERT_TRUE(d.setBool("ok", true));
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(d.boolForKey("ok"), true);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerUntilAValueIsStored) {
    UserDefaults d("registered", m_dir);
    d.registerDefaults(PlistDictionary{{"levels", 9}});
    EXPECT_EQ(d.integerForKey("levels"), 9);
    // Registered values are a fallback only: 9 answers the read but is not part of the stored
    // dictionary, and the stored 3 then takes precedence.
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    ASSERT_TRUE(d.setInteger("levels", 3));
    EXPECT_EQ(d.integerForKey("levels"), 3);
}

TEST_F(UserDefaultsTest, DomainsThatWouldLeaveTheFolderAreRefused) {
    for (const char* bad : {"", "../escape", ".hidden", "a/b"}) {
        // The "prefs" folder is not created beforehand, so its absence at the end shows that a
        // refused domain creates nothing. "../escape" would have landed in m_dir as escape.plist.
        UserDefaults d(bad, m_dir / "prefs");
        EXPECT_FALSE(d.isValid()) << bad;
        EXPECT_FALSE(d.setInteger("k", 1)) << bad;
        EXPECT_FALSE(d.objectForKey("k")) << bad;
    }
    EXPECT_FALSE(fs::exists(m_dir / "escape.plist"));
    EXPECT_FALSE(fs::exists(m_dir / "prefs"));
}

// Without a folder the domain lives in the user's preferences folder.
TEST_F(UserDefaultsTest, DefaultFolderIsThePreferencesFolder) {
    // The process id keeps test runs going on at the same time apart.
    const std::string domain = "velmora.test." + std::to_string(getpid());
    UserDefaults d(domain);
    EXPECT_EQ(d.path(), preferencesFolder(false) / (domain + ".plist"));
    ASSERT_TRUE(d.setInteger("k", 1));
    EXPECT_TRUE(fs::exists(d.path()));
    // This domain lies outside m_dir, where TearDown does not reach, so the test removes both the
    // property list and its hidden lock file.
    fs::remove(d.path());
    fs::remove(d.path().parent_path() / ("." + domain + ".plist.lock"));
}

} // namespace
