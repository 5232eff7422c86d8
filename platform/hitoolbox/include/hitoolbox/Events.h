// Events with typed parameters, event targets with stacked handlers, posting, timers, nested
// event loops and mouse tracking, over the Qt event loop.
#pragma once

#include "hitoolbox/Types.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velmora::hitoolbox {

// Event classes and the kinds the layer sends.
constexpr OSType kEventClassMouse = fourCC("mous");
constexpr OSType kEventClassKeyboard = fourCC("keyb");
constexpr OSType kEventClassWindow = fourCC("wind");
constexpr OSType kEventClassCommand = fourCC("cmds");
constexpr OSType kEventClassControl = fourCC("cntl");
constexpr OSType kEventClassApplication = fourCC("appl");

constexpr UInt32 kEventMouseDown = 1;
constexpr UInt32 kEventMouseUp = 2;
constexpr UInt32 kEventMouseMoved = 5;
constexpr UInt32 kEventMouseDragged = 6;
constexpr UInt32 kEventRawKeyDown = 1;
constexpr UInt32 kEventRawKeyRepeat = 2;
constexpr UInt32 kEventRawKeyUp = 3;
constexpr UInt32 kEventWindowUpdate = 1;
constexpr UInt32 kEventWindowDrawContent = 2;
constexpr UInt32 kEventWindowActivated = 5;
constexpr UInt32 kEventWindowDeactivated = 6;
constexpr UInt32 kEventWindowGetClickActivation = 7;
constexpr UInt32 kEventWindowBoundsChanged = 27;
constexpr UInt32 kEventWindowClose = 72;
constexpr UInt32 kEventWindowGetIdealSize = 80;
constexpr UInt32 kEventWindowGetMinimumSize = 81;
constexpr UInt32 kEventWindowGetMaximumSize = 82;
constexpr UInt32 kEventWindowDispose = 1005;
constexpr UInt32 kEventCommandProcess = 1;
constexpr UInt32 kEventCommandUpdateStatus = 2;
constexpr UInt32 kEventControlHit = 1;
constexpr UInt32 kEventControlDraw = 4;

// Parameter names and types.
constexpr OSType kEventParamDirectObject = fourCC("----");
constexpr OSType kEventParamAttributes = fourCC("attr");
constexpr OSType kEventParamDimensions = fourCC("dims");
constexpr OSType kEventParamMouseLocation = fourCC("mloc");
constexpr OSType kEventParamWindowMouseLocation = fourCC("wmou");
constexpr OSType kEventParamMouseButton = fourCC("mbtn");
constexpr OSType kEventParamKeyMacCharCodes = fourCC("kchr");
constexpr OSType kEventParamKeyCode = fourCC("kcod");
constexpr OSType kEventParamKeyModifiers = fourCC("kmod");
constexpr OSType kEventParamClickActivation = fourCC("clac");
constexpr OSType kEventParamControlRef = fourCC("ctrl");
constexpr OSType kEventParamWindowRef = fourCC("wind");
constexpr OSType kEventParamCGContextRef = fourCC("cntx");
constexpr OSType kEventParamPostTarget = fourCC("ptrg");

constexpr OSType typeUInt32 = fourCC("magn");
constexpr OSType typeSInt16 = fourCC("shor");
constexpr OSType typeChar = fourCC("TEXT");
constexpr OSType typeBoolean = fourCC("bool");
constexpr OSType typeQDPoint = fourCC("QDpt");
constexpr OSType typeHIPoint = fourCC("hipt");
constexpr OSType typeHICommand = fourCC("hcmd");
constexpr OSType typeControlRef = fourCC("ctrl");
constexpr OSType typeWindowRef = fourCC("wind");
constexpr OSType typeCGContextRef = fourCC("cntx");
constexpr OSType typeEventTargetRef = fourCC("etrg");
constexpr OSType typeClickActivationResult = fourCC("clac");
constexpr OSType typeMouseButton = fourCC("mbtn");

// Answers of the click-activation query; a result without kHandleClickBit drops the click.
constexpr UInt32 kActivateBit = 1;
constexpr UInt32 kHandleClickBit = 2;

struct EventTypeSpec {
    OSType eventClass = 0;
    UInt32 eventKind = 0;
};

// One event: its class, kind and named parameters (typed bytes). Reference counted.
class Event {
public:
    Event(OSType eventClass, UInt32 kind) : m_class(eventClass), m_kind(kind) {}
    OSType eventClass() const { return m_class; }
    UInt32 kind() const { return m_kind; }

private:
    friend OSStatus SetEventParameter(Event*, OSType, OSType, size_t, const void*);
    friend OSStatus GetEventParameter(Event*, OSType, OSType, OSType*, size_t, size_t*, void*);
    friend void RetainEvent(Event*);
    friend void ReleaseEvent(Event*);
    struct Param {
        OSType type = 0;
        std::vector<unsigned char> bytes;
    };
    OSType m_class;
    UInt32 m_kind;
    std::map<OSType, Param> m_params;
    int m_refs = 1;
};
using EventRef = Event*;

// A new event with one reference; the caller releases it.
OSStatus CreateEvent(OSType eventClass, UInt32 kind, EventRef* out);
void RetainEvent(EventRef event);
void ReleaseEvent(EventRef event);
inline OSType GetEventClass(EventRef event) { return event->eventClass(); }
inline UInt32 GetEventKind(EventRef event) { return event->kind(); }
OSStatus SetEventParameter(EventRef event, OSType name, OSType type, size_t size, const void* data);
// Copies at most `bufferSize` bytes; eventParameterNotFoundErr when the event lacks the
// parameter, paramErr when it is of another type (unless `desiredType` is 0, any type).
OSStatus GetEventParameter(EventRef event, OSType name, OSType desiredType, OSType* actualType,
                           size_t bufferSize, size_t* actualSize, void* data);

