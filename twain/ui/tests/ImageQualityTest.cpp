// The Image Quality tab: the levels view's positions, values and drags, the threshold view,
// the five level fields' bounds and keys, what each image type shows, and the defaults.
#include "SettingsWindowFixture.h"

#include "twainui/ImageQualityView.h"
#include "twainui/ThresholdView.h"

#include "scannercolor/CZQVCMSDll.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstring>

using namespace twainui;
using twainui::test::SettingsWindowFixture;
using velmora::hitoolbox::HIPoint;
using velmora::hitoolbox::HIRect;
using W = MainScanSettingWindow;

namespace {


// Tests the positions without a window: InitBounds takes a null parent and a fixed view of 270 by
// 150. Zones 0 and 1 are the output maximum and minimum, which move up and down; 2 and 3 are
// shadow and highlight, which move sideways; 4 is gamma, which lies between those two.
class LevelsGeometry : public ::testing::Test {
protected:
    void SetUp() override { view.InitBounds(nullptr, HIRect{{0, 0}, {270, 150}}); }
    CImageQualityView view;
};

// Placing a marker and reading its centre back must give the same value, or a marker would drift
// each time it is redrawn from its own position.
TEST_F(LevelsGeometry, ValuesAndPositionsAgreeForEveryZone) {
    struct Case {
        int zone;
        float value;
    } cases[] = {{0, 255}, {0, 100}, {1, 0}, {1, 40}, {2, 0}, {2, 77}, {3, 255}, {3, 180}};
    for (const Case& c : cases) {
        view.SetZonePosition(c.zone, c.value);
        EXPECT_NEAR(view.ValueOfPosition(c.zone, view.centre(c.zone)), c.value, 1e-3) << c.zone << " " << c.value;
    }
    const HIRect g = view.graph();
    EXPECT_FLOAT_EQ(g.origin.x, 22);
    EXPECT_FLOAT_EQ(g.size.height, 150 - 31);
    view.SetZonePosition(0, 255);
    // Positions count downwards, so the highest output value lies at the graph's top edge.
    EXPECT_FLOAT_EQ(view.centre(0).y, g.origin.y);
}

TEST_F(LevelsGeometry, GammaSitsOnItsSpanHalfLinearOnEachSide) {
    view.SetZonePosition(2, 0);
    view.SetZonePosition(3, 255);
    // The gamma marker keeps one pixel away from shadow and highlight on each side, so its span L
    // is two less than the distance between them.
    const float S = view.centre(2).x, H = view.centre(3).x, L = H - S - 2;
    view.SetZonePosition(4, 1.0f);
    // Gamma runs from 0.1 to 10 with 1.0 in the middle, so each half of the span has its own
    // scale. One scale for both would press the values below 1 into a sliver on the left.
    EXPECT_FLOAT_EQ(view.centre(4).x, S + 1 + L / 2);
    view.SetZonePosition(4, 0.1f);
    EXPECT_NEAR(view.centre(4).x, S + 1, 1e-4);
    view.SetZonePosition(4, 10.0f);
    EXPECT_NEAR(view.centre(4).x, H - 1, 1e-4);
    // A marker read back gives a gamma in range.
    float g = view.ValueOfPosition(4, HIPoint{S + 1 + L / 4, 0});
    EXPECT_GT(g, 0.1f);
    EXPECT_LT(g, 1.0f);
}

TEST_F(LevelsGeometry, ADegenerateSpanIgnoresTheGammaDrag) {
    // Shadow and highlight at one place: no span to read a gamma from.
    view.UpdateZonePosition(2, 100);
    // With both at 100 the span comes to 0 - 2 = -2, and reading a gamma from it would divide by a
    // meaningless length.
    view.UpdateZonePosition(3, 100);
    float g = view.ValueOfPosition(4, view.centre(2));
    EXPECT_TRUE(std::isfinite(g));
    // The stored gamma is handed back instead, so a drag in this state changes nothing.
    EXPECT_FLOAT_EQ(g, view.value(4));
    view.ChangeZonePosition(4, HIPoint{view.centre(2).x, view.centre(4).y});
    EXPECT_TRUE(std::isfinite(view.value(4)));
    // A value that is not a number leaves the marker where it was.
    HIPoint before = view.centre(0);
    view.UpdateZonePosition(0, std::nanf(""));
    EXPECT_FLOAT_EQ(view.centre(0).y, before.y);
}

TEST_F(LevelsGeometry, DraggingTheShadowCarriesTheGammaMarkerButNotItsValue) {
    view.UpdateZonePosition(4, 2.0f);
    const float S = view.centre(2).x, H = view.centre(3).x, G = view.centre(4).x;
    // How far along the way from shadow to highlight the marker sits. A drag of the shadow has to
    // keep this share.
    const float share = (G - S) / (H - S);
    view.ChangeZonePosition(2, HIPoint{S + 40, view.centre(2).y});
    EXPECT_NEAR((view.centre(4).x - view.centre(2).x) / (H - view.centre(2).x), share, 0.01);
    EXPECT_FLOAT_EQ(view.value(4), 2.0f);
    // The shadow started at 0, so 40 pixels are 40 parts of the graph's width on the scale of 255.
    EXPECT_NEAR(view.value(2), 40 * 255 / view.graph().size.width, 0.01);
    // A typed shadow places the gamma marker from the stored gamma instead.
    view.UpdateZonePosition(2, 0);
    const float L = view.centre(3).x - view.centre(2).x - 2;
    // The upper half covers gamma 1 to 10, which is nine units. Gamma 2 is one unit past the
    // middle, hence L / 2 plus a ninth of L / 2.
    EXPECT_NEAR(view.centre(4).x, view.centre(2).x + 1 + L / 2 + (L / 2) / 9, 1e-3);
}

TEST_F(LevelsGeometry, OutputMarkersCannotPassEachOther) {
    view.UpdateZonePosition(0, 200);
    view.UpdateZonePosition(1, 60);
    const auto* max = view.marker(0);
    const auto* min = view.marker(1);
    // The markers are 14 high, so 7 is half of one. A box that ends 6 below the minimum's centre
    // keeps the maximum's own centre at least one pixel above it. The next check is the mirror
    // image for the minimum.
    EXPECT_EQ(max->bound().bottom, int16_t(view.centre(1).y + 14 / 2.0f - 1));
    EXPECT_EQ(min->bound().top, int16_t(view.centre(0).y - 7 + 1));
    // A press above the midpoint between them is the maximum's, below it the minimum's.
    const int16_t mid = int16_t((view.centre(0).y + view.centre(1).y) / 2);
    EXPECT_TRUE(max->hits(velmora::hitoolbox::Point{int16_t(mid - 1), 3}));
    EXPECT_FALSE(min->hits(velmora::hitoolbox::Point{int16_t(mid - 1), 3}));
    // The midpoint itself belongs to the minimum, so a press between the two never reaches both or
    // neither.
    EXPECT_TRUE(min->hits(velmora::hitoolbox::Point{mid, 3}));
    // Placed at the very top, the maximum reads slightly above 255 in the view.
    view.ChangeZonePosition(0, HIPoint{7, 7});
    // Height 7 lies a little above the graph's top edge, and the view does not cut the value. Code
    // that takes a value from the view has to allow for this.
    EXPECT_GT(view.value(0), 255.0f);
}

TEST(ThresholdBar, RunsFromWhiteToBlack) {
    EXPECT_FLOAT_EQ(thresholdBarGray(0, 256), 1.0f);
    EXPECT_FLOAT_EQ(thresholdBarGray(255, 256), 0.0f);
    // Step 100 of 200 is scaled to 100 x 256 / 200 = 128, which gives a gray of about 0.5.
    EXPECT_FLOAT_EQ(thresholdBarGray(100, 200), 1.0f - 128 / 255.0f);
    // A bar without any steps gives white and does not divide by zero.
    EXPECT_FLOAT_EQ(thresholdBarGray(5, 0), 1.0f);
}

// ---- In the window ------------------------------------------------------------------------------

class ImageQualityWindow : public SettingsWindowFixture {
protected:
    // The levels are on the second tab. Its handler is called by hand after the value is set, so
    // the tab's controls are shown before a test uses them.
    void SetUp() override {
        SettingsWindowFixture::SetUp();
        showActive();
        SetControl32BitValue(view("TABC", 128), 2);
        window->TabEventHandlerProc();
    }
    ControlRef field(W::ControlSlot s) { return window->control(s); }
    void focus(ControlRef c) { SetKeyboardFocus(window->GetWindowRef(), c); }
    // Reads the channel now selected, so the same zone can give another number after the channel
    // changes.
    float value(int zone) { return record().imageQuality.fValue[record().imageQuality.nColorChannel][zone]; }
    // True when the whole text is selected, which means the next key typed replaces it. The fields
    // do this after correcting a value.
    bool selectedAll(ControlRef c) {
        ControlEditTextSelectionRec sel;
        GetEditTextSelection(c, &sel);
        return sel.selStart == 0 && sel.selEnd == int16_t(GetControlText(c).size());
    }
};

TEST_F(ImageQualityWindow, SetValueKeepsShadowBelowHighlightAndFixedBounds) {
    record().imageQuality.fValue[0][zoneHighlight] = 100;
    // The shadow has to stay below the highlight: 150 against a highlight of 100 becomes 99. The
    // other way round, a highlight of 50 is raised to 99 + 1 = 100.
    window->SetImageQualityValue(zoneShadow, 150, false);
    EXPECT_EQ(value(zoneShadow), 99);
    EXPECT_EQ(GetControlText(field(W::kShadowEdit)), "99");
    window->SetImageQualityValue(zoneHighlight, 50, false);
    EXPECT_EQ(value(zoneHighlight), 100); // 50 is not above 99
    window->SetImageQualityValue(zoneGamma, 20, false);
    EXPECT_EQ(GetControlText(field(W::kGammaEdit)), "10.00");
    // A value that is not a number is ignored, so the maximum keeps its 255.
    window->SetImageQualityValue(zoneMax, std::nanf(""), false);
    EXPECT_EQ(value(zoneMax), 255);
}

TEST_F(ImageQualityWindow, LevelKeysFollowTheirBounds) {
    ControlRef min = field(W::kMinEdit);
    focus(min);
    SetControlText(min, "123");
    // The last accepted text has to match what was just put into the field, since the window goes
    // by it when it turns input down.
    window->m_szLastValue[zoneMin] = "123";
    SetEditTextSelection(min, 3, 3);
    QTest::keyClick(min, Qt::Key_4);
    EXPECT_EQ(GetControlText(min), "123"); // a fourth digit is ignored
    SetEditTextSelection(min, 0, 3);
    QTest::keyClick(min, Qt::Key_4);
    EXPECT_EQ(GetControlText(min), "4");
    // An accepted key reaches the record at once, without leaving the field.
    EXPECT_EQ(value(zoneMin), 4);
    // The output levels are whole numbers, so the point is refused here although the gamma field
    // takes one.
    QTest::keyClick(min, Qt::Key_Period);
    EXPECT_EQ(GetControlText(min), "4");

    ControlRef gamma = field(W::kGammaEdit);
    focus(gamma);
    SetEditTextSelection(gamma, 0, int16_t(GetControlText(gamma).size()));
    // "1" is accepted, but "12" is above the limit of 10, so the field jumps to "10.00" and
    // selects it.
    QTest::keyClicks(gamma, "12");
    EXPECT_EQ(GetControlText(gamma), "10.00");
    EXPECT_TRUE(selectedAll(gamma));
    EXPECT_FLOAT_EQ(value(zoneGamma), 10.0f);
    SetEditTextSelection(gamma, 0, 5);
    QTest::keyClicks(gamma, "0.0.5");
    EXPECT_EQ(GetControlText(gamma), "0.05"); // the second "." is ignored
    EXPECT_FLOAT_EQ(value(zoneGamma), 10.0f); // below 0.1 waits
    // "0.05" had to be let through because it may be the start of a longer number. Once the focus
    // has moved on, ProcessControlHit settles the field it left and raises it to 0.10.
    focus(field(W::kMaxEdit));
    window->ProcessControlHit();
    EXPECT_EQ(GetControlText(gamma), "0.10");
    EXPECT_FLOAT_EQ(value(zoneGamma), 0.1f);
}

TEST_F(ImageQualityWindow, ThresholdFieldSliderAndRecordStayInStep) {
    choose(W::kImageType, 1); // black and white
    CThresholdView& t = window->thresholdView();
    ControlRef f = t.field();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(IsControlVisible(f));
    EXPECT_FALSE(IsControlVisible(field(W::kMaxEdit)));
    EXPECT_FALSE(IsControlEnabled(window->control(W::kSharpness)));
    focus(f);
    SetEditTextSelection(f, 0, int16_t(GetControlText(f).size()));
    QTest::keyClicks(f, "300");
    EXPECT_EQ(GetControlText(f), "255");
    EXPECT_TRUE(selectedAll(f));
    EXPECT_EQ(record().imageQuality.nThreshold, 255);
    EXPECT_EQ(GetControl32BitValue(t.slider()), 255);
    // The corrected 255 is still selected, so the 0 replaces it and is then raised to the lowest
    // threshold, 1.
    QTest::keyClick(f, Qt::Key_0);
    EXPECT_EQ(GetControlText(f), "1");
    EXPECT_EQ(record().imageQuality.nThreshold, 1);
    // Set from code, values outside 1 to 255 are ignored and not brought to the nearest limit,
    // unlike typed ones.
    t.SetThresholdValue(0);
    t.SetThresholdValue(256);
    EXPECT_EQ(record().imageQuality.nThreshold, 1);
    // Pasted text goes back at the next tick.
    SetControlText(f, "77");
    window->CheckEditTextValue();
    EXPECT_EQ(GetControlText(f), "1");
    // Back to gray: the record kept its sharpness, the channel is RGB only.
    record().imageOptions.nSharpness = 2;
    // Channel 3 does not exist for a gray image. Choosing gray must bring the channel back to 0,
    // or the fields would edit a channel the menu no longer offers.
    record().imageQuality.nColorChannel = 3;
    choose(W::kImageType, 2);
    EXPECT_TRUE(IsControlEnabled(window->control(W::kSharpness)));
    // The popup counts from 1, so sharpness 2 in the record shows as item 3.
    EXPECT_EQ(GetControl32BitValue(window->control(W::kSharpness)), 3);
    EXPECT_EQ(record().imageQuality.nColorChannel, 0);
    EXPECT_EQ(CountMenuItems(GetControlPopupMenuHandle(window->control(W::kChannel))), 1);
}

// However the slider moves (a click on its track, Page Up or Down, an arrow key), the field
// and the record go with it, so a black-and-white scan takes the threshold the slider shows.
TEST_F(ImageQualityWindow, EveryWayOfMovingTheSliderReachesFieldAndRecord) {
    choose(W::kImageType, 1);
    CThresholdView& t = window->thresholdView();
    auto* slider = qobject_cast<QAbstractSlider*>(t.slider());
    ASSERT_NE(slider, nullptr);
    // Starts in the middle so that no step is stopped by an end of the slider, which would look
    // like a move that was not passed on.
    t.SetThresholdValue(127);
    struct Step {
        const char* name;
        std::function<void()> move;
    } steps[] = {
        {"track click", [&] { slider->triggerAction(QAbstractSlider::SliderPageStepAdd); }},
        {"Page Down", [&] { QTest::keyClick(slider, Qt::Key_PageDown); }},
        {"arrow key", [&] { QTest::keyClick(slider, Qt::Key_Right); }},
        {"Page Up", [&] { QTest::keyClick(slider, Qt::Key_PageUp); }},
    };
    for (const Step& s : steps) {
        const int before = slider->value();
        s.move();
        // Makes sure the step did move the slider. Otherwise the two comparisons after it would
        // hold without testing anything.
        ASSERT_NE(slider->value(), before) << s.name;
        EXPECT_EQ(GetControlText(t.field()), std::to_string(slider->value())) << s.name;
        EXPECT_EQ(record().imageQuality.nThreshold, slider->value()) << s.name;
    }
    // The colour job of a scan gets it.
    ADJUSTPARAMETER p;
    // Cleared first, so the threshold found afterwards can only come from SetAdjustParameter.
    std::memset(&p, 0, sizeof p);
    owner->SetAdjustParameter(p);
    EXPECT_EQ(p.nThreshold, slider->value());
}

TEST_F(ImageQualityWindow, DefaultsGiveTheNeutralAdjustment) {
    // Spoils a channel other than the one shown, the threshold and the sRGB choice, so the command
    // has real changes to undo.
    record().imageQuality.fValue[2][zoneGamma] = 3.0f;
    record().imageQuality.nThreshold = 9;
    record().imageQuality.bSRGB = 0;
    ASSERT_EQ(command("DEIQ"), noErr);
    ADJUSTPARAMETER p;
    std::memset(&p, 0, sizeof p);
    owner->SetAdjustParameter(p);
    // The whole-number gammas hold a hundred times the value, so the neutral 1.0 is 100 here and
    // stays 1.0 in fGamma.
    EXPECT_EQ(p.nGamma[0], 100);
    EXPECT_EQ(p.nGammaRGB[1], 100);
    EXPECT_EQ(p.nShadow[0], 0);
    EXPECT_EQ(p.nMin[2], 0);
    EXPECT_EQ(p.nHighlight[1], 255);
    EXPECT_EQ(p.nMax[0], 255);
    EXPECT_FLOAT_EQ(p.fGamma, 1.0f);
    EXPECT_EQ(p.bSRGB, 1);
    EXPECT_EQ(record().imageQuality.nThreshold, 127);
    EXPECT_EQ(GetControlText(field(W::kGammaEdit)), "1.00");
    record().imageOptions.nRotation = 3;
    record().imageOptions.bEraseBinding = 1;
    ASSERT_EQ(command("DEIO"), noErr);
    EXPECT_EQ(record().imageOptions.nRotation, 0);
    EXPECT_EQ(record().imageOptions.nWidthBinding, 2);
    // The width matters only while the binding is erased. The defaults turn that off, so its
    // control is disabled with it.
    EXPECT_FALSE(IsControlEnabled(window->control(W::kBindingWidth)));
    EXPECT_EQ(GetControl32BitValue(window->control(W::kTopBottomWidth)), 3);
}

// Sends real mouse events through the view and follows the result into field and record. The order
// matters: the timer must be set before the press, because the press does not return until the
// button is released.
TEST_F(ImageQualityWindow, DraggingTheShadowMarkerSetsTheFieldAndTheRecord) {
    CImageQualityView& levels = window->imageQualityView();
    QWidget* v = levels.view();
    ASSERT_NE(v, nullptr);
    const HIPoint c = levels.centre(zoneShadow);
    const QPoint from(int(c.x), int(c.y)), to(int(c.x) + 60, int(c.y));
    // The marker's tracking loop runs inside the press; the timer moves and releases there.
    QTimer::singleShot(0, v, [v, to] {
        QTest::mouseMove(v, to);
        // A second timer lets the tracking loop handle the move before the release arrives.
        QTimer::singleShot(0, v, [v, to] { QTest::mouseRelease(v, Qt::LeftButton, Qt::NoModifier, to); });
    });
    QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, from);
    // The distance from the graph's left edge, scaled to 255. The tolerance of 3 allows for the
    // marker's centre being cut to whole pixels.
    const float expected = (to.x() - levels.graph().origin.x) * 255 / levels.graph().size.width;
    EXPECT_NEAR(value(zoneShadow), expected, 3.0f);
    EXPECT_EQ(GetControlText(field(W::kShadowEdit)), std::to_string(int(value(zoneShadow))));
    EXPECT_FLOAT_EQ(value(zoneGamma), 1.0f); // the gamma marker moved, its value did not
    // The shadow now lies about 60 pixels further right, and the gamma marker has to stay to the
    // right of it.
    EXPECT_GT(levels.centre(zoneGamma).x, c.x + 60);
}

TEST_F(ImageQualityWindow, ALevelsPictureAtTheDefaults) {
    QImage shot = window->imageQualityView().view()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR");
    if (dir)
        shot.save(QString(dir) + "/levels.png");
    // The curve is the diagonal: black at the graph's bottom-left, inside the border.
    HIRect g = window->imageQualityView().graph();
    // The graph's centre lies on the diagonal, so the curve must pass through it at the defaults.
    const int x = int(g.origin.x + g.size.width / 2), y = int(g.origin.y + g.size.height / 2);
    int darkest = 255;
    // Looks two pixels up and down for the darkest one, since rounding and smoothing can move the
    // line a little.
    for (int dy = -2; dy <= 2; ++dy)
        darkest = std::min(darkest, shot.pixelColor(x, y + dy).lightness());
    EXPECT_LT(darkest, 128);
    EXPECT_GT(shot.pixelColor(x, y - 20).lightness(), 200); // white above the curve
}

} // namespace
