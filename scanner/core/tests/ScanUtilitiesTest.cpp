// Preferences path, text search, the busy stamp, the debug log and the raw dump.
#include "ScannerTestSupport.h"

#include "scanner/ScanUtilities.h"

#include "foundation/Bundle.h"

#include <fcntl.h>
#include <fstream>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;

namespace {

using velmora::scanner::testing::PrintTo;

// Exercises the scanner core's free helper functions against real files and real environment
// variables. Tests that touch the disk first create a PrivatePreferences, which points
// XDG_CONFIG_HOME at a throwaway folder, and use ScopedEnv for further variables; both must stay
// alive while the helpers run. The checks then read back modes, sizes and contents. Text search
// runs from a table, and the bundle tests share a fixture that builds a small bundle on disk.
struct FindCase {
    const char* name;
    const char* text;
    const char* word;
    int options;
    bool found;
};

class FindStringTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindStringTest, Finds) {
    const FindCase& c = GetParam();
    EXPECT_EQ(FindString(c.text, c.word, c.options), c.found);
}

// Only CaseMattersWithoutTheOption passes 0, so the same text and word that match in the first row
// must fail there. LongerWordThanText sets 5 characters against 11, which must end in no match.
const FindCase kFindCases[] = {
    {"IgnoresCase", "com.example.TWAINBridge", "twainbridge", kCompareCaseInsensitive, true},
    {"Middle", "com.apple.ImageCaptureApp.helper", "ImageCaptureApp", kCompareCaseInsensitive, true},
    {"Absent", "org.example.scan", "TWAINBridge", kCompareCaseInsensitive, false},
    {"EmptyText", "", "TWAINBridge", kCompareCaseInsensitive, false},
    {"CaseMattersWithoutTheOption", "com.example.TWAINBridge", "twainbridge", 0, false},
    {"LongerWordThanText", "TWAIN", "TWAINBridge", kCompareCaseInsensitive, false},
};
INSTANTIATE_TEST_SUITE_P(Texts, FindStringTest, ::testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreferencesPath, FolderWithSlashElseTmp) {
    PrivatePreferences prefs;
    // PrivatePreferences creates only its root, so the folder that the stat below finds was made
    // by this call.
    EXPECT_EQ(GetPreferencesPath(), prefs.prefsPath());
    struct stat st{};
    ASSERT_EQ(stat(prefs.prefsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A regular file stands where the configuration folder should be. No folder can be made under
    // it, even by root, so this forces the fallback where a permission change might not.
    std::filesystem::path blocker = prefs.root() / "file";
    close(open(blocker.c_str(), O_CREAT | O_WRONLY, 0600));
    ScopedEnv env("XDG_CONFIG_HOME", blocker.c_str());
    EXPECT_EQ(GetPreferencesPath(), "/tmp/");
}

TEST(BusyStamp, BusyForJustUnder200Seconds) {
    PrivatePreferences prefs;
    const std::string folder = prefs.root().string() + "/";
    EXPECT_FALSE(IsDeviceBusy(folder, 5000)) << "no stamp: not busy";
    ASSERT_TRUE(SetDeviceBusyFlag(folder, true, 5000));
    // The time is an argument, so the test need not wait: a stamp of 5000 is still busy at 5199
    // and has expired at exactly 5200.
    EXPECT_TRUE(IsDeviceBusy(folder, 5000 + 199));
    EXPECT_FALSE(IsDeviceBusy(folder, 5000 + 200));
    // 5100 is only 100 seconds after the first stamp, so a not-busy answer here comes from the
    // clearing and not from age.
    ASSERT_TRUE(SetDeviceBusyFlag(folder, false, 5100));
    EXPECT_FALSE(IsDeviceBusy(folder, 5100));
    struct stat st{};
    ASSERT_EQ(stat((folder + "IsDeviceBusy.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 4);
    // A short stamp reads as not busy.
    ASSERT_EQ(truncate((folder + "IsDeviceBusy.dat").c_str(), 2), 0);
    EXPECT_FALSE(IsDeviceBusy(folder, 5100));
}

TEST(ByteOrder, FileWordsReadAsTheirValueOnAnyHost) {
    // The settings files hold words little-endian: the bytes as read, turned into the host's
    // order, must give the word's value whatever the host's own order.
    const uint8_t file[4] = {0x44, 0x33, 0x22, 0x11};
    uint32_t word = 0;
    std::memcpy(&word, file, sizeof word);
    // A little-endian host already holds 0x11223344 after the copy and must see no change; a
    // big-endian host holds 0x44332211 and needs the swap.
    Big2LittleEndian(&word);
    EXPECT_EQ(word, 0x11223344u);
    // And back: the host's value becomes the file's bytes.
    Big2LittleEndian(&word);
    EXPECT_EQ(std::memcmp(&word, file, sizeof word), 0);
    Big2LittleEndian(nullptr);
}

TEST(DebugLog, LongTextIsFormattedAndDroppedWithoutAWord) {
    // Longer than the 1020-character buffer: nothing may fail, and nothing is written to the
    // standard streams or into the private folders.
    PrivatePreferences prefs;
    // Both the configuration and the runtime folder now lie under root, so a log file written to
    // either would be counted below.
    ScopedEnv run("XDG_RUNTIME_DIR", prefs.root().c_str());
    std::string longText(5000, 'x');
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The full text would be 5003 characters: 5000 letters, a space and two digits.
    DS_LogText("%s %d", longText.c_str(), 42);
    DS_LogText("%s", "");
    DEBUGPRINTF("value", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::error_code ec;
    size_t files = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(prefs.root(), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        files += it->is_regular_file(ec) ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

TEST(RawDump, WrittenOnlyWhenSwitchedOnAndOnlyInThePrivateFolder) {
    PrivatePreferences prefs;
    ScopedEnv run("XDG_RUNTIME_DIR", prefs.root().c_str());
    const uint8_t bytes[] = {1, 2, 3};
    {
        // Null unsets the variable, and the end of the block restores it before the switch is
        // turned on.
        ScopedEnv off("VELMORA_SCAN_DUMP", nullptr);
        Debug_writeRAWData(bytes, sizeof bytes);
        EXPECT_FALSE(std::filesystem::exists(prefs.root() / "velmora" / "rawdata.raw"));
    }
    ScopedEnv on("VELMORA_SCAN_DUMP", "1");
    Debug_writeRAWData(bytes, sizeof bytes);
    // The second 3-byte write must land after the first, giving 6 bytes; a truncating open would
    // leave 3.
    Debug_writeRAWData(bytes, sizeof bytes);
    std::filesystem::path dump = prefs.root() / "velmora" / "rawdata.raw";
    ASSERT_TRUE(std::filesystem::exists(dump));
    EXPECT_EQ(std::filesystem::file_size(dump), 6u) << "appended";
    struct stat st{};
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dump.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The module's dump is emptied at each scan start and then grows again.
    Debug_writeRAWData(bytes, sizeof bytes, "ICATestData.raw");
    std::filesystem::path moduleDump = prefs.root() / "velmora" / "ICATestData.raw";
    EXPECT_EQ(std::filesystem::file_size(moduleDump), 3u);
    Debug_removeRAWDataFile();
    EXPECT_EQ(std::filesystem::file_size(moduleDump), 0u);

    // A link planted in place of the dump is not followed.
    std::filesystem::remove(dump);
    // The target starts empty, so a byte written through the link would show in its size.
    std::filesystem::path victim = prefs.root() / "victim";
    close(open(victim.c_str(), O_CREAT | O_WRONLY, 0600));
    std::filesystem::create_symlink(victim, dump);
    Debug_writeRAWData(bytes, sizeof bytes);
    EXPECT_EQ(std::filesystem::file_size(victim), 0u);
}

// A data source bundle with an English string table.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = m_prefs.root() / "kwscn2btwn.ds";
        std::filesystem::create_directories(m_path / "Contents" / "Resources" / "en.lproj");
        // The stream is a temporary that closes at the end of this statement, so the table is on
        // disk before the bundle is opened.
        std::ofstream(m_path / "Contents" / "Resources" / "en.lproj" / "Ixo_Refresh2_StringTable.strings")
            << "/* alerts */\n\"PAPER_JAM\" = \"The paper is jammed.\";\n\"MESSAGE_TITLE\" = \"Scanner\";\n";
        m_bundle = velmora::Bundle::withPath(m_path);
        ASSERT_TRUE(m_bundle.has_value());
    }
    PrivatePreferences m_prefs;
    // Set during member construction, thus before SetUp opens the bundle, so that the choice of
    // string table does not depend on the machine's own LANGUAGE.
    ScopedEnv m_language{"LANGUAGE", "en"};
    std::filesystem::path m_path;
    std::optional<velmora::Bundle> m_bundle;
};

TEST_F(BundleTest, LocalizedTextsFallBackToTheKey) {
    EXPECT_EQ(GetLocalizedString(&*m_bundle, "PAPER_JAM"), "The paper is jammed.");
    EXPECT_EQ(GetLocalizedString(&*m_bundle, "MESSAGE_TITLE", " (2)"), "Scanner (2)");
    EXPECT_EQ(GetLocalizedString(&*m_bundle, "COVEROPEN"), "COVEROPEN");
    // The suffix is appended to the fallback key just as to a translated text.
    EXPECT_EQ(GetLocalizedString(&*m_bundle, "COVEROPEN", ": "), "COVEROPEN: ");
    EXPECT_EQ(GetLocalizedString(nullptr, "PAPER_JAM"), "PAPER_JAM");
}

TEST_F(BundleTest, ResourcePathOfAnAsciiBundle) {
    EXPECT_EQ(BundleGetResourcePath(&*m_bundle), m_path.string() + "/Contents/Resources/");
    EXPECT_EQ(BundleGetResourcePath(nullptr), "");
    std::filesystem::path nonAscii = m_prefs.root() / "sc\xc3\xa4nner.ds";
    std::filesystem::create_directories(nonAscii / "Contents");
    auto odd = velmora::Bundle::withPath(nonAscii);
    // The bundle itself opens, so the empty result below comes from its path and not from a failed
    // load.
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(BundleGetResourcePath(&*odd), "") << "a path that is not ASCII gives no resources path";
}

TEST(Concatenation, SecondFollowsFirst) {
    EXPECT_EQ(CombiningTwoString("Scan", "ner"), "Scanner");
    EXPECT_EQ(CombiningTwoString("", "x"), "x");
}

} // namespace
