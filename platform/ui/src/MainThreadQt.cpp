// The Qt dispatcher of the main-thread hand-off and the idle closing of undo groups.
#include "ui/MainThreadQt.h"

#include "foundation/MainThread.h"
#include "foundation/UndoManager.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace velmora::ui {

namespace {

class QtDispatcher : public MainThreadDispatcher {
public:
    void dispatch(std::function<void()> work) override {
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application the work is dropped (destroying it releases any waiter).
        if (!app)
            return;
        QMetaObject::invokeMethod(app, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    }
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
