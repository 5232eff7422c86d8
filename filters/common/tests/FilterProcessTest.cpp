// Tests of a filter executable's start-up: argv and $PPD handed on, SIGTERM routed, a closed
// backend seen as a failed write.
#include "filtercommon/FilterProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

// Calls the start-up function with hand-made arguments, then provokes real events in the test
// process: a raised SIGTERM and a write to a pipe without a reader. The handler records a cancel
// in this flag, whose type may be written from a signal handler. Signal settings and the
// environment belong to the whole process, so the fixture resets them after each test.
volatile std::sig_atomic_t g_cancelled = 0;
extern "C" void noteCancel(int) { g_cancelled = 1; }

class FilterProcessTest : public testing::Test {
protected:
    void TearDown() override {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        unsetenv("PPD");
    }
};

TEST_F(FilterProcessTest, HandsOnArgumentsAndPpdAndRoutesSigterm) {
    setenv("PPD", "/tmp/some.ppd", 1);
    char a0[] = "rastertokwfax", a1[] = "7", a2[] = "anna";
    char* argv[] = {a0, a1, a2, nullptr};
    // Cleared first, so that a 1 below can only come from this test's signal.
    g_cancelled = 0;
    auto invocation = velmora::filters::startFilterProcess(3, argv, noteCancel);
    EXPECT_EQ(invocation.arguments, (std::vector<std::string>{"rastertokwfax", "7", "anna"}));
    EXPECT_EQ(invocation.ppdPath, "/tmp/some.ppd");
    // raise returns only after the handler has run, so the flag can be checked at once.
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

TEST_F(FilterProcessTest, WriteToAClosedBackendFailsInsteadOfEndingTheProcess) {
    char a0[] = "rastertokwprn";
    char* argv[] = {a0, nullptr};
    velmora::filters::startFilterProcess(1, argv, noteCancel);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Resetting errno rules out a leftover EPIPE. With the read end closed, this write would end
    // the test process if SIGPIPE still had its default action.
    errno = 0;
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

} // namespace
