// Window controllers over named .ui layouts: outlets and actions by object name, modal runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QEventLoop;

namespace velmora::ui {

// Answers of a modal run that the caller did not choose.
inline constexpr int ModalResponseAbort = -1000;

// Owns the top-level widget made from "<layout folder>/<name>.ui". The layout is loaded on
// first use (window()); the widget is deleted with the controller.
class WindowController : public QObject {
public:
    WindowController(std::filesystem::path layoutFolder, std::string layoutName);
    ~WindowController() override;

    const std::string& layoutName() const { return m_layoutName; }
    // Loads the layout when needed; null when the file is missing or broken.
    QWidget* window();
    bool isWindowLoaded() const { return m_window != nullptr; }

    // The child widget (or action, or any object) of the layout with this object name and type.
    template <typename T>
    T* outlet(const char* objectName) {
        QWidget* w = window();
        if (!w)
            return nullptr;
        if (w->objectName() == QLatin1String(objectName))
            return qobject_cast<T*>(w);
        return w->findChild<T*>(QString::fromLatin1(objectName));
    }

    // Connects a button's click, an action's trigger or a line edit's Return to `handler` (the
    // Return is then the field's alone: a dialog's default button does not also take it).
    // False when the layout has no such object of those kinds.
    bool connectAction(const char* objectName, std::function<void()> handler);
    // What Escape and the close box do while the window runs modally: the window's own Cancel
    // (or close) action, so that they end the run as that button does and never just hide the
    // window under a run that goes on. Without one they stop the run with ModalResponseAbort.
    void setCancelAction(std::function<void()> handler) { m_cancelAction = std::move(handler); }
    // connectAction() that also makes the handler the cancel action.
    bool connectCancelAction(const char* objectName, std::function<void()> handler);

    void showWindow();
    // Hides the window (it stays loaded until the controller goes away).
    void close();

    // Application-modal run on a nested event loop until stopModal(); answers its code.
    int runModal();
    void stopModal(int code);
    bool isRunningModal() const { return m_loop != nullptr || m_sessionActive; }

    // The polled form: begin, then run the session repeatedly (each run waits for and handles
    // the next events, it never spins) until it answers false (stopModal() was called), end.
    void beginModalSession();
    bool runModalSession();
    void endModalSession();
    int modalCode() const { return m_code; }

    // Called with every controller that starts a modal run or session, once its window is up
    // (queued, so that it runs inside the modal loop). Tests script dialogs with it.
    using ModalObserver = std::function<void(WindowController&)>;
    static void setModalObserver(ModalObserver observer);

protected:
    // After the layout was loaded, before it is first shown.
    virtual void windowDidLoad() {}

private:
    friend class ModalGuard;
    void cancelFromWindow();
    void prepareModal();
    void finishModal();

    std::filesystem::path m_layoutFolder;
    std::string m_layoutName;
    QPointer<QWidget> m_window;
    QPointer<QObject> m_modalGuard;
    std::function<void()> m_cancelAction;
    bool m_loadTried = false;
    QEventLoop* m_loop = nullptr;
    bool m_sessionActive = false;
    bool m_stopped = false;
    int m_code = ModalResponseAbort;
};

// Loads a layout file as a widget tree (no parent); null on failure with the reason in `error`.
QWidget* loadLayout(const std::filesystem::path& file, std::string* error = nullptr);

// The window a dialog or alert belongs to: `hint`'s window when given, else the modal window
// in front, else the active window, else the last visible main window; never `self`. Null
// when the application shows no window.
QWidget* ownerWindow(QWidget* hint = nullptr, const QWidget* self = nullptr);
// Puts a top-level `window` over `owner` (the window manager keeps it in front of it) and
// centres it there, once the owner stands where the window manager placed it (a window just
// shown is waited for, up to 3 s, without serving input); without an owner it is centred on
// its screen.
void placeOverOwner(QWidget* window, QWidget* owner);

} // namespace velmora::ui
