// The preview pane's arithmetic apart from its widgets: ruler ticks and labels, the scan
// frame's hit codes, drag steps and inch grid, and the histogram.
#include "twainui/Preview.h"
#include "twainui/RectTracker.h"
#include "twainui/Ruler.h"

#include "twain/MainSetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace twainui;
using velmora::hitoolbox::HIPoint;
using velmora::hitoolbox::Point;
using velmora::hitoolbox::Rect;

namespace {

// The preview view of the settings layout: 420 x 560, so the content is 396 x 536.
constexpr int kW = 396, kH = 536;

std::vector<std::string> texts(const std::vector<RulerScale::Label>& labels) {
    std::vector<std::string> out;
    for (const auto& l : labels)
        out.push_back(l.text);
    return out;
}

// One ruler setup and the scale it must give. unit runs 0 inch, 1 centimetre, 2 millimetre, 3
// pixels; source 0 is the glass and 1 the feeder.
struct RulerCase {
    const char* name;
    int unit;
    float zoom;
    int resolution;
    int source;
    size_t hTicks, vTicks;
    std::vector<std::string> firstLabels; // the first horizontal labels
    size_t hLabels;
    size_t vMajors;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// RulerCase. Without it a failure shows the struct as raw bytes.
void PrintTo(const RulerCase& c, std::ostream* os) {
    *os << c.name;
}

class RulerScaleTest : public ::testing::TestWithParam<RulerCase> {};

TEST_P(RulerScaleTest, TicksLabelsAndMarks) {
    const RulerCase& c = GetParam();
    MAINSETTING s = gDefaultMainSettings;
    s.basicScanning.nScanSource = uint8_t(c.source);
    CRuler r;
    r.Init(nullptr, 20, kW, kH, &s);
    r.ChangeRuler(c.unit, c.resolution);
    RulerScale scale = r.Scale(c.unit, c.zoom, HIPoint{0, 0});
    EXPECT_EQ(scale.hTicks.size(), c.hTicks);
    EXPECT_EQ(scale.vTicks.size(), c.vTicks);
    EXPECT_EQ(scale.hLabels.size(), c.hLabels);
    EXPECT_EQ(scale.vMajors.size(), c.vMajors);
    std::vector<std::string> got = texts(scale.hLabels);
    // Cuts the list to the prefix that the case spells out. The min keeps resize from padding a
    // short list with empty strings, so too few labels still fail as a difference in length.
    got.resize(std::min(got.size(), c.firstLabels.size()));
    EXPECT_EQ(got, c.firstLabels);
}

// The tick counts follow from the page: 8.5 in across at half-inch steps gives 17, 11.69 in down
// gives 23, and at 5 mm steps they are 43 and 59. Labels fall on every n-th tick: at 50 mm that is
// each tenth, so 43 / 10 = 4, and at 10 mm each second, so 21. In pixels at 75 dpi and zoom 2 an
// inch is labelled 74, which fits a half inch of 75 / 2 cut to 37 and then doubled.
INSTANTIATE_TEST_SUITE_P(
    Scales, RulerScaleTest,
    ::testing::Values(
        RulerCase{"InchGlass", 0, 1.0f, 300, 0, 17, 23, {"1", "2", "3", "4"}, 8, 5},
        RulerCase{"InchAtZoom3IsTheSame", 0, 3.0f, 300, 0, 17, 23, {"1", "2"}, 8, 5},
        RulerCase{"InchFeeder", 0, 1.0f, 300, 1, 17, 28, {"1"}, 8, 7},
        RulerCase{"CmZoom1Every50mm", 1, 1.0f, 300, 0, 43, 59, {"5", "10", "15", "20"}, 4, 5},
        RulerCase{"MmZoom1Every50mm", 2, 1.0f, 300, 0, 43, 59, {"50", "100", "150", "200"}, 4, 5},
        RulerCase{"CmZoom2Every20mm", 1, 2.0f, 300, 0, 43, 59, {"2", "4", "6"}, 10, 14},
        RulerCase{"CmZoom4Every10mm", 1, 4.0f, 300, 0, 43, 59, {"1", "2", "3"}, 21, 29},
        RulerCase{"MmFeederZoom4", 2, 4.0f, 300, 1, 43, 71, {"10", "20"}, 21, 35},
        RulerCase{"Pixels75Zoom1", 3, 1.0f, 75, 0, 17, 23, {"150", "300", "450", "600"}, 4, 5},
        RulerCase{"Pixels75Zoom2LosesOnePerInch", 3, 2.0f, 75, 0, 17, 23, {"74", "148", "222"}, 8, 11},
        RulerCase{"Pixels4800Zoom1", 3, 1.0f, 4800, 0, 17, 23, {"9600", "19200", "28800", "38400"}, 4, 5},
        RulerCase{"UnitOutOfRangeDrawsNoScale", 4, 1.0f, 300, 0, 0, 0, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RulerScale, PlacesLabelsShiftedByTheirDigitsAndStacksVerticalDigits) {
    MAINSETTING s = gDefaultMainSettings;
    CRuler r;
    r.Init(nullptr, 20, kW, kH, &s);
    r.ChangeRuler(3, 4800);
    RulerScale scale = r.Scale(3, 1.0f, HIPoint{0, 0});
    // A tick is half an inch, 5 of the 85 tenths that span the content: 5 * 396 / 85 = 23.29
    // pixels. In pixel units at zoom 1 a label stands every fourth tick, so the fourth label
    // belongs to tick 16, and its x is 21.5 + 372.71 - 2 - 14 = 378.2.
    const float x0 = 19 + 2.5f, step = 5.0f * kW / 85;
    // The fourth label (38400, five digits) stands 14 pixels left of its place.
    EXPECT_FLOAT_EQ(scale.hLabels[3].x, x0 + 16 * step - 2 - 14);
    EXPECT_FLOAT_EQ(scale.hLabels[3].y, 19 - 8);
    // Vertical labels are one digit a line: 9600 as four digits at -15, -5, +5, +15.
    ASSERT_GE(scale.vLabels.size(), 4u);
    // The first vertical label is also on tick 4, at 21.5 + 4 * 22.93 + 3 = 116.2, so its digits
    // run from 101.2 to 131.2. Each digit is an entry of its own in vLabels, which is why indexes
    // 0 to 3 all belong to 9600.
    const float y0 = 19 + 2.5f, vstep = 5.0f * kH / 116.9f;
    const float y = y0 + 4 * vstep + 3;
    EXPECT_EQ(scale.vLabels[0].text, "9");
    EXPECT_FLOAT_EQ(scale.vLabels[0].y, y - 15);
    EXPECT_FLOAT_EQ(scale.vLabels[3].y, y + 15);
    EXPECT_FLOAT_EQ(scale.vLabels[0].x, 6);
}

TEST(RulerScale, TicksAlternateShortAndLongAndFollowTheScrollOffset) {
    MAINSETTING s = gDefaultMainSettings;
    CRuler r;
    r.Init(nullptr, 20, kW, kH, &s);
    RulerScale still = r.Scale(0, 2.0f, HIPoint{0, 0});
    RulerScale moved = r.Scale(0, 2.0f, HIPoint{-30, -40});
    ASSERT_EQ(still.hTicks.size(), moved.hTicks.size());
    for (size_t k = 0; k < still.hTicks.size(); ++k) {
        // k counts from 0, so odd k is a whole inch and gets the long tick, while even k is a half
        // inch.
        EXPECT_EQ(still.hTicks[k].longTick, (k + 1) % 2 == 0);
        // The offset is in screen pixels and is added as it stands: at zoom 2 a scroll of -30
        // still moves each tick by 30, not 60.
        EXPECT_FLOAT_EQ(moved.hTicks[k].at, still.hTicks[k].at - 30);
    }
    EXPECT_FLOAT_EQ(moved.vTicks[0].at, still.vTicks[0].at - 40);
    // The feeder narrows the horizontal scale by 85 / 101.8.
    s.basicScanning.nScanSource = 1;
    // There is no second Init after the change to s: the ruler keeps the pointer and reads the
    // source on each Scale call, so the record has to outlive the ruler.
    RulerScale feeder = r.Scale(0, 1.0f, HIPoint{0, 0});
    // The narrowed width is cut to a whole pixel before the ticks are spaced: 330.65 becomes 330,
    // which puts the first tick at 21.5 + 19.41 = 40.91.
    const float wp = float(int(double(kW) * 85 / 101.8));
    EXPECT_FLOAT_EQ(feeder.hTicks[0].at, 21.5f + 5 * wp / 85);
    // Without a settings record the ruler measures the glass.
    CRuler bare;
    bare.Init(nullptr, 20, kW, kH, nullptr);
    EXPECT_EQ(bare.Scale(0, 1.0f, HIPoint{0, 0}).vTicks.size(), 23u);
}

// ---- The scan frame ---------------------------------------------------------------------------

const Rect kArea{22, 21, 558, 417};

class TrackerTest : public ::testing::Test {
protected:
    // Rect is top, left, bottom, right, so the area is 396 wide and 536 high, and the frame is 150
    // wide and 100 high. beginDrag comes after setFrame so that the drag starts from this frame.
    void SetUp() override {
        t.Init(nullptr, nullptr, kArea);
        t.setFrame(Rect{100, 100, 200, 250});
        t.beginDrag(nullptr);
    }
    CRectTracker t;
};

// A point and the code it must give. v comes before h, as in Point, so TopRight is one pixel above
// the frame and three to the right of it.
struct HitCase {
    const char* name;
    int16_t v, h;
    int code;
};

void PrintTo(const HitCase& c, std::ostream* os) {
    *os << c.name;
}

// TrackerTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class TrackerHitTest : public TrackerTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(TrackerHitTest, Code) {
    EXPECT_EQ(t.HitTest(Point{GetParam().v, GetParam().h}), GetParam().code);
}

// Codes run clockwise: corners 0 to 3 from the top left, edges 4 to 7 from the top, then 8 for the
// inside. Grips reach a few pixels to both sides of the frame's line, as BottomLeft shows at four
// pixels outside.
INSTANTIATE_TEST_SUITE_P(Codes, TrackerHitTest,
                         ::testing::Values(HitCase{"OutsideTheArea", 10, 10, -2},
                                           HitCase{"InTheAreaOffTheFrame", 300, 300, -1},
                                           HitCase{"TopLeft", 100, 100, 0}, HitCase{"TopRight", 99, 253, 1},
                                           HitCase{"BottomRight", 203, 246, 2}, HitCase{"BottomLeft", 200, 96, 3},
                                           HitCase{"TopEdge", 102, 150, 4}, HitCase{"RightEdge", 150, 250, 5},
                                           HitCase{"BottomEdge", 197, 150, 6}, HitCase{"LeftEdge", 150, 103, 7},
                                           HitCase{"Inside", 150, 150, 8},
                                           HitCase{"GripLimitEndsAtTheRightEdge", 150, 416, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackerTest, OverlappingHandlesOfATinyFrameGiveTheLowerCode) {
    t.setFrame(Rect{100, 100, 106, 106});
    // The point is 3 pixels from all four edges, so every corner and edge grip covers it, and the
    // lowest code has to win.
    EXPECT_EQ(t.HitTest(Point{103, 103}), 0);
}

TEST_F(TrackerTest, ANewFrameWaitsForBothAxesAndKeepsItsMinimumSize) {
    const Point press{300, 200};
    // Only the horizontal axis has moved. The call returns false and leaves the old frame alone,
    // so a straight drag does not yet make a new one.
    EXPECT_FALSE(t.ResizeTrackerRect(-1, press, Point{300, 260}, 60, 0));
    EXPECT_EQ(t.frame().left, 100); // unchanged
    ASSERT_TRUE(t.ResizeTrackerRect(-1, press, Point{303, 203}, 3, 3));
    EXPECT_EQ(t.frame().left, 200);
    EXPECT_EQ(t.frame().right, 211); // 11 pixels at zoom 1
    EXPECT_EQ(t.frame().bottom, 311);
    // Leftwards and upwards from the press, cut by the area's edge.
    ASSERT_TRUE(t.ResizeTrackerRect(-1, Point{30, 30}, Point{20, 25}, -10, -5));
    // The minimum size would put this edge at 30 - 11 = 19, outside the area. The area's limit
    // wins, and the frame ends up only 9 pixels wide.
    EXPECT_EQ(t.frame().left, 21);
    EXPECT_EQ(t.frame().top, 22);
    EXPECT_EQ(t.frame().right, 30);
}

TEST_F(TrackerTest, HandlesStopElevenPixelsFromTheOppositeEdgeAndAtTheArea) {
    ASSERT_TRUE(t.ResizeTrackerRect(7, Point{150, 100}, Point{150, 400}, 300, 0));
    EXPECT_EQ(t.frame().left, 250 - 11);
    ASSERT_TRUE(t.ResizeTrackerRect(5, Point{150, 250}, Point{150, 900}, 650, 0));
    EXPECT_EQ(t.frame().right, 417);
    // The left edge stood at 239 after the first step, and 239 - 100 would be 139. Reaching 21
    // shows that a step is not added to the result of the one before it.
    ASSERT_TRUE(t.ResizeTrackerRect(0, Point{100, 100}, Point{0, 0}, -100, -100));
    EXPECT_EQ(t.frame().left, 21);
    EXPECT_EQ(t.frame().top, 22);
}

TEST_F(TrackerTest, AMovedFrameKeepsItsSizeAndStopsFlushWithTheArea) {
    // The limit acts on the position and not on single edges: the frame stops at left 267 and top
    // 458 with its size whole.
    ASSERT_TRUE(t.ResizeTrackerRect(8, Point{150, 150}, Point{1000, 1000}, 850, 850));
    EXPECT_EQ(t.frame().right, 417);
    EXPECT_EQ(t.frame().right - t.frame().left, 150);
    EXPECT_EQ(t.frame().bottom, 558);
    EXPECT_EQ(t.frame().bottom - t.frame().top, 100);
}

TEST_F(TrackerTest, SizesGoOnAZoomGridAndAreLimited) {
    // Zoom 1: the width 396 px is 8.5 in; 0.04 in steps.
    const float wpx = 396, hpx = 536;
    ASSERT_TRUE(t.ResizeTrackerRect(5, Point{150, 250}, Point{150, 251}, 1, 0));
    float w = t.customZone(0).width;
    // The frame is now 151 pixels wide, or 3.2412 in, which is 81.03 steps of 0.04. The size has
    // to come out as 81 steps, 3.24 in; unrounded it would miss the tolerance.
    EXPECT_NEAR(w * 100 / 4, std::round(w * 100 / 4), 1e-3) << w;
    EXPECT_NEAR(t.customZone(0).x, (100 - 21) * 8.5f / wpx, 1e-5); // the position is not rounded
    // A whole-glass frame gives 8.5 x 11.69.
    t.setFrame(Rect{22, 21, 558, 417});
    // The frame was replaced, so the drag has to begin again from the new one.
    t.beginDrag(nullptr);
    ASSERT_TRUE(t.ResizeTrackerRect(2, Point{557, 416}, Point{600, 500}, 43, 84));
    // Neither full size lies on the 0.04 grid (212.5 and 292.25 steps), so a frame that fills the
    // area has to give the glass's own size and not the nearest step.
    EXPECT_FLOAT_EQ(t.customZone(0).width, 8.5f);
    EXPECT_FLOAT_EQ(t.customZone(0).height, 11.69f);
    (void)hpx;
}

TEST(TrackerGrid, StepsByZoomAndHalfStepsRoundUp) {
    struct Case {
        float zoom;
        int pixels; // frame width in content pixels at that zoom
        float inches;
    };
    // At zoom z; 20 px is 0.429 in: 42 hundredths, two above a multiple of 4, round up to 0.44. the content is z x 396 px wide for 8.5 in.
    for (const Case& c : {Case{1, 396, 8.5f}, Case{1, 20, 0.44f}, Case{2, 792, 8.5f}, Case{4, 100, 0.53f}, Case{1, 10, 0.4f}}) {
        CRectTracker t;
        t.Init(nullptr, nullptr, kArea);
        // The scale is set first because SetScale also stretches the frame already there; the
        // rectangle given next is in zoomed pixels.
        t.SetScale(c.zoom);
        t.setFrame(Rect{22, 21, 300, int16_t(21 + c.pixels)});
        t.beginDrag(nullptr);
        // A drag by nothing on the right edge leaves the pixels as they are and only has the size
        // worked out.
        ASSERT_TRUE(t.ResizeTrackerRect(5, Point{100, 0}, Point{100, 0}, 0, 0));
        EXPECT_NEAR(t.customZone(0).width, c.inches, 0.006) << c.zoom << " " << c.pixels;
    }
}

TEST(TrackerZone, A4OnTheGlassSitsInTheTopLeftCorner) {
    CRectTracker t;
    t.Init(nullptr, nullptr, kArea);
    t.SetTrackerZone(0, 0, ScanZone{0, 0, 210 / 25.4f, 297 / 25.4f});
    EXPECT_EQ(t.frame().left, 21);
    EXPECT_EQ(t.frame().top, 22);
    // Edges round to the nearest pixel: 385.18 + 0.5 + 21 gives 406. Down the page A4 is a little
    // longer than 11.69 in, yet it still rounds to 558, the area's bottom.
    EXPECT_EQ(t.frame().right, int(21 + (396 * (210 / 25.4f) / 8.5f + 0.5)));
    EXPECT_EQ(t.frame().bottom, int(22 + (536 * (297 / 25.4f) / 11.69f + 0.5)));
    ScanZone z;
    // The return value is the unit of the zone, numbered as for the ruler. The zone went in as
    // inches and comes back in millimetres.
    EXPECT_EQ(t.GetTrackerZone(z, 0, 0), 2); // millimetres
    EXPECT_FLOAT_EQ(z.width, 210);
    EXPECT_EQ(t.GetTrackerZone(z, 1, 7), 0); // the feeder's custom zone, inches
    // The feeder's area is 85 / 101.8 of the glass's width.
    t.SetTrackerZone(1, 3, ScanZone{0, 0, 8.5f, 11.0f});
    // The inner int cuts the feeder's width to 330 whole pixels before the zone is scaled, so the
    // right edge is 351.
    EXPECT_EQ(t.frame().right, int(21 + double(int(21 + 396.0 * 85 / 101.8) - 21) + 0.5));
}

TEST(TrackerZone, ZoomStretchesFromTheAreaCorner) {
    CRectTracker t;
    t.Init(nullptr, nullptr, kArea);
    t.setFrame(Rect{122, 121, 222, 221});
    t.SetScale(2.0f);
    // Distances from the corner (21, 22) are doubled, not the coordinates: 121 is 100 from the
    // left, so it goes to 21 + 200.
    EXPECT_EQ(t.frame().left, 221);
    EXPECT_EQ(t.frame().top, 222);
    EXPECT_FLOAT_EQ(t.areaRight(), 21 + 396 * 2);
    t.SetScale(1.0f);
    EXPECT_EQ(t.frame().left, 121);
}

TEST(TrackerTimer, TheDashCreepsEverySecondTickUnlessScanning) {
    CRectTracker t;
    t.Init(nullptr, nullptr, kArea);
    float start = t.dashPhase();
    for (int i = 0; i < 4; ++i)
        CRectTracker::TimerAction(nullptr, &t);
    // Four calls make two steps of 1. TimerAction is static and reaches the tracker through its
    // second argument.
    EXPECT_FLOAT_EQ(t.dashPhase(), start - 2);
    t.SetScanningFlag(true);
    for (int i = 0; i < 4; ++i)
        CRectTracker::TimerAction(nullptr, &t);
    EXPECT_FLOAT_EQ(t.dashPhase(), start - 2);
    t.SetScanningFlag(false);
    for (int i = 0; i < 20; ++i)
        CRectTracker::TimerAction(nullptr, &t);
    // Twenty ticks are ten steps, more than the range of 7, so the phase has to wrap instead of
    // running below zero.
    EXPECT_GE(t.dashPhase(), 0.0f);
    EXPECT_LE(t.dashPhase(), 7.0f);
}

// ---- Histogram ---------------------------------------------------------------------------------

TEST(Histogram, CountsByTypeAndChannel) {
    // Two pixels a row, two rows, padded rows of 8 bytes.
    const uint8_t image[] = {10, 20, 30, 200, 100, 50, 0, 0, 10, 20, 30, 255, 255, 255, 0, 0};
    // Left uninitialised and reused for each case, so the counts are right only if countHistogram
    // clears all 256 bins itself.
    uint32_t c[256];
    struct Case {
        // Type 0 is black and white, 1 gray, 2 colour. For colour, channel 0 is luminance and 1 to
        // 3 are red, green and blue. The first pixel gives 2.99 + 11.74 + 3.42 = 18.15, counted in
        // bin 18.
        int type, channel, bin;
        uint32_t count;
    } cases[] = {
        {1, 0, 10, 2},  {1, 0, 200, 1}, // gray counts the first sample
        {2, 1, 200, 1}, {2, 2, 100, 1}, {2, 3, 30, 2},
        {2, 0, int(0.299 * 10 + 0.587 * 20 + 0.114 * 30), 2}, {2, 0, 255, 1},
        {0, 0, 10, 0},  {2, 4, 10, 0}, // black and white and a bad channel count nothing
    };
    for (const Case& k : cases) {
        countHistogram(image, 2, 2, 8, k.type, k.channel, c);
        EXPECT_EQ(c[k.bin], k.count) << k.type << " " << k.channel << " " << k.bin;
    }
    // The bins still hold earlier counts here, so a type that counts nothing must nevertheless
    // zero them.
    countHistogram(image, 2, 2, 8, 0, 0, c);
    for (uint32_t v : c)
        EXPECT_EQ(v, 0u);
    // 638 pixels of 3 bytes are 1914, rounded up to a multiple of 4.
    EXPECT_EQ(previewStride(638), 1916);
}

// Every colour once: the histogram's and the gray packing's luminance by tables against the
// plain formula.
TEST(PreviewHistogram, LuminanceByTablesIsThePlainFormulaForEveryColour) {
    // 4096 x 4096 is 2 to the 24th, one pixel for each 24-bit colour.
    const int w = 4096, h = 4096;
    std::vector<uint8_t> image(size_t(3) * w * h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // The index itself is the colour, its three bytes taken from the top: 0x0A141E becomes 10,
        // 20, 30.
        image[3 * i] = uint8_t(i >> 16);
        image[3 * i + 1] = uint8_t(i >> 8);
        image[3 * i + 2] = uint8_t(i);
    }
    uint32_t want[256] = {};
    std::vector<uint8_t> plainGray(size_t(w) * h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8_t* p = &image[3 * i];
        // The sum is cut, not rounded, so the tables must agree even where it falls just below a
        // whole number.
        int v = int(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        ++want[std::clamp(v, 0, 255)];
        plainGray[i] = uint8_t(v);
    }
    uint32_t got[256];
    countHistogram(image.data(), w, h, 3 * w, 2, 0, got);
    // Compared by element, since EXPECT_EQ on two plain arrays would compare their addresses.
    EXPECT_TRUE(std::equal(std::begin(got), std::end(got), std::begin(want)));
    std::vector<uint8_t> gray(size_t(w) * h);
    packLuminance(image.data(), gray.data(), w * h);
    // Checks each pixel in its place; equal histograms alone would not show two values swapped
    // between colours.
    EXPECT_EQ(gray, plainGray);
}

} // namespace
