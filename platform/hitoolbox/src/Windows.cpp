// Windows from layout folders, their properties and activation, and the bridge that turns
// Qt's events on a window into events of its target, with Qt's own handling as the standard
// handler at the end of each chain.
#include "hitoolbox/Windows.h"

#include <set>
#include "hitoolbox/Controls.h"
#include "hitoolbox/Drawing.h"

#include "ui/WindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QWindow>

#include <cstring>

namespace velmora::hitoolbox {

namespace {
// Holds the Window's address as a quintptr on its top-level widget. The number alone proves
// nothing: GetWindowOfWidget checks it against liveWindows before anyone dereferences it.
constexpr const char* kWindowProperty = "velmoraCarbonWindow";
// Holds the address of the EventTarget inside a control's ControlTargetHolder. It is set on the
// first GetControlEventTarget call; paintControl only reads it, so a control nobody asked about
// keeps Qt's drawing.
constexpr const char* kControlTargetProperty = "velmoraControlTarget";

// A control's event target lives as long as the control.
struct ControlTargetHolder : QObject {
    // The control becomes the Qt parent of the holder, so destroying the control destroys the
    // target too. A target pointer must not be kept longer than its control.
    ControlTargetHolder(QObject* control, EventTargetRef parent) : QObject(control), target(parent) {}
    EventTarget target;
};

// The Mac character code of a key, as the raw key events carry it.
uint8_t macCharCode(const QKeyEvent* e) {
    // These keys are matched first because their text() is empty or differs between platforms.
    // Everything else falls through to the typed text.
    switch (e->key()) {
    case Qt::Key_Left: return 28;
    case Qt::Key_Right: return 29;
    case Qt::Key_Up: return 30;
    case Qt::Key_Down: return 31;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Delete: return 127;
    case Qt::Key_Home: return 1;
    case Qt::Key_End: return 4;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_PageUp: return 11;
    case Qt::Key_PageDown: return 12;
    default: break;
    }
    // Only the first UTF-16 unit counts. "a" gives 97, U+00E9 gives 233 unchanged, and U+20AC does
    // not fit in a byte and becomes '?'. A key that types nothing, such as Shift alone, gives 0.
    QString t = e->text();
    if (t.isEmpty())
        return 0;
    char16_t c = t.at(0).unicode();
    return c < 256 ? uint8_t(c) : uint8_t('?');
}

} // namespace

// The Qt side: one application event filter for every window this layer made.
struct Window::Bridge : QObject {
    // The bridge is made with the first Window and stays installed for the rest of the run.
    // QCoreApplication::instance() is dereferenced here, so the application object has to exist
    // before any window is made.
    static Bridge& instance() {
        static Bridge* b = [] {
            auto* bridge = new Bridge;
            QCoreApplication::instance()->installEventFilter(bridge);
            return bridge;
        }();
        return *b;
    }

    // The Qt event a Carbon event was made from, so that the standard handling runs Qt's.
    struct InFlight {
        // The key of the record: standard() finds the right entry by comparing event pointers.
        EventRef carbon = nullptr;
        QObject* receiver = nullptr;
        QEvent* qt = nullptr;
        // Makes Qt's handling run at most once per event, whether a handler asks for it through
        // the standard handler or dispatch falls back to it.
        bool defaultRan = false;
        // Set by dispatch and left null by paintControl; runDefault uses it to tell the window's
        // own paint and key handling from a control's.
        Window* window = nullptr;
        std::unique_ptr<QPainter> painter;
        // Declared after the painter it is built on, so it is destroyed before it.
        std::unique_ptr<DrawingContext> context;
        bool controlPaint = false;
    };
    // A stack of records that live in the frames of dispatch and paintControl. A handler may cause
    // another Qt event before it returns, so several can be open; each frame pops its own on the
    // way out.
    std::vector<InFlight*> inFlight;

    // Mouse events reach each parent in turn; only the first delivery becomes a Carbon event.
    QEvent::Type lastMouseType = QEvent::None;
    // Together with the type and global position, the timestamp identifies one physical mouse
    // event across its deliveries to a child and then its parents.
    quint64 lastMouseStamp = 0;
    QPointF lastMouseGlobal;
    // Set when a press was swallowed by clickActivation, so that the release belonging to it is
    // swallowed too and no handler sees a mouse-up without a mouse-down.
    bool dropRelease = false;

    // Installed as the standard handler of window and control targets. It gets only the Carbon
    // event, so it looks up the matching Qt event in inFlight, newest first. Events that did not
    // come from Qt, such as control hits or the size questions of ShowWindow, have no record and
    // end as eventNotHandledErr.
    static OSStatus standard(EventRef event) {
        Bridge& b = instance();
        for (auto it = b.inFlight.rbegin(); it != b.inFlight.rend(); ++it) {
            InFlight* f = *it;
            if (f->carbon != event)
                continue;
            // A second request for the same event reports success without handing the Qt event to
            // the widget again.
            if (f->defaultRan)
                return noErr;
            // Set before the call, so that a request made from inside runDefault does not start it
            // again.
            f->defaultRan = true;
            b.runDefault(*f);
            return noErr;
        }
        return eventNotHandledErr;
    }

