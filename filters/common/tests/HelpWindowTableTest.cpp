// The help request table: raising, finding a standing request, a full table, withdrawal.
#include "filtercommon/HelpWindowTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <sys/shm.h>

using namespace velmora::filters;

// A segment under a random key of its own, removed after the test.
class HelpTable : public testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        m_key = static_cast<key_t>(0x40000000 | (rd() & 0x0fffffff));
        m_table = HelpWindowTable::attach(m_key);
        ASSERT_NE(m_table, nullptr);
    }
    void TearDown() override {
        int id = m_table->shmId();
        m_table.reset();
        shmctl(id, IPC_RMID, nullptr);
    }
    key_t m_key = 0;
    std::unique_ptr<HelpWindowTable> m_table;
};

TEST_F(HelpTable, RaiseWritesSlotAndSecondJobOfSameUserSharesIt) {
    int slot = m_table->raiseRequest("anna");
    ASSERT_EQ(slot, 0);
    volatile Wnd* w = m_table->slot(0);
    EXPECT_EQ(w->inUse, 1);
    EXPECT_STREQ(const_cast<const char*>(w->userName), "anna");
    EXPECT_EQ(w->Show, 1);
    EXPECT_EQ(w->Shown, 0);

    // The pop-up has served it (Show cleared) but not freed it: the next job reuses the slot
    // without raising Show again.
    w->Show = 0;
    EXPECT_EQ(m_table->raiseRequest("anna"), 0);
    EXPECT_EQ(w->Show, 0);
    EXPECT_EQ(m_table->raiseRequest("bert"), 1);

    // A second attachment (as the pop-up makes) sees the same bytes.
    auto other = HelpWindowTable::attach(m_key);
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(const_cast<const char*>(other->slot(1)->userName), "bert");
}

TEST_F(HelpTable, LongNameIsCutTo126AndOnlyTheWholeNameMatches) {
    std::string longName(200, 'u');
    int slot = m_table->raiseRequest(longName);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(std::string(const_cast<const char*>(m_table->slot(slot)->userName)), std::string(126, 'u'));
    EXPECT_EQ(m_table->raiseRequest("ann"), slot + 1);
    EXPECT_EQ(m_table->raiseRequest("an"), slot + 2);
}

TEST_F(HelpTable, FullTableMakesNoRequest) {
    for (int i = 0; i < kHelpSlots; ++i)
        ASSERT_EQ(m_table->raiseRequest("user" + std::to_string(i)), i);
    EXPECT_EQ(m_table->raiseRequest("late"), -1);
    // A name with no terminator inside its 128 bytes must not be read past the slot.
    volatile Wnd* w = m_table->slot(5);
    for (auto& c : w->userName)
        c = 'x';
    EXPECT_EQ(m_table->raiseRequest("late"), -1);
}

TEST_F(HelpTable, WithdrawClearsShowNameAndInUseButNotShown) {
    int slot = m_table->raiseRequest("anna");
    volatile Wnd* w = m_table->slot(slot);
    w->Shown = 1;
    m_table->withdraw(slot);
    EXPECT_EQ(w->inUse, 0);
    EXPECT_EQ(w->Show, 0);
    EXPECT_EQ(w->userName[0], '\0');
    EXPECT_EQ(w->Shown, 1);
    m_table->withdraw(-1);
    m_table->withdraw(kHelpSlots);
}

TEST(HelpTableKey, UnknownProductKeyZeroIsRefused) {
    HelpWindowTable::Failure failure = HelpWindowTable::Failure::None;
    int e = 0;
    EXPECT_EQ(HelpWindowTable::attach(0, &failure, &e), nullptr);
    EXPECT_EQ(failure, HelpWindowTable::Failure::Get);
    EXPECT_EQ(e, EINVAL);
}
