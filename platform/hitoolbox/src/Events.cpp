// Events, targets and handler chains, posting, timers, nested loops and mouse tracking.
#include "hitoolbox/Events.h"
#include "hitoolbox/Windows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <set>

namespace velmora::hitoolbox {

// Packs four bytes with the first one highest, so "abcd" becomes 0x61626364. The casts to uint8_t
// keep bytes above 0x7f from being sign-extended into the higher places. Text of another length
// gives 0.
OSType fourCCFromText(const std::string& text) {
    if (text.size() != 4)
        return 0;
    return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) |
           (OSType(uint8_t(text[2])) << 8) | OSType(uint8_t(text[3]));
}

// The inverse of fourCCFromText: the shifts 24, 16, 8 and 0 take the bytes out from the highest
// down. Code 0 gives four zero bytes, not an empty string.
std::string fourCCText(OSType code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((code >> (24 - 8 * i)) & 0xff);
    return s;
}

// The caller owns the new event and gives it up with ReleaseEvent, as ProcessHICommand does.
OSStatus CreateEvent(OSType eventClass, UInt32 kind, EventRef* out) {
    if (!out)
        return paramErr;
    *out = new Event(eventClass, kind);
    return noErr;
}

void RetainEvent(EventRef event) {
    if (event)
        ++event->m_refs;
}

void ReleaseEvent(EventRef event) {
    if (event && --event->m_refs == 0)
        delete event;
}

// Copies the bytes into the event, so the caller's buffer may go away at once. What a pointer
// among those bytes refers to is not kept alive. A second call with the same name replaces type
// and value, and null data is accepted when the size is 0.
OSStatus SetEventParameter(EventRef event, OSType name, OSType type, size_t size, const void* data) {
    if (!event || (size && !data))
        return paramErr;
    Event::Param& p = event->m_params[name];
    p.type = type;
    p.bytes.assign(static_cast<const unsigned char*>(data),
                   static_cast<const unsigned char*>(data) + size);
    return noErr;
}

// A desiredType of 0 accepts whatever type is stored; otherwise it must match, as nothing is
// converted. The actual size is the full stored size even when the buffer is smaller: 8 stored
// bytes read into a 4-byte buffer copy 4, report 8 and return noErr. Passing null data asks for
// the type and size alone.
OSStatus GetEventParameter(EventRef event, OSType name, OSType desiredType, OSType* actualType,
                           size_t bufferSize, size_t* actualSize, void* data) {
    if (!event)
        return paramErr;
    auto it = event->m_params.find(name);
    if (it == event->m_params.end())
        return eventParameterNotFoundErr;
    if (desiredType && it->second.type != desiredType)
        return paramErr;
    if (actualType)
        *actualType = it->second.type;
    if (actualSize)
        *actualSize = it->second.bytes.size();
    if (data)
        std::memcpy(data, it->second.bytes.data(), std::min(bufferSize, it->second.bytes.size()));
    return noErr;
}

namespace {

// Handlers and targets that still exist, so that a removal after the target went away, or a
// posted event whose target went away, is harmless.
std::set<const EventHandler*>& liveHandlers() {
    static std::set<const EventHandler*> s;
    return s;
}
std::set<const EventTarget*>& liveTargets() {
    static std::set<const EventTarget*> s;
    return s;
}

} // namespace

// The state of one dispatch at one target. It lives on the stack of SendEventToEventTarget, so a
// handler may use its call reference only until it returns.
struct HandlerCall {
    EventTargetRef target = nullptr;
    std::vector<std::shared_ptr<EventHandler>> chain; // newest first
    size_t next = 0;
    bool standardDone = false;
    EventTarget::StandardHandler standard;
};

namespace {

// Runs the rest of a chain: each handler in turn until one answers something other than
// eventNotHandledErr, then the target's standard handling once.
OSStatus runChain(HandlerCall* call, EventRef event) {
    while (call->next < call->chain.size()) {
        // The position moves on before the handler is called, so CallNextEventHandler from inside
        // it continues with the next older handler and not with itself. The shared pointer keeps
        // the handler object alive if it is removed during its own call.
        std::shared_ptr<EventHandler> h = call->chain[call->next++];
        if (!liveHandlers().count(h.get()))
            continue;
        OSStatus st = h->m_proc(call, event, h->m_userData);
        if (st != eventNotHandledErr)
            return st;
    }
    if (!call->standardDone) {
        // Marked before the call so that the standard handling runs once per dispatch. If a
        // handler calls the next one, gets eventNotHandledErr and returns it, the outer loop comes
        // here again and must not repeat the work.
        call->standardDone = true;
        if (call->standard)
            return call->standard(event);
    }
    return eventNotHandledErr;
}

} // namespace

