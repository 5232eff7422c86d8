// Window controllers: layouts by name, outlets and actions by object name, modal runs.
#include "ui/WindowController.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QScreen>
#include <QWindow>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QUiLoader>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace velmora::ui {

namespace {

WindowController::ModalObserver& modalObserver() {
    static WindowController::ModalObserver observer;
    return observer;
}

} // namespace

// While a window runs modally, its close box and Escape are its cancel action: a dialog root
// would otherwise hide itself on Escape while the run it belongs to goes on waiting.
class ModalGuard : public QObject {
public:
    ModalGuard(WindowController& controller, QWidget* window) : QObject(window), m_controller(controller) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (!m_controller.isRunningModal())
            return false;
        if (event->type() == QEvent::Close) {
            event->ignore();
            m_controller.cancelFromWindow();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                m_controller.cancelFromWindow();
                return true;
            }
        }
        return false;
    }

private:
    WindowController& m_controller;
};

// Return in a field is that field's action, and only that: the key is taken here, so that a
// dialog does not also press its default button (which would run the same checks twice).
class ReturnAction : public QObject {
public:
    ReturnAction(QLineEdit* edit, std::function<void()> handler) : QObject(edit), m_handler(std::move(handler)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (!edit || !edit->hasAcceptableInput())
            return false;
        // The handler may end the dialog: nothing of the field is touched after it.
        auto handler = m_handler;
        handler();
        return true;
    }

private:
    std::function<void()> m_handler;
};

QWidget* ownerWindow(QWidget* hint, const QWidget* self) {
    auto usable = [self](QWidget* w) {
        w = w ? w->window() : nullptr;
        return w && w != self && w->isVisible() ? w : nullptr;
    };
    if (hint)
        return hint->window();
    if (QWidget* w = usable(QApplication::activeModalWidget()))
        return w;
    if (QWidget* w = usable(QApplication::activeWindow()))
        return w;
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && usable(w))
            found = w;
    return found;
}

static void waitUntilPlaced(QWidget* owner) {
    QWindow* handle = owner && owner->isVisible() ? owner->windowHandle() : nullptr;
    if (!handle || handle->isExposed())
        return;
    // Shown but not yet on the screen: the window manager has still to frame and place it. The
    // wait serves no input, so nothing the user does runs before the window is there.
    QElapsedTimer waited;
    waited.start();
    while (!handle->isExposed() && waited.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void placeOverOwner(QWidget* window, QWidget* owner) {
    if (!window)
        return;
    window->adjustSize();
    if (owner && owner != window) {
        // Centred on where the owner stands, not on where it was asked to stand before the
        // window manager placed it.
        waitUntilPlaced(owner);
        // The transient hint keeps the window in front of its owner under a window manager
        // without making the owner its parent (the controller owns the window). A window that
        // has a parent widget has that hint from Qt already, and is left alone: winId() marks
        // a widget native, and a native widget with a parent makes every other child of that
        // parent a native window of its own. The owner's handle is there once it is on show.
        if (!window->parentWidget()) {
            window->winId();
            if (window->windowHandle() && owner->windowHandle())
                window->windowHandle()->setTransientParent(owner->windowHandle());
        }
        window->move(owner->frameGeometry().center() - window->rect().center());
        return;
    }
    if (QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

QWidget* loadLayout(const std::filesystem::path& file, std::string* error) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = "cannot open " + file.string();
        return nullptr;
    }
    QUiLoader loader;
    QWidget* widget = loader.load(&in, nullptr);
    if (!widget && error)
        *error = loader.errorString().toStdString();
    return widget;
}

WindowController::WindowController(std::filesystem::path layoutFolder, std::string layoutName)
    : m_layoutFolder(std::move(layoutFolder)), m_layoutName(std::move(layoutName)) {}

WindowController::~WindowController() {
    if (m_loop)
        m_loop->exit(ModalResponseAbort);
    delete m_window.data();
}

QWidget* WindowController::window() {
    if (!m_window && !m_loadTried) {
        m_loadTried = true;
        m_window = loadLayout(m_layoutFolder / (m_layoutName + ".ui"));
        if (m_window)
            windowDidLoad();
    }
    return m_window;
}

bool WindowController::connectCancelAction(const char* objectName, std::function<void()> handler) {
    setCancelAction(handler);
    return connectAction(objectName, std::move(handler));
}

void WindowController::cancelFromWindow() {
    if (m_cancelAction)
        m_cancelAction();
    else
        stopModal(ModalResponseAbort);
}

bool WindowController::connectAction(const char* objectName, std::function<void()> handler) {
    QWidget* w = window();
    if (!w)
        return false;
    QString name = QString::fromLatin1(objectName);
    if (auto* button = w->findChild<QAbstractButton*>(name)) {
        connect(button, &QAbstractButton::clicked, this, [handler] { handler(); });
        return true;
    }
    if (auto* action = w->findChild<QAction*>(name)) {
        connect(action, &QAction::triggered, this, [handler] { handler(); });
        return true;
    }
    if (auto* edit = w->findChild<QLineEdit*>(name)) {
        edit->installEventFilter(new ReturnAction(edit, std::move(handler)));
        return true;
    }
    return false;
}

void WindowController::showWindow() {
    if (QWidget* w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void WindowController::close() {
    if (m_window)
        m_window->hide();
}

void WindowController::setModalObserver(ModalObserver observer) { modalObserver() = std::move(observer); }

void WindowController::prepareModal() {
    m_stopped = false;
    m_code = ModalResponseAbort;
    QWidget* w = window();
    if (!w)
        return;
    if (!m_modalGuard) {
        m_modalGuard = new ModalGuard(*this, w);
        w->installEventFilter(m_modalGuard);
    }
    if (w->isWindow() && !w->isVisible())
        placeOverOwner(w, ownerWindow(nullptr, w));
    w->setWindowModality(Qt::ApplicationModal);
    showWindow();
    // Queued, so that the observer runs inside the modal loop.
    QTimer::singleShot(0, this, [this] {
        if (isRunningModal() && modalObserver())
            modalObserver()(*this);
    });
}

void WindowController::finishModal() {
    if (m_window) {
        delete m_modalGuard.data();
        // A modal run ends with its window hidden; the modality may change only while the
        // window is hidden, or Qt keeps it on its list of modal windows.
        m_window->hide();
        m_window->setWindowModality(Qt::NonModal);
    }
}

int WindowController::runModal() {
    prepareModal();
    if (!m_window)
        return ModalResponseAbort;
    // Placing and showing the window can handle events that were already waiting (a worker
    // that finished while its progress window came up): a run stopped then ends at once
    // instead of waiting for a stop that has already come.
    int code = m_code;
    if (!m_stopped) {
        QEventLoop loop;
        m_loop = &loop;
        code = loop.exec(QEventLoop::DialogExec);
        m_loop = nullptr;
    }
    finishModal();
    m_code = code;
    return code;
}

void WindowController::stopModal(int code) {
    m_code = code;
    m_stopped = true;
    if (m_loop)
        m_loop->exit(code);
}

void WindowController::beginModalSession() {
    prepareModal();
    m_sessionActive = true;
}

bool WindowController::runModalSession() {
    if (!m_sessionActive || m_stopped || !m_window)
        return false;
    // Waits for the next events and handles them: no spinning while nothing happens.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::DialogExec);
    return !m_stopped;
}

void WindowController::endModalSession() {
    m_sessionActive = false;
    finishModal();
}

} // namespace velmora::ui
