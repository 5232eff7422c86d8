// The debug log refuses every file it does not own outright; formatting is bounded.
#include "foundation/SafeLog.h"

#include "TempFolder.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Returns the whole file byte for byte. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What is at the fixed name before the log writes, and whether the write must be accepted.
struct PlantCase {
    const char* name;
    // Prepares the log's name before the log is opened; other is a second path that a link can
    // lead to.
    void (*plant)(const fs::path& log, const fs::path& other);
    bool accepted;
    bool needsRoot;
};

// The test also compares against this function's address to recognise the case where the log
// creates the file itself.
void plantNothing(const fs::path&, const fs::path&) {}
void plantOwnFile(const fs::path& log, const fs::path&) {
    std::ofstream(log) << "old\n";
}
void plantSymlink(const fs::path& log, const fs::path& other) {
    std::ofstream(other) << "victim\n";
    fs::create_symlink(other, log);
}
// Never creates other, so the link has no target. An open that followed the link and created the
// file would make other appear.
void plantDanglingSymlink(const fs::path& log, const fs::path& other) {
    fs::create_symlink(other, log);
}
// Both names share one inode, so the log looks like an ordinary file of the user; only its link
// count of 2 gives it away.
void plantHardLink(const fs::path& log, const fs::path& other) {
    std::ofstream(other) << "victim\n";
    fs::create_hard_link(other, log);
}
void plantForeignFile(const fs::path& log, const fs::path&) {
    std::ofstream(log) << "theirs\n";
    // Giving a file to another user needs privilege, hence needsRoot in this row. A failed
    // assertion here leaves only this helper, not the test that called it.
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
}
void plantFolder(const fs::path& log, const fs::path&) {
    fs::create_directory(log);
}
// Opening a FIFO for writing normally blocks until a reader appears. None does here, so a plain
// blocking open would hang the test.
void plantFifo(const fs::path& log, const fs::path&) {
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
}

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

