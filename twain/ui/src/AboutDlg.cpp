// The about dialog and the desktop opener.
#include "twainui/SettingsDialogs.h"
#include "twainui/ViewHosts.h"
#include "twainui/WindowTexts.h"

#include "foundation/Spawn.h"
#include "ui/Images.h"

#include <QApplication>

namespace twainui {

namespace {
// Shows the about box from the nib, fills in its logo and texts, and opens web addresses through
// the desktop. ShowDialog builds the window; afterwards the OK command and the Escape key both end
// in Close, which tells the host first and then disposes the window. The web button goes through
// openWithDesktop, which uses the opener given to setDesktopOpener or else starts xdg-open.
constexpr OSType ABOU = fourCC("ABOU");
} // namespace

const char* makerWebAddress() {
#ifdef VELMORA_MAKER_WEB_ADDRESS
    return VELMORA_MAKER_WEB_ADDRESS;
#else
    return "https://www.velmora.example/";
#endif
}

namespace {
// The slot is a function-local static, built on first use, so it is ready even if an opener is set
// during another file's static initialisation.
std::function<bool(const std::string&)>& openerSlot() {
    static std::function<bool(const std::string&)> opener;
    return opener;
}
} // namespace

void setDesktopOpener(std::function<bool(const std::string&)> opener) {
    openerSlot() = std::move(opener);
}

bool openWithDesktop(const std::string& target) {
    // An installed opener replaces xdg-open completely: its answer is returned even when it is
    // false.
    if (openerSlot())
        return openerSlot()(target);
    std::string error;
    return velmora::spawnDetached({"xdg-open", target}, &error);
}

void CAboutDlg::LoadImage(const std::string& resourceName) {
    // A name with a slash is ignored, and m_logo then keeps what it had, as it does when the image
    // cannot be loaded.
    if (resourceName.find('/') != std::string::npos)
        return;
    QPixmap p = velmora::ui::loadImage(resourcesFolder() / resourceName);
    if (!p.isNull())
        m_logo = p.toImage();
}

void CAboutDlg::ShowDialog(WindowRef parent) {
    TNib nib;
    WindowRef window = nullptr;
    if (nib.Init("main") != noErr || nib.CreateWindow("AboutDlgV_", &window) != noErr)
        return;
    Init(window);
    RepositionWindow(window, parent, kWindowCenterOnParentWindow);
    m_parent = parent;
    LoadImage("KW_Logo.png");
    HIViewRef image = nullptr;
    if (HIViewFindByID(HIViewGetRoot(window), {ABOU, 1}, &image) == noErr)
        HIImageViewSetImage(image, m_logo);
    static constexpr EventTypeSpec kKey{kEventClassKeyboard, kEventRawKeyDown};
    RegisterForEvents(1, &kKey);
    SetTitle(localized("VELMORA Corvano K305 fw TWAIN Driver"));
    std::string version = localized("VersionInfo", strVersionInfo);
    struct {
        int id;
        std::string text;
    } texts[] = {{100, version},
                 {101, localized("LegalNotice")},
                 {102, localized("Corvano K305 fw")},
                 {103, localized("Velmora TWAIN Driver", " ") + version}};
    for (auto& t : texts)
        if (ControlRef c = GetView(ABOU, t.id))
            SetControlText(c, t.text);
    if (ControlRef ok = GetView(ABOU, 2)) {
        SetControlTitle(ok, localized("OK"));
        SetDefaultButton(ok);
    }
    if (ControlRef web = GetView(ABOU, 3))
        SetControlTitle(web, localized("Velmora Web Site"));
    Show();
}

void CAboutDlg::Close() {
    if (m_owner)
        m_owner->CloseSubDlg();
    DisposeOwnWindow();
}

bool CAboutDlg::HandleCommand(const HICommandExtended& command) {
    if (command.commandID == fourCC("ABOK")) {
        Close();
        return true;
    }
    if (command.commandID == fourCC("ABHP")) {
        openWithDesktop(makerWebAddress());
        return true;
    }
    return false;
}

OSStatus CAboutDlg::HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) {
    TWindow::HandleEvent(call, event);
    if (event.GetClass() == kEventClassKeyboard && event.GetKind() == kEventRawKeyDown) {
        char c = 0;
        event.GetParameter(kEventParamKeyMacCharCodes, typeChar, 1, &c);
        // Character 27 is Escape. Without a window there is nothing left to close.
        if (c == 27 && m_window)
            Close();
    }
    // Returned after Escape too, so the key still travels on to the next handler.
    return eventNotHandledErr;
}

} // namespace twainui
