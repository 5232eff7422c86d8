// Windows from layout folders: controls by id, commands, keys with the standard handling as
// the next handler, key filters, activation, drawing and disposal inside a handler.
#include "NibFixture.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Drawing.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace velmora::hitoolbox;
using velmora::hitoolbox::test::control;
using velmora::hitoolbox::test::NibFolder;
using velmora::hitoolbox::test::windowUi;

namespace {

// Drives a real window, loaded from a layout folder, with simulated user actions and direct calls,
// and checks what its handlers see. The WindowTest fixture writes a layout of five controls, opens
// it and installs one handler for commands, keys, window events and control hits. That handler
// records what arrives in the fixture's fields, and the tests compare those fields with what they
// did. One command disposes of the window from inside the handler, so the fixture keeps track of
// who has disposed of it. The drawing and tracking tests at the end reuse the same fixture.
const std::string kComboItems =
    "<item><property name=\"text\"><string>one</string></property></item>"
    "<item><property name=\"text\"><string>two</string></property></item>";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // All five controls share the signature TEST and differ by id, which is how find() reaches
        // them. The line edit, id 3, has no command, so typing into it adds nothing to the
        // recorded commands.
        nib.add("Test", windowUi(control("QPushButton", "TEST", 1, "SCAN") +
                                 control("QComboBox", "TEST", 2, "SIZE", kComboItems) +
                                 control("QLineEdit", "TEST", 3) +
                                 control("QCheckBox", "TEST", 4, "CHTB",
                                         "<property name=\"text\"><string>c</string></property>") +
                                 control("QPushButton", "TEST", 5, "QUIT")));
        window = nib.open("Test");
        ASSERT_NE(window, nullptr);
        static constexpr EventTypeSpec types[] = {{kEventClassCommand, kEventCommandProcess},
                                                  {kEventClassKeyboard, kEventRawKeyDown},
                                                  {kEventClassWindow, kEventWindowActivated},
                                                  {kEventClassWindow, kEventWindowDeactivated},
                                                  {kEventClassWindow, kEventWindowDispose},
                                                  {kEventClassWindow, kEventWindowDrawContent},
                                                  {kEventClassControl, kEventControlHit}};
        InstallEventHandler(GetWindowEventTarget(window), &WindowTest::handler, std::size(types), types,
                            this, nullptr);
    }
    void TearDown() override {
        // The QUIT command has already disposed of the window, and a second DisposeWindow would
        // work on a pointer that is no longer valid.
        if (window && !disposed)
            DisposeWindow(window);
        // Runs events still queued by the test while the fixture's fields, which the handler
        // writes to, are alive.
        QCoreApplication::processEvents();
    }
    // An id that is not found fails the test at this point and gives a null control.
    ControlRef find(int id) {
        ControlRef c = nullptr;
        EXPECT_EQ(GetControlByID(window, {fourCC("TEST"), id}, &c), noErr);
        return c;
    }

    // Event handlers are plain functions, so the fixture comes in through the data pointer and the
    // work goes on in handle().
    static OSStatus handler(EventHandlerCallRef call, EventRef event, void* data) {
        auto* self = static_cast<WindowTest*>(data);
        return self->handle(call, event);
    }
    // Commands and content drawing end here with noErr. Keys are passed on first, apart from 'x'.
    // Window state changes and control hits are only recorded and then left unhandled, so that the
    // usual handling still follows.
    OSStatus handle(EventHandlerCallRef call, EventRef event) {
        OSType cls = GetEventClass(event);
        UInt32 kind = GetEventKind(event);
        if (cls == kEventClassCommand) {
            HICommandExtended cmd;
            GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
            commands.push_back(fourCCText(cmd.commandID));
            // Filled in step with the commands, so the same index in both lists belongs to one
            // command.
            sources.push_back(GetControlID(cmd.control).id);
            if (cmd.commandID == fourCC("QUIT")) {
                // Disposed inside its own handler: still usable until the dispatch ends.
                DisposeWindow(window);
                disposed = true;
                // Read after DisposeWindow returned, to show that the window object outlives the
                // call while its event is still being dispatched.
                stillThere = window->target() != nullptr;
            }
            return noErr;
        }
        if (cls == kEventClassKeyboard) {
            char c = 0;
            GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, 1, nullptr, &c);
            // Recorded before the check for 'x', so a swallowed key still shows up in the list.
            keys.push_back(c);
            if (c == 'x')
                return noErr; // swallowed
            // The standard key handling runs inside this call, so the text read next already
            // contains the typed character. Its status is handed back unchanged.
            OSStatus st = CallNextEventHandler(call, event);
            textAfterNext = GetControlText(find(3));
            return st;
        }
        if (cls == kEventClassWindow && kind == kEventWindowActivated)
            ++activations;
        if (cls == kEventClassWindow && kind == kEventWindowDeactivated)
            ++deactivations;
        if (cls == kEventClassWindow && kind == kEventWindowDispose)
            ++disposeEvents;
        if (cls == kEventClassWindow && kind == kEventWindowDrawContent) {
            // The standard drawing has to come first, or it could paint over the red square.
            CallNextEventHandler(call, event);
            hadContext = window->drawingContext() != nullptr;
            if (window->drawingContext()) {
                window->drawingContext()->setFillColor(1, 0, 0);
                window->drawingContext()->fillRect(HIRect{{0, 0}, {10, 10}});
            }
            return noErr;
        }
        if (cls == kEventClassControl)
            hits.push_back(GetControlID(*[&] {
                static ControlRef c;
                GetEventParameter(event, kEventParamControlRef, typeControlRef, nullptr, sizeof c, nullptr, &c);
                return &c;
            }()).id);
        // Answering noErr for the events that were only counted would stop the rest of the chain
        // from seeing them.
        return eventNotHandledErr;
    }

    NibFolder nib;
    WindowRef window = nullptr;
    bool disposed = false;
    bool stillThere = false;
    std::vector<std::string> commands;
    std::vector<int> sources;
    std::vector<char> keys;
    std::vector<int> hits;
    std::string textAfterNext;
    int activations = 0, deactivations = 0, disposeEvents = 0;
    bool hadContext = false;
};