    // Runs the widget's own event() directly. That bypasses the application's event filters, so
    // the bridge does not catch the same event again. The cast to QObject is needed because
    // QWidget::event is protected while the virtual in QObject is public.
    void runDefault(InFlight& f) {
        QEvent* e = f.qt;
        // Receivers are widgets in both places that fill a record: eventFilter rejects other
        // objects and paintControl takes a QWidget.
        auto* w = static_cast<QWidget*>(f.receiver);
        if (e->type() == QEvent::KeyPress) {
            auto* ke = static_cast<QKeyEvent*>(e);
            // The key filter sits in the standard handling, so it sees a key press only when no
            // earlier handler kept the event from getting here.
            if (ControlKeyFilterProcPtr filter = GetControlKeyFilter(w)) {
                // Keeps the low 15 bits so the code fits a positive int16_t: Qt::Key_A (0x41)
                // stays 65, Qt::Key_Left (0x01000012) becomes 18. The filter gets pointers to
                // local copies, so only its return value affects the event.
                int16_t keyCode = int16_t(ke->key() & 0x7fff);
                int16_t charCode = macCharCode(ke);
                UInt32 modifiers = UInt32(ke->modifiers());
                if (filter(w, &keyCode, &charCode, &modifiers) == kControlKeyFilterBlockKey) {
                    // Accepting keeps Qt from offering the blocked key to the parent widgets.
                    ke->accept();
                    return;
                }
            }
        }
        if (e->type() == QEvent::Paint && f.controlPaint) {
            // The control's standard drawing needs the widget to itself for a moment.
            f.painter->end();
            static_cast<QObject*>(w)->event(e);
            // Restarts the same painter object instead of making a new one, since the
            // DrawingContext already handed to the draw handler was built on it. begin() resets
            // pen, clip and transform to their defaults.
            f.painter->begin(w);
            return;
        }
        if (e->type() == QEvent::Paint && f.window) {
            // What the window's own Draw paints goes on top of the standard drawing.
            static_cast<QObject*>(w)->event(e);
            // Created only after event() returns, because a widget can have just one active
            // painter and Qt's drawing uses its own. The painter stays open for the handlers that
            // draw after the standard handling; dispatch clears m_drawing once they are done.
            f.painter = std::make_unique<QPainter>(w);
            f.context = std::make_unique<DrawingContext>(*f.painter);
            f.window->m_drawing = f.context.get();
            return;
        }
        static_cast<QObject*>(w)->event(e);
        // Only a key the focused widget left unaccepted reaches the buttons, so a text editor that
        // uses Return keeps it. m_widget is checked again because event() may have destroyed the
        // widget.
        if (e->type() == QEvent::KeyPress && !e->isAccepted() && f.window && f.window->m_widget) {
            auto* ke = static_cast<QKeyEvent*>(e);
            // Escape and Return press the window's cancel and default buttons.
            if (ke->key() == Qt::Key_Escape && f.window->m_cancelButton) {
                if (auto* b = qobject_cast<QAbstractButton*>(f.window->m_cancelButton))
                    if (b->isEnabled()) {
                        // click() emits clicked, so a button with a command also sends it through
                        // the connection made in the Window constructor.
                        b->click();
                        ke->accept();
                    }
            } else if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
                // The default button is found through Qt's isDefault flag, which
                // SetWindowDefaultButton sets; the first enabled and visible match is pressed.
                for (auto* b : f.window->m_widget->findChildren<QPushButton*>())
                    if (b->isDefault() && b->isEnabled() && b->isVisible()) {
                        b->click();
                        ke->accept();
                        break;
                    }
            }
        }
    }

    // Sends `carbon` to the window's target with `e` behind its standard handling; when no
    // handler took the event and the standard handling did not run, Qt's handling runs after.
    OSStatus dispatch(Window* win, EventRef carbon, QObject* receiver, QEvent* e, bool* defaultRan) {
        InFlight f;
        f.carbon = carbon;
        f.receiver = receiver;
        f.qt = e;
        f.window = win;
        inFlight.push_back(&f);
        // Handlers may dispose of the window. The raised depth keeps the Window object alive until
        // the matching leaveDispatch below, so its members can still be read after the send.
        win->enterDispatch();
        OSStatus st = SendEventToEventTarget(carbon, win->target());
        // A handler that called the standard handler and still returned eventNotHandledErr does
        // not get Qt's handling twice. A window disposed of meanwhile gets none.
        if (st == eventNotHandledErr && !f.defaultRan && !win->m_disposed) {
            f.defaultRan = true;
            runDefault(f);
        }
        inFlight.pop_back();
        if (f.context)
            win->m_drawing = nullptr;
        *defaultRan = f.defaultRan;
        // Comes after the last use of win, since this call may delete it. That is also why
        // m_drawing is cleared above.
        win->leaveDispatch();
        return st;
    }

