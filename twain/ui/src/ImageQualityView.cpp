// The levels view: markers, their positions and values, their drags, and the drawing of the
// histogram, border and tone curve.
#include "twainui/ImageQualityView.h"

#include "twainui/TWindow.h"
#include "twainui/ViewHosts.h"
#include "twainui/ViewPainter.h"

#include "twain/MainScanSettingDlg.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/Windows.h"
#include "ui/Images.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace twainui {

using namespace velmora::hitoolbox;

namespace {

// The position in this table is the zone number used throughout: it also indexes m_fValue,
// m_ImageZonePoint, m_ImageSize and m_zones, so reordering the files would put pictures on the
// wrong markers.
constexpr const char* kMarkerFiles[5] = {"HistogramIcon_OutputHigh.png", "HistogramIcon_OutputLow.png",
                                         "HistogramIcon_Shadow.png", "HistogramIcon_HighLight.png",
                                         "HistogramIcon_Gamma.png"};
// Set for the length of a drag. Track runs its own loop inside the mouse handler, and this flag
// turns away a second press delivered meanwhile.
bool g_inLevelsMouse = false;

// Drops the fraction and saturates, because converting an out-of-range double to int16_t is
// undefined: 40000 becomes 32767, -3.7 becomes -3, and NaN or infinity becomes 0.
int16_t trunc16(double v) {
    if (!std::isfinite(v))
        return 0;
    return int16_t(std::clamp<double>(v, -32768, 32767));
}

} // namespace

// ---- CImageZone -------------------------------------------------------------------------------

void CImageZone::Init(CImageQualityView* owner, HIViewRef view, HIPoint origin, bool horizontal) {
    // Sets the origin but not the size, which comes from LoadImage; setup loads first because the
    // origin is worked out from the picture's size.
    m_owner = owner;
    m_view = view;
    m_ImageRect.origin = origin;
    m_horizontal = horizontal;
}

HISize CImageZone::LoadImage(const std::string& file) {
    m_pImage = velmora::ui::loadImage(resourcesFolder() / file).toImage();
    // A missing picture still gets a 14 by 14 size, so layout and dragging keep working; Draw then
    // skips the marker.
    if (m_pImage.isNull()) {
        m_ImageRect.size = HISize{14, 14};
    } else {
        m_ImageRect.size = HISize{float(m_pImage.width()), float(m_pImage.height())};
    }
    return m_ImageRect.size;
}

// The bound limits where the whole marker may lie, while the hit area decides which presses take
// hold of it. Right and bottom are added to the already truncated left and top, so left 10.6 with
// width 5.6 gives 10 to 15.
void CImageZone::SetBoundRect(HIRect bound, HIRect hit) {
    auto qd = [](HIRect r) {
        int16_t left = trunc16(r.origin.x), top = trunc16(r.origin.y);
        return Rect{top, left, trunc16(top + r.size.height), trunc16(left + r.size.width)};
    };
    m_bound = qd(bound);
    m_hit = qd(hit);
}

// Right and bottom edges are excluded, so two hit areas that share an edge do not both claim a
// press on it.
bool CImageZone::hits(Point p) const {
    return m_hit.left <= p.h && p.h < m_hit.right && m_hit.top <= p.v && p.v < m_hit.bottom;
}

// Centres the marker on the point along its one free axis and keeps the other coordinate.
void CImageZone::PlaceAt(Point p) {
    const float w = m_ImageRect.size.width, h = m_ImageRect.size.height;
    QRectF old(m_ImageRect.origin.x, m_ImageRect.origin.y, w, h);
    if (m_horizontal) {
        float left = p.h - w / 2;
        // The far limit is applied first and the near one last, so the near edge wins when the
        // bound is narrower than the marker. With bounds 16 to 100 and a width of 14, a pointer at
        // 95 asks for 88 and gets 86.
        left = std::max<float>(std::min<float>(left, m_bound.right - w), m_bound.left);
        m_ImageRect.origin.x = left;
    } else {
        float top = p.v - h / 2;
        top = std::max<float>(std::min<float>(top, m_bound.bottom - h), m_bound.top);
        m_ImageRect.origin.y = top;
    }
    if (m_view)
        m_view->update();
}

