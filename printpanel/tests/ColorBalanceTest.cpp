// The colour balance dialog: the bar painting rule, the defaults from the PPD, gray mode, and
// OK, Cancel and the close box driven through the real window.
#include "ColorBalance.h"
#include "PrintHost.h"
#include "PrinterPDEK305.h"

#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

#include "pde/PrintingManager.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace velmora;
using namespace velmora::printpane;
using velmora::printtest::PrintHost;

namespace {

// The dialogs are given only the bundle; tests set their starting values in module() and read the
// outcome there or from the result of run().
class ColorBalanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module state is one static object for the whole process, so values from an earlier
        // test would carry over. It is reset before the panel is built, so the reset cannot wipe
        // anything the panel puts there.
        resetModule();
        host = std::make_unique<PrintHost>();
        panel = PrinterPDEK305::initWithCallback(host.get(), printtest::printpaneBundle());
    }
    void TearDown() override {
        // The observer refers to locals of run(), which normally clears it; clearing it again
        // covers a run that was left early.
        ui::WindowController::setModalObserver(nullptr);
        // A test that set an older system leaves the current one again.
        pde::setGestaltSystemVersion(10, 9, 0);
        // The version answers are kept once given, so setting the version has no effect on them
        // until they are forgotten.
        forgetSystemVersionAnswers();
    }

    // Runs the dialog; `steps` act on it while it runs, then must end the run.
    std::optional<std::vector<int>> run(ColorBalance& dialog, std::function<void(ColorBalance&)> steps) {
        // Start() does not return until the dialog ends, so the observer has to be in place first.
        // Capturing by reference is sound because run() outlasts the modal loop.
        ui::WindowController::setModalObserver([&](ui::WindowController&) { steps(dialog); });
        auto result = dialog.Start();
        ui::WindowController::setModalObserver(nullptr);
        return result;
    }

    std::unique_ptr<PrintHost> host;
    std::shared_ptr<PrinterPDEK305> panel;
};

QColor white() { return QColor(Qt::white); }

} // namespace

TEST_F(ColorBalanceTest, BarsColourTheCellsFromTheBottom) {
    ColorBalance dialog(printtest::printpaneBundle());
    ASSERT_TRUE(dialog.window());
    const QColor blackMid(88, 88, 88);
    // Cell 1 is at the top and cell 7 at the bottom. A value v leaves the top 3 - v cells white:
    // -3 colours only cell 7, 0 colours cells 4 to 7, and 3 colours all seven.
    for (int v = -3; v <= 3; ++v) {
        module().densities[ColorDensityBlackMid] = v;
        dialog.fillcolorbars(ColorDensityBlackMid);
        for (int cell = 1; cell <= 7; ++cell)
            EXPECT_EQ(dialog.cellColor(1, cell), cell <= 3 - v ? white() : blackMid) << "v " << v << " cell " << cell;
    }
    // A value outside -3..3 leaves the bar as it was.
    module().densities[ColorDensityBlackMid] = 4;
    dialog.fillcolorbars(ColorDensityBlackMid);
    // The loop ended at 3 with cell 1 filled, so a bar left alone still shows the colour there.
    EXPECT_EQ(dialog.cellColor(1, 1), blackMid);
}

