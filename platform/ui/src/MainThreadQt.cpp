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
// loop only gets a wake-up that carries nothing: the hand-over is then visible to race
// checkers, which cannot see into Qt's own event queue.
class QtDispatcher : public MainThreadDispatcher {
public:
    void dispatch(std::function<void()> work) override;
    ~QtDispatcher() override {
        // Work never run is dropped here, releasing its waiters.
        std::deque<std::function<void()>> dropped;
        std::scoped_lock lock(m_mutex);
        dropped.swap(m_queue);
    }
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

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

std::mutex g_installedMutex;
std::shared_ptr<QtDispatcher> g_installed; // guarded by g_installedMutex

void drainInstalled() {
    std::shared_ptr<QtDispatcher> dispatcher;
    {
        std::scoped_lock lock(g_installedMutex);
        dispatcher = g_installed;
    }
    if (dispatcher)
        dispatcher->drainOne();
}

void QtDispatcher::dispatch(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application the work is dropped (destroying it releases any waiter).
    if (!app)
        return;
    {
        std::scoped_lock lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    QMetaObject::invokeMethod(app, &drainInstalled, Qt::QueuedConnection);
}

} // namespace

void installQtMainThreadDispatcher() {
    setMainThread();
    auto dispatcher = std::make_shared<QtDispatcher>();
    {
        std::scoped_lock lock(g_installedMutex);
        g_installed = dispatcher;
    }
    setMainThreadDispatcher(dispatcher);
}

void uninstallQtMainThreadDispatcher() {
    setMainThreadDispatcher(nullptr);
    std::shared_ptr<QtDispatcher> old;
    std::scoped_lock lock(g_installedMutex);
    old.swap(g_installed);
}

IdleUndoGroupCloser::IdleUndoGroupCloser(UndoManager& undoManager, QObject* parent)
    : QObject(parent), m_undoManager(undoManager) {
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()
                                                                  ? QCoreApplication::instance()->thread()
                                                                  : QThread::currentThread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { m_undoManager.closeImplicitGroup(); });
}

} // namespace velmora::ui