TEST_F(WindowTest, LayoutErrorsAnswerTheirStatus) {
    IBNibRef nibRef = nullptr;
    // A missing folder is reported when the reference is made; a missing window only when it is
    // asked for from a folder that exists.
    EXPECT_EQ(CreateNibReferenceInFolder(nib.resources(), "nothere", &nibRef), kIBCarbonRuntimeCantFindNibFile);
    ASSERT_EQ(CreateNibReferenceInFolder(nib.resources(), "main", &nibRef), noErr);
    WindowRef w = nullptr;
    EXPECT_EQ(CreateWindowFromNib(nibRef, "Missing", &w), kIBCarbonRuntimeCantFindObject);
    EXPECT_EQ(w, nullptr);
    DisposeNibReference(nibRef);
    ControlRef c = nullptr;
    // Signature and id must both match: the first lookup has a wrong id under the right signature,
    // the second a right id under a wrong one.
    EXPECT_EQ(GetControlByID(window, {fourCC("TEST"), 99}, &c), errUnknownControl);
    EXPECT_EQ(GetControlByID(window, {fourCC("XXXX"), 1}, &c), errUnknownControl);
}

TEST_F(WindowTest, UserActionsSendCommandsAndValuesSetByCodeDoNot) {
    ShowWindow(window);
    QTest::mouseClick(find(1), Qt::LeftButton);
    auto* combo = qobject_cast<QComboBox*>(find(2));
    // Qt emits this signal for a user's choice and not when the index is set by code, so emitting
    // it stands in for picking an entry without opening the list.
    combo->activated(1); // the user's choice
    SetControl32BitValue(find(2), 1);
    SetControl32BitValue(find(4), 1);
    // The point lies 6 pixels from the left edge at half height, on the check box's indicator.
    QTest::mouseClick(find(4), Qt::LeftButton, {}, QPoint(6, find(4)->height() / 2));
    // Five actions give three commands: the two SetControl32BitValue calls add none.
    EXPECT_EQ(commands, (std::vector<std::string>{"SCAN", "SIZE", "CHTB"}));
    EXPECT_EQ(sources, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(GetControl32BitValue(find(4)), 0); // the click toggled it back
    // Each click inside a control is a hit on it too.
    EXPECT_EQ(hits, (std::vector<int>{1, 4}));
}

TEST_F(WindowTest, KeysGoThroughTheHandlerAndTheStandardHandlingIsItsNextHandler) {
    ShowWindow(window);
    // Qt gives the keyboard focus to a widget in the active window, so the window must be active
    // before the field gets it.
    QApplication::setActiveWindow(window->widget());
    SetKeyboardFocus(window, find(3));
    QTest::keyClicks(find(3), "ab");
    EXPECT_EQ(textAfterNext, "ab"); // the field had the key when the handler looked
    QTest::keyClick(find(3), 'x');
    EXPECT_EQ(GetControlText(find(3)), "ab");
    QTest::keyClick(find(3), Qt::Key_Left);
    // The left arrow arrives as character code 28. It also moves the caret between 'a' and 'b',
    // which the filter check below builds on.
    EXPECT_EQ(keys, (std::vector<char>{'a', 'b', 'x', 28}));

    static auto digitsOnly = [](ControlRef, int16_t*, int16_t* ch, UInt32*) {
        return *ch >= '0' && *ch <= '9' ? kControlKeyFilterPassKey : kControlKeyFilterBlockKey;
    };
    // The plus sign turns the lambda, which captures nothing, into the plain function pointer that
    // a key filter is.
    SetControlKeyFilter(find(3), +digitsOnly);
    QTest::keyClicks(find(3), "1q2");
    // Typing starts between 'a' and 'b': '1' goes in, 'q' is blocked, '2' goes in, which gives
    // "a12b".
    EXPECT_EQ(GetControlText(find(3)), "a12b");
    ControlEditTextSelectionRec sel;
    ASSERT_EQ(GetEditTextSelection(find(3), &sel), noErr);
    // Start and end are equal because nothing is selected; 3 is the caret position after "a12".
    EXPECT_EQ(sel.selStart, 3);
    EXPECT_EQ(sel.selEnd, 3);
}

TEST_F(WindowTest, EscapePressesTheCancelButton) {
    ShowWindow(window);
    QApplication::setActiveWindow(window->widget());
    // The first button takes the part of Cancel, so Escape shows up as its command, SCAN, even
    // though the key goes to the text field.
    SetWindowCancelButton(window, find(1));
    SetKeyboardFocus(window, find(3));
    QTest::keyClick(find(3), Qt::Key_Escape);
    EXPECT_EQ(commands, std::vector<std::string>{"SCAN"});
}

TEST_F(WindowTest, ActivationIsSentOnceAndDimsTheWindow) {
    ShowWindow(window);
    ActivateWindow(window, true);
    // Counted after the first activation, so the check does not depend on how many activations
    // showing the window may have caused.
    int before = activations;
    ActivateWindow(window, true);
    EXPECT_EQ(activations, before);
    ActivateWindow(window, false);
    ActivateWindow(window, false);
    // The second call finds the window already inactive and sends nothing.
    EXPECT_EQ(deactivations, 1);
    EXPECT_FALSE(window->widget()->isEnabled());
    // Disabling a parent widget in Qt also makes its children unusable, yet the control still
    // answers with its own setting, which counts again once the window is active.
    EXPECT_TRUE(IsControlEnabled(find(1))); // the control's own state is kept
    ActivateWindow(window, true);
    EXPECT_TRUE(window->widget()->isEnabled());
    EXPECT_TRUE(IsWindowActive(window));
}

TEST_F(WindowTest, DrawContentGetsAContextAfterTheStandardDrawing) {
    ShowWindow(window);
    // grab() paints the widget before it returns, so the handler has already run when the checks
    // below are made.
    QImage shot = window->widget()->grab().toImage();
    EXPECT_TRUE(hadContext);
    // The point (2, 2) lies inside the 10 by 10 square that the handler fills with red.
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::red));
}

