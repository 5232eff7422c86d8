// The queue list against a private cupsd.
#include "PrivateCupsd.h"
#include "printing/PrintQueues.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Runs the queue list against a real cupsd started for the test, and against an address where the
// test starts none. The library picks its server from CUPS_SERVER, so each test sets that variable
// before the first call and clears it at the end, because it is shared by the whole process.
TEST(PrintQueues, ListsQueuesWithModelAndDeviceURI) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd needs root here (it runs filters as lp)";
    velmora::testing::PrivateCupsd cupsd("127.0.7.10", 8631);
    ASSERT_TRUE(cupsd.ok()) << cupsd.error();
    setenv("CUPS_SERVER", cupsd.server().c_str(), 1);

    std::string error;
    // With no queues yet CUPS answers with a not-found status, which has to arrive as an empty
    // list.
    EXPECT_TRUE(velmora::listPrintQueues(&error).empty()) << error;

    ASSERT_TRUE(cupsd.addQueue("K305fw", "socket://127.0.7.11:9100", "Velmora Corvano K305 fw",
                               "Office printer"));
    ASSERT_TRUE(cupsd.addQueue("Other", "ipp://127.0.7.12/ipp/print", "Some Other Printer"));

    auto queues = velmora::listPrintQueues(&error);
    ASSERT_EQ(queues.size(), 2u) << error;
    EXPECT_EQ(queues[0].name, "K305fw");
    EXPECT_EQ(queues[0].displayName, "Office printer");
    EXPECT_EQ(queues[0].makeAndModel, "Velmora Corvano K305 fw");
    EXPECT_EQ(queues[0].deviceURI, "socket://127.0.7.11:9100");
    // This queue was added without an info text.
    EXPECT_EQ(queues[1].displayName, "Other") << "no info falls back to the queue name";

    velmora::PrintQueue q;
    EXPECT_TRUE(velmora::findPrintQueue("Other", q));
    EXPECT_EQ(q.deviceURI, "ipp://127.0.7.12/ipp/print");
    EXPECT_FALSE(velmora::findPrintQueue("Missing", q));
    unsetenv("CUPS_SERVER");
}

TEST(PrintQueues, UnreachableServerIsAnEmptyListWithReason) {
    setenv("CUPS_SERVER", "127.0.7.13:8632", 1);
    std::string error;
    EXPECT_TRUE(velmora::listPrintQueues(&error).empty());
    EXPECT_FALSE(error.empty());
    unsetenv("CUPS_SERVER");
}

} // namespace