    static void setMouseParams(EventRef ev, QMouseEvent* me, QWidget* top) {
        QPoint g = me->globalPosition().toPoint();
        // A Point holds the vertical coordinate first: a click at x = 300, y = 120 on the screen
        // becomes {120, 300}. The HIPoint below is relative to the window and holds x first.
        Point qd{int16_t(g.y()), int16_t(g.x())};
        SetEventParameter(ev, kEventParamMouseLocation, typeQDPoint, sizeof qd, &qd);
        QPointF local = top->mapFromGlobal(me->globalPosition());
        HIPoint hp{float(local.x()), float(local.y())};
        SetEventParameter(ev, kEventParamWindowMouseLocation, typeHIPoint, sizeof hp, &hp);
        // The right button is 2. Everything else is 1, including plain moves, for which Qt reports
        // no button.
        uint16_t button = me->button() == Qt::RightButton ? 2 : 1;
        SetEventParameter(ev, kEventParamMouseButton, typeMouseButton, sizeof button, &button);
        UInt32 mods = UInt32(me->modifiers());
        SetEventParameter(ev, kEventParamKeyModifiers, typeUInt32, sizeof mods, &mods);
    }

    // Returning true keeps Qt from delivering the event to the widget, so each case that does so
    // has already sent it through dispatch or paintControl, or means to swallow it. Returning
    // false leaves Qt's normal delivery untouched.
    bool eventFilter(QObject* obj, QEvent* e) override {
        // A filter on the application sees the events of all kinds of objects, including timers
        // and native windows; only widgets can belong to a Window.
        if (!obj->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(obj);
        Window* win = GetWindowOfWidget(w);
        if (!win || win->m_disposed)
            return false;
        QWidget* top = win->m_widget;
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            QWidget* focus = QApplication::focusWidget();
            // A key goes through once, at the focus widget. The top-level widget stands in when
            // nothing has focus or when the focus is in another window. Without this test a key
            // passed up from child to parent would become a new Carbon event at each step.
            if (w != focus && !(focus == nullptr && w == top) && !(focus && focus->window() != top && w == top))
                return false;
            auto* ke = static_cast<QKeyEvent*>(e);
            // A release is tested first, so the releases Qt sends during auto-repeat count as
            // key-up and only repeated presses become kEventRawKeyRepeat.
            UInt32 kind = e->type() == QEvent::KeyRelease ? kEventRawKeyUp
                          : ke->isAutoRepeat()            ? kEventRawKeyRepeat
                                                          : kEventRawKeyDown;
            EventRef ev = nullptr;
            CreateEvent(kEventClassKeyboard, kind, &ev);
            char c = char(macCharCode(ke));
            SetEventParameter(ev, kEventParamKeyMacCharCodes, typeChar, 1, &c);
            UInt32 code = UInt32(ke->key());
            SetEventParameter(ev, kEventParamKeyCode, typeUInt32, sizeof code, &code);
            UInt32 mods = UInt32(ke->modifiers());
            SetEventParameter(ev, kEventParamKeyModifiers, typeUInt32, sizeof mods, &mods);
            bool ran = false;
            OSStatus st = dispatch(win, ev, w, e, &ran);
            ReleaseEvent(ev);
            // A handler took the key and Qt's handling never ran, so nobody has accepted the event
            // yet. Without this Qt would offer it to the parent widgets.
            if (!ran && st != eventNotHandledErr)
                e->accept();
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (e->type() == lastMouseType && me->timestamp() == lastMouseStamp &&
                me->globalPosition() == lastMouseGlobal)
                return false;
            lastMouseType = e->type();
            lastMouseStamp = me->timestamp();
            lastMouseGlobal = me->globalPosition();
            if (e->type() == QEvent::MouseButtonRelease && dropRelease) {
                dropRelease = false;
                return true;
            }
            // The question comes before any mouse-down is sent; when the click does not count,
            // neither the handlers nor Qt see the press.
            if (e->type() == QEvent::MouseButtonPress && !clickActivation(win, me)) {
                dropRelease = true;
                return true;
            }
            // A move with any button held is a drag. A double click counts as a mouse-down, so a
            // double click reads as down, up, down, up.
            UInt32 kind = e->type() == QEvent::MouseMove ? (me->buttons() ? kEventMouseDragged : kEventMouseMoved)
                          : e->type() == QEvent::MouseButtonRelease ? kEventMouseUp
                                                                    : kEventMouseDown;
            EventRef ev = nullptr;
            CreateEvent(kEventClassMouse, kind, &ev);
            setMouseParams(ev, me, top);
            // Handlers may delete the control that was clicked. The QPointer then turns null and
            // the hit is skipped.
            QPointer<QWidget> guard(w);
            bool ran = false;
            // Held across the hit below: the click may dispose of the window.
            win->enterDispatch();
            // The depth is now 2 inside this call and back to 1 after it. A handler that disposes
            // of the window therefore only marks it, and destroyNow runs at the leaveDispatch
            // below, when the depth reaches 0.
            dispatch(win, ev, w, e, &ran);
            ReleaseEvent(ev);
            // A release inside a control is a hit on it.
            if (e->type() == QEvent::MouseButtonRelease && guard && !win->m_disposed) {
                QWidget* control = guard;
                // The receiver may be an inner part of a control, so the search climbs to the
                // nearest ancestor with a nonzero signature and stops at the window's widget.
                while (control && control != top && GetControlID(control).signature == 0)
                    control = control->parentWidget();
                // Qt sends the release to the widget that got the press, wherever the pointer is
                // by then. The rectangle test keeps a press that was dragged off the control from
                // counting as a hit.
                if (control && control != top && control->rect().contains(control->mapFromGlobal(me->globalPosition().toPoint())))
                    sendControlHit(win, control);
            }
            win->leaveDispatch();
            return true;
        }
        case QEvent::Paint: {
            // Child widgets paint through their own target if they have one; only the top-level
            // widget's paint becomes kEventWindowDrawContent.
            if (w != top)
                return paintControl(win, w, e);
            EventRef ev = nullptr;
            CreateEvent(kEventClassWindow, kEventWindowDrawContent, &ev);
            bool ran = false;
            dispatch(win, ev, w, e, &ran);
            ReleaseEvent(ev);
            return true;
        }
        case QEvent::Move:
        case QEvent::Resize: {
            if (w != top)
                return false;
            EventRef ev = nullptr;
            CreateEvent(kEventClassWindow, kEventWindowBoundsChanged, &ev);
            // The attribute tells the two cases apart for handlers: 4 for a resize, 8 for a move.
            UInt32 attr = e->type() == QEvent::Resize ? 4u : 8u;
            SetEventParameter(ev, kEventParamAttributes, typeUInt32, sizeof attr, &attr);
            bool ran = false;
            dispatch(win, ev, w, e, &ran);
            ReleaseEvent(ev);
            return true;
        }
        case QEvent::Close: {
            if (w != top)
                return false;
            EventRef ev = nullptr;
            CreateEvent(kEventClassWindow, kEventWindowClose, &ev);
            bool ran = false;
            OSStatus st = dispatch(win, ev, w, e, &ran);
            ReleaseEvent(ev);
            // A handler took the close and did not pass it on. Ignoring the Qt event keeps Qt from
            // hiding the window; the handler decides whether to dispose of it.
            if (!ran && st != eventNotHandledErr)
                e->ignore();
            return true;
        }
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: {
            if (w != top)
                return false;
            bool active = e->type() == QEvent::WindowActivate;
            // A window this layer deactivated stays so until ActivateWindow.
            if (active == win->m_active || (active && !top->isEnabled()))
                return false;
            win->m_active = active;
            EventRef ev = nullptr;
            CreateEvent(kEventClassWindow, active ? kEventWindowActivated : kEventWindowDeactivated, &ev);
            bool ran = false;
            dispatch(win, ev, w, e, &ran);
            ReleaseEvent(ev);
            return true;
        }
        default:
            return false;
        }
    }

    // A view with a draw handler of its own draws through it.
    bool paintControl(Window* win, QWidget* w, QEvent* e) {
        QVariant v = w->property(kControlTargetProperty);
        if (!v.isValid())
            return false;
        auto* target = reinterpret_cast<EventTarget*>(v.value<quintptr>());
        if (!target->hasHandlerFor(kEventClassControl, kEventControlDraw))
            return false;
        EventRef ev = nullptr;
        CreateEvent(kEventClassControl, kEventControlDraw, &ev);
        ControlRef ref = w;
        SetEventParameter(ev, kEventParamDirectObject, typeControlRef, sizeof ref, &ref);
        InFlight f;
        f.carbon = ev;
        f.receiver = w;
        f.qt = e;
        f.controlPaint = true;
        f.painter = std::make_unique<QPainter>(w);
        f.context = std::make_unique<DrawingContext>(*f.painter);
        DrawingContext* context = f.context.get();
        // The context pointer is valid only while the event is being sent; handlers must not keep
        // it.
        SetEventParameter(ev, kEventParamCGContextRef, typeCGContextRef, sizeof context, &context);
        inFlight.push_back(&f);
        win->enterDispatch();
        SendEventToEventTarget(ev, target);
        inFlight.pop_back();
        // The context goes before its painter, and the painter ends before the filter returns, as
        // Qt requires painting on a widget to finish within its paint event.
        f.context.reset();
        f.painter.reset();
        ReleaseEvent(ev);
        win->leaveDispatch();
        return true;
    }

    // Goes to the window's target, not the control's own, and carries the control as a parameter.
    // Callers have to hold the window's dispatch depth, as the release case does.
    static void sendControlHit(Window* win, QWidget* control) {
        EventRef ev = nullptr;
        CreateEvent(kEventClassControl, kEventControlHit, &ev);
        ControlRef ref = control;
        SetEventParameter(ev, kEventParamControlRef, typeControlRef, sizeof ref, &ref);
        SendEventToEventTarget(ev, win->target());
        ReleaseEvent(ev);
    }

    // Asks an inactive window whether a click activates it and whether the click counts.
    static bool clickActivation(Window* win, QMouseEvent* me) {
        if (!win->target()->hasHandlerFor(kEventClassWindow, kEventWindowGetClickActivation))
            return true;
        EventRef ev = nullptr;
        CreateEvent(kEventClassWindow, kEventWindowGetClickActivation, &ev);
        setMouseParams(ev, me, win->m_widget);
        // The answer used when no handler returns noErr or none sets the parameter, so the click
        // then counts.
        UInt32 answer = kActivateBit | kHandleClickBit;
        OSStatus st = SendEventToEventTarget(ev, win->target());
        if (st == noErr)
            GetEventParameter(ev, kEventParamClickActivation, typeClickActivationResult, nullptr,
                              sizeof answer, nullptr, &answer);
        ReleaseEvent(ev);
        return (answer & kHandleClickBit) != 0;
    }
};

