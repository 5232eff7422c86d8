// Window controllers: layouts by name, outlets and actions by object name, modal runs.
#include "ui/WindowController.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QUiLoader>

namespace velmora::ui {

namespace {

WindowController::ModalObserver& modalObserver() {
    static WindowController::ModalObserver observer;
    return observer;
}

// While a window runs modally its close box does nothing: only its own buttons end the run.
class CloseBlocker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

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
        connect(edit, &QLineEdit::returnPressed, this, [handler] { handler(); });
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
    if (!m_closeBlocker) {
        m_closeBlocker = new CloseBlocker(w);
        w->installEventFilter(m_closeBlocker);
    }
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
        delete m_closeBlocker.data();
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
    QEventLoop loop;
    m_loop = &loop;
    int code = loop.exec(QEventLoop::DialogExec);
    m_loop = nullptr;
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
