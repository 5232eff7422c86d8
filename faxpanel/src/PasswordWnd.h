// The modal window that asks for the four-digit password of the device's address book.
#pragma once

#include "CustomTextFieldFormatter.h"

#include "foundation/Bundle.h"
#include "ui/WindowController.h"

#include <memory>

class QLineEdit;

namespace velmora::faxpane {

// Over the layout "passwordWindow" of the bundle. Its user makes it, runs bIsVaild once, takes
// the password and lets it go.
class PasswordWnd : public ui::WindowController {
public:
    explicit PasswordWnd(const Bundle& bundle);
    ~PasswordWnd() override;

    // Runs the window modally: true for OK, false for Cancel (or no window).
    bool bIsVaild();
    // 0 to 4 digits.
    QString getPassword() const;

    void OkBtnClick();
    void closeBtnClick();

protected:
    void windowDidLoad() override;

private:
    QLineEdit* m_passwordSecureTextField = nullptr;
    std::shared_ptr<CustomTextFieldFormatter> m_formatter;
    bool m_response = false;
};

} // namespace velmora::faxpane