// Taking the handlers out of the live set makes a chain still running skip those it has not
// reached, and makes later calls with their references fail with paramErr.
EventTarget::~EventTarget() {
    for (auto& h : m_handlers)
        liveHandlers().erase(h.get());
    liveTargets().erase(this);
}

bool EventHandler::wants(OSType eventClass, UInt32 kind) const {
    return std::any_of(m_types.begin(), m_types.end(), [&](const EventTypeSpec& t) {
        return t.eventClass == eventClass && t.eventKind == kind;
    });
}

// Looks at this target alone, not at its parents, and does not count the standard handling.
bool EventTarget::hasHandlerFor(OSType eventClass, UInt32 kind) const {
    return std::any_of(m_handlers.begin(), m_handlers.end(), [&](const auto& h) {
        return liveHandlers().count(h.get()) && h->wants(eventClass, kind);
    });
}

// New handlers go to the end of the list and SendEventToEventTarget walks it backwards, so the
// newest is asked first. With null types the handler receives nothing until AddEventTypesToHandler
// gives it some. The reference returned is not owned by the caller and ends with
// RemoveEventHandler or with the target.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerProcPtr proc, size_t count,
                             const EventTypeSpec* types, void* userData, EventHandlerRef* out) {
    if (!target || !proc)
        return paramErr;
    liveTargets().insert(target);
    auto h = std::make_shared<EventHandler>(target, proc, userData);
    if (types)
        h->m_types.assign(types, types + count);
    liveHandlers().insert(h.get());
    target->m_handlers.push_back(h);
    if (out)
        *out = h.get();
    return noErr;
}

// Types the handler already wants are passed over, so repeated calls do not make the list grow.
OSStatus AddEventTypesToHandler(EventHandlerRef handler, size_t count, const EventTypeSpec* types) {
    if (!handler || !liveHandlers().count(handler) || (count && !types))
        return paramErr;
    for (size_t i = 0; i < count; ++i)
        if (!handler->wants(types[i].eventClass, types[i].eventKind))
            handler->m_types.push_back(types[i]);
    return noErr;
}

// Types the handler does not have are ignored. It stays installed even when its last type is gone.
OSStatus RemoveEventTypesFromHandler(EventHandlerRef handler, size_t count,
                                     const EventTypeSpec* types) {
    if (!handler || !liveHandlers().count(handler) || (count && !types))
        return paramErr;
    for (size_t i = 0; i < count; ++i)
        std::erase_if(handler->m_types, [&](const EventTypeSpec& t) {
            return t.eventClass == types[i].eventClass && t.eventKind == types[i].eventKind;
        });
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef handler) {
    // Membership in the live set is checked before the handler is touched. It also shows that the
    // target still exists, since a target's destructor takes its handlers out, so m_target can be
    // followed below.
    if (!handler || !liveHandlers().count(handler))
        return paramErr;
    liveHandlers().erase(handler);
    // The chain being run keeps its own reference, so a handler removing itself is safe.
    std::erase_if(handler->m_target->m_handlers, [&](const auto& h) { return h.get() == handler; });
    return noErr;
}

// Offers the event to the target and then to its parents until one answers something other than
// eventNotHandledErr. An error from a handler therefore ends the climb as well. The event is
// retained throughout, because a handler may release it.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target) {
    if (!event || !target)
        return paramErr;
    RetainEvent(event);
    OSStatus status = eventNotHandledErr;
    for (EventTargetRef t = target; t;) {
        // The parent and the window are read before handlers run, since the target itself may be
        // destroyed by them.
        EventTargetRef parent = t->m_parent;
        Window* window = t->m_window;
        if (window)
            window->enterDispatch();
        // The chain is a snapshot: a handler installed during this dispatch waits for the next
        // event, while one removed meanwhile is skipped by runChain.
        HandlerCall call;
        call.target = t;
        for (auto it = t->m_handlers.rbegin(); it != t->m_handlers.rend(); ++it)
            if ((*it)->wants(event->eventClass(), event->kind()))
                call.chain.push_back(*it);
        call.standard = t->m_standard;
        status = runChain(&call, event);
        // The target may be gone from here on (its window disposed inside the dispatch).
        if (window)
            window->leaveDispatch();
        if (status != eventNotHandledErr)
            break;
        t = parent;
    }
    ReleaseEvent(event);
    return status;
}