// Lives as a child of the window's widget: when someone else deletes the widget, the window
// goes with it instead of being left behind.
namespace {
// The windows alive: a widget's window property may outlive its window while the widget is
// being destroyed by its owner, and is then no window any more.
std::set<const Window*>& liveWindows() {
    static std::set<const Window*> windows;
    return windows;
}
} // namespace

struct Window::WidgetWatch : QObject {
    explicit WidgetWatch(QWidget* widget, Window* window) : QObject(widget), window(window) {}
    // Runs while the widget is being destroyed, as the watch is its child. destroyNow clears the
    // pointer first, so a widget deleted on behalf of its own Window does not call back into it.
    ~WidgetWatch() override {
        if (window)
            window->widgetGone();
    }
    Window* window;
};

// A Window is not owned by its creator: it ends through destroyNow or widgetGone, both of which
// use delete this. It must therefore be allocated with new.
Window::Window(QWidget* widget) : m_widget(widget), m_target(GetApplicationEventTarget()) {
    m_watch = new WidgetWatch(widget, this);
    liveWindows().insert(this);
    m_target.setOwnerWindow(this);
    m_target.setStandardHandler(&Bridge::standard);
    widget->setProperty(kWindowProperty, QVariant::fromValue(quintptr(this)));
    // Closing then only hides the widget, and the Window stays usable until DisposeWindow.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    // Without tracking, Qt sends moves only while a button is held, and kEventMouseMoved would not
    // arise. Children present now are covered by the loop below.
    widget->setMouseTracking(true);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->setMouseTracking(true);
    Bridge::instance();
    // Controls that carry a command send it when the user works them.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        UInt32 command = GetControlCommandID(child);
        if (!command)
            continue;
        // The control may have moved to another window since, and this one be gone.
        auto send = [this, child, command] {
            if (liveWindows().count(this) && !m_disposed)
                ProcessHICommand(target(), command, child);
        };
        if (auto* b = qobject_cast<QAbstractButton*>(child))
            QObject::connect(b, &QAbstractButton::clicked, widget, send);
        else if (auto* c = qobject_cast<QComboBox*>(child))
            QObject::connect(c, &QComboBox::activated, widget, send);
        else if (auto* t = qobject_cast<QTabWidget*>(child))
            QObject::connect(t, &QTabWidget::currentChanged, widget, send);
    }
}