// Runs a whole drag and returns after the button is released or tracking is cancelled. False means
// the press missed this marker and the caller may try the next one. The origin is the view's
// offset in its window; p is already relative to the view.
bool CImageZone::Track(HISize origin, Point p) {
    if (!hits(p))
        return false;
    origin.width = std::max(origin.width, 0.0f);
    origin.height = std::max(origin.height, 0.0f);
    PlaceAt(p);
    WindowRef window = m_view ? GetWindowOfWidget(m_view) : nullptr;
    for (;;) {
        Point where{};
        // Preset to mouse-up so that the loop ends if the tracking call leaves the result
        // untouched.
        MouseTrackingResult result = kMouseTrackingMouseUp;
        TrackMouseLocation(window, &where, &result);
        // The tracked location is relative to the window, so the view's offset is taken off. Point
        // holds v before h.
        Point q{trunc16(where.v - origin.height), trunc16(where.h - origin.width)};
        PlaceAt(q);
        // The owner gets the clamped centre, not the raw pointer. It answers by recomputing the
        // bounds, this marker's included, so the next PlaceAt works with fresh limits.
        if (m_owner)
            m_owner->ChangeZonePosition(m_zone, HIPoint{m_ImageRect.origin.x + m_ImageRect.size.width / 2,
                                                        m_ImageRect.origin.y + m_ImageRect.size.height / 2});
        // Tested after the move, so the release position counts too. A cancelled drag ends the
        // same way and keeps the last position.
        if (result == kMouseTrackingMouseUp || result == kMouseTrackingUserCancelled)
            break;
    }
    // The costlier processing is requested once per drag rather than at each step, even if the
    // pointer did not move.
    if (m_owner)
        m_owner->ProcessImageQuality();
    return true;
}

// Moves both axes and ignores the bound, unlike PlaceAt; the view uses it to put the marker at a
// centre it has computed.
void CImageZone::ChangeImageRect(HIPoint centre) {
    m_ImageRect.origin = HIPoint{centre.x - m_ImageRect.size.width / 2, centre.y - m_ImageRect.size.height / 2};
    if (m_view)
        m_view->update();
}

void CImageZone::Draw(DrawingContext& context) {
    if (!m_pImage.isNull())
        context.drawImage(m_ImageRect, m_pImage);
}

// ---- CImageQualityView ------------------------------------------------------------------------

CImageQualityView::CImageQualityView() = default;
CImageQualityView::~CImageQualityView() = default;

void CImageQualityView::Init(ImageQualityHost* owner, WindowRef window) {
    m_owner = owner;
    // Without the control nothing is set up: no markers are created and no painter is installed.
    if (!window || HIViewFindByID(HIViewGetRoot(window), {fourCC("QUAL"), 300}, &m_pHIView) != noErr || !m_pHIView)
        return;
    QSize size = m_pHIView->size().expandedTo(m_pHIView->minimumSize());
    // The geometry is computed once from this size, so the size is fixed to keep it valid.
    m_pHIView->setFixedSize(size);
    // The bounds stop 14 short of the bottom, leaving a strip for the shadow, highlight and gamma
    // markers; m_viewHeight keeps the full height to place them.
    m_bounds = HIRect{{0, 0}, {float(size.width()), float(size.height() - 14)}};
    m_viewHeight = float(size.height());
    setup();
    m_painterHook = installViewPainter(m_pHIView, [this](DrawingContext& c) { Draw(c); });
}

// Sets up the same geometry from a given rectangle without looking up a control. The code that
// repaints tests the view pointer first, so values and positions can be worked out without one.
void CImageQualityView::InitBounds(ImageQualityHost* owner, HIRect bounds) {
    m_owner = owner;
    m_bounds = HIRect{bounds.origin, {bounds.size.width, bounds.size.height - 14}};
    m_viewHeight = bounds.size.height;
    setup();
}