TEST_F(WindowTest, DisposedInsideItsOwnHandlerGoesAwayAfterTheDispatch) {
    ShowWindow(window);
    // QPointer turns null when the widget is deleted. It is taken before the click because the
    // window must not be used after its disposal.
    QPointer<QWidget> widget = window->widget();
    QTest::mouseClick(find(5), Qt::LeftButton);
    EXPECT_TRUE(disposed);
    EXPECT_TRUE(stillThere);
    EXPECT_EQ(disposeEvents, 1);
    // Deferred deletions wait for an event loop to take them up; none runs here, so they are sent
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget.isNull());
}

TEST_F(WindowTest, PropertiesAndMenus) {
    void* self = this;
    // The property's value is the pointer itself, so its size and the address of the variable
    // holding it are passed, and the same pointer comes back.
    ASSERT_EQ(SetWindowProperty(window, fourCC("hifr"), fourCC("twin"), sizeof self, &self), noErr);
    void* back = nullptr;
    EXPECT_EQ(GetWindowProperty(window, fourCC("hifr"), fourCC("twin"), sizeof back, nullptr, &back), noErr);
    EXPECT_EQ(back, self);
    EXPECT_EQ(GetWindowProperty(window, fourCC("hifr"), fourCC("none"), sizeof back, nullptr, &back),
              errWindowPropertyNotFound);

    MenuRef menu = GetControlPopupMenuHandle(find(2));
    ASSERT_NE(menu, nullptr);
    // A plain push button has no popup menu, so the answer is null and not an empty menu.
    EXPECT_EQ(GetControlPopupMenuHandle(find(1)), nullptr);
    // Items count from 1, so the count is also the index of the last item. The two entries from
    // the layout go as item 2 and then item 1.
    while (CountMenuItems(menu))
        DeleteMenuItem(menu, CountMenuItems(menu));
    AppendMenuItemText(menu, "A4");
    AppendMenuItemText(menu, "Letter");
    // A popup's value is the number of its chosen item, also from 1, so 2 selects "Letter".
    SetControl32BitValue(find(2), 2);
    EXPECT_EQ(GetControl32BitValue(find(2)), 2);
    EXPECT_EQ(GetMenuItemText(menu, 2), "Letter");
    // Two items are left, so number 3 is out of range.
    EXPECT_EQ(DeleteMenuItem(menu, 3), errMenuNotFound);
    // Editing the menu and setting the value by code send no command.
    EXPECT_TRUE(commands.empty());
}

} // namespace