Window::~Window() { liveWindows().erase(this); }

// Null once the window is disposed of, even while the object is still held by a dispatch. Most
// functions below rely on this to refuse such a window.
QWidget* Window::widget() const {
    return m_disposed ? nullptr : m_widget;
}

// Pairs with enterDispatch. The outermost call destroys a disposed window, so the caller must not
// touch the window afterwards.
void Window::leaveDispatch() {
    if (--m_dispatchDepth == 0 && m_disposed)
        destroyNow();
}

// The widget is already on its way out, so nothing is called on it. Inside a dispatch the object
// is only marked, and leaveDispatch deletes it later through destroyNow.
void Window::widgetGone() {
    m_watch = nullptr;
    m_widget = nullptr;
    m_disposed = true;
    if (m_dispatchDepth == 0)
        delete this;
}

// Reached with the widget still there after DisposeWindow, or with watch and widget already null
// after widgetGone.
void Window::destroyNow() {
    if (m_watch) {
        // The widget outlives this object until the event loop runs its deferred deletion; the
        // watch must not report to a deleted Window then.
        m_watch->window = nullptr;
        m_watch = nullptr;
    }
    if (m_widget) {
        m_widget->setProperty(kWindowProperty, QVariant());
        m_widget->hide();
        // Qt may still be inside one of the widget's own events.
        m_widget->deleteLater();
        m_widget = nullptr;
    }
    delete this;
}