void CImageQualityView::setup() {
    const float x = m_bounds.origin.x, y = m_bounds.origin.y, w = m_bounds.size.width, h = m_viewHeight;
    // The plot is inset by 22 on the left, 6 on the right, 8 above and 23 below. A view of 283 by
    // 286 thus gives a plot of 255 by 255, one unit per level.
    m_graph = HIRect{{x + 22, y + 8}, {w - 28, h - 31}};
    // Ascending order matters: the gamma marker, zone 4, is placed between the points of zones 2
    // and 3, which must exist by then. Markers already created are kept when setup runs again.
    for (int zone = 0; zone < 5; ++zone) {
        if (m_zones[zone])
            continue;
        m_zones[zone] = std::make_unique<CImageZone>(zone);
        m_ImageSize[zone] = m_zones[zone]->LoadImage(kMarkerFiles[zone]);
        SetZonePosition(zone, m_fValue[zone]);
        HIPoint c = m_ImageZonePoint[zone];
        m_zones[zone]->Init(this, m_pHIView,
                            HIPoint{c.x - m_ImageSize[zone].width / 2, c.y - m_ImageSize[zone].height / 2}, zone > 1);
    }
    // A separate pass, because each bound depends on the positions of neighbouring markers.
    for (int zone = 0; zone < 5; ++zone)
        SetZoneBound(zone);
}

// Turns a value into a marker centre and writes just m_ImageZonePoint. Storing the value, moving
// the picture and refreshing the bounds are left to the caller. A value that is not finite is
// replaced by the stored one.
void CImageQualityView::SetZonePosition(int zone, float v) {
    if (zone < 0 || zone > 4)
        return;
    if (!std::isfinite(v))
        v = m_fValue[zone];
    const HIRect& g = m_graph;
    const HISize s = m_ImageSize[zone];
    HIPoint& c = m_ImageZonePoint[zone];
    const float bottomY = m_viewHeight - s.height / 2;
    switch (zone) {
    case 0:
    case 1:
        // Level 255 is at the top. With the plot starting at 8 and 255 high, level 200 lands at 8
        // + 55 = 63.
        c = HIPoint{m_bounds.origin.x + s.width / 2, g.origin.y + (255 - v) * g.size.height / 255};
        break;
    case 2:
        c = HIPoint{std::max(0.0f, g.origin.x + v * g.size.width / 255), bottomY};
        break;
    case 3:
        c = HIPoint{g.origin.x + v * g.size.width / 255, bottomY};
        break;
    default: {
        // Gamma has no fixed scale of its own: its position depends on the current shadow and
        // highlight centres, so those must be up to date first.
        const float S = m_ImageZonePoint[2].x, H = m_ImageZonePoint[3].x, L = H - S - 2;
        // The left half of the span covers 0.1 to 1 and the right half 1 to 10, each linearly.
        // With S = 22 and H = 277, L is 253: gamma 0.1 lands at 23, 1 at 149.5 and 10 at 276.
        double x = v >= 1 ? S + 1 + L / 2 + (v - 1) * (L / 2) / 9 : S + 1 + (L / 2) * (v - 0.1) / 0.9;
        // Keeps the marker right of the shadow; when both limits conflict, the highlight check
        // comes last and wins.
        if (x <= S)
            x = S + 1;
        if (x >= H)
            x = H;
        c = HIPoint{float(x), bottomY};
        break;
    }
    }
}

// Reads a value back from a marker centre. A plot without height or width would divide by zero, so
// the stored value is returned instead.
float CImageQualityView::ValueOfPosition(int zone, HIPoint c) const {
    const HIRect& g = m_graph;
    switch (zone) {
    case 0:
    case 1:
        return g.size.height > 0 ? 255 - (c.y - g.origin.y) * 255 / g.size.height : m_fValue[zone];
    case 2:
    case 3:
        return g.size.width > 0 ? (c.x - g.origin.x) * 255 / g.size.width : m_fValue[zone];
    default: {
        const double S = m_ImageZonePoint[2].x, H = m_ImageZonePoint[3].x;
        // a and b are the distances to the two neighbours and h is half their sum. With S = 22 and
        // H = 277, h is 126: a centre at 86 gives a = 63 and gamma 0.55, one at 212 gives a = 189
        // and gamma 5.5.
        const double a = c.x - S - 1, b = H - c.x - 2, h = (a + b) / 2;
        // Shadow and highlight markers side by side leave no span to read a gamma from.
        if (!(h > 0))
            return m_fValue[4];
        double v = b > a ? 0.1 + 0.9 * a / h : 1 + 9 * (a - h) / h;
        return std::isfinite(v) ? float(v) : m_fValue[4];
    }
    }
}

