// Notifications reach the observers that match, never after removal; main-thread hand-off.
#include "foundation/MainThread.h"
#include "foundation/NotificationCenter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using velmora::Notification;
using velmora::NotificationCenter;

TEST(NotificationCenter, DeliversByNameAndSenderWithUserInfo) {
    NotificationCenter center;
    int book = 0, other = 0;
    std::vector<std::string> seen;
    center.addObserver("FLAddEntryChanged", nullptr, [&](const Notification& n) {
        const int* id = n.value<int>("id");
        seen.push_back("any:" + n.name + ":" + (id ? std::to_string(*id) : "-"));
    });
    center.addObserver("FLAddEntryChanged", &book, [&](const Notification& n) {
        EXPECT_EQ(n.sender, &book);
        EXPECT_EQ(n.value<std::string>("id"), nullptr); // wrong type answers null
        seen.push_back("book");
    });
    center.addObserver("", nullptr,
                       [&](const Notification& n) { seen.push_back("all:" + n.name); });

    center.post("FLAddEntryChanged", &book, {{"id", 7}});
    center.post("FLAddEntryChanged", &other);
    center.post("Other");
    EXPECT_EQ(seen, (std::vector<std::string>{"any:FLAddEntryChanged:7", "book",
                                              "all:FLAddEntryChanged", "any:FLAddEntryChanged:-",
                                              "all:FLAddEntryChanged", "all:Other"}));
}

TEST(NotificationCenter, RemovalByTokenAlsoFromInsideTheCallback) {
    NotificationCenter center;
    int calls = 0, selfCalls = 0;
    auto token = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
    NotificationCenter::Token self = 0;
    self = center.addObserver("n", nullptr, [&](const Notification&) {
        ++selfCalls;
        center.removeObserver(self);
    });
    center.post("n");
    center.removeObserver(token);
    center.removeObserver(token); // twice is harmless
    center.post("n");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(selfCalls, 1);
}

// Posting from several threads while observers come and go: once removeObserver returns the
// observer never runs again, and every post reaches an observer that stays.
TEST(NotificationCenter, ConcurrentPostsAndRemovals) {
    NotificationCenter center;
    std::atomic<int> steady{0};
    center.addObserver("tick", nullptr, [&](const Notification&) { steady++; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                center.post("tick");
        });
    std::atomic<int> lateCalls{0};
    for (int round = 0; round < 200; ++round) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto token =
            center.addObserver("tick", nullptr, [removed, &lateCalls](const Notification&) {
                if (removed->load())
                    lateCalls++;
            });
        std::this_thread::yield();
        center.removeObserver(token);
        removed->store(true);
    }
    for (auto& t : posters)
        t.join();
    stop = true;
    EXPECT_EQ(steady.load(), 8000);
    EXPECT_EQ(lateCalls.load(), 0);
}

// Two threads post to one observer, and the first call waits for the second: calls must not
// be serialised (a worker's observer that waits for the main thread, which posts too).
TEST(NotificationCenter, OneObserverRunsOnTwoThreadsAtOnce) {
    NotificationCenter center;
    std::atomic<bool> firstInside{false}, secondRan{false}, firstSawSecond{false};
    center.addObserver("n", nullptr, [&](const Notification& n) {
        if (n.value<int>("first")) {
            firstInside = true;
            for (int i = 0; i < 500 && !secondRan; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            firstSawSecond = secondRan.load();
        } else {
            secondRan = true;
        }
    });
    std::thread first([&] { center.post("n", nullptr, {{"first", 1}}); });
    while (!firstInside)
        std::this_thread::yield();
    center.post("n");
    first.join();
    EXPECT_TRUE(firstSawSecond.load());
}

// removeObserver from another thread waits for a running call before it returns.
TEST(NotificationCenter, RemovalWaitsForARunningCall) {
    NotificationCenter center;
    std::atomic<bool> inside{false}, finished{false};
    auto token = center.addObserver("n", nullptr, [&](const Notification&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    std::thread poster([&] { center.post("n"); });
    while (!inside)
        std::this_thread::yield();
    center.removeObserver(token);
    EXPECT_TRUE(finished.load());
    poster.join();
}

// A stand-in "main thread" that drains a queue, as the UI's event loop would.
class MainThreadTest : public ::testing::Test {
protected:
    void TearDown() override {
        velmora::setMainThreadDispatcher(nullptr);
        velmora::setMainThread(); // back to the test's own thread
    }
};

TEST_F(MainThreadTest, WithoutADispatcherWorkRunsInline) {
    EXPECT_TRUE(velmora::isMainThread());
    bool ran = false;
    std::thread worker([&] {
        EXPECT_FALSE(velmora::isMainThread());
        EXPECT_TRUE(velmora::performOnMainThread([&] { ran = true; }, true));
    });
    worker.join();
    EXPECT_TRUE(ran);
}

TEST_F(MainThreadTest, WorkersWaitForTheMainThreadToRunTheirWork) {
    auto queue = std::make_shared<velmora::QueuedDispatcher>();
    velmora::setMainThreadDispatcher(queue);
    std::atomic<int> onMain{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                int before = onMain.load();
                velmora::performOnMainThread(
                    [&] {
                        EXPECT_TRUE(velmora::isMainThread());
                        onMain++;
                    },
                    true);
                EXPECT_GT(onMain.load(), before); // it has run by the time we return
            }
            finished++;
        });
    while (finished.load() < 3)
        queue->waitAndRun(std::chrono::milliseconds(5));
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(onMain.load(), 60);
}

TEST_F(MainThreadTest, WaitingOnTheMainThreadRunsInlineAndNotWaitingQueues) {
    auto queue = std::make_shared<velmora::QueuedDispatcher>();
    velmora::setMainThreadDispatcher(queue);
    std::string order;
    velmora::performOnMainThread([&] { order += "queued "; }, false);
    velmora::performOnMainThread([&] { order += "inline "; }, true); // would deadlock if queued
    EXPECT_EQ(order, "inline ");
    EXPECT_EQ(queue->runPending(), 1u);
    EXPECT_EQ(order, "inline queued ");
    EXPECT_EQ(velmora::callOnMainThread([] { return 41 + 1; }), 42);
}

// Tells when work was queued, so the test can act once the worker is really waiting.
class WatchedQueue : public velmora::QueuedDispatcher {
public:
    void dispatch(std::function<void()> work) override {
        QueuedDispatcher::dispatch(std::move(work));
        queued = true;
    }
    std::atomic<bool> queued{false};
};

TEST_F(MainThreadTest, DroppedWorkReleasesTheWaiter) {
    auto queue = std::make_shared<WatchedQueue>();
    velmora::setMainThreadDispatcher(queue);
    std::atomic<bool> answered{false};
    bool result = true;
    bool ran = false;
    std::thread worker([&] {
        result = velmora::performOnMainThread([&] { ran = true; }, true);
        answered = true;
    });
    while (!queue->queued)
        std::this_thread::yield();
    // The loop ends without running the work: the dispatcher goes away with it queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(answered.load());
    velmora::setMainThreadDispatcher(nullptr);
    queue.reset();
    worker.join();
    EXPECT_TRUE(answered.load());
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
}

} // namespace
