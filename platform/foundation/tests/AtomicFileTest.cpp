// An atomic write either replaces the file whole or leaves the old one whole.
#include "foundation/AtomicFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, the same as an empty file.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        m_dir = std::filesystem::temp_directory_path() /
                ("velmora-atomic-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run with the same process id may have left files that would upset the entry
        // counts.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // The hook is set through a free function, not on an object, so without this it would stay
        // in place for the next test.
        velmora::setAtomicWriteHookForTesting(nullptr);
        std::filesystem::remove_all(m_dir);
    }
    // Counts everything in the folder, so a result of 1 after a write means that no temporary file
    // is left beside the target.
    size_t entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(m_dir),
                                                 std::filesystem::directory_iterator()));
    }
    std::filesystem::path m_dir;
};

TEST_F(AtomicFileTest, ReplacesWithModeAndLeavesNoTemporary) {
    auto file = m_dir / "book.dmb";
    // The explicit length keeps the zero byte and what follows; built from the literal alone, the
    // string would end after "a".
    std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(velmora::writeFileAtomically(file, "old", 0644));
    ASSERT_TRUE(velmora::writeFileAtomically(file, binary, 0600));
    EXPECT_EQ(slurp(file), binary);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, InterruptedBeforeRenameKeepsTheOldFile) {
    auto file = m_dir / "settings.plist";
    ASSERT_TRUE(velmora::writeFileAtomically(file, "the old contents"));
    // Answering false from the hook makes the write fail, which stands in for an interruption.
    velmora::setAtomicWriteHookForTesting([](const std::filesystem::path&) { return false; });
    std::string error;
    EXPECT_FALSE(velmora::writeFileAtomically(file, "new", 0600, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(slurp(file), "the old contents");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, MissingFolderFailsCleanly) {
    std::string error;
    EXPECT_FALSE(velmora::writeFileAtomically(m_dir / "no" / "such" / "file", "x", 0600, &error));
    EXPECT_NE(error.find("temporary"), std::string::npos);
}

} // namespace