// Lets a handler run the older handlers and the standard handling first and then act on their
// result. The same event should be passed on, as the chain was chosen by its class and kind.
OSStatus CallNextEventHandler(EventHandlerCallRef call, EventRef event) {
    if (!call || !event)
        return paramErr;
    return runChain(call, event);
}

// Made on first use and kept for the life of the process. It is entered as live so that a posted
// event may name it as its target.
EventTargetRef GetApplicationEventTarget() {
    static EventTarget* app = [] {
        auto* t = new EventTarget;
        liveTargets().insert(t);
        return t;
    }();
    return app;
}

namespace {

// A posted event, delivered by the Qt event loop.
class PostedCarbonEvent : public QEvent {
public:
    // The type number is registered with Qt once and then reused, so the receiver can tell these
    // events from Qt's own.
    static QEvent::Type kind() {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    explicit PostedCarbonEvent(EventRef e) : QEvent(kind()), event(e) {}
    // Gives back the reference taken by PostEventToQueue. Qt deletes posted events, so this also
    // happens when one is dropped undelivered.
    ~PostedCarbonEvent() override { ReleaseEvent(event); }
    EventRef event;
};

class PostReceiver : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != PostedCarbonEvent::kind())
            return QObject::event(e);
        EventRef ev = static_cast<PostedCarbonEvent*>(e)->event;
        EventTargetRef target = nullptr;
        // An event without a post target, or whose target was destroyed while it waited, goes to
        // the application target instead.
        if (GetEventParameter(ev, kEventParamPostTarget, typeEventTargetRef, nullptr,
                              sizeof target, nullptr, &target) != noErr ||
            !liveTargets().count(target))
            target = GetApplicationEventTarget();
        SendEventToEventTarget(ev, target);
        return true;
    }
};

PostReceiver* postReceiver() {
    static PostReceiver* r = new PostReceiver;
    return r;
}

} // namespace

// Has no content; its one instance serves as a non-null handle, and the real queue is Qt's.
struct EventQueue {};

EventQueueRef GetMainEventQueue() {
    static EventQueue queue;
    return &queue;
}

OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority) {
    if (!queue || !event)
        return paramErr;
    EventTargetRef target = nullptr;
    if (GetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, nullptr, sizeof target,
                          nullptr, &target) == noErr)
        liveTargets().insert(target);
    // The queue holds a reference of its own, so the caller may release the event right after
    // posting.
    RetainEvent(event);
    int qtPriority = priority == kEventPriorityHigh ? Qt::HighEventPriority
                     : priority == kEventPriorityLow ? Qt::LowEventPriority
                                                     : Qt::NormalEventPriority;
    QCoreApplication::postEvent(postReceiver(), new PostedCarbonEvent(event), qtPriority);
    return noErr;
}

// Sends the command at once and returns the handlers' answer, with no trip through the queue. A
// null target means the application target. The event holds a copy of the command record.
OSStatus ProcessHICommand(EventTargetRef target, UInt32 commandID, ControlRef control) {
    EventRef event = nullptr;
    CreateEvent(kEventClassCommand, kEventCommandProcess, &event);
    HICommandExtended command;
    command.attributes = control ? kHICommandFromControl : 0;
    command.commandID = commandID;
    command.control = control;
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    OSStatus st = SendEventToEventTarget(event, target ? target : GetApplicationEventTarget());
    ReleaseEvent(event);
    return st;
}

struct EventLoop {};

EventLoopRef GetMainEventLoop() {
    static EventLoop loop;
    return &loop;
}

// Stays allocated after a single firing, until RemoveEventLoopTimer is called. The inCall and
// removed flags put off deletion when the procedure removes its own timer.
struct EventLoopTimer {
    QTimer timer;
    EventLoopTimerProcPtr proc = nullptr;
    void* userData = nullptr;
    double interval = 0;
    bool inCall = false;
    bool removed = false;
};

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay,
                               EventTimerInterval interval, EventLoopTimerProcPtr proc,
                               void* userData, EventLoopTimerRef* out) {
    // Times are in seconds and are rounded to whole milliseconds below: 0.25 gives int(250.5),
    // which is 250. An interval of 0 means one firing.
    if (!loop || !proc || !out || fireDelay < 0 || interval < 0)
        return paramErr;
    auto* t = new EventLoopTimer;
    t->proc = proc;
    t->userData = userData;
    t->interval = interval;
    t->timer.setSingleShot(true);
    t->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&t->timer, &QTimer::timeout, [t] {
        if (t->interval > 0) {
            t->timer.setSingleShot(false);
            if (t->timer.interval() != int(t->interval * 1000 + 0.5))
                t->timer.start(int(t->interval * 1000 + 0.5));
        }
        t->inCall = true;
        t->proc(t, t->userData);
        t->inCall = false;
        // A removal during the procedure has just set the flag, because the timer was still in
        // use; it is freed here, once the procedure has returned.
        if (t->removed)
            delete t;
    });
    t->timer.start(int(fireDelay * 1000 + 0.5));
    *out = t;
    return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer) {
    if (!timer || timer->removed)
        return paramErr;
    // Stopped first, so that no further timeout arrives while a removal from inside the procedure
    // waits to be completed.
    timer->timer.stop();
    if (timer->inCall)
        timer->removed = true;
    else
        delete timer;
    return noErr;
}

