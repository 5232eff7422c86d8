// The password window: digits only, Return is OK, Escape and the close box are Cancel.
#include "PasswordWnd.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace velmora::faxpane {

// Runs a modal password prompt and reports which button ended it. The buttons store the answer in
// m_response before they stop the modal run, and bIsVaild returns it once runModal comes back.
PasswordWnd::PasswordWnd(const Bundle& bundle) : WindowController(bundle.resourcesPath(), "passwordWindow") {}

PasswordWnd::~PasswordWnd() { close(); }

void PasswordWnd::windowDidLoad() {
    QWidget* w = window();
    m_passwordSecureTextField = outlet<QLineEdit>("passwordSecureTextField");
    if (m_passwordSecureTextField)
        m_passwordSecureTextField->setEchoMode(QLineEdit::Password);
    m_formatter = CustomTextFieldFormatter::attach(m_passwordSecureTextField, 4);
    m_formatter->setNumberOnly(true);
    // An auto-default button in a dialog takes over Return when it has focus, so this is turned
    // off on all of them before OK becomes the default.
    for (QPushButton* b : w->findChildren<QPushButton*>())
        b->setAutoDefault(false);
    if (auto* ok = outlet<QPushButton>("OkButton"))
        ok->setDefault(true);
    connectAction("OkButton", [this] { OkBtnClick(); });
    connectAction("closeButton", [this] { closeBtnClick(); });
    if (auto* dialog = qobject_cast<QDialog*>(w))
        QObject::connect(dialog, &QDialog::rejected, this, [this] { closeBtnClick(); });
}

bool PasswordWnd::bIsVaild() {
    if (!window())
        return false;
    // Cleared so that an OK from an earlier run can't count for this one.
    m_response = false;
    runModal();
    return m_response;
}

QString PasswordWnd::getPassword() const {
    return m_passwordSecureTextField ? m_passwordSecureTextField->text() : QString();
}

void PasswordWnd::OkBtnClick() {
    m_response = true;
    stopModal(1);
}

void PasswordWnd::closeBtnClick() {
    // A rejection arriving after the run has ended must not overwrite an accepted answer.
    if (!isRunningModal())
        return;
    m_response = false;
    stopModal(0);
}

} // namespace velmora::faxpane
