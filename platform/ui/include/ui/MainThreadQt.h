// Binds the foundation's main-thread hand-off and per-event undo groups to the Qt event loop.
#pragma once

#include <QObject>
#include <QPointer>

namespace velmora {
class UndoManager;
}

namespace velmora::ui {

// Makes performOnMainThread() queue its work on the Qt application's event loop (the thread
// that created the QApplication becomes the main thread). Call once after the QApplication
// exists; work still queued when the application goes away is dropped, which releases its
// waiting callers.
void installQtMainThreadDispatcher();
// Puts the inline default back (tests that destroy their application).
void uninstallQtMainThreadDispatcher();

// Closes the undo manager's implicit group each time the main event loop is about to wait for
// the next event, so that everything one user event registered is one undo step. Nested modal
// loops wait as well and close the group there too. The undo manager must outlive this object.
class IdleUndoGroupCloser : public QObject {
public:
    explicit IdleUndoGroupCloser(UndoManager& undoManager, QObject* parent = nullptr);

private:
    UndoManager& m_undoManager;
};

} // namespace velmora::ui