// Returns the existing Window only when the widget is itself that window's top-level widget. A
// child inside another window is made a window of its own and gets a new Window.
WindowRef WindowFromWidget(QWidget* widget) {
    if (!widget)
        return nullptr;
    if (WindowRef existing = GetWindowOfWidget(widget); existing && existing->widget() == widget)
        return existing;
    widget->setWindowFlag(Qt::Window, true);
    return new Window(widget);
}

// Creates the target on the first call and returns the same one afterwards. Its parent is fixed at
// that moment: the window's target, or the application's when the control is in no known window.
EventTargetRef GetControlEventTarget(ControlRef control) {
    if (!control)
        return nullptr;
    QVariant v = control->property(kControlTargetProperty);
    if (v.isValid())
        return reinterpret_cast<EventTarget*>(v.value<quintptr>());
    Window* win = GetWindowOfWidget(control);
    auto* holder = new ControlTargetHolder(control, win ? win->target() : GetApplicationEventTarget());
    holder->target.setStandardHandler(&Window::Bridge::standard);
    holder->target.setOwnerWindow(win);
    control->setProperty(kControlTargetProperty, QVariant::fromValue(quintptr(&holder->target)));
    return &holder->target;
}

// Any widget inside a window leads to it through the top-level widget. The result is null for a
// null widget, for windows this layer did not make, and for those no longer in liveWindows.
WindowRef GetWindowOfWidget(const QWidget* widget) {
    if (!widget)
        return nullptr;
    const QWidget* top = widget->window();
    QVariant v = top->property(kWindowProperty);
    auto* window = v.isValid() ? reinterpret_cast<Window*>(v.value<quintptr>()) : nullptr;
    return window && liveWindows().count(window) ? window : nullptr;
}

OSStatus CreateNibReferenceInFolder(const std::filesystem::path& resourcesFolder,
                                    const std::string& name, IBNibRef* out) {
    // Names with a slash and the name ".." are refused before any path is built.
    if (!out || name.empty() || name.find('/') != std::string::npos || name == "..")
        return paramErr;
    std::error_code ec;
    std::filesystem::path folder = resourcesFolder / name;
    // The error_code form makes a failed file system query count as a missing folder instead of
    // throwing.
    if (!std::filesystem::is_directory(folder, ec))
        return kIBCarbonRuntimeCantFindNibFile;
    *out = new Nib{folder};
    return noErr;
}

// Windows already made from the reference are unaffected, since CreateWindowFromNib uses it only
// to build a path.
void DisposeNibReference(IBNibRef nib) {
    delete nib;
}

OSStatus CreateWindowFromNib(IBNibRef nib, const std::string& windowName, WindowRef* out) {
    if (!nib || !out || windowName.empty() || windowName.find('/') != std::string::npos)
        return paramErr;
    *out = nullptr;
    // A window called "Main" is loaded from Main.ui in the nib's folder.
    std::filesystem::path file = nib->folder / (windowName + ".ui");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return kIBCarbonRuntimeCantFindObject;
    QWidget* widget = ui::loadLayout(file);
    if (!widget)
        return kIBCarbonRuntimeCantFindObject;
    *out = WindowFromWidget(widget);
    return noErr;
}

// The second argument is not used. Bounds run top, left, bottom, right: {50, 100, 350, 500} gives
// a widget at x = 100, y = 50, 400 wide and 300 high.
OSStatus CreateNewWindow(WindowClass windowClass, UInt32, const Rect& bounds, WindowRef* out) {
    if (!out)
        return paramErr;
    auto* widget = new QWidget(nullptr, windowClass == kDocumentWindowClass ? Qt::Window : Qt::Dialog);
    widget->setGeometry(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
    *out = WindowFromWidget(widget);
    return noErr;
}

OSStatus DisposeWindow(WindowRef window) {
    if (!window || window->m_disposed)
        return errInvalidWindowRef;
    EventRef ev = nullptr;
    CreateEvent(kEventClassWindow, kEventWindowDispose, &ev);
    // Handlers of the dispose event still see a valid window, because m_disposed is set only after
    // the send. The depth held here makes leaveDispatch destroy the window at once, or leaves that
    // to an outer dispatch if one is running. Callers must treat the reference as gone either way.
    window->enterDispatch();
    SendEventToEventTarget(ev, window->target());
    ReleaseEvent(ev);
    window->m_disposed = true;
    if (window->m_widget)
        window->m_widget->hide();
    window->leaveDispatch();
    return noErr;
}

OSStatus ShowWindow(WindowRef window) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    QWidget* w = window->widget();
    // The window's own minimum and maximum sizes, when it gives them.
    for (UInt32 kind : {kEventWindowGetMinimumSize, kEventWindowGetMaximumSize}) {
        EventRef ev = nullptr;
        CreateEvent(kEventClassWindow, kind, &ev);
        Point dims;
        if (SendEventToEventTarget(ev, window->target()) == noErr &&
            GetEventParameter(ev, kEventParamDimensions, typeQDPoint, nullptr, sizeof dims, nullptr, &dims) == noErr) {
            if (kind == kEventWindowGetMinimumSize)
                w->setMinimumSize(dims.h, dims.v);
            else
                w->setMaximumSize(dims.h, dims.v);
        }
        ReleaseEvent(ev);
    }
    w->show();
    return noErr;
}