// Hit areas of neighbouring markers meet halfway between their centres, so a press goes to the
// nearer one. With centres at 22, 150 and 277, the shadow takes up to 86, gamma 86 to 213 and the
// highlight the rest. Call it again for the whole group whenever one of its centres moves.
void CImageQualityView::SetZoneBound(int zone) {
    if (zone < 0 || zone > 4 || !m_zones[zone])
        return;
    const HIPoint* P = m_ImageZonePoint;
    const HISize* S = m_ImageSize;
    const float bx = m_bounds.origin.x, bw = m_bounds.size.width, bh = m_bounds.size.height;
    auto span = [](float x0, float x1, float y0, float y1) { return HIRect{{x0, y0}, {x1 - x0, y1 - y0}}; };
    HIRect bound{}, hit{};
    switch (zone) {
    case 0:
        bound = span(0, S[0].width, 0, P[1].y + S[1].height / 2 - 1);
        hit = span(0, S[0].width, 0, (P[0].y + P[1].y) / 2);
        break;
    case 1:
        // The limits of the two output markers are offset by one from each other's edges, which
        // keeps the high marker above the low one.
        bound = span(P[1].x - S[1].width / 2, P[1].x + S[1].width / 2, P[0].y - S[0].height / 2 + 1, bh - 1);
        hit = span(P[1].x - S[1].width / 2, P[1].x + S[1].width / 2, (P[0].y + P[1].y) / 2, bh);
        break;
    case 2:
        bound = span(bx + 16, P[4].x + S[4].width / 2, P[2].y - S[2].height / 2, P[2].y + S[2].height / 2);
        hit = span(bx + 16, (P[2].x + P[4].x) / 2, bound.origin.y, P[2].y + S[2].height / 2);
        break;
    case 3:
        bound = span(P[4].x - S[4].width / 2 + 1, bw + 2, P[3].y - S[3].height / 2, P[3].y + S[3].height / 2);
        hit = span((P[4].x + P[3].x) / 2, bw, bound.origin.y, P[3].y + S[3].height / 2);
        break;
    default:
        bound = span(P[2].x - S[2].width / 2 + 1, P[3].x + S[3].width / 2 - 1, P[4].y - S[4].height / 2,
                     P[4].y + S[4].height / 2);
        hit = span((P[2].x + P[4].x) / 2, (P[4].x + P[3].x) / 2, bound.origin.y, P[4].y + S[4].height / 2);
        break;
    }
    m_zones[zone]->SetBoundRect(bound, hit);
}

void CImageQualityView::moveImage(int zone) {
    if (m_zones[zone])
        m_zones[zone]->ChangeImageRect(m_ImageZonePoint[zone]);
}

