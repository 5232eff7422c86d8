// The pop-up's polling of the help table with a scripted clock and window: which slots match,
// when a request is shown, how slots are freed, and the mended waits.
#include "pagecue/HelpRequests.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/shm.h>

using namespace velmora;
using velmora::pagecue::HelpRequestLoop;
using Outcome = HelpRequestLoop::Outcome;

namespace {

// A table under a random key of its own, removed after the test.
class Table : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        m_table = filters::HelpWindowTable::attach(static_cast<key_t>(0x50000000 | (rd() & 0x0fffffff)));
        ASSERT_NE(m_table, nullptr);
    }
    void TearDown() override {
        int id = m_table->shmId();
        m_table.reset();
        shmctl(id, IPC_RMID, nullptr);
    }
    volatile filters::Wnd& slot(int i) { return *m_table->slot(i); }

    // A loop for `user` whose sleeps are counted (and may act) and whose window records the
    // slot it was shown for and what the slot looked like meanwhile.
    HelpRequestLoop loop(std::optional<std::string> user = "anna") {
        HelpRequestLoop::Hooks hooks;
        hooks.sleep = [this](std::chrono::milliseconds d) {
            EXPECT_EQ(d, HelpRequestLoop::kPollInterval);
            ++m_sleeps;
            if (m_onSleep)
                m_onSleep(m_sleeps);
        };
        hooks.show = [this](int index) {
            m_shown.push_back(index);
            EXPECT_EQ(slot(index).Shown, 1);
            EXPECT_EQ(m_serving, &slot(index));
            return m_windowLoads;
        };
        hooks.serving = [this](volatile filters::Wnd* w) {
            // Told before the slot is marked, so that nothing can end us in between unseen.
            if (w) {
                EXPECT_EQ(w->Shown, 0);
            }
            m_serving = w;
        };
        return HelpRequestLoop(*m_table, std::move(user), hooks);
    }

    std::unique_ptr<filters::HelpWindowTable> m_table;
    int m_sleeps = 0;
    std::function<void(int)> m_onSleep;
    std::vector<int> m_shown;
    bool m_windowLoads = true;
    volatile filters::Wnd* m_serving = nullptr;
};

void fill(volatile filters::Wnd& w, const std::string& name, uint8_t show) {
    w.inUse = 1;
    for (size_t i = 0; i < name.size(); ++i)
        w.userName[i] = name[i];
    w.userName[name.size()] = '\0';
    w.Show = show;
}

} // namespace

TEST(SlotMatches, OnlyTheWholeNameOfAnUnservedRequest) {
    struct Case {
        const char* name;
        std::string stored;
        std::string user;
        uint8_t inUse, shown;
        bool matches;
    } cases[] = {
        {"Same", "anna", "anna", 1, 0, true},
        {"AnyNonZeroInUse", "anna", "anna", 7, 0, true},
        {"Prefix", "anna", "ann", 1, 0, false},
        {"Longer", "ann", "anna", 1, 0, false},
        {"CaseMatters", "Anna", "anna", 1, 0, false},
        {"Free", "anna", "anna", 0, 0, false},
        {"BeingServed", "anna", "anna", 1, 1, false},
        {"LongestName", std::string(127, 'u'), std::string(127, 'u'), 1, 0, true},
    };
    for (const Case& c : cases) {
        filters::Wnd w{};
        fill(w, c.stored, 1);
        w.inUse = c.inUse;
        w.Shown = c.shown;
        EXPECT_EQ(pagecue::slotMatches(w, c.user), c.matches) << c.name;
    }
    // A field with no terminator in its 128 bytes matches nobody, however long the name.
    filters::Wnd full{};
    full.inUse = 1;
    for (auto& ch : full.userName)
        ch = 'u';
    EXPECT_FALSE(pagecue::slotMatches(full, std::string(128, 'u')));
    EXPECT_FALSE(pagecue::slotMatches(full, std::string(127, 'u')));
    EXPECT_FALSE(pagecue::slotMatches(full, std::string(200, 'u')));
}