// TempFolder is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class DebugLogPlantTest : public TempFolder, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(DebugLogPlantTest, WritesOnlyIntoTheUsersOwnSingleLinkedFile) {
    const PlantCase& c = GetParam();
    // Skips before plant runs, because plantForeignFile would otherwise fail in chown.
    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    const fs::path log = m_dir / "Addressbook.log";
    const fs::path other = m_dir / "victim";
    c.plant(log, other);
    // Stays empty when nothing exists at other, and the check further down uses that to tell
    // whether there is content to compare.
    const std::string otherBefore = fs::exists(other) ? slurp(other) : "";

    velmora::DebugLog debug(log);
    EXPECT_EQ(debug.format("line %d\n", 7), c.accepted);

    if (c.accepted) {
        // Searches instead of comparing the whole file, since the OwnFile case begins with "old\n"
        // and is appended to.
        EXPECT_NE(slurp(log).find("line 7\n"), std::string::npos);
        struct stat st {};
        // lstat looks at the name itself; stat would follow a symlink and report its target as a
        // regular file.
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mode is checked only where the log created the file. An existing file has whatever
        // mode it was planted with.
        if (c.plant == plantNothing) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    // Whatever the name pointed at is untouched (and a dangling link made nothing).
    if (c.plant == plantDanglingSymlink) {
        EXPECT_FALSE(fs::exists(other));
    } else if (!otherBefore.empty()) {
        EXPECT_EQ(slurp(other), otherBefore);
    }
    if (c.plant == plantForeignFile) {
        EXPECT_EQ(slurp(log), "theirs\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plants, DebugLogPlantTest,
    ::testing::Values(PlantCase{"Absent", plantNothing, true, false},
                      PlantCase{"OwnFile", plantOwnFile, true, false},
                      PlantCase{"Symlink", plantSymlink, false, false},
                      PlantCase{"DanglingSymlink", plantDanglingSymlink, false, false},
                      PlantCase{"HardLink", plantHardLink, false, false},
                      PlantCase{"OtherUsersFile", plantForeignFile, false, true},
                      PlantCase{"Folder", plantFolder, false, false},
                      PlantCase{"FifoDoesNotHang", plantFifo, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TempFolder, DebugLogAppendsTextFormatAndHexDumpInOrder) {
    const fs::path log = m_dir / "debug.log";
    velmora::DebugLog debug(log);
    ASSERT_TRUE(debug.text("start\n"));
    // Seventeen bytes, one more than a dump line holds: the first line shows two groups of eight
    // with a wider gap between them, and 0x80 falls on a second line.
    const uint8_t bytes[] = {0x1b, 0x41, 0x44, 0x42, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xff, 0x80};
    ASSERT_TRUE(debug.data(bytes, sizeof bytes));
    // A length of zero succeeds but adds nothing, as the expected text below shows.
    ASSERT_TRUE(debug.data(bytes, 0));
    ASSERT_TRUE(debug.format("%s=%d\n", "n", 3));
    EXPECT_EQ(slurp(log), "start\n"
                          "   1b 41 44 42 00 01 02 03   04 05 06 07 08 09 0a ff\n"
                          "   80\n"
                          "n=3\n");
}

TEST_F(TempFolder, TruncateEmptiesOnlyAnAcceptedFile) {
    const fs::path log = m_dir / "ICATestData.raw";
    std::ofstream(log) << "previous scan";
    {
        // The inner scope closes the descriptor before the size is read.
        velmora::UniqueFd fd = velmora::openOwnFileForAppend(log, true);
        ASSERT_TRUE(fd);
    }
    EXPECT_EQ(fs::file_size(log), 0u);

    const fs::path victim = m_dir / "victim";
    std::ofstream(victim) << "keep me";
    const fs::path linked = m_dir / "linked.raw";
    fs::create_hard_link(victim, linked);
    // The second name makes the link count 2, so the open is refused. The victim's text shows that
    // truncation does not happen before that refusal.
    EXPECT_FALSE(velmora::openOwnFileForAppend(linked, true));
    EXPECT_EQ(slurp(victim), "keep me");
}

TEST(HexDump, FullLineIs53CharactersAndTheLastLineHoldsTheRest) {
    // 33 bytes make two full lines of 16 and one byte over. That last byte is 32 * 7 = 224, or e0,
    // and it starts at offset 2 * 53 = 106.
    std::vector<uint8_t> bytes(33);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    const std::string dump = velmora::hexDump(bytes.data(), bytes.size());
    const size_t first = dump.find('\n');
    EXPECT_EQ(first + 1, 53u);
    EXPECT_EQ(dump.substr(53, 53).size(), 53u);
    EXPECT_EQ(dump.substr(106), "   e0\n");
    EXPECT_EQ(velmora::hexDump(bytes.data(), 0), "");
}

struct FormatCase {
    const char* name;
    // Counts a terminating NUL, so a capacity of 4 holds "abc" and no more.
    size_t capacity;
    std::string argument;
    std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatBoundedTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatBoundedTest, KeepsAtMostCapacityLessOneBytes) {
    const FormatCase& c = GetParam();
    const std::string text = velmora::formatBounded(c.capacity, "%s", c.argument.c_str());
    EXPECT_EQ(text, c.expected);
    // The max covers a capacity of zero, where the text must be empty and 0 < 0 would fail.
    EXPECT_LT(text.size(), std::max<size_t>(c.capacity, 1));
}

// A capacity of 5 leaves four bytes. "ab" and one two-byte character fit exactly, but after "abc"
// only one byte of a three-byte character would fit, so that character is dropped whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatBoundedTest,
    ::testing::Values(FormatCase{"Short", 1020, "abc", "abc"},
                      FormatCase{"ExactFit", 4, "abc", "abc"},
                      FormatCase{"CutTo1019", 1020, std::string(5000, 'x'), std::string(1019, 'x')},
                      FormatCase{"NeverSplitsUtf8", 5, "ab\xc3\xa9\xc3\xa9", "ab\xc3\xa9"},
                      FormatCase{"DropsPartialThreeByteSequence", 5, "abc\xe2\x82\xac", "abc"},
                      FormatCase{"ZeroCapacity", 0, "abc", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceLineBreaks, EveryCrAndLfBecomesASpace) {
    // Each CR and each LF is replaced separately, so "\r\n" becomes two spaces and the length does
    // not change.
    EXPECT_EQ(velmora::replaceLineBreaks("a\r\nb\nc\rd"), "a  b c d");
    EXPECT_EQ(velmora::replaceLineBreaks("plain"), "plain");
    // Explicit lengths keep the NUL in both strings; without them the comparison would stop at
    // "x".
    EXPECT_EQ(velmora::replaceLineBreaks(std::string_view("x\0\n", 3)), std::string("x\0 ", 3));
}

TEST_F(TempFolder, PrivateTemporaryFolderRefusesAnOpenFolder) {
    const fs::path run = m_dir / "run";
    fs::create_directory(run);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const fs::path folder = velmora::privateTemporaryFolder();
    EXPECT_EQ(folder, run / "velmora");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(folder.c_str(), 0777);
    // The folder exists and belongs to the user, but others may write to it, so the answer is an
    // empty path.
    EXPECT_TRUE(velmora::privateTemporaryFolder().empty());

    fs::remove(folder);
    fs::create_directory(m_dir / "elsewhere");
    // The real folder is removed first to free its name for the link. A link is refused even
    // though it leads to a folder of the same user.
    fs::create_directory_symlink(m_dir / "elsewhere", folder);
    EXPECT_TRUE(velmora::privateTemporaryFolder().empty());
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