// Handles one drag step: position to value, then value back to position, which also resets the
// coordinate the marker cannot move along. Bounds follow, then the value is stored and reported.
// Track has already moved the dragged picture itself.
void CImageQualityView::ChangeZonePosition(int zone, HIPoint c) {
    if (zone < 0 || zone > 4)
        return;
    HIPoint* P = m_ImageZonePoint;
    float v = m_fValue[zone];
    if (zone == 0 || zone == 1) {
        P[zone] = c;
        v = ValueOfPosition(zone, c);
        SetZonePosition(zone, v);
        SetZoneBound(0);
        SetZoneBound(1);
    } else if (zone == 2 || zone == 3) {
        // The gamma marker keeps its share of the way from shadow to highlight.
        const float a = P[4].x - P[2].x, b = P[3].x - P[4].x;
        // Both distances must be taken before P[zone] is overwritten below, since they describe
        // the spacing before this step.
        if (a + b > 0) {
            // With shadow 22, gamma 86 and highlight 278, a is 64 and b is 192, so gamma sits a
            // quarter of the way along. Dragging the shadow to 100 moves gamma to 144.5, a quarter
            // of the remaining 178. The gamma value itself stays as it was.
            float g = zone == 2 ? (a * P[3].x + b * c.x) / (a + b) : (a * c.x + b * P[2].x) / (a + b);
            if (zone == 2) {
                // Gamma is kept one unit off the dragged marker, but not past the opposite one.
                if (g == c.x)
                    g = c.x + 1;
                if (g > P[3].x)
                    g = P[3].x;
            } else {
                if (g == c.x)
                    g = c.x - 1;
                if (g < P[2].x)
                    g = P[2].x;
            }
            P[4].x = g;
            moveImage(4);
        }
        P[zone] = c;
        v = ValueOfPosition(zone, c);
        SetZonePosition(zone, v);
        SetZoneBound(2);
        SetZoneBound(4);
        SetZoneBound(3);
    } else {
        P[4] = c;
        v = ValueOfPosition(4, c);
        SetZonePosition(4, v);
        SetZoneBound(2);
        SetZoneBound(3);
        SetZoneBound(4);
    }
    m_fValue[zone] = v;
    if (m_owner)
        m_owner->SetImageQualityValue(zone, v, true);
    if (m_pHIView)
        m_pHIView->update();
}

// The way in for values set from outside a drag. It does not report back to the owner, so the
// owner can call it without causing a loop.
void CImageQualityView::UpdateZonePosition(int zone, float v) {
    if (zone < 0 || zone > 4 || !std::isfinite(v))
        return;
    SetZonePosition(zone, v);
    if (zone == 0 || zone == 1) {
        SetZoneBound(0);
        SetZoneBound(1);
    } else if (zone == 2 || zone == 3) {
        // Gamma keeps its value here and its position is recomputed from it, which requires the
        // moved shadow or highlight point set above.
        SetZonePosition(4, m_fValue[4]);
        moveImage(4);
        SetZoneBound(2);
        SetZoneBound(4);
        SetZoneBound(3);
    } else {
        SetZoneBound(2);
        SetZoneBound(3);
        SetZoneBound(4);
    }
    m_fValue[zone] = v;
    if (m_pHIView) {
        moveImage(zone);
        m_pHIView->update();
    }
}

void CImageQualityView::UpdateImageQualityView() {
    if (m_pHIView)
        m_pHIView->update();
}

void CImageQualityView::ProcessImageQuality() {
    if (m_owner)
        m_owner->ProcessImageQuality();
}

// Blocks until the drag ends. Even then it returns eventNotHandledErr, so the event goes on to
// other handlers.
OSStatus CImageQualityView::MouseEventHandler(WindowRef window, UInt32 kind, HIPoint where) {
    if (g_inLevelsMouse || !window || !m_pHIView || kind != kEventMouseDown)
        return eventNotHandledErr;
    g_inLevelsMouse = true;
    QPoint origin = m_pHIView->mapTo(m_pHIView->window(), QPoint(0, 0));
    Point p{trunc16(where.y - origin.y()), trunc16(where.x - origin.x())};
    // The first marker that accepts the press ends the search, so lower zone numbers win where hit
    // areas overlap.
    for (int zone = 0; zone < 5; ++zone)
        if (m_zones[zone] && m_zones[zone]->Track(HISize{float(origin.x()), float(origin.y())}, p))
            break;
    g_inLevelsMouse = false;
    return eventNotHandledErr;
}

