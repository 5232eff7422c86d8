// The display helper itself: a window under the window manager gets the keyboard, and clicks,
// drags and keys sent through the X server reach the widgets under them.
#include "xdisplay/XDisplay.h"

#include <QDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace velmora::testing;

namespace {

// Tries the input helpers on real windows: each test shows one, waits until it is active, sends
// input through the X server and polls for the effect. The polling with waitFor also matters
// because it lets Qt process the events. Probe keeps the global points of press and release, so
// that they compare directly with the points given to xDrag.
struct Probe : QWidget {
    QPoint pressed, released;
    void mousePressEvent(QMouseEvent* e) override { pressed = e->globalPosition().toPoint(); }
    void mouseReleaseEvent(QMouseEvent* e) override { released = e->globalPosition().toPoint(); }
};

} // namespace

TEST(XDisplay, ClicksKeysAndTextReachTheWindowThatHasTheFocus) {
    QDialog dialog;
    auto* field = new QLineEdit(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(field);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    int accepted = 0;
    QObject::connect(&dialog, &QDialog::accepted, [&] { ++accepted; });
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return activeTopLevel() == &dialog; })) << "the window manager never focused it";

    xClick(field);
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    // The leading "-" and the space show that the text arrives whole and is not read as an option.
    xType("-K305 fw");
    ASSERT_TRUE(waitFor([&] { return field->text() == "-K305 fw"; })) << field->text().toStdString();
    // Return in the field presses the default button, whose click accepts and hides the dialog.
    xKey("Return");
    EXPECT_TRUE(waitFor([&] { return accepted == 1; }));

    // Shown again because accepting hid it; this time the mouse presses OK, which brings the count
    // to 2.
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return dialog.isActiveWindow(); }));
    xClick(ok);
    EXPECT_TRUE(waitFor([&] { return accepted == 2; }));
}

TEST(XDisplay, ADragPressesAtItsStartAndReleasesAtItsEnd) {
    Probe probe;
    probe.resize(300, 200);
    probe.show();
    ASSERT_TRUE(waitFor([&] { return probe.isActiveWindow(); }));
    QPoint from = probe.mapToGlobal(QPoint(20, 30)), to = probe.mapToGlobal(QPoint(250, 170));
    xDrag(from, to);
    // A null QPoint is (0, 0) and stands for "no release yet". The press comes before the release,
    // so `pressed` is set by then too.
    ASSERT_TRUE(waitFor([&] { return !probe.released.isNull(); }));
    EXPECT_EQ(probe.pressed, from);
    EXPECT_EQ(probe.released, to);
}

TEST(XDisplay, ASecondClickWhereThePointerAlreadyIsStillClicks) {
    QPushButton button("Again");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    button.show();
    ASSERT_TRUE(waitFor([&] { return button.isActiveWindow(); }));
    xClick(&button);
    // The pointer already rests on the centre, so this run sends a click without a move, and both
    // clicks must count.
    xClick(&button);
    EXPECT_TRUE(waitFor([&] { return clicks == 2; })) << clicks;
}