// Starts the countdown again from now, in place of a pending one. A timer that has fired once can
// be armed again this way, as long as it was not removed.
OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval delay) {
    if (!timer || timer->removed || delay < 0)
        return paramErr;
    timer->timer.setSingleShot(true);
    timer->timer.start(int(delay * 1000 + 0.5));
    return noErr;
}

// Handles what is waiting, user input included, and returns without waiting for more. Handlers can
// run inside this call, so the caller's state may have changed afterwards.
void DispatchPendingEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {
// The nested loops now running, innermost last, so that QuitEventLoop can find the one to end.
std::vector<QPointer<QEventLoop>>& runningLoops() {
    static std::vector<QPointer<QEventLoop>> loops;
    return loops;
}
} // namespace

// Blocks the caller while events go on being handled, until the time is up or QuitEventLoop is
// called; both give noErr. The loop is the timer's context object, so a timeout still pending when
// the loop ends early is dropped with it.
OSStatus RunCurrentEventLoop(EventTimerInterval seconds) {
    QEventLoop loop;
    runningLoops().push_back(&loop);
    QTimer::singleShot(int(seconds * 1000 + 0.5), &loop, &QEventLoop::quit);
    loop.exec();
    runningLoops().pop_back();
    return noErr;
}

// Ends the innermost loop started by RunCurrentEventLoop, whichever loop is named. With none
// running it does nothing and still returns noErr.
OSStatus QuitEventLoop(EventLoopRef loop) {
    if (!loop)
        return paramErr;
    if (!runningLoops().empty() && runningLoops().back())
        runningLoops().back()->quit();
    return noErr;
}

namespace {

// Catches the next mouse movement or release for TrackMouseLocation.
class MouseCatcher : public QObject {
public:
    QEventLoop loop;
    MouseTrackingResult result = kMouseTrackingMouseUp;
    QPoint global;
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(e);
            // A movement with a button held is a drag, one without is a plain move.
            result = me->buttons() ? kMouseTrackingMouseDragged : kMouseTrackingMouseMoved;
            global = me->globalPosition().toPoint();
            loop.quit();
            // Returning true swallows the event, so the widget under the pointer does not react to
            // a movement that belongs to the tracking.
            return true;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(e);
            result = e->type() == QEvent::MouseButtonRelease ? kMouseTrackingMouseUp
                                                              : kMouseTrackingMouseDown;
            global = me->globalPosition().toPoint();
            loop.quit();
            return true;
        }
        case QEvent::KeyPress:
            // Escape cancels the tracking and is swallowed; other keys pass on to their usual
            // receiver.
            if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                result = kMouseTrackingUserCancelled;
                loop.quit();
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

} // namespace

// Waits for one mouse event or Escape and returns, so following a whole drag takes repeated calls
// until the result is mouse up. Positions are relative to the window's widget, or to the screen
// when no window is given.
OSStatus TrackMouseLocation(WindowRef window, Point* where, MouseTrackingResult* result) {
    if (!where || !result)
        return paramErr;
    MouseCatcher catcher;
    // Installed on the application so that mouse events are caught whichever widget they are meant
    // for. It is taken off right after the loop, or later input would be swallowed too.
    QCoreApplication::instance()->installEventFilter(&catcher);
    catcher.loop.exec();
    QCoreApplication::instance()->removeEventFilter(&catcher);
    QPoint p = catcher.global;
    if (window && window->widget())
        p = window->widget()->mapFromGlobal(p);
    where->h = int16_t(p.x());
    where->v = int16_t(p.y());
    *result = catcher.result;
    return noErr;
}

} // namespace velmora::hitoolbox