TEST_F(ColorBalanceTest, DefaultTakesThePPDDefaultsAndTurnsTheBoxOff) {
    // Black defaults at the choices 3, 2 and 4 (+3 first): 0, +1, -1.
    ppd_file_t* ppd = host->ppdFile();
    // defchoice is a fixed character array inside the PPD option, so the new default must be short
    // enough to fit. The option must exist too, since ppdFindOption returns null for an unknown
    // keyword.
    std::strcpy(ppdFindOption(ppd, "KWColorDensityBlackLow")->defchoice, "0");
    std::strcpy(ppdFindOption(ppd, "KWColorDensityBlackMid")->defchoice, "+1");
    std::strcpy(ppdFindOption(ppd, "KWColorDensityBlackHigh")->defchoice, "-1");
    // Every starting value differs from the one expected later, so a default button that did
    // nothing would fail the test.
    module().densities.fill(2);
    module().CBstate = 1;
    module().CBtarget = 2;
    ColorBalance dialog(printtest::printpaneBundle());
    auto result = run(dialog, [](ColorBalance& d) {
        d.defaultBtnClick(nullptr);
        EXPECT_FALSE(d.enableButton()->isChecked());
        EXPECT_EQ(d.targetColorButton()->currentIndex(), 0);
        EXPECT_EQ(d.text(0)->text().toStdString(), "0");
        d.okBtnClick(nullptr);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::vector<int>(12, 0)) << "the box is off";
    // The first three entries are black's low, mid and high. They keep the PPD defaults here
    // although the result above is all zeros: switching the box off affects what the dialog
    // returns, not what the module stores.
    const std::array<int, 12> expected = {0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(module().densities, expected);
    EXPECT_EQ(module().CBstate, 0);
}

TEST_F(ColorBalanceTest, TypedValuesReachTheResultOnOk) {
    module().CBstate = 1;
    ColorBalance dialog(printtest::printpaneBundle());
    auto result = run(dialog, [](ColorBalance& d) {
        QLineEdit* low = d.text(0);
        low->setFocus();
        // With the old text selected, the sign replaces it; otherwise the keys would add to what
        // the field already shows.
        low->selectAll();
        QTest::keyClicks(low, "-");
        EXPECT_EQ(module().densities[ColorDensityBlackLow], 0) << "a sign alone changes nothing";
        QTest::keyClicks(low, "2");
        EXPECT_EQ(module().densities[ColorDensityBlackLow], -2);
        EXPECT_EQ(d.stepper(0)->value(), -2);
        // At -2 the top 3 + 2 = 5 cells are white, so cell 5 is the last white one and cell 6 the
        // first coloured one.
        EXPECT_EQ(d.cellColor(0, 5), white());
        EXPECT_EQ(d.cellColor(0, 6), QColor(139, 139, 139));
        QTest::keyClicks(d.text(2), "9"); // refused: not a density character
        // Clicks the real button instead of calling okBtnClick, so the button's connection is
        // tested as well.
        QTest::mouseClick(d.outlet<QPushButton>("okButton"), Qt::LeftButton);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)[0], -2);
    EXPECT_EQ((*result)[2], 0);
    EXPECT_EQ(module().CBstate, 1);
}

TEST_F(ColorBalanceTest, CancelAndTheCloseBoxRestoreTheOpeningValues) {
    // The passes end the dialog by its close button, by Escape and by closing the window. The
    // state is set again in each pass because SetUp runs once per test, not once per pass.
    for (int how = 0; how < 3; ++how) {
        module().densities.fill(0);
        module().densities[ColorDensityBlackHigh] = 1;
        module().CBstate = 1;
        module().CBtarget = 0;
        ColorBalance dialog(printtest::printpaneBundle());
        auto result = run(dialog, [how](ColorBalance& d) {
            d.stepper(2)->setValue(3);
            // Edits go into the module at once, so leaving without OK has to put the opening value
            // 1 back over this 3.
            EXPECT_EQ(module().densities[ColorDensityBlackHigh], 3);
            d.enableButton()->setChecked(false);
            if (how == 0)
                QTest::mouseClick(d.outlet<QPushButton>("closeButton"), Qt::LeftButton);
            else if (how == 1)
                QTest::keyClick(d.window(), Qt::Key_Escape);
            else
                d.window()->close();
        });
        EXPECT_FALSE(result) << how;
        EXPECT_EQ(module().densities[ColorDensityBlackHigh], 1) << how;
        EXPECT_EQ(module().CBstate, 1) << "the last OK's state stays";
    }
}

TEST_F(ColorBalanceTest, GrayModeOffersBlackOnly) {
    module().CBColorMode = 1;
    module().CBstate = 1;
    // Gray mode does not offer item 2, so the dialog must fall back to item 0, and OK must store
    // that.
    module().CBtarget = 2;
    module().densities[ColorDensityMagentaLow] = 3;
    ColorBalance dialog(printtest::printpaneBundle());
    run(dialog, [](ColorBalance& d) {
        EXPECT_EQ(d.targetColorButton()->currentIndex(), 0);
        // A QComboBox uses a QStandardItemModel unless given another model, and single items can
        // be disabled through it. The cast gives null if the model is ever of another kind.
        auto* model = qobject_cast<QStandardItemModel*>(d.targetColorButton()->model());
        ASSERT_TRUE(model);
        EXPECT_TRUE(model->item(0)->isEnabled());
        for (int i = 1; i < 4; ++i)
            EXPECT_FALSE(model->item(i)->isEnabled()) << i;
        d.okBtnClick(nullptr);
    });
    EXPECT_EQ(module().CBtarget, 0);
}

TEST_F(ColorBalanceTest, OkWithTheBoxOffKeepsTheValuesForTheNextRun) {
    module().CBstate = 1;
    module().densities[ColorDensityBlackLow] = -1;
    {
        // The scope destroys the first dialog before the second is built, so the values can only
        // pass between them through module().
        ColorBalance dialog(printtest::printpaneBundle());
        auto result = run(dialog, [](ColorBalance& d) {
            // click() toggles the box and emits clicked as a user's press does, where setChecked
            // would emit only toggled.
            d.enableButton()->click();
            EXPECT_EQ(d.text(0)->text().toStdString(), "0");
            d.okBtnClick(nullptr);
        });
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, std::vector<int>(12, 0));
    }
    // The fields and the result showed 0 while the box was off, but the stored value is untouched;
    // ticking the box in the next run brings -1 back.
    EXPECT_EQ(module().densities[ColorDensityBlackLow], -1);
    ColorBalance again(printtest::printpaneBundle());
    run(again, [](ColorBalance& d) {
        EXPECT_FALSE(d.enableButton()->isChecked());
        EXPECT_EQ(d.text(0)->text().toStdString(), "0");
        d.enableButton()->click();
        EXPECT_EQ(d.text(0)->text().toStdString(), "-1");
        d.closeBtnClick(nullptr);
    });
}

// Each density is typed in its text field: the steppers beside them are arrows only, never a
// tab stop that swallows typing, and a text put in without typing counts when editing ends.
TEST_F(ColorBalanceTest, TabGoesFromTextToTextAndLeavingAFieldTakesItsValue) {
    module().CBstate = 1;
    ColorBalance dialog(printtest::printpaneBundle());
    run(dialog, [](ColorBalance& d) {
        // A widget reports focus only in an active window, so the hasFocus checks below depend on
        // this wait.
        d.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d.window()));
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(d.stepper(r)->focusPolicy(), Qt::NoFocus) << r;
        QLineEdit* low = d.text(0);
        low->setFocus();
        low->selectAll();
        QTest::keyClicks(low, "2");
        EXPECT_EQ(d.stepper(0)->value(), 2);
        QTest::keyClick(low, Qt::Key_Tab);
        EXPECT_TRUE(d.text(1)->hasFocus()) << "the next tab stop is the next text";
        // A sign alone stores nothing; leaving the field ends the edit and shows the value.
        QLineEdit* mid = d.text(1);
        mid->selectAll();
        QTest::keyClicks(mid, "-");
        EXPECT_EQ(mid->text().toStdString(), "-");
        QTest::keyClick(mid, Qt::Key_Tab);
        // The field is rewritten from the stored density, which is still 0 because the sign stored
        // nothing.
        EXPECT_EQ(mid->text().toStdString(), "0");
        EXPECT_TRUE(d.text(2)->hasFocus());
        // A click on a stepper's arrows steps it without taking the focus.
        QSpinBox* high = d.stepper(2);
        // Three pixels below the top edge the click lands on the up arrow, taking the value from 0
        // to 1.
        QTest::mouseClick(high, Qt::LeftButton, {}, QPoint(high->width() / 2, 3));
        EXPECT_EQ(high->value(), 1);
        EXPECT_EQ(d.text(2)->text().toStdString(), "1");
        EXPECT_TRUE(d.text(2)->hasFocus());
        d.okBtnClick(nullptr);
    });
    EXPECT_EQ(module().densities[ColorDensityBlackLow], 2);
    EXPECT_EQ(module().densities[ColorDensityBlackHigh], 1);
}