TEST_F(Table, NothingForThisUserIsAMinuteOfQuarterSecondPasses) {
    fill(slot(3), "bert", 1);
    auto l = loop();
    EXPECT_EQ(l.cycle(), Outcome::NoRequest);
    EXPECT_EQ(m_sleeps, HelpRequestLoop::kPasses);
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(slot(3).Show, 1);
    EXPECT_EQ(slot(3).Shown, 0);
    // A user without an ASCII name is never served either.
    fill(slot(4), "anna", 1);
    auto nobody = loop(std::nullopt);
    EXPECT_EQ(nobody.cycle(), Outcome::NoRequest);
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(Table, RequestRaisedDuringTheSleepsIsShownAtTheNextPassAndFreed) {
    m_onSleep = [this](int n) {
        if (n == 5) {
            ASSERT_EQ(m_table->raiseRequest("anna"), 0);
        }
    };
    fill(slot(1), "bert", 1);
    auto l = loop();
    EXPECT_EQ(l.cycle(), Outcome::Served);
    EXPECT_EQ(m_sleeps, 5);
    EXPECT_EQ(m_shown, std::vector<int>{0});
    EXPECT_EQ(slot(0).inUse, 0);
    EXPECT_EQ(slot(0).Show, 0);
    EXPECT_EQ(slot(0).Shown, 0);
    EXPECT_EQ(slot(0).userName[0], '\0');
    EXPECT_EQ(slot(1).inUse, 1);
    EXPECT_EQ(m_serving, nullptr);
}

TEST_F(Table, LaterSlotOfTheUserIsFoundWhenTheFirstIsBeingServed) {
    fill(slot(0), "anna", 1);
    slot(0).Shown = 1;
    fill(slot(9), "anna", 1);
    auto l = loop();
    EXPECT_EQ(l.cycle(), Outcome::Served);
    EXPECT_EQ(m_shown, std::vector<int>{9});
    EXPECT_EQ(slot(0).inUse, 1);
}

// Regression: a request whose show flag stays clear (a filter that stopped halfway through
// writing it) made the loop spin without sleeping, and blocked the user's later requests for
// good, since the filter reuses a standing slot of the same user.
TEST_F(Table, HalfWrittenRequestIsWaitedForWithSleepsThenFreed) {
    fill(slot(2), "anna", 0);
    auto l = loop();
    for (int i = 1; i < HelpRequestLoop::kHalfWrittenCycles; ++i) {
        ASSERT_EQ(l.cycle(), Outcome::NotYetWanted) << i;
        EXPECT_EQ(m_sleeps, i);
    }
    EXPECT_EQ(l.cycle(), Outcome::FreedHalfWritten);
    EXPECT_EQ(slot(2).inUse, 0);
    EXPECT_EQ(slot(2).userName[0], '\0');
    EXPECT_TRUE(m_shown.empty());
    // The user's next job raises a fresh request, which is shown.
    ASSERT_EQ(m_table->raiseRequest("anna"), 0);
    EXPECT_EQ(l.cycle(), Outcome::Served);
}

TEST_F(Table, RequestCompletedWhileWaitedForIsShown) {
    fill(slot(2), "anna", 0);
    auto l = loop();
    EXPECT_EQ(l.cycle(), Outcome::NotYetWanted);
    EXPECT_EQ(l.cycle(), Outcome::NotYetWanted);
    slot(2).Show = 1;
    EXPECT_EQ(l.cycle(), Outcome::Served);
    // The wait starts again for a later half-written request.
    fill(slot(2), "anna", 0);
    for (int i = 1; i < HelpRequestLoop::kHalfWrittenCycles; ++i)
        ASSERT_EQ(l.cycle(), Outcome::NotYetWanted) << i;
}

TEST_F(Table, MissingLayoutLeavesTheSlotMarkedServed) {
    fill(slot(0), "anna", 1);
    m_windowLoads = false;
    auto l = loop();
    EXPECT_EQ(l.cycle(), Outcome::NotShown);
    EXPECT_EQ(m_serving, nullptr);
    EXPECT_EQ(slot(0).Shown, 1);
    EXPECT_EQ(slot(0).inUse, 1);
    EXPECT_EQ(l.cycle(), Outcome::NoRequest);
    EXPECT_EQ(m_shown, std::vector<int>{0});
}
