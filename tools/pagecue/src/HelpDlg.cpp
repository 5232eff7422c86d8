// The help window: Escape on OK, centred, a session that watches the request's show flag.
#include "pagecue/HelpDlg.h"

#include "foundation/SafeLog.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <syslog.h>

namespace velmora::pagecue {

namespace {

constexpr int kFlagCheckMs = 250;

// The close box and Escape end the session like OK. Installed after the session's own close
// guard, so it sees the close first; Escape is also OK's shortcut, but a shortcut needs the
// window to be active, which a pop-up over another application may not be.
class CloseToStop : public QObject {
public:
    CloseToStop(QObject* parent, HelpDlg& dlg) : QObject(parent), m_dlg(dlg) {}
    bool eventFilter(QObject*, QEvent* event) override {
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (event->type() != QEvent::Close && !escape)
            return false;
        event->ignore();
        m_dlg.closeBtnClick();
        return true;
    }

private:
    HelpDlg& m_dlg;
};

} // namespace

HelpDlg::HelpDlg(std::filesystem::path resources)
    : WindowController(resources, "helpDlgNIB"), m_resources(std::move(resources)) {}

void HelpDlg::windowDidLoad() {
    QWidget* w = window();
    // A dialog's frame and stacking under a window manager; QDialog itself is not used, since
    // its Escape would hide the window without ending the session.
    w->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    if (auto* ok = outlet<QAbstractButton>("btnOK"))
        ok->setShortcut(QKeySequence(Qt::Key_Escape));
    connectAction("btnOK", [this] { closeBtnClick(); });
    // The layout loader looks for pictures in the working folder; the bundle has them.
    if (auto* picture = outlet<QLabel>("picture"))
        picture->setPixmap(QPixmap(QString::fromStdString((m_resources / "duplex.png").string())));
    w->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w->move(frame.topLeft());
    }
}

void HelpDlg::closeBtnClick() { stopModal(0); }

void HelpDlg::showup(volatile filters::Wnd& slot) {
    QWidget* w = window();
    if (!w)
        return;
    beginModalSession();
    auto* closer = new CloseToStop(w, *this);
    w->installEventFilter(closer);
    // Each run of the session waits for events; the timer is the event that lets it look at
    // the flag while nobody touches the window.
    QTimer tick;
    tick.start(kFlagCheckMs);
    if (onShown)
        QTimer::singleShot(0, w, [this] { onShown(*this); });
    while (runModalSession() && slot.Show == 1) {
    }
    systemLog(LOG_NOTICE, "ahelper->Wnd[g_wndIndex].Show=%i", static_cast<int>(slot.Show));
    delete closer;
    endModalSession();
}

} // namespace velmora::pagecue