class EventTarget;
using EventTargetRef = EventTarget*;
struct HandlerCall;
using EventHandlerCallRef = HandlerCall*;
using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef, EventRef, void* userData);
struct EventHandler;
using EventHandlerRef = EventHandler*;

// Where events are sent: the handlers installed on it, newest first, then its standard
// handling, then (when nothing handled the event) its parent target.
class EventTarget {
public:
    // The standard handling of a target: for a window, Qt's own handling of the event that
    // the layer turned into this one.
    using StandardHandler = std::function<OSStatus(EventRef)>;
    explicit EventTarget(EventTargetRef parent = nullptr) : m_parent(parent) {}
    ~EventTarget();
    EventTarget(const EventTarget&) = delete;
    EventTarget& operator=(const EventTarget&) = delete;

    void setParent(EventTargetRef parent) { m_parent = parent; }
    EventTargetRef parent() const { return m_parent; }
    void setStandardHandler(StandardHandler handler) { m_standard = std::move(handler); }
    // The window whose target this is (its disposal waits for the outermost dispatch).
    void setOwnerWindow(Window* window) { m_window = window; }
    bool hasHandlerFor(OSType eventClass, UInt32 kind) const;

private:
    friend OSStatus InstallEventHandler(EventTargetRef, EventHandlerProcPtr, size_t,
                                        const EventTypeSpec*, void*, EventHandlerRef*);
    friend OSStatus RemoveEventHandler(EventHandlerRef);
    friend OSStatus SendEventToEventTarget(EventRef, EventTargetRef);
    friend OSStatus CallNextEventHandler(EventHandlerCallRef, EventRef);
    EventTargetRef m_parent;
    StandardHandler m_standard;
    Window* m_window = nullptr;
    std::vector<std::shared_ptr<EventHandler>> m_handlers; // oldest first
};

// One installed handler: its procedure, user data and event types.
struct EventHandler {
    EventHandler(EventTargetRef target, EventHandlerProcPtr proc, void* userData)
        : m_target(target), m_proc(proc), m_userData(userData) {}
    bool wants(OSType eventClass, UInt32 kind) const;

    EventTargetRef m_target;
    EventHandlerProcPtr m_proc;
    void* m_userData;
    std::vector<EventTypeSpec> m_types;
};

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerProcPtr proc, size_t count,
                             const EventTypeSpec* types, void* userData, EventHandlerRef* out);
OSStatus AddEventTypesToHandler(EventHandlerRef handler, size_t count, const EventTypeSpec* types);
OSStatus RemoveEventTypesFromHandler(EventHandlerRef handler, size_t count,
                                     const EventTypeSpec* types);
// Safe inside the handler's own call: the handler is skipped from then on and freed later.
OSStatus RemoveEventHandler(EventHandlerRef handler);
// Runs the handlers of `target` that want the event; eventNotHandledErr when none handled it.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);
// Inside a handler: the rest of the chain (older handlers, then the standard handling).
OSStatus CallNextEventHandler(EventHandlerCallRef call, EventRef event);

// The application's target: the parent of every window's target.
EventTargetRef GetApplicationEventTarget();

// Posting: the event goes, on a later turn of the event loop, to the target in its
// kEventParamPostTarget parameter, else to the application. The queue holds a reference.
struct EventQueue;
using EventQueueRef = EventQueue*;
EventQueueRef GetMainEventQueue();
enum EventPriority : int16_t { kEventPriorityLow = 0, kEventPriorityStandard = 1, kEventPriorityHigh = 2 };
OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority);

// Sends a command event for `commandID` from `control` (or from nothing) to `target`.
OSStatus ProcessHICommand(EventTargetRef target, UInt32 commandID, ControlRef control = nullptr);

// Timers on the main event loop. A zero interval fires once.
using EventTimerInterval = double; // seconds
struct EventLoopTimer;
using EventLoopTimerRef = EventLoopTimer*;
using EventLoopTimerProcPtr = void (*)(EventLoopTimerRef, void* userData);
struct EventLoop;
using EventLoopRef = EventLoop*;
EventLoopRef GetMainEventLoop();
OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay,
                               EventTimerInterval interval, EventLoopTimerProcPtr proc,
                               void* userData, EventLoopTimerRef* out);
// Safe inside the timer's own call.
OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);
OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval delay);

// Takes every event waiting in the queue and dispatches it at once, without waiting.
void DispatchPendingEvents();
// Runs a nested event loop for at most `seconds` (or until QuitEventLoop).
OSStatus RunCurrentEventLoop(EventTimerInterval seconds);
OSStatus QuitEventLoop(EventLoopRef loop);

// Mouse tracking: waits on a nested loop for the next mouse movement or button release in
// any window and answers where it happened (in the window's coordinates when `window` is
// given, else global).
enum MouseTrackingResult : uint16_t {
    kMouseTrackingMouseDown = 1,
    kMouseTrackingMouseUp = 2,
    kMouseTrackingMouseExited = 3,
    kMouseTrackingMouseEntered = 4,
    kMouseTrackingMouseDragged = 5,
    kMouseTrackingKeyModifiersChanged = 6,
    kMouseTrackingUserCancelled = 7,
    kMouseTrackingTimedOut = 8,
    kMouseTrackingMouseMoved = 9,
};
OSStatus TrackMouseLocation(WindowRef window, Point* where, MouseTrackingResult* result);

} // namespace velmora::hitoolbox
