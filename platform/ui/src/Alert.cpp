// Alert presenters: message boxes and the scripted one of tests.
#include "ui/Alert.h"

#include "ui/WindowController.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace velmora::ui {

namespace {

std::shared_ptr<AlertPresenter>& currentPresenter() {
    static std::shared_ptr<AlertPresenter> presenter = std::make_shared<QtAlertPresenter>();
    return presenter;
}

std::vector<std::string> buttonsOf(const AlertSpec& alert) {
    return alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
}

// A box with the buttons in Cocoa's order: the default rightmost, the others to its left.
QMessageBox* makeBox(const AlertSpec& alert, QWidget* parent, std::vector<QPushButton*>& buttons) {
    auto* box = new QMessageBox(parent);
    box->setIcon(alert.style == AlertStyle::Critical        ? QMessageBox::Critical
                 : alert.style == AlertStyle::Informational ? QMessageBox::Information
                                                            : QMessageBox::Warning);
    box->setText(QString::fromStdString(alert.message));
    box->setInformativeText(QString::fromStdString(alert.informative));
    box->setTextFormat(Qt::PlainText);
    auto titles = buttonsOf(alert);
    for (size_t i = 0; i < titles.size(); ++i) {
        auto role = i == 0 ? QMessageBox::AcceptRole
                    : i == 1 && titles.size() == 3 ? QMessageBox::DestructiveRole
                                                   : QMessageBox::RejectRole;
        buttons.push_back(box->addButton(QString::fromStdString(titles[i]), role));
    }
    box->setDefaultButton(buttons.front());
    return box;
}

// Gives the alert the keyboard once it is on the screen. The window manager focuses a new
// window only when nothing else asks for the focus meanwhile; the owner often just did
// (raised and activated after a long read), and the alert then came up without the keyboard.
class FocusWhenExposed : public QObject {
public:
    explicit FocusWhenExposed(QWidget* box) : QObject(box), m_box(box) {
        box->winId();
        box->windowHandle()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose && m_box->windowHandle()->isExposed() && !m_done) {
            m_done = true;
            QTimer::singleShot(0, m_box, [box = m_box] {
                box->raise();
                box->activateWindow();
            });
        }
        return false;
    }

private:
    QWidget* m_box;
    bool m_done = false;
};

// Runs `present` once `owner` is on the screen: a sheet begun on a window that is still to be
// shown (a read while the window loads) comes up over it where the window manager puts it,
// instead of over the place it was asked for before.
class WhenOnScreen : public QObject {
public:
    WhenOnScreen(QWidget* owner, std::function<void()> present) : m_present(std::move(present)) {
        owner->winId();
        setParent(owner->windowHandle());
        owner->windowHandle()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && m_present) {
            auto present = std::move(m_present);
            m_present = nullptr;
            // After the expose has been handled, and the owner drawn.
            QTimer::singleShot(0, parent(), std::move(present));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_present;
};

} // namespace

int QtAlertPresenter::runModal(const AlertSpec& alert, QWidget* parent) {
    std::vector<QPushButton*> buttons;
    // An alert belongs to a window even when the caller names none: without one the window
    // manager puts it anywhere on the screen, behind or apart from the window it is about.
    QWidget* owner = ownerWindow(parent);
    // A modal alert cannot wait for a window still to be shown (the caller waits for the
    // answer): it goes over a window on the screen, or in the middle of the screen.
    if (owner && !owner->isVisible())
        owner = ownerWindow(nullptr, owner);
    std::unique_ptr<QMessageBox> box(makeBox(alert, owner, buttons));
    box->setWindowModality(Qt::ApplicationModal);
    placeOverOwner(box.get(), owner);
    new FocusWhenExposed(box.get());
    box->exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box->clickedButton() == buttons[i])
            return AlertFirstButtonReturn + static_cast<int>(i);
    // Escape or the close box: the last button (Cancel where there is one).
    return AlertFirstButtonReturn + static_cast<int>(buttons.size()) - 1;
}

void QtAlertPresenter::beginSheet(const AlertSpec& alert, QWidget* window) {
    QWidget* owner = ownerWindow(window);
    QPointer<QWidget> guard(owner);
    auto present = [alert, owner, guard] {
        if (owner && !guard)
            return; // the window went before it was shown
        std::vector<QPushButton*> buttons;
        QMessageBox* box = makeBox(alert, owner, buttons);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
        placeOverOwner(box, owner);
        new FocusWhenExposed(box);
        box->open();
    };
    if (owner && !owner->isVisible()) {
        new WhenOnScreen(owner, std::move(present));
        return;
    }
    present();
}

int ScriptedAlertPresenter::runModal(const AlertSpec& alert, QWidget*) {
    std::scoped_lock lock(m_mutex);
    m_shown.push_back({alert, false});
    int index = 0;
    if (!m_answers.empty()) {
        index = m_answers.front();
        m_answers.pop_front();
    }
    return AlertFirstButtonReturn + index;
}

void ScriptedAlertPresenter::beginSheet(const AlertSpec& alert, QWidget*) {
    std::scoped_lock lock(m_mutex);
    m_shown.push_back({alert, true});
}

std::vector<std::string> ScriptedAlertPresenter::messages() const {
    std::scoped_lock lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& s : m_shown)
        out.push_back(s.alert.message);
    return out;
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    currentPresenter() = presenter ? std::move(presenter) : std::make_shared<QtAlertPresenter>();
}

AlertPresenter& alertPresenter() { return *currentPresenter(); }

int runAlert(const AlertSpec& alert, QWidget* parent) {
    // Keep the presenter alive through the nested loop even if it is replaced meanwhile.
    auto presenter = currentPresenter();
    return presenter->runModal(alert, parent);
}

void beginAlertSheet(const AlertSpec& alert, QWidget* window) {
    auto presenter = currentPresenter();
    presenter->beginSheet(alert, window);
}

} // namespace velmora::ui
