// The help window from the staged bundle, offscreen: every way it ends, its Escape key and
// placement, and a missing layout.
#include "pagecue/HelpDlg.h"

#include <QAbstractButton>
#include <QLabel>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora;

namespace {

// The tests need VELMORA_ROOT to name the staged tree, since layout and picture are read from
// there.
std::filesystem::path resources() {
    return std::filesystem::path(std::getenv("VELMORA_ROOT")) / "Printers/Tools/Pagecue.app/Contents/Resources";
}

// One way to end the session. act runs from onShown, while showup is still looping; showAfter is 1
// where the user closes the window, because showup only reads the flag, and otherwise the value
// act wrote.
struct EndCase {
    const char* name;
    std::function<void(pagecue::HelpDlg&, volatile filters::Wnd&)> act;
    uint8_t showAfter;  // the flag as the window leaves it
};
// Lets a failing case be reported by its name instead of as raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class HelpWindowEnds : public ::testing::TestWithParam<EndCase> {};

} // namespace

TEST_P(HelpWindowEnds, AndTheSessionReturns) {
    const EndCase& c = GetParam();
    filters::Wnd slot{};
    // The state in which HelpRequestLoop hands a slot to the window: in use, wanted and already
    // marked as served.
    slot.inUse = 1;
    slot.Show = 1;
    slot.Shown = 1;
    pagecue::HelpDlg dlg(resources());
    ASSERT_NE(dlg.window(), nullptr);
    bool shown = false;
    // Runs from a zero timer, so it is reached only once the session handles events; the shown
    // flag proves that it did.
    dlg.onShown = [&](pagecue::HelpDlg& d) {
        shown = true;
        EXPECT_TRUE(d.window()->isVisible());
        EXPECT_TRUE(d.isRunningModal());
        c.act(d, slot);
    };
    dlg.showup(slot);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(dlg.window()->isVisible());
    EXPECT_FALSE(dlg.isRunningModal());
    EXPECT_EQ(slot.Show, c.showAfter);
}

INSTANTIATE_TEST_SUITE_P(
    All, HelpWindowEnds,
    ::testing::Values(
        EndCase{"OkButton",
                [](pagecue::HelpDlg& d, volatile filters::Wnd&) {
                    QTest::mouseClick(d.outlet<QAbstractButton>("btnOK"), Qt::LeftButton);
                },
                1},
        EndCase{"Escape",
                [](pagecue::HelpDlg& d, volatile filters::Wnd&) { QTest::keyClick(d.window(), Qt::Key_Escape); },
                1},
        EndCase{"CloseBox", [](pagecue::HelpDlg& d, volatile filters::Wnd&) { d.window()->close(); }, 1},
        // Nobody touches the window: the session still sees the filter withdraw the request.
        EndCase{"Withdrawn",
                [](pagecue::HelpDlg& d, volatile filters::Wnd& slot) {
                    // Delayed so that the flag changes after onShown has returned and the session
                    // is waiting. The window is the timer's context, so the timer cannot fire once
                    // the window is destroyed.
                    QTimer::singleShot(300, d.window(), [&slot] { slot.Show = 0; });
                },
                0},
        // Only exactly 1 keeps the window.
        EndCase{"ShowFlagOtherThanOne",
                [](pagecue::HelpDlg& d, volatile filters::Wnd& slot) {
                    // 2 is non-zero, so a loop that merely tested the flag for truth would keep
                    // the window up and this case would never return.
                    QTimer::singleShot(100, d.window(), [&slot] { slot.Show = 2; });
                },
                2}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(HelpWindow, IsCentredWithTheHelpAndOkOnEscape) {
    pagecue::HelpDlg dlg(resources());
    QWidget* w = dlg.window();
    ASSERT_NE(w, nullptr);
    auto* ok = dlg.outlet<QAbstractButton>("btnOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_TRUE(w->windowFlags() & Qt::Dialog);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Allows a few pixels of difference, across and down added together: 2 and 2 passes, 3 and 2
    // does not.
    EXPECT_LE((w->frameGeometry().center() - screenCentre).manhattanLength(), 4);
    auto* picture = dlg.outlet<QLabel>("picture");
    ASSERT_NE(picture, nullptr);
    // QPixmap is null when its file cannot be loaded, so this shows that the picture was found in
    // the bundle's folder.
    EXPECT_FALSE(picture->pixmap().isNull());
}

TEST(HelpWindow, MissingLayoutGivesNoWindow) {
    pagecue::HelpDlg dlg("/nonexistent");
    EXPECT_EQ(dlg.window(), nullptr);
    filters::Wnd slot{};
    // With the flag at 1 the session would have a reason to stay, so the return can only come from
    // the check for a missing window.
    slot.Show = 1;
    dlg.showup(slot);  // nothing to show: answers at once
    EXPECT_EQ(slot.Show, 1);
}