// Before 10.5 the dialog paints the bars itself: a bar area and 21 cells at fixed frames in
// place of the layout's cells, coloured from a fixed table, each cell framed in black.
TEST_F(ColorBalanceTest, OnTigerTheDialogPaintsItsOwnBars) {
    // The version must be set, and the old answers forgotten, before the dialog is built, or it
    // would use the layout's cells.
    pde::setGestaltSystemVersion(10, 4, 11);
    forgetSystemVersionAnswers();
    module().CBstate = 1;
    module().CBtarget = 1;
    module().densities[ColorDensityCyanLow] = 3;
    module().densities[ColorDensityCyanMid] = 0;
    module().densities[ColorDensityCyanHigh] = -3;
    {
        ColorBalance dialog(printtest::printpaneBundle());
        // Declared outside the steps so that the picture outlives the run and can be examined
        // afterwards.
        QImage picture;
        run(dialog, [&](ColorBalance& d) {
            CustomBox* area = d.cmain();
            ASSERT_TRUE(area);
            EXPECT_TRUE(area->isVisible());
            EXPECT_FALSE(d.outlet<QFrame>("mainIner")->isVisible());
            EXPECT_FALSE(d.outlet<QFrame>("one1")->isVisible());
            QWidget* outer = d.outlet<QFrame>("mainOuter");
            EXPECT_EQ(area->parentWidget(), outer);
            // The frames count y from the bottom while Qt counts from the top, so each top edge is
            // the parent's height less y less the frame's own height. For cell 1 that is 160 - 124
            // - 15 = 21.
            EXPECT_EQ(area->geometry(), QRect(196, outer->height() - 75 - 160, 285, 160));
            EXPECT_EQ(area->findChildren<CustomBox*>().size(), 21u);
            EXPECT_EQ(d.paintedCell(0, 1)->geometry(), QRect(7, 160 - 124 - 15, 57, 15));
            EXPECT_EQ(d.paintedCell(2, 7)->geometry(), QRect(210, 160 - 2 - 15, 57, 15));
            // Cyan: low fills the whole bar, mid its four bottom cells, high the last one.
            for (int cell = 1; cell <= 7; ++cell) {
                // The white cells again number 3 - v: none for low at 3, three for mid at 0 and
                // six for high at -3.
                EXPECT_EQ(d.cellColor(0, cell), QColor(181, 250, 250)) << cell;
                EXPECT_EQ(d.cellColor(1, cell), cell <= 3 ? white() : QColor(33, 247, 246)) << cell;
                EXPECT_EQ(d.cellColor(2, cell), cell <= 6 ? white() : QColor(69, 214, 215)) << cell;
            }
            // Grabbed before OK, while the dialog is still on screen.
            picture = area->grab().toImage();
            d.okBtnClick(nullptr);
        });
        ASSERT_FALSE(picture.isNull());
        const qreal ratio = picture.devicePixelRatio();
        // Takes widget coordinates and scales them to the picture's pixels: at a ratio of 2, point
        // (7, 21) is read at (14, 42).
        auto at = [&](int x, int y) { return picture.pixelColor(int(x * ratio), int(y * ratio)); };
        const int top = 160 - 124 - 15; // cell 1 of each bar
        EXPECT_EQ(at(7, top), QColor(Qt::black)) << "the frame";
        // An offset of 28 by 7 is about the middle of a 57 by 15 cell, clear of its black frame.
        EXPECT_EQ(at(7 + 28, top + 7), QColor(181, 250, 250));
        EXPECT_EQ(at(111 + 28, top + 7), white());
    }
    // Restored here and not left to TearDown, because the second dialog must be built under the
    // later version.
    pde::setGestaltSystemVersion(10, 9, 0);
    forgetSystemVersionAnswers();
    ColorBalance current(printtest::printpaneBundle());
    EXPECT_EQ(current.cmain(), nullptr) << "later systems use the layout's cells";
}
