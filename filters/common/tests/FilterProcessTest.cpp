// Tests of a filter executable's start-up: argv and $PPD handed on, SIGTERM routed.
#include "filtercommon/FilterProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t g_cancelled = 0;
extern "C" void noteCancel(int) { g_cancelled = 1; }

class FilterProcessTest : public testing::Test {
protected:
    void TearDown() override {
        std::signal(SIGTERM, SIG_DFL);
        unsetenv("PPD");
    }
};

TEST_F(FilterProcessTest, HandsOnArgumentsAndPpdAndRoutesSigterm) {
    setenv("PPD", "/tmp/some.ppd", 1);
    char a0[] = "rastertokwfax", a1[] = "7", a2[] = "anna";
    char* argv[] = {a0, a1, a2, nullptr};
    g_cancelled = 0;
    auto invocation = velmora::filters::startFilterProcess(3, argv, noteCancel);
    EXPECT_EQ(invocation.arguments, (std::vector<std::string>{"rastertokwfax", "7", "anna"}));
    EXPECT_EQ(invocation.ppdPath, "/tmp/some.ppd");
    std::raise(SIGTERM);
    EXPECT_EQ(g_cancelled, 1);
}

TEST_F(FilterProcessTest, NoPpdGivesEmptyPath) {
    unsetenv("PPD");
    char a0[] = "rastertokwfax";
    char* argv[] = {a0, nullptr};
    auto invocation = velmora::filters::startFilterProcess(1, argv, noteCancel);
    EXPECT_EQ(invocation.arguments.size(), 1u);
    EXPECT_TRUE(invocation.ppdPath.empty());
}

} // namespace
