// The Qt dispatcher of the main-thread hand-off and the idle closing of undo groups.
#include "ui/MainThreadQt.h"

#include "foundation/MainThread.h"
#include "foundation/UndoManager.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <deque>
#include <memory>
#include <mutex>

namespace velmora::ui {

namespace {

// The work itself travels through a queue of our own under a standard mutex, and the event
// loop only gets a wake-up to drain it: the hand-over is then visible to race checkers, which
// cannot see into Qt's own event queue.
class QtDispatcher : public MainThreadDispatcher, public std::enable_shared_from_this<QtDispatcher> {
public:
    void dispatch(std::function<void()> work) override {
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application the work is dropped (destroying it releases any waiter).
        if (!app)
            return;
        {
            std::scoped_lock lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        std::weak_ptr<QtDispatcher> self = weak_from_this();
        QMetaObject::invokeMethod(app, [self] {
            if (auto dispatcher = self.lock())
                dispatcher->drainOne();
        }, Qt::QueuedConnection);
    }
    ~QtDispatcher() override {
        // Work never run is dropped here, releasing its waiters.
        std::deque<std::function<void()>> dropped;
        std::scoped_lock lock(m_mutex);
        dropped.swap(m_queue);
    }

private:
    void drainOne() {
        std::function<void()> work;
        {
            std::scoped_lock lock(m_mutex);
            if (m_queue.empty())
                return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

} // namespace

void installQtMainThreadDispatcher() {
    setMainThread();
    setMainThreadDispatcher(std::make_shared<QtDispatcher>());
}

void uninstallQtMainThreadDispatcher() { setMainThreadDispatcher(nullptr); }

IdleUndoGroupCloser::IdleUndoGroupCloser(UndoManager& undoManager, QObject* parent)
    : QObject(parent), m_undoManager(undoManager) {
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()
                                                                  ? QCoreApplication::instance()->thread()
                                                                  : QThread::currentThread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { m_undoManager.closeImplicitGroup(); });
}

} // namespace velmora::ui
