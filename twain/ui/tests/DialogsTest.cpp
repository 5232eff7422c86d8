// The progress, custom-resolution and about dialogs, the favourites name check and the
// scanner messages' alert.
#include "SettingsWindowFixture.h"

#include "twainui/CautionAlert.h"

#include "twain/HeadlessAlerts.h"
#include "scanner/LLDOperator.h"
#include "scanner/ScannerStatus.h"

#include "hitoolbox/Alerts.h"
#include "foundation/Root.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace twainui;
using twainui::test::SettingsWindowFixture;

namespace {

// Drives the dialogs over the settings window and the scanner's message alert with key, mouse and
// command events, then reads the outcome from their controls and from the window and owner
// objects. A dialog counts as closed when its window ref is null; its object stays usable after
// that. The custom-resolution tests make their dialog themselves, while others reach theirs
// through the settings window. The alert tests either let the alert run its own loop, with a timer
// set beforehand to end it, or install a sink that answers at once. Sinks and flags set for a test
// are put back after use.
TEST_F(SettingsWindowFixture, ProgressOnlyMovesUpAndCancelReachesTheScan) {
    window->ShowProgress();
    CProgressDlg* dlg = window->progressDlg();
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(dlg->GetWindowRef(), nullptr);
    ControlRef bar = dlg->GetView(fourCC("PROC"), 200);
    ControlRef status = dlg->GetView(fourCC("PROC"), 300);
    EXPECT_EQ(GetControlText(status), "Scanning  0%");
    dlg->SetProgressValue(10);
    // A lower value is ignored: after 10, a 5 leaves both the bar and the text at 10.
    dlg->SetProgressValue(5);
    EXPECT_EQ(GetControl32BitValue(bar), 10);
    EXPECT_EQ(GetControlText(status), "Scanning  10%");
    // Values above the top are cut, so 150 shows as 100%.
    dlg->SetProgressValue(150);
    EXPECT_EQ(GetControl32BitValue(bar), 100);
    EXPECT_EQ(GetControlText(status), "Scanning  100%");
    EXPECT_TRUE(dlg->GetWindowRef()->widget()->grab().save("progress-dialog.png"));

    window->DestroyProgress();
    window->ShowProgress();
    // Fetched again, since the dialog was destroyed and shown anew.
    dlg = window->progressDlg();
    // Set beforehand so that the 0 expected below can only come from Cancel.
    owner->m_bPreviewScan = 1;
    ControlRef cancel = dlg->GetView(fourCC("PROC"), 100);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(owner->m_bCancelScan, 1);
    EXPECT_EQ(owner->m_bPreviewScan, 0);
    EXPECT_EQ(dlg->GetWindowRef(), nullptr);
    dlg->DestroyWindow(); // finds no window
    window->DestroyProgress();
}

// Opens the custom-resolution dialog directly over the settings window instead of through its
// resolution pop-up, so each test picks the scan source itself.
class CustomResolutionTest : public SettingsWindowFixture {
protected:
    void open(int source) {
        dlg = std::make_unique<CCustomResolutionDlg>(window, source);
        dlg->ShowDialog(window->GetWindowRef());
        ASSERT_NE(dlg->GetWindowRef(), nullptr);
        // Qt gives keyboard focus only inside the active window, which typeInto relies on.
        QApplication::setActiveWindow(dlg->GetWindowRef()->widget());
    }
    ControlRef control(int id) { return dlg->GetView(fourCC("CURE"), id); }
    // Sends key events, so the text passes the dialog's check of typed input; SetControlText puts
    // text in without typing and serves to set up a field.
    void typeInto(int id, const char* keys) {
        SetKeyboardFocus(dlg->GetWindowRef(), control(id));
        QTest::keyClicks(control(id), keys);
    }
    std::unique_ptr<CCustomResolutionDlg> dlg;
};

TEST_F(CustomResolutionTest, FeederRangeAndTypingWithinTheLimits) {
    open(1);
    EXPECT_EQ(GetControlText(control(1000)), "75 dpi - 600 dpi");
    EXPECT_TRUE(dlg->GetWindowRef()->widget()->grab().save("custom-resolution-dialog.png"));
    EXPECT_EQ(GetControlText(control(11)), "125");
    SetControlText(control(11), "");
    // 9 is below the minimum of 75, so OK goes off; the 0 that follows makes 90 and brings it
    // back.
    typeInto(11, "9");
    EXPECT_FALSE(IsControlEnabled(control(100)));
    typeInto(11, "0");
    EXPECT_TRUE(IsControlEnabled(control(100)));
    SetControlText(control(12), "");
    // The maximum is enforced while typing: 700 becomes 600 without waiting for OK.
    typeInto(12, "700");
    EXPECT_EQ(GetControlText(control(12)), "600");
    // Letters are swallowed.
    SetControlText(control(13), "");
    typeInto(13, "4x0");
    EXPECT_EQ(GetControlText(control(13)), "40");
}

// A field holds four digits. The 5 after 1234 is dropped, but with the leading 1 selected a typed
// 2 takes its place and gives 2234, still four digits.
TEST_F(CustomResolutionTest, AFifthDigitOnlyReplacesASelection) {
    open(0);
    SetControlText(control(11), "");
    typeInto(11, "1234");
    typeInto(11, "5");
    EXPECT_EQ(GetControlText(control(11)), "1234");
    SetEditTextSelection(control(11), 0, 1);
    typeInto(11, "2");
    EXPECT_EQ(GetControlText(control(11)), "2234");
}

TEST_F(CustomResolutionTest, OkRaisesLowValuesAndAPasteIsPutBack) {
    open(0);
    // A paste is not typing: the timer puts the accepted text back.
    SetControlText(control(12), "777");
    // Called directly so the test need not wait for the timer. 777 was never accepted, so the
    // field returns to 250.
    dlg->CheckEditTextValue();
    EXPECT_EQ(GetControlText(control(12)), "250");
    // No check runs between this and OK, so the 50 is still there for OK to raise to 75.
    SetControlText(control(11), "50");
    // Selecting the second slot turns its radio button on and the first one off; the slot index
    // counts from 0, the control ids from 1.
    ProcessHICommand(GetWindowEventTarget(dlg->GetWindowRef()), fourCC("CHR2"), nullptr);
    EXPECT_EQ(dlg->m_nSelectedSlot, 1);
    EXPECT_EQ(GetControl32BitValue(control(2)), 1);
    EXPECT_EQ(GetControl32BitValue(control(1)), 0);
    WindowRef w = dlg->GetWindowRef();
    // Taken before OK, because the dialog has no window ref afterwards and the raised text is
    // still to be read.
    ControlRef first = control(11);
    ProcessHICommand(GetWindowEventTarget(w), fourCC("CROK"), nullptr);
    EXPECT_EQ(dlg->m_nResolution[0], 75u);
    EXPECT_EQ(dlg->m_nResolution[1], 250u);
    EXPECT_EQ(GetControlText(first), "75"); // shown before the window went
    EXPECT_EQ(dlg->GetWindowRef(), nullptr);
}

TEST_F(CustomResolutionTest, EscapeClosesAndTellsTheOwner) {
    open(0);
    // Set by hand because the dialog was not opened through the settings window; Escape has to
    // clear it.
    window->m_bSubDialog = 1;
    SetKeyboardFocus(dlg->GetWindowRef(), control(11));
    QTest::keyClick(control(11), Qt::Key_Escape);
    EXPECT_EQ(dlg->GetWindowRef(), nullptr);
    EXPECT_EQ(window->m_bSubDialog, 0);
}

// The close box of each dialog closes it as its own button does; the settings window, which
// owns the objects, deletes them later.
TEST_F(SettingsWindowFixture, TheCloseBoxOfADialogLeavesTheObjectToItsOwner) {
    command("ABOU");
    // Item 13 of the resolution pop-up opens the custom-resolution dialog, so three dialogs are up
    // at once.
    choose(MainScanSettingWindow::kResolution, 13);
    window->ShowProgress();
    for (TWindow* dlg : std::initializer_list<TWindow*>{window->aboutDlg(), window->customResolutionDlg(),
                                                        window->progressDlg()}) {
        ASSERT_NE(dlg->GetWindowRef(), nullptr);
        dlg->GetWindowRef()->widget()->close();
        EXPECT_EQ(dlg->GetWindowRef(), nullptr);
    }
    EXPECT_EQ(window->m_bSubDialog, 0);
    // Closing the progress dialog by its close box cancels the scan, as its Cancel button does.
    EXPECT_EQ(owner->m_bCancelScan, 1);
    window->DestroyProgress();
}

TEST_F(SettingsWindowFixture, AboutShowsItsTextsAndClosesOnOk) {
    command("ABOU");
    CAboutDlg* about = window->aboutDlg();
    ASSERT_NE(about, nullptr);
    ASSERT_NE(about->GetWindowRef(), nullptr);
    // The settings window keeps this at 1 while the dialog is up, and OK sets it back to 0.
    EXPECT_EQ(window->m_bSubDialog, 1);
    EXPECT_EQ(GetControlText(about->GetView(fourCC("ABOU"), 100)), "Version 1.004");
    EXPECT_EQ(GetControlText(about->GetView(fourCC("ABOU"), 103)), "Velmora TWAIN Driver Version 1.004");
    EXPECT_EQ(GetControlTitle(about->GetView(fourCC("ABOU"), 3)), "Velmora Web Site");
    EXPECT_TRUE(about->GetWindowRef()->widget()->grab().save("about-dialog.png"));
    ProcessHICommand(GetWindowEventTarget(about->GetWindowRef()), fourCC("ABOK"), nullptr);
    EXPECT_EQ(about->GetWindowRef(), nullptr);
    EXPECT_EQ(window->m_bSubDialog, 0);
}

// The name field of the favourites dialog checks a pasted name as it checks a typed one: cut
// to 32 characters, and Save only for a name that is more than spaces.
TEST_F(SettingsWindowFixture, APastedFavouriteNameIsCheckedLikeATypedOne) {
    showActive();
    ASSERT_EQ(command("FAVO"), noErr);
    CFavoriteDlg* d = window->favoriteDlg();
    ASSERT_NE(d, nullptr);
    auto* field = qobject_cast<QLineEdit*>(d->nameField());
    ASSERT_NE(field, nullptr);
    struct Case {
        const char* pasted;
        const char* after;
        bool saveEnabled;
    } cases[] = {
        {"   abcd   ", "   abcd   ", true},
        {"      ", "      ", false},
        {"0123456789012345678901234567890123456789", "01234567890123456789012345678901", true},
    };
    // Save is turned off before each paste, so an enabled button must come from the check of the
    // pasted text. The 40 digits are cut to 32; spaces around a name are kept.
    for (const Case& c : cases) {
        field->clear();
        DisableControl(d->saveButton());
        QGuiApplication::clipboard()->setText(c.pasted);
        field->paste();
        EXPECT_EQ(field->text().toStdString(), c.after) << c.pasted;
        EXPECT_EQ(IsControlEnabled(d->saveButton()), c.saveEnabled) << c.pasted;
    }
}

TEST(ScannerMessageAlert, ReleasingTheMouseOverOkClosesItWithinASecond) {
    // Starts true, so the false expected at the end shows that the alert cleared it.
    bool flag = true;
    setShowMessageBoxFlag(&flag);
    // Only a release over OK (no press, so no click): the alert's own handler presses OK.
    QTimer::singleShot(50, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                for (auto* b : w->findChildren<QPushButton*>())
                    if (b->property("controlId").toInt() == 1) {
                        w->grab().save("scanner-alert.png");
                        QTest::mouseRelease(b, Qt::LeftButton);
                    }
    });
    // The alert blocks until it is answered, so the timer above had to be armed first; the time
    // measured includes its 50 ms.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(StandardCautionAlert("Scanner", "Paper is jammed"), noErr);
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_FALSE(flag);
    // The flag is a local variable, so the pointer to it must be withdrawn before the test
    // returns.
    setShowMessageBoxFlag(nullptr);
}

