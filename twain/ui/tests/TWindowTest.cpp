// The window class layer: initialisation, views by id, the size queries, disposal and Close.
#include "twainui/TWindow.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace twainui;

namespace {

// A window whose behaviour is set from the test: it reports a chosen ideal size, remembers the
// last command it was handed, and can raise a flag when it is destroyed.
class Probe : public TWindow {
public:
    Probe(bool* gone, Point ideal) : m_gone(gone), m_ideal(ideal) {}
    // The flag is optional, so tests that don't watch the lifetime pass null. A non-null flag must
    // outlive the object, because it is written during destruction.
    ~Probe() override {
        if (m_gone)
            *m_gone = true;
    }
    Point GetIdealSize() override { return m_ideal; }
    // The id is stored before the answer is decided, so a refused command still shows up in
    // `last`.
    bool HandleCommand(const HICommandExtended& c) override {
        last = c.commandID;
        return c.commandID == fourCC("SCAN");
    }
    UInt32 last = 0;

private:
    bool* m_gone;
    Point m_ideal;
};

// Returns the status of the send, not of reading the parameter back. The size is read from the
// same event after sending, so the event may be released only after that read.
OSStatus sendSizeQuery(TWindow& w, Point* dims) {
    EventRef e = nullptr;
    CreateEvent(kEventClassWindow, kEventWindowGetIdealSize, &e);
    OSStatus st = SendEventToEventTarget(e, w.GetEventTarget());
    GetEventParameter(e, kEventParamDimensions, typeQDPoint, nullptr, sizeof *dims, nullptr, dims);
    ReleaseEvent(e);
    return st;
}

TEST(TWindow, InitWithoutAWindowAnswersParamErrAndRegistersNothing) {
    TWindow w;
    EXPECT_EQ(w.Init(static_cast<WindowRef>(nullptr)), paramErr);
    EXPECT_EQ(w.GetWindowRef(), nullptr);
    EXPECT_EQ(w.GetEventTarget(), nullptr);
}

TEST(TWindow, ViewsByIdAndTheWindowProperty) {
    Probe w(nullptr, {});
    ASSERT_EQ(w.Init("main", "ScanProcessDlg"), noErr);
    EXPECT_EQ(TWindow::GetTWindowFromWindowRef(w.GetWindowRef()), &w);
    EXPECT_EQ(w.ShowView(fourCC("PROC"), 200), noErr);
    EXPECT_EQ(w.HideView(ControlID{fourCC("PROC"), 300}), noErr);
    // An unknown number under a known signature and, next, an unknown signature both give the same
    // error.
    EXPECT_EQ(w.ShowView(fourCC("PROC"), 999), errUnknownControl);
    EXPECT_EQ(w.DisableView(fourCC("NONE"), 1), errUnknownControl);
    EXPECT_EQ(w.GetView(fourCC("PROC"), 999), nullptr);
    // The nib is the same one that loaded above, so this failure concerns the window name; the
    // next line fails earlier, on the nib itself.
    EXPECT_EQ(TWindow().Init("main", "NoSuchWindow"), kIBCarbonRuntimeCantFindObject);
    EXPECT_EQ(TWindow().Init("nosuchnib", "ScanProcessDlg"), kIBCarbonRuntimeCantFindNibFile);
}

TEST(TWindow, ASizeOfZeroIsLeftToTheStandardHandling) {
    Probe none(nullptr, {});
    ASSERT_EQ(none.Init("main", "ScanProcessDlg"), noErr);
    Point dims{};
    EXPECT_EQ(sendSizeQuery(none, &dims), eventNotHandledErr);
    // The vertical value comes first in Point: {200, 300} is read back below as v 200 and h 300.
    Probe some(nullptr, Point{200, 300});
    ASSERT_EQ(some.Init("main", "ScanProcessDlg"), noErr);
    EXPECT_EQ(sendSizeQuery(some, &dims), noErr);
    EXPECT_EQ(dims.v, 200);
    EXPECT_EQ(dims.h, 300);
}

TEST(TWindow, CommandsReachHandleCommand) {
    Probe w(nullptr, {});
    ASSERT_EQ(w.Init("main", "ScanProcessDlg"), noErr);
    EXPECT_EQ(ProcessHICommand(w.GetEventTarget(), fourCC("SCAN")), noErr);
    // HandleCommand returns false for this id, which surfaces as eventNotHandledErr; `last` then
    // proves that the call did arrive.
    EXPECT_EQ(ProcessHICommand(w.GetEventTarget(), fourCC("OTHR")), eventNotHandledErr);
    EXPECT_EQ(w.last, fourCC("OTHR"));
    // The close command is there for every window: answered and enabled.
    DisableMenuCommand(nullptr, fourCC("clos"));
    HICommandExtended clos{0, fourCC("clos"), nullptr};
    EXPECT_TRUE(w.UpdateCommandStatus(clos));
    EXPECT_TRUE(IsMenuCommandEnabled(nullptr, fourCC("clos")));
    // Probe accepts SCAN in HandleCommand, yet its status update is not answered: handling a
    // command and updating its status are separate matters.
    HICommandExtended other{0, fourCC("SCAN"), nullptr};
    EXPECT_FALSE(w.UpdateCommandStatus(other));
}

// Shown as the active window, a window that activates with the application starts with the
// keyboard focus on its first control; a floating one (its own activation scope) does not.
TEST(TWindow, ShowMovesTheFocusOnlyForTheWholeApplicationScope) {
    for (WindowActivationScope scope : {kWindowActivationScopeAll, kWindowActivationScopeIndependent}) {
        TWindow w;
        ASSERT_EQ(w.Init("main", "CustomResolutionDlg"), noErr);
        WindowRef ref = w.GetWindowRef();
        SetWindowActivationScope(ref, scope);
        QApplication::setActiveWindow(ref->widget());
        ActivateWindow(ref, true);
        // Focus is cleared after activation and just before Show, so any focus found afterwards
        // was set by Show.
        ClearKeyboardFocus(ref);
        w.Show();
        ControlRef focus = nullptr;
        GetKeyboardFocus(ref, &focus);
        if (scope == kWindowActivationScopeAll)
            EXPECT_NE(focus, nullptr);
        else
            EXPECT_EQ(focus, nullptr);
    }
}

TEST(TWindow, TheDisposeEventLeavesTheObjectWithoutAWindow) {
    bool gone = false;
    {
        Probe w(&gone, {});
        ASSERT_EQ(w.Init("main", "ScanProcessDlg"), noErr);
        // Disposing of the window does not delete the C++ object, which lives on the stack here;
        // it only loses its window reference.
        DisposeWindow(w.GetWindowRef());
        EXPECT_FALSE(gone);
        EXPECT_EQ(w.GetWindowRef(), nullptr);
    } // its destructor has no window to dispose of
    EXPECT_TRUE(gone);
}

TEST(TWindow, CloseHidesAndDeletesTheObject) {
    bool gone = false;
    // Must be allocated with new, since the close event deletes the object. After the send, `w`
    // dangles and only the event and the flag may be used.
    auto* w = new Probe(&gone, {});
    ASSERT_EQ(w->Init("main", "ScanProcessDlg"), noErr);
    w->Show();
    EXPECT_TRUE(w->IsVisible());
    EventRef e = nullptr;
    CreateEvent(kEventClassWindow, kEventWindowClose, &e);
    EXPECT_EQ(SendEventToEventTarget(e, w->GetEventTarget()), noErr);
    ReleaseEvent(e);
    EXPECT_TRUE(gone);
    QCoreApplication::processEvents();
}

TEST(TCarbonEvent, TypedParametersAndPosting) {
    TCarbonEvent e(kEventClassWindow, kEventWindowBoundsChanged);
    UInt32 attr = 8;
    e.SetParameter(kEventParamAttributes, typeUInt32, sizeof attr, &attr);
    UInt32 back = 0;
    EXPECT_EQ(e.GetParameter(kEventParamAttributes, &back), noErr);
    EXPECT_EQ(back, 8u);
    EXPECT_EQ(e.GetParameterType(kEventParamAttributes), typeUInt32);
    EXPECT_EQ(e.GetParameterSize(kEventParamAttributes), 4u);
    // This parameter was never set on the event, so the typed read reports that it is missing.
    HICommandExtended command;
    EXPECT_EQ(e.GetParameter(kEventParamDirectObject, &command), eventParameterNotFoundErr);
}

} // namespace