OSStatus HideWindow(WindowRef window) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    window->widget()->hide();
    return noErr;
}

bool IsWindowVisible(WindowRef window) {
    return window && window->widget() && window->widget()->isVisible();
}

OSStatus BringToFront(WindowRef window) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    window->widget()->raise();
    return noErr;
}

// Besides raising the window, this enables its widget again, since ActivateWindow does so.
OSStatus SelectWindow(WindowRef window) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    window->widget()->raise();
    window->widget()->activateWindow();
    return ActivateWindow(window, true);
}

OSStatus ActivateWindow(WindowRef window, bool active) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    QWidget* w = window->widget();
    // Disabling the widget is what keeps a deactivated window inactive: eventFilter ignores a
    // WindowActivate from Qt while the widget is disabled.
    w->setEnabled(active);
    if (active)
        w->activateWindow();
    // Also covers the case where activateWindow delivered Qt's activation at once and the bridge
    // has already sent the event.
    if (window->m_active == active)
        return noErr;
    // Set before sending, so handlers that ask IsWindowActive get the new state.
    window->m_active = active;
    EventRef ev = nullptr;
    CreateEvent(kEventClassWindow, active ? kEventWindowActivated : kEventWindowDeactivated, &ev);
    SendEventToEventTarget(ev, window->target());
    ReleaseEvent(ev);
    return noErr;
}

bool IsWindowActive(WindowRef window) {
    return window && !window->m_disposed && window->m_active;
}

// Null when no window is active or the active one was not made by this layer.
WindowRef ActiveNonFloatingWindow() {
    return GetWindowOfWidget(QApplication::activeWindow());
}

OSStatus SetWindowTitle(WindowRef window, const std::string& title) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    window->widget()->setWindowTitle(QString::fromStdString(title));
    return noErr;
}

OSStatus CopyWindowTitle(WindowRef window, std::string* title) {
    if (!window || !window->widget() || !title)
        return errInvalidWindowRef;
    *title = window->widget()->windowTitle().toStdString();
    return noErr;
}

OSStatus SetWindowAlternateTitle(WindowRef window, const std::string& title) {
    if (!window || window->m_disposed)
        return errInvalidWindowRef;
    window->m_alternateTitle = title;
    return noErr;
}

OSStatus CopyWindowAlternateTitle(WindowRef window, std::string* title) {
    if (!window || window->m_disposed || !title)
        return errInvalidWindowRef;
    *title = window->m_alternateTitle;
    return noErr;
}

OSStatus SetWindowDefaultButton(WindowRef window, ControlRef button) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    // Clears the flag on all other push buttons, so at most one stays default. A null button
    // leaves none, and Return then presses nothing.
    for (auto* b : window->widget()->findChildren<QPushButton*>())
        b->setDefault(b == button);
    return noErr;
}

OSStatus SetWindowCancelButton(WindowRef window, ControlRef button) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    // Only remembered here; runDefault presses it on Escape. Null turns that off.
    window->m_cancelButton = button;
    return noErr;
}

OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, const Rect& b) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    QRect r(b.left, b.top, b.right - b.left, b.bottom - b.top);
    if (region == kWindowStructureRgn)
        window->widget()->move(r.topLeft()), window->widget()->resize(r.size());
    else
        window->widget()->setGeometry(r);
    return noErr;
}

OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* out) {
    if (!window || !window->widget() || !out)
        return errInvalidWindowRef;
    QRect r = region == kWindowStructureRgn ? window->widget()->frameGeometry() : window->widget()->geometry();
    *out = Rect{int16_t(r.top()), int16_t(r.left()), int16_t(r.bottom() + 1), int16_t(r.right() + 1)};
    return noErr;
}

OSStatus RepositionWindow(WindowRef window, WindowRef parent, WindowPositionMethod method) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    QWidget* w = window->widget();
    // Done first, because the centring below uses the resulting size.
    w->adjustSize();
    QRect area;
    if (method == kWindowCenterOnParentWindow && parent && parent->widget()) {
        area = parent->widget()->frameGeometry();
        // Kept above its parent by the window manager, without Qt's parent and child ties
        // (a deactivated parent must not take its dialogs with it).
        w->winId();
        parent->widget()->winId();
        if (w->windowHandle() && parent->widget()->windowHandle())
            w->windowHandle()->setTransientParent(parent->widget()->windowHandle());
    } else {
        // Used for every other method, and also when centring on a parent was asked for without a
        // usable one.
        QScreen* screen = QGuiApplication::primaryScreen();
        area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    }
    QSize size = w->frameGeometry().size();
    // With an area of 1000 by 800 at the origin the centre is (499, 399); a 400 by 300 window goes
    // to (299, 249).
    w->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    return noErr;
}