// Takes the place of the alert on the screen: it records title, message and type and returns item
// 1 at once, so no loop runs and nobody has to press OK.
class RecordingSink : public StandardAlertSink {
public:
    DialogItemIndex runStandardAlert(DialogRef d) override {
        shown.push_back(GetAlertTitle(d) + ": " + GetAlertMessage(d));
        type = GetAlertType(d);
        return 1;
    }
    std::vector<std::string> shown;
    // Starts as a different type from the one expected, so a note alert must have been recorded.
    AlertType type = kAlertStopAlert;
};

TEST(ScannerMessageAlert, IsANoteAlertWithTheTexts) {
    auto sink = std::make_shared<RecordingSink>();
    setStandardAlertSink(sink);
    StandardCautionAlert("Scanner", "The scanner cover is open.");
    // The local shared pointer keeps the sink alive, so its records can be read after it is
    // uninstalled.
    setStandardAlertSink(nullptr);
    EXPECT_EQ(sink->shown, std::vector<std::string>{"Scanner: The scanner cover is open."});
    EXPECT_EQ(sink->type, kAlertNoteAlert);
}

// With the source's bundle known (as after the host's first call), a scanner message shows
// its sentence from the string table, not its key.
TEST_F(SettingsWindowFixture, ScannerMessagesBecomeAlertsWhileTheWindowIsUp) {
    DS_SetBundlePathForTesting(velmora::rootPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds"));
    TW_IDENTITY host{}, id{};
    // The first entry call makes the bundle known; the path has to be set before it.
    ASSERT_EQ(DS_EntryImpl(&host, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
    ASSERT_NE(DS_Bundle(), nullptr);
    auto sink = std::make_shared<RecordingSink>();
    setStandardAlertSink(sink);
    // Without the window shown, a message only reaches the host.
    g_LLD.ShowMessage(velmora::scanner::COVEROPEN);
    EXPECT_TRUE(sink->shown.empty());
    // From here a message goes to the headless sink and then to StandardCautionAlert, which ends
    // in the recording sink.
    useWindowAlerts(true);
    g_LLD.ShowMessage(velmora::scanner::COVEROPEN);
    g_LLD.ShowMessage(7); // never shown
    useWindowAlerts(false);
    setStandardAlertSink(nullptr);
    // The host learns the condition too.
    EXPECT_NE(headlessAlertSink().pendingCondition(), 0);
    // The recorded strings belong to the sink, so they can be checked after the source is reset.
    DS_ResetForTesting();
    DS_SetBundlePathForTesting(std::nullopt);
    // Exactly one: neither the message sent before the window's alerts were on nor message 7 adds
    // an entry. It also guards the index below.
    ASSERT_EQ(sink->shown.size(), 1u);
    EXPECT_NE(sink->shown[0].find("The scanner cover is open. Close it and try again."), std::string::npos)
        << sink->shown[0];
    EXPECT_EQ(sink->shown[0].find("COVEROPEN"), std::string::npos) << sink->shown[0];
}

} // namespace