namespace {

TEST_F(WindowTest, MouseTrackingWaitsForTheNextMovementOrRelease) {
    ShowWindow(window);
    QWidget* w = window->widget();
    // TrackMouseLocation waits for the next mouse event, so the move must be queued before the
    // call and runs while it waits.
    QTimer::singleShot(0, [w] { QTest::mouseMove(w, QPoint(40, 30)); });
    Point where;
    // Starts with a result that neither call should give, so the checks below cannot pass on a
    // value left untouched.
    MouseTrackingResult result = kMouseTrackingMouseDown;
    ASSERT_EQ(TrackMouseLocation(window, &where, &result), noErr);
    EXPECT_EQ(result, kMouseTrackingMouseMoved);
    EXPECT_EQ(where.h, 40);
    EXPECT_EQ(where.v, 30);
    // The release happens at another point than the move, which shows that the second call reports
    // a new position.
    QTimer::singleShot(0, [w] { QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(12, 8)); });
    ASSERT_EQ(TrackMouseLocation(window, &where, &result), noErr);
    EXPECT_EQ(result, kMouseTrackingMouseUp);
    EXPECT_EQ(where.h, 12);
}

} // namespace

namespace {

OSStatus drawBlue(EventHandlerCallRef call, EventRef event, void* calls) {
    ++*static_cast<int*>(calls);
    CallNextEventHandler(call, event); // the control's own drawing first
    DrawingContext* context = nullptr;
    // Without a drawing context there is nothing to paint on, so the event is left unhandled.
    if (GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof context, nullptr,
                          &context) != noErr || !context)
        return eventNotHandledErr;
    context->setFillColor(0, 0, 1);
    // Covers only the 6 by 6 corner, so that the rest of the control still shows its own drawing.
    context->fillRect(HIRect{{0, 0}, {6, 6}});
    return noErr;
}

TEST_F(WindowTest, AViewDrawsThroughItsOwnDrawHandler) {
    ShowWindow(window);
    ControlRef field = find(3);
    int calls = 0;
    static constexpr EventTypeSpec kDraw{kEventClassControl, kEventControlDraw};
    ASSERT_EQ(InstallEventHandler(GetControlEventTarget(field), drawBlue, 1, &kDraw, &calls, nullptr), noErr);
    // Asking again must give the same target, or handlers installed through one call would be
    // missed by events sent through another.
    EXPECT_EQ(GetControlEventTarget(field), GetControlEventTarget(field));
    QImage shot = field->grab().toImage();
    // The control may be painted more than once, so only a lower bound is checked.
    EXPECT_GE(calls, 1);
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::blue));
    // The middle of the field lies outside the blue corner, so the control's own drawing must show
    // there.
    EXPECT_NE(shot.pixelColor(field->width() / 2, field->height() / 2), QColor(Qt::blue));
}

} // namespace
