// Handler chains, parameters, posting and timers.
#include "hitoolbox/Events.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::hitoolbox;

namespace {

// Exercises the event core without a window: the order of handlers on a target and its parent,
// typed parameters, posting to the queue, and loop timers. Handlers write their names into a
// shared Trace, so a test can compare the whole order of calls as one list. Handlers and timers
// get raw pointers to objects on the test's stack, which must stay alive as long as an event or
// tick can reach them.
struct Trace {
    std::vector<std::string> calls;
};

// The mode is read at each call, so a test can change it between two sends without installing the
// handler again.
struct Step {
    Trace* trace;
    std::string name;
    enum { Handle, Pass, CallNextThenHandle } mode;
};

// Logs the step on entry, then acts by its mode. CallNextThenHandle runs the rest of the chain
// from inside this call, ignores its status and claims the event, which gives a second entry in
// the trace once the others are done.
OSStatus stepProc(EventHandlerCallRef call, EventRef event, void* data) {
    auto* s = static_cast<Step*>(data);
    s->trace->calls.push_back(s->name);
    if (s->mode == Step::CallNextThenHandle) {
        CallNextEventHandler(call, event);
        s->trace->calls.push_back(s->name + " after next");
        return noErr;
    }
    return s->mode == Step::Handle ? noErr : eventNotHandledErr;
}

constexpr EventTypeSpec kTest{fourCC("test"), 1};

// The caller owns the event and ends with ReleaseEvent.
EventRef makeEvent() {
    EventRef e = nullptr;
    CreateEvent(kTest.eventClass, kTest.eventKind, &e);
    return e;
}

TEST(HandlerChain, NewestFirstThenOlderThenStandardThenParent) {
    Trace trace;
    EventTarget parent;
    EventTarget target(&parent);
    // Leaves the event unhandled so that it can go on to the parent target.
    target.setStandardHandler([&](EventRef) {
        trace.calls.push_back("standard");
        return eventNotHandledErr;
    });
    Step old{&trace, "old", Step::Pass}, mid{&trace, "mid", Step::CallNextThenHandle},
        young{&trace, "young", Step::Pass}, inParent{&trace, "parent", Step::Handle};
    // Installed as old, mid, young and called in the opposite order, so the trace starts with
    // "young".
    InstallEventHandler(&target, stepProc, 1, &kTest, &old, nullptr);
    InstallEventHandler(&target, stepProc, 1, &kTest, &mid, nullptr);
    InstallEventHandler(&target, stepProc, 1, &kTest, &young, nullptr);
    InstallEventHandler(&parent, stepProc, 1, &kTest, &inParent, nullptr);

    EventRef e = makeEvent();
    EXPECT_EQ(SendEventToEventTarget(e, &target), noErr);
    // "mid" handled it after running the rest itself, so the parent never sees it.
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"young", "mid", "old", "standard", "mid after next"}));

    trace.calls.clear();
    // With "mid" only passing, nothing on the target claims the event any more, so the same event
    // now climbs to the parent, which handles it.
    mid.mode = Step::Pass;
    EXPECT_EQ(SendEventToEventTarget(e, &target), noErr);
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"young", "mid", "old", "standard", "parent"}));
    ReleaseEvent(e);
}

TEST(HandlerChain, EventTypesDecideWhoIsCalled) {
    Trace trace;
    EventTarget target;
    Step a{&trace, "a", Step::Handle};
    EventHandlerRef h = nullptr;
    // With no event types the handler is installed but not called. Of the three sends below only
    // the middle one, made while the type is listed, reaches it, hence one entry in the trace.
    InstallEventHandler(&target, stepProc, 0, nullptr, &a, &h);
    EventRef e = makeEvent();
    EXPECT_EQ(SendEventToEventTarget(e, &target), eventNotHandledErr);
    AddEventTypesToHandler(h, 1, &kTest);
    EXPECT_EQ(SendEventToEventTarget(e, &target), noErr);
    RemoveEventTypesFromHandler(h, 1, &kTest);
    EXPECT_EQ(SendEventToEventTarget(e, &target), eventNotHandledErr);
    EXPECT_EQ(trace.calls.size(), 1u);
    ReleaseEvent(e);
}

// The data is the address of the variable that holds the reference, not the reference itself,
// since that is known only once InstallEventHandler has filled it in.
OSStatus removeSelf(EventHandlerCallRef, EventRef, void* data) {
    auto** self = static_cast<EventHandlerRef*>(data);
    EXPECT_EQ(RemoveEventHandler(*self), noErr);
    return eventNotHandledErr;
}

