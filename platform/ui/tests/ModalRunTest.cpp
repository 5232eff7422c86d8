// A modal run under a window manager: a stop that comes while the window is still being placed
// over its owner (the owner just shown, not yet framed) ends the run instead of being lost.
#include "ui/WindowController.h"

#include "xdisplay/XDisplay.h"

#include <testsupport/TempDir.h>

#include <QMainWindow>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

const char* kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Working</class>
 <widget class="QDialog" name="Working">
  <layout class="QVBoxLayout" name="box">
   <item><widget class="QLabel" name="text"><property name="text"><string>Working</string></property></widget></item>
  </layout>
 </widget>
</ui>
)";

} // namespace

TEST(ModalRun, AStopThatComesWhileTheWindowIsPlacedEndsTheRun) {
    QMainWindow owner; // the window a dialog goes over when none is active
    owner.resize(400, 300);
    owner.show(); // not on the screen until the window manager has framed it
    TempDir layouts("velmora-modal-");
    layouts.write("Working.ui", kLayout);
    ui::WindowController progress(layouts.path(), "Working");
    // The worker's "done", already waiting when the run starts.
    QTimer::singleShot(0, [&] { progress.stopModal(7); });
    QTimer::singleShot(10000, [] { giveUp("the modal run never ended"); });
    EXPECT_EQ(progress.runModal(), 7);
    EXPECT_FALSE(progress.window()->isVisible());
}
