// The staged Pagecue program against a private help table (a test key), with this test as the
// filter that writes the requests.
#include "filtercommon/HelpWindowTable.h"
#include "foundation/Spawn.h"
#include "pagecue/HelpRequests.h"

#include <testsupport/Process.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/shm.h>
#include <thread>

using namespace velmora;
using velmora::testing::TempDir;

namespace {

std::string program() {
    return (std::filesystem::path(std::getenv("VELMORA_ROOT")) / "bin/pagecue").string();
}

key_t randomKey() {
    std::random_device rd;
    return static_cast<key_t>(0x30000000 | (rd() & 0x0fffffff));
}

// The private table both this test and the program attach, removed afterwards.
class PagecueProgram : public ::testing::Test {
protected:
    void SetUp() override {
        m_key = randomKey();
        m_env = std::make_unique<velmora::testing::ScopedEnv>("VELMORA_HELP_TABLE_KEY", std::to_string(m_key).c_str());
        m_table = filters::HelpWindowTable::attach(filters::helpTableKey(filters::K305fw_key));
        ASSERT_NE(m_table, nullptr);
        m_user = pagecue::asciiLoginName();
        ASSERT_TRUE(m_user);
    }
    void TearDown() override {
        if (!m_table)
            return;
        int id = m_table->shmId();
        m_table.reset();
        shmctl(id, IPC_RMID, nullptr);
    }
    // Waits up to 20 s for the condition.
    template <typename F>
    bool waitFor(F condition) {
        for (int i = 0; i < 400; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    key_t m_key = 0;
    std::unique_ptr<velmora::testing::ScopedEnv> m_env;
    std::unique_ptr<filters::HelpWindowTable> m_table;
    std::optional<std::string> m_user;
};

} // namespace

TEST(PagecueKey, FileIdPrintsTheKeyWithoutLineEnd) {
    SpawnOptions options;
    options.captureStdout = true;
    auto r = runProgram({program(), "fileid_K305fw"}, options);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.standardOutput, "0x12062b39");
}

TEST(PagecueKey, TableThatCannotBeHadEndsWith255) {
    // A segment too small for the table under the key the program is told to use.
    key_t key = randomKey();
    int id = shmget(key, 16, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    SpawnOptions options;
    options.captureStdout = options.captureStderr = true;
    options.timeout = std::chrono::seconds(20);
    options.environment = {{"VELMORA_HELP_TABLE_KEY", std::to_string(key)}};
    auto r = runProgram({program()}, options);
    shmctl(id, IPC_RMID, nullptr);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.standardOutput + r.standardError, "");
}

TEST_F(PagecueProgram, ShowsThisUsersRequestAndFreesTheSlot) {
    TempDir dir;
    ASSERT_EQ(m_table->raiseRequest("someone-else-" + *m_user), 0);
    ASSERT_EQ(m_table->raiseRequest(*m_user), 1);
    const auto picture = dir / "pagecue.png";
    SpawnOptions options;
    options.captureStdout = options.captureStderr = true;
    options.timeout = std::chrono::seconds(60);
    auto r = runProgram({program(), "--screenshot", picture.string()}, options);
    EXPECT_TRUE(r.succeeded()) << r.standardError;
    EXPECT_TRUE(std::filesystem::file_size(picture) > 1000);
    volatile filters::Wnd* mine = m_table->slot(1);
    EXPECT_EQ(mine->inUse, 0);
    EXPECT_EQ(mine->Show, 0);
    EXPECT_EQ(mine->Shown, 0);
    EXPECT_EQ(mine->userName[0], '\0');
    volatile filters::Wnd* other = m_table->slot(0);
    EXPECT_EQ(other->inUse, 1);
    EXPECT_EQ(other->Show, 1);
    EXPECT_EQ(other->Shown, 0);
}

// The program runs on: a request raised while it polls is shown, and a request the filter
// withdraws closes the window and ends with its slot free.
TEST_F(PagecueProgram, WithdrawnRequestClosesTheWindowAndTheSlotEndsFree) {
    velmora::testing::ChildProcess pagecue;
    ASSERT_TRUE(pagecue.start({program()}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int slot = m_table->raiseRequest(*m_user);
    ASSERT_EQ(slot, 0);
    volatile filters::Wnd* w = m_table->slot(slot);
    ASSERT_TRUE(waitFor([&] { return w->Shown == 1; })) << "the request was not taken up";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // As the filter does when the job is cancelled.
    m_table->withdraw(slot);
    EXPECT_TRUE(waitFor([&] { return w->Shown == 0; })) << "the window did not close";
    EXPECT_EQ(w->inUse, 0);
    EXPECT_EQ(w->userName[0], '\0');
    // The next request is served again by the same program.
    ASSERT_EQ(m_table->raiseRequest(*m_user), 0);
    EXPECT_TRUE(waitFor([&] { return w->Shown == 1; }));
    m_table->withdraw(0);
    EXPECT_TRUE(waitFor([&] { return w->Shown == 0 && w->inUse == 0; }));
    EXPECT_EQ(pagecue.wait(std::chrono::milliseconds(0)), -1);
    EXPECT_TRUE(pagecue.running());
}

// Regression: ended while its window was up (the user logs out), the program left the slot
// marked as served, and the filter then skipped every later request of that user.
TEST_F(PagecueProgram, EndedWhileShowingFreesTheSlot) {
    velmora::testing::ChildProcess pagecue;
    ASSERT_TRUE(pagecue.start({program()}));
    ASSERT_EQ(m_table->raiseRequest(*m_user), 0);
    volatile filters::Wnd* w = m_table->slot(0);
    ASSERT_TRUE(waitFor([&] { return w->Shown == 1; })) << "the request was not taken up";
    ASSERT_TRUE(pagecue.signal(SIGTERM));
    EXPECT_EQ(pagecue.wait(std::chrono::seconds(10)), -1) << "ends by the signal";
    EXPECT_FALSE(pagecue.running());
    EXPECT_EQ(w->inUse, 0);
    EXPECT_EQ(w->Shown, 0);
    EXPECT_EQ(w->userName[0], '\0');
}