TEST(HandlerChain, HandlerRemovingItselfAndRemovalAfterTargetIsGone) {
    EventHandlerRef self = nullptr;
    {
        EventTarget target;
        // The same variable serves as the handler's data and as the place for the new reference.
        InstallEventHandler(&target, removeSelf, 1, &kTest, &self, &self);
        EventRef e = makeEvent();
        EXPECT_EQ(SendEventToEventTarget(e, &target), eventNotHandledErr);
        EXPECT_FALSE(target.hasHandlerFor(kTest.eventClass, kTest.eventKind));
        // A reference that was already removed is answered with an error, so a second removal does
        // no harm.
        EXPECT_EQ(RemoveEventHandler(self), paramErr);
        ReleaseEvent(e);
        // This handler is left installed on purpose: the end of the scope destroys the target
        // while the reference lives on outside.
        InstallEventHandler(&target, removeSelf, 1, &kTest, &self, &self);
    }
    // The target took its handler with it.
    EXPECT_EQ(RemoveEventHandler(self), paramErr);
}

TEST(EventParameters, TypedReadsAndMisses) {
    EventRef e = makeEvent();
    UInt32 attr = 4;
    ASSERT_EQ(SetEventParameter(e, kEventParamAttributes, typeUInt32, sizeof attr, &attr), noErr);
    UInt32 back = 0;
    OSType type = 0;
    size_t size = 0;
    EXPECT_EQ(GetEventParameter(e, kEventParamAttributes, typeUInt32, &type, sizeof back, &size, &back), noErr);
    EXPECT_EQ(back, 4u);
    EXPECT_EQ(type, typeUInt32);
    EXPECT_EQ(size, 4u);
    // The attribute exists but with another type, which is paramErr; a parameter that was never
    // set gives eventParameterNotFoundErr instead.
    EXPECT_EQ(GetEventParameter(e, kEventParamAttributes, typeQDPoint, nullptr, sizeof back, nullptr, &back), paramErr);
    EXPECT_EQ(GetEventParameter(e, kEventParamDimensions, typeQDPoint, nullptr, 4, nullptr, &back), eventParameterNotFoundErr);
    // A short buffer gets what fits.
    uint16_t half = 0;
    // Type 0 accepts whatever type is stored. Two bytes fit into the buffer, yet the size reported
    // is the full four, so a caller can tell that the value was cut.
    EXPECT_EQ(GetEventParameter(e, kEventParamAttributes, 0, nullptr, sizeof half, &size, &half), noErr);
    EXPECT_EQ(size, 4u);
    ReleaseEvent(e);
    EXPECT_EQ(fourCCText(fourCC("MAIN")), "MAIN");
    // Seven characters do not fit a four-character code, so the answer is 0.
    EXPECT_EQ(fourCCFromText("TOOLONG"), 0u);
}

TEST(Posting, DeliveredOnALaterTurnToItsTarget) {
    Trace trace;
    EventTarget target;
    Step a{&trace, "posted", Step::Handle};
    InstallEventHandler(&target, stepProc, 1, &kTest, &a, nullptr);
    EventRef e = makeEvent();
    EventTargetRef t = &target;
    // The parameter's value is the target pointer itself, so the address of a variable holding it
    // is passed.
    SetEventParameter(e, kEventParamPostTarget, typeEventTargetRef, sizeof t, &t);
    ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), e, kEventPriorityStandard), noErr);
    // The queue keeps the event alive, so the caller can let go of it before it is delivered.
    ReleaseEvent(e);
    EXPECT_TRUE(trace.calls.empty());
    DispatchPendingEvents();
    EXPECT_EQ(trace.calls, std::vector<std::string>{"posted"});
}

struct TimerLog {
    int ticks = 0;
    int removeAt = 0;
};

void tick(EventLoopTimerRef timer, void* data) {
    auto* log = static_cast<TimerLog*>(data);
    // Counts first and compares after: with removeAt 3 the third call removes the timer. With
    // removeAt 0 the test never matches, as the count is already 1 at the first call.
    if (++log->ticks == log->removeAt)
        RemoveEventLoopTimer(timer);
}

TEST(Timers, FireAtOnceThenEveryIntervalUntilRemovedInsideTheirOwnCall) {
    TimerLog log;
    log.removeAt = 3;
    EventLoopTimerRef timer = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 0.01, tick, &log, &timer), noErr);
    // At 0.01 s an interval, 0.2 s would give about twenty ticks, so exactly three shows that the
    // removal took effect.
    RunCurrentEventLoop(0.2);
    EXPECT_EQ(log.ticks, 3);

    TimerLog once;
    // An interval of 0 makes the timer fire once. Its reference stays valid after that, and the
    // removal below still succeeds.
    InstallEventLoopTimer(GetMainEventLoop(), 0.01, 0, tick, &once, &timer);
    RunCurrentEventLoop(0.1);
    EXPECT_EQ(once.ticks, 1);
    EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
}

} // namespace