void CImageQualityView::Draw(DrawingContext& c) {
    QPainter& p = c.painter();
    const HIRect& g = m_graph;
    const float gx = g.origin.x, gy = g.origin.y, gw = g.size.width, gh = g.size.height;
    c.saveGState();
    p.setRenderHint(QPainter::Antialiasing, false);
    c.setFillColor(1, 1, 1);
    c.fillRect(g);
    c.setLineWidth(1);

    // The histogram of the glass preview.
    const MAINSETTING& s = MainScanSettingDlg::m_MainSettings;
    if (m_owner && s.basicScanning.nScanSource == 0) {
        const uint32_t* counts = m_owner->GetGraysValues();
        uint32_t m = *std::max_element(counts, counts + 256);
        // An empty histogram is skipped, which also avoids dividing by a zero maximum.
        if (m >= 1) {
            switch (s.imageQuality.nColorChannel) {
            case 0: c.setStrokeColor(0.7f, 0.7f, 0.7f); break;
            case 1: c.setStrokeColor(0.7f, 0, 0); break;
            case 2: c.setStrokeColor(0, 0.7f, 0); break;
            case 3: c.setStrokeColor(0, 0, 0.7f); break;
            default: break;
            }
            c.beginPath();
            for (int i = 0; i < 256; ++i) {
                if (counts[i] == 0)
                    continue;
                // Columns stay 2 clear of each side: with a plot 255 wide, level 255 lands at 251
                // + 2 = 253.
                float x = gx + float((i * int(gw - 4)) / 255) + 2;
                c.moveToPoint(x, gy + gh);
                // The tallest column fills the plot. The product is taken in 64 bits because
                // height times count can exceed 32; 255 * 50 / 200 gives 63.
                c.addLineToPoint(x, gy + gh - float((int64_t(int(gh)) * counts[i]) / m));
            }
            c.strokePath();
        }
    }

    // Sunken border.
    auto line = [&](float x0, float y0, float x1, float y1) {
        c.moveToPoint(x0, y0);
        c.addLineToPoint(x1, y1);
    };
    // Each entry is one corner point and the ends of two lines from it: the darker pairs run along
    // top and left, the light pair along right and bottom.
    const struct {
        float grey;
        float x0, y0, x1, y1, x2, y2;
    } border[] = {{0.45f, gx - 1, gy - 1, gx + gw, gy - 1, gx - 1, gy + gh},
                  {0.25f, gx, gy, gx + gw, gy, gx, gy + gh},
                  {0.84f, gx + gw, gy + gh, gx + gw, gy, gx, gy + gh}};
    for (const auto& b : border) {
        c.setStrokeColor(b.grey, b.grey, b.grey);
        c.beginPath();
        line(b.x0, b.y0, b.x1, b.y1);
        line(b.x0, b.y0, b.x2, b.y2);
        c.strokePath();
    }

    // The tone curve of the five values.
    const float* v = m_fValue;
    // Vertical coordinates grow downwards, so yMax, the high output level, is the smaller number.
    const float yMax = gy + (255 - v[0]) * gh / 255, yMin = gy + (255 - v[1]) * gh / 255;
    const float xS = gx + gw * v[2] / 255, xH = gx + gw * v[3] / 255;
    // The exponent is 1 / gamma, so zero, negative or non-finite values are drawn as a straight
    // 1.0.
    const double gamma = std::isfinite(v[4]) && v[4] > 0 ? v[4] : 1.0;
    c.setStrokeColor(0, 0, 0);
    c.beginPath();
    c.moveToPoint(gx, yMin);
    c.addLineToPoint(xS, yMin);
    for (int i = 0; i <= 254; i += 2) {
        // With gamma 2, input 64 gives 255 * sqrt(64 / 255) = 127.7, rounded up to 128.
        double t = std::clamp(std::ceil(255 * std::pow(i / 255.0, 1 / gamma)), 0.0, 255.0);
        float x = xS + float(i) * (xH - xS) / 255;
        if (x <= xS)
            x = xS + 1;
        if (x > xH)
            x = xH - 0.5f;
        float y = float(yMin - t * (yMin - yMax) / 255 - 0.5);
        if (y <= yMax)
            y = yMax + 0.5f;
        // Steps of two stop at 254, so the last sample is pinned to the exact corner where the
        // flat part begins.
        if (i == 254) {
            x = xH;
            y = yMax;
        }
        c.addLineToPoint(x, y);
    }
    c.addLineToPoint(xH, yMax);
    c.addLineToPoint(gx + gw, yMax);
    c.strokePath();
    p.setRenderHint(QPainter::Antialiasing, true);
    c.restoreGState();
    // Drawn last so that the markers lie on top of the plot.
    for (auto& z : m_zones)
        if (z)
            z->Draw(c);
}

} // namespace twainui