OSStatus InvalWindowRect(WindowRef window, const Rect* b) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    if (b)
        window->widget()->update(QRect(b->left, b->top, b->right - b->left, b->bottom - b->top));
    else
        window->widget()->update();
    return noErr;
}

OSStatus ValidWindowRect(WindowRef window, const Rect*) {
    return window && window->widget() ? noErr : errInvalidWindowRef;
}

OSStatus SetWindowModality(WindowRef window, WindowModality modality, WindowRef parent) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    QWidget* w = window->widget();
    bool visible = w->isVisible();
    // Qt applies a new modality only when the window is shown, so a visible window is hidden for
    // the change and shown again at the end.
    if (visible)
        w->hide();
    w->setWindowModality(modality == kWindowModalityAppModal     ? Qt::ApplicationModal
                         : modality == kWindowModalityWindowModal ? Qt::WindowModal
                                                                  : Qt::NonModal);
    // Also sets the transient parent, which should be in place before the window is shown again.
    if (parent && parent->widget())
        RepositionWindow(window, parent, kWindowCenterOnParentWindow);
    if (visible)
        w->show();
    return noErr;
}

namespace {
// Each loop lives on the stack of its RunAppModalLoopForWindow call. The window serves only as a
// key and is not dereferenced, so a loop can still be ended after its window was disposed of.
std::map<WindowRef, QPointer<QEventLoop>>& modalLoops() {
    static std::map<WindowRef, QPointer<QEventLoop>> loops;
    return loops;
}
} // namespace

// Blocks until QuitAppModalLoopForWindow is called for the same window. It neither shows the
// window nor makes it modal, and disposing of the window does not end the loop.
OSStatus RunAppModalLoopForWindow(WindowRef window) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    QEventLoop loop;
    modalLoops()[window] = &loop;
    loop.exec();
    modalLoops().erase(window);
    return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef window) {
    auto it = modalLoops().find(window);
    if (it == modalLoops().end() || !it->second)
        return errInvalidWindowRef;
    it->second->quit();
    return noErr;
}

// Copies the bytes, replacing any earlier value under the same creator and tag. Size 0 with null
// data stores an empty property, which is still found later.
OSStatus SetWindowProperty(WindowRef window, OSType creator, OSType tag, size_t size, const void* data) {
    if (!window || window->m_disposed || (size && !data))
        return errInvalidWindowRef;
    auto& bytes = window->m_properties[{creator, tag}];
    bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    return noErr;
}

OSStatus GetWindowProperty(WindowRef window, OSType creator, OSType tag, size_t bufferSize,
                           size_t* actualSize, void* data) {
    if (!window || window->m_disposed)
        return errInvalidWindowRef;
    auto it = window->m_properties.find({creator, tag});
    if (it == window->m_properties.end())
        return errWindowPropertyNotFound;
    if (actualSize)
        *actualSize = it->second.size();
    // Copies no more than the buffer holds, while actualSize reports the full length: 12 stored
    // bytes read into a buffer of 8 copy 8 and report 12. Passing null data asks for the size
    // alone.
    if (data)
        std::memcpy(data, it->second.data(), std::min(bufferSize, it->second.size()));
    return noErr;
}

OSStatus SetWindowActivationScope(WindowRef window, WindowActivationScope scope) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    window->widget()->setProperty("activationScope", uint(scope));
    return noErr;
}

OSStatus GetWindowActivationScope(WindowRef window, WindowActivationScope* scope) {
    if (!window || !window->widget() || !scope)
        return errInvalidWindowRef;
    QVariant v = window->widget()->property("activationScope");
    // The default when no scope was set. Qt::Tool consists of several bits and testFlag wants them
    // all, so an ordinary dialog does not count as floating.
    const bool floating = window->widget()->windowFlags().testFlag(Qt::Tool);
    *scope = v.isValid() ? WindowActivationScope(v.toUInt())
             : floating  ? kWindowActivationScopeIndependent
                         : kWindowActivationScopeAll;
    return noErr;
}

OSStatus AdvanceKeyboardFocus(WindowRef window) {
    if (!window || !window->widget())
        return errInvalidWindowRef;
    QWidget* w = window->widget();
    // focusWidget() remembers the window's last focused child even while the window is inactive,
    // so the step continues from there. With none, the chain starts at the window itself; it is a
    // ring, and a window without children leads back to itself.
    if (QWidget* focus = w->focusWidget())
        focus->nextInFocusChain()->setFocus(Qt::TabFocusReason);
    else if (QWidget* first = w->nextInFocusChain(); first && first != w)
        first->setFocus(Qt::TabFocusReason);
    return noErr;
}

} // namespace velmora::hitoolbox
