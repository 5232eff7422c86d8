// Alert presenters: message boxes and the scripted one of tests.
#include "ui/Alert.h"

#include "ui/WindowController.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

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

} // namespace

int QtAlertPresenter::runModal(const AlertSpec& alert, QWidget* parent) {
    std::vector<QPushButton*> buttons;
    // An alert belongs to a window even when the caller names none: without one the window
    // manager puts it anywhere on the screen, behind or apart from the window it is about.
    QWidget* owner = ownerWindow(parent);
    std::unique_ptr<QMessageBox> box(makeBox(alert, owner, buttons));
    box->setWindowModality(Qt::ApplicationModal);
    placeOverOwner(box.get(), owner);
    box->exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box->clickedButton() == buttons[i])
            return AlertFirstButtonReturn + static_cast<int>(i);
    // Escape or the close box: the last button (Cancel where there is one).
    return AlertFirstButtonReturn + static_cast<int>(buttons.size()) - 1;
}

void QtAlertPresenter::beginSheet(const AlertSpec& alert, QWidget* window) {
    std::vector<QPushButton*> buttons;
    QWidget* owner = ownerWindow(window);
    QMessageBox* box = makeBox(alert, owner, buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    placeOverOwner(box, owner);
    box->open();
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
