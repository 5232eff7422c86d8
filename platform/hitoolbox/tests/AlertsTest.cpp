// Standard alerts: the sink, buttons, and an item pressed by a time-out.
#include "hitoolbox/Alerts.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/Windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace velmora::hitoolbox;

namespace {

// Checks the two ways a standard alert gets its answer: from an installed sink, or from a modal
// run that a button press or a time-out ends. RecordingSink reads the title and message back from
// the dialog, keeps them and answers OK without waiting for a user. The sink is shared by the
// whole process, so the test that installs it clears it again; the other tests need the modal run.
// Those queue their mouse action on a timer before they call RunStandardAlert, because that call
// holds the thread until an item is hit.
class RecordingSink : public StandardAlertSink {
public:
    DialogItemIndex runStandardAlert(DialogRef d) override {
        titles.push_back(GetAlertTitle(d));
        messages.push_back(GetAlertMessage(d));
        return kAlertStdAlertOKButton;
    }
    std::vector<std::string> titles, messages;
};

TEST(StandardAlert, AnInstalledSinkSeesTheTextsAndAnswers) {
    auto sink = std::make_shared<RecordingSink>();
    setStandardAlertSink(sink);
    DialogRef d = nullptr;
    ASSERT_EQ(CreateStandardAlert(kAlertNoteAlert, "Title", "Paper jam", nullptr, &d), noErr);
    DialogItemIndex hit = 0;
    EXPECT_EQ(RunStandardAlert(d, nullptr, &hit), noErr);
    EXPECT_EQ(hit, kAlertStdAlertOKButton);
    EXPECT_EQ(sink->titles, std::vector<std::string>{"Title"});
    EXPECT_EQ(sink->messages, std::vector<std::string>{"Paper jam"});
    setStandardAlertSink(nullptr);
}

TEST(StandardAlert, ModalRunEndsWithTheButtonPressed) {
    DialogRef d = nullptr;
    AlertStdCFStringAlertParamRec p;
    // Asking for the default cancel text is what gives the alert its second button. Items count
    // from 1, OK first and Cancel second, so item 3 is unknown here.
    p.cancelText = kAlertDefaultCancelText;
    ASSERT_EQ(CreateStandardAlert(kAlertCautionAlert, "T", "M", &p, &d), noErr);
    ControlRef ok = nullptr, cancel = nullptr;
    ASSERT_EQ(GetDialogItemAsControl(d, 1, &ok), noErr);
    ASSERT_EQ(GetDialogItemAsControl(d, 2, &cancel), noErr);
    EXPECT_EQ(GetControlTitle(ok), "OK");
    EXPECT_EQ(GetControlTitle(cancel), "Cancel");
    ControlRef none = nullptr;
    EXPECT_EQ(GetDialogItemAsControl(d, 3, &none), errUnknownControl);
    // The zero delay puts the click on the first turn of the loop that the modal run starts.
    QTimer::singleShot(0, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
    DialogItemIndex hit = 0;
    RunStandardAlert(d, nullptr, &hit);
    EXPECT_EQ(hit, kAlertStdAlertCancelButton);
}

// A mouse release over OK (without the press that would click it) arms a one-second
// time-out that presses OK.
OSStatus armOnRelease(EventHandlerCallRef, EventRef event, void* data) {
    auto d = static_cast<DialogRef>(data);
    if (GetEventKind(event) == kEventMouseUp)
        SetDialogTimeout(d, 1, 1.0);
    // Not claiming the release lets the rest of the chain still see it.
    return eventNotHandledErr;
}

TEST(StandardAlert, ATimeOutPressesTheItem) {
    DialogRef d = nullptr;
    ASSERT_EQ(CreateStandardAlert(kAlertNoteAlert, "T", "M", nullptr, &d), noErr);
    EventTypeSpec up{kEventClassMouse, kEventMouseUp};
    InstallEventHandler(GetWindowEventTarget(GetDialogWindow(d)), armOnRelease, 1, &up, d, nullptr);
    ControlRef ok = nullptr;
    GetDialogItemAsControl(d, 1, &ok);
    QTimer::singleShot(10, [ok] { QTest::mouseRelease(ok, Qt::LeftButton); });
    QElapsedTimer clock;
    clock.start();
    DialogItemIndex hit = 0;
    RunStandardAlert(d, nullptr, &hit);
    EXPECT_EQ(hit, 1);
    // The release comes after 10 ms and the time-out one second later, so the run should last
    // about 1010 ms. The limit of 3000 leaves room for a slow machine.
    EXPECT_LT(clock.elapsed(), 3000);
}

} // namespace
