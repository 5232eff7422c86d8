// The Qt dispatcher runs workers' hand-offs on the event loop, and one user event is one undo step.
#include "ui/MainThreadQt.h"

#include "foundation/MainThread.h"
#include "foundation/UndoManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(MainThreadQt, WorkerHandOffRunsOnTheEventLoopAndWaits) {
    QEventLoop loop;
    bool onMain = false;
    int value = 0;
    std::thread worker([&] {
        velmora::performOnMainThread([&] { onMain = velmora::isMainThread(); value = 42; }, true);
        // With wait the work has run before the call returns.
        int seen = value;
        velmora::performOnMainThread([&, seen] { value = seen + 1; loop.quit(); }, false);
    });
    QTimer::singleShot(5000, &loop, [&] { loop.quit(); });
    loop.exec();
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(value, 43);
}

TEST(MainThreadQt, IdleLoopClosesTheImplicitUndoGroup) {
    velmora::UndoManager undo;
    velmora::ui::IdleUndoGroupCloser closer(undo);
    int state = 0;
    auto edit = [&](int to) {
        int old = state;
        undo.registerUndo(&state, [&, old] { state = old; });
        state = to;
    };
    // Two edits in one event, one in the next: two undo steps.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        edit(1);
        edit(2);
        QTimer::singleShot(10, &loop, [&] {
            edit(3);
            QTimer::singleShot(10, &loop, [&] { loop.quit(); });
        });
    });
    loop.exec();
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.undoCount(), 2u);
    undo.undo();
    EXPECT_EQ(state, 2);
    undo.undo();
    EXPECT_EQ(state, 0);
}

} // namespace
