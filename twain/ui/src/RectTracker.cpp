// The scan-area frame: hit test, drag steps, auto-scroll, inch conversion and drawing.
#include "twainui/RectTracker.h"

#include "twainui/ViewHosts.h"

#include "twain/PaperSize.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Windows.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace twainui {

using namespace velmora::hitoolbox;

namespace {
// Shared by all trackers: keeps a timer tick from running inside another one.
bool bProcess = false;
// Flips between 0 and 1, so the dashes move on every second tick while auto-scroll runs on each.
int nInterval = 0;

// The left and top edges belong to the rectangle, the right and bottom ones do not.
bool ptInRect(Point p, const Rect& r) {
    return r.left <= p.h && p.h < r.right && r.top <= p.v && p.v < r.bottom;
}
bool inRange(int v, int from, int to) {
    return from <= v && v < to;
}
// Limits the value before the cast, which would be undefined for a number too large for 16 bits,
// and drops the fraction.
int16_t trunc16(double v) {
    return int16_t(std::clamp<double>(v, -32768, 32767));
}
// One axis of a new frame from the press to the pointer: at least `m` long, then cut by the
// area's edge on the side it grew to.
void newSpan(int press, int now, int d, float m, float lo, float hi, int16_t& a, int16_t& b) {
    // The edge wins over the minimum length: press 100, pointer 105 and m 11 give 100 to 111, but
    // with hi at 108 the span ends at 108. A distance of 0 grows towards the lower side.
    if (d > 0) {
        a = int16_t(press);
        b = int16_t(now);
        if (press + m > now)
            b = trunc16(press + m);
        if (b > hi)
            b = trunc16(hi);
    } else {
        a = int16_t(now);
        b = int16_t(press);
        if (now + m > press)
            a = trunc16(press - m);
        if (a < lo)
            a = trunc16(lo);
    }
}

} // namespace

velmora::hitoolbox::ImageCursorRef SetCursorFromCFURL(const std::filesystem::path& file) {
    return CreateImageCursor(QImage(QString::fromStdString(file.string())), 7.0f, 7.0f);
}

bool CRectTracker::LoadCursor(const std::filesystem::path& resources) {
    if (resources.empty())
        return false;
    // Corners, edges (top, right, bottom, left) and the inside, by hit code.
    static const char* const kFiles[9] = {
        "DHArrowCursor_Backslash.png", "DHArrowCursor_Slash.png",     "DHArrowCursor_Backslash.png",
        "DHArrowCursor_Slash.png",     "DHArrowCursor_Vertical.png",  "DHArrawCursor_Horizontal.png",
        "DHArrowCursor_Vertical.png",  "DHArrawCursor_Horizontal.png", "CrossArrowsCursor.png"};
    bool any = false;
    for (int code = 0; code < 9; ++code) {
        m_cursors[code] = SetCursorFromCFURL(resources / kFiles[code]);
        any = any || m_cursors[code];
    }
    return any;
}

// The timer holds a plain pointer to this tracker and must not fire after it is gone.
CRectTracker::~CRectTracker() {
    if (m_timer)
        RemoveEventLoopTimer(m_timer);
}

// Starts with the frame over the whole area. It may be called again, as the timer is installed
// just once; it ticks every 1/32 second.
void CRectTracker::Init(ScanFrameHost* window, HIViewRef view, Rect area) {
    m_window = window;
    bProcess = false;
    if (!m_timer)
        InstallEventLoopTimer(GetMainEventLoop(), 0, 0.03125, TimerAction, this, &m_timer);
    // m_area stays as given and tells whether the pointer is in the pane. The float bounds set
    // below grow with the zoom and limit the frame.
    m_rect = m_area = area;
    m_fLeft = area.left;
    m_fTop = area.top;
    m_fAreaRight = area.right;
    m_fBottom = area.bottom;
    m_fRight = m_fAreaRight;
    m_view = view;
}

// Derives the right limit from the source. m_fAreaRight keeps the full width, so a change back
// from source 1 loses nothing. From 21 to 397 the limit for source 1 is about 334.95.
void CRectTracker::recomputeEffectiveRight() {
    m_fRight = m_source == 1 ? float(m_fLeft + double(m_fAreaRight - m_fLeft) * 85 / 101.8) : m_fAreaRight;
}

// Scales the frame and its bounds about the top left corner by the new zoom over the old: with the
// left bound at 21, an edge at 121 goes to 221 from zoom 1 to 2. A zoom of zero or less counts as
// 1 for the division.
void CRectTracker::SetScale(float z) {
    const float z0 = m_zoom > 0 ? m_zoom : 1;
    const float bL = m_fLeft, bT = m_fTop;
    m_rect.left = trunc16((m_rect.left - bL) * z / z0 + bL);
    m_rect.right = trunc16((m_rect.right - bL) * z / z0 + bL);
    m_rect.top = trunc16((m_rect.top - bT) * z / z0 + bT);
    m_rect.bottom = trunc16((m_rect.bottom - bT) * z / z0 + bT);
    m_fAreaRight = (m_fAreaRight - bL) * z / z0 + bL;
    m_fBottom = bT + (m_fBottom - bT) * z / z0;
    recomputeEffectiveRight();
    m_zoom = z;
}

// From pane to content coordinates, in which the frame is kept: with an offset of -120 a pointer
// at 100 lies at 220.
Point CRectTracker::toContent(Point p) const {
    return Point{trunc16(p.v - m_offset.y), trunc16(p.h - m_offset.x)};
}

// Answers -2 outside the area, -1 inside it but off the frame, 0 to 3 for the corners clockwise
// from the top left, 4 to 7 for the top, right, bottom and left edges, and 8 for the inside. The
// pane is tested with the plain point, the frame with the scrolled one.
int CRectTracker::HitTest(Point p) const {
    if (!ptInRect(p, m_area))
        return -2;
    Point q = toContent(p);
    const Rect& f = m_rect;
    // The frame can be gripped up to 4 pixels outside its edges, but not beyond the bounds.
    Rect grip{trunc16(std::max<float>(f.top - 4, m_fTop)), trunc16(std::max<float>(f.left - 4, m_fLeft)),
              trunc16(std::min<float>(f.bottom + 4, m_fBottom)), trunc16(std::min<float>(f.right + 4, m_fRight))};
    if (ptInRect(q, grip)) {
        const int L = f.left, T = f.top, R = f.right, B = f.bottom;
        const struct {
            int h0, h1, v0, v1;
        } zones[8] = {{L - 4, L + 4, T - 4, T + 4}, {R - 4, R + 4, T - 4, T + 4}, {R - 4, R + 4, B - 4, B + 4},
                      {L - 4, L + 4, B - 4, B + 4}, {L + 4, R - 4, T - 4, T + 4}, {R - 4, R + 4, T + 4, B - 4},
                      {L + 4, R - 4, B - 4, B + 4}, {L - 4, L + 4, T + 4, B - 4}};
        // The first match wins, so corners go before edges.
        for (int code = 0; code < 8; ++code)
            if (inRange(q.h, zones[code].h0, zones[code].h1) && inRange(q.v, zones[code].v0, zones[code].v1))
                return code;
        return 8;
    }
    Rect inner{trunc16(m_fTop), trunc16(m_fLeft), trunc16(m_fBottom), trunc16(m_fRight)};
    return ptInRect(q, inner) ? -1 : -2;
}

int CRectTracker::SetCursor(Point p) {
    // During a scan or while inactive the cursor is left alone.
    if (m_scanning || m_deactivated)
        return 1;
    static constexpr ThemeCursor kCursors[9] = {
        kThemeResizeDiagonalCursor, kThemeResizeAntiDiagonalCursor, kThemeResizeDiagonalCursor,
        kThemeResizeAntiDiagonalCursor, kThemeResizeUpDownCursor, kThemeResizeLeftRightCursor,
        kThemeResizeUpDownCursor, kThemeResizeLeftRightCursor, kThemeOpenHandCursor};
    int code = HitTest(p);
    if (code >= 0 && m_cursors[code])
        SetImageCursor(m_cursors[code]);
    else
        SetThemeCursor(code >= 0 ? kCursors[code] : kThemeArrowCursor);
    return 1;
}

void CRectTracker::beginDrag(FrameScroller* preview) {
    m_preview = preview;
    // The steps of a drag start from this copy. Their distances count from the press, so adding
    // them to the current frame would count the same movement again.
    m_saved = m_rect;
    m_tracking = true;
    m_freshPress = true;
}

void CRectTracker::endDrag() {
    // Ends the auto-scroll too, as the timer does nothing with a direction of -1.
    m_direction = -1;
    m_moving = false;
    m_tracking = false;
}

// Keeps the last step, so that the timer can repeat it while the pointer rests outside the pane.
void CRectTracker::storeStep(int code, Point press, Point current, int dx, int dy) {
    m_stepCode = code;
    m_stepPress = press;
    m_stepCurrent = current;
    m_stepDx = dx;
    m_stepDy = dy;
}

// Follows the mouse until the button is released or tracking is cancelled, then returns 1. A press
// outside the area does nothing. While the pointer is beyond an edge, m_direction tells
// MoveScrollBar which way to scroll.
int CRectTracker::Track(HISize origin, Point p, FrameScroller* preview) {
    m_preview = preview;
    int code = HitTest(p);
    if (code == -2)
        return 1;
    beginDrag(preview);
    origin.width = std::max(origin.width, 0.0f);
    origin.height = std::max(origin.height, 0.0f);
    // Kept in content coordinates, so the starting point stays on the same spot of the image when
    // the pane scrolls.
    const Point press = toContent(p);
    WindowRef window = m_view ? GetWindowOfWidget(m_view) : nullptr;
    Point m = p;
    for (;;) {
        Point where{};
        MouseTrackingResult result = kMouseTrackingMouseUp;
        TrackMouseLocation(window, &where, &result);
        m = Point{trunc16(where.v - origin.height), trunc16(where.h - origin.width)};
        // Cleared each round, so coming back into the area stops the scrolling.
        m_direction = -1;
        const bool released = result == kMouseTrackingMouseUp || result == kMouseTrackingUserCancelled;
        Point c = toContent(m);
        int dx = c.h - press.h, dy = c.v - press.v;
        if (dx == 0 && dy == 0) {
            if (released)
                break;
            continue;
        }
        if (!ResizeTrackerRect(code, press, c, dx, dy)) {
            if (released)
                break;
            continue;
        }
        if (released)
            break;
        storeStep(code, press, c, dx, dy);
        if (m.h < m_area.left)
            m_direction = 0;
        else if (m.h >= m_area.right)
            m_direction = 1;
        // Tested second, so the vertical direction wins when the pointer is beyond a corner.
        if (m.v < m_area.top)
            m_direction = 2;
        else if (m.v >= m_area.bottom)
            m_direction = 3;
    }
    endDrag();
    SetCursor(m);
    return 1;
}

// Applies one drag step to the frame, stores the result in inches and tells the owner. False means
// that a new frame was not begun yet, because the pointer has not moved both ways.
bool CRectTracker::ResizeTrackerRect(int code, Point P, Point c, int dx, int dy) {
    // The smallest side grows with the zoom, so it stays the same share of the page.
    const float m = 11 * m_zoom;
    Rect& f = m_rect;
    const Rect& s = m_saved;
    if (code == -1) {
        if (m_freshPress && (dx == 0 || dy == 0))
            return false;
        m_freshPress = false;
        m_widthChanged = m_heightChanged = true;
        newSpan(P.h, c.h, dx, m, m_fLeft, m_fRight, f.left, f.right);
        newSpan(P.v, c.v, dy, m, m_fTop, m_fBottom, f.top, f.bottom);
    } else if (code >= 0 && code <= 7) {
        const bool moveL = code == 0 || code == 3 || code == 7;
        const bool moveR = code == 1 || code == 2 || code == 5;
        const bool moveT = code == 0 || code == 1 || code == 4;
        const bool moveB = code == 2 || code == 3 || code == 6;
        // Each moved edge: dragged, kept in the area, then kept m from the opposite edge.
        if (moveL)
            f.left = trunc16(std::min<float>(std::max<float>(s.left + dx, m_fLeft), f.right - m));
        // With the right edge at 300, the left at 100 and zoom 1, a step of 150 stops at a limit
        // of 397, and one of -290 stops at 111.
        if (moveR)
            f.right = trunc16(std::max<float>(std::min<float>(s.right + dx, m_fRight), f.left + m));
        if (moveT)
            f.top = trunc16(std::min<float>(std::max<float>(s.top + dy, m_fTop), f.bottom - m));
        if (moveB)
            f.bottom = trunc16(std::max<float>(std::min<float>(s.bottom + dy, m_fBottom), f.top + m));
        // The flags tell SetCustomSize which sizes to compute again. A move sets neither, so it
        // does not alter the size by rounding.
        if (code <= 3)
            m_widthChanged = m_heightChanged = true;
        else if (code == 4 || code == 6)
            m_heightChanged = true;
        else
            m_widthChanged = true;
    } else if (code == 8) {
        m_moving = true;
        const int w = s.right - s.left, h = s.bottom - s.top;
        f = Rect{trunc16(s.top + dy), trunc16(s.left + dx), trunc16(s.bottom + dy), trunc16(s.right + dx)};
        // A frame pushed over a bound is shifted as a whole: 40 to 140 moved by -50 with the bound
        // at 21 becomes 21 to 121.
        if (f.left < m_fLeft) {
            f.left = trunc16(m_fLeft);
            f.right = trunc16(f.left + w);
        }
        if (f.top < m_fTop) {
            f.top = trunc16(m_fTop);
            f.bottom = trunc16(f.top + h);
        }
        if (f.right > m_fRight) {
            f.right = trunc16(m_fRight);
            f.left = trunc16(f.right - w);
        }
        if (f.bottom > m_fBottom) {
            f.bottom = trunc16(m_fBottom);
            f.top = trunc16(f.bottom - h);
        }
    } else {
        return true;
    }
    SetCustomSize(code == 8);
    if (m_view)
        m_view->update();
    if (!m_window)
        return true;
    // Moving leaves the size alone, so just the change to a custom size is reported.
    if (code != 8)
        m_window->CalculateScanSize();
    m_window->ChangeToCustomSize();
    return true;
}

namespace {
// Sizes go on a grid of `step` hundredths of an inch; a remainder of half a step rounds up.
float onGrid(float v, int step) {
    // With step 4, 1.27 gives 127, remainder 3, and goes up to 1.28. Step 1 has a half of 0 and
    // keeps the value.
    int n = int(v * 100);
    int half = step / 2;
    int q = n / step;
    if (n % step >= half)
        q = (n + half) / step;
    return float(q * step) / 100.0f;
}
} // namespace

// Turns the frame into inches for the current source. Frame and bounds are both zoomed, so the
// zoom cancels out: 188 of 376 pixels are 4.25 inches, which the grid of 4 makes 4.24.
void CRectTracker::SetCustomSize(bool) {
    recomputeEffectiveRight();
    const float wpx = float(int(m_fRight - m_fLeft));
    const float hpx = float(int(m_fBottom - m_fTop));
    if (wpx <= 0 || hpx <= 0)
        return;
    const float lmax = m_source == 1 ? 14.0f : 11.69f;
    ScanZone& z = m_custom[m_source];
    z.x = (m_rect.left - m_fLeft) * 8.5f / wpx;
    z.y = (m_rect.top - m_fTop) * lmax / hpx;
    // A finer grid at higher zoom: 4 at zoom 1, 2 at zoom 2 and 1 from zoom 3 on.
    const int step = std::max(int(4.0f / m_zoom), 1);
    if (m_widthChanged) {
        float w = onGrid((m_rect.right - m_rect.left) * 8.5f / wpx, step);
        z.width = std::clamp(w, 0.4f, 8.5f);
    }
    if (m_heightChanged) {
        float h = onGrid(lmax * (m_rect.bottom - m_rect.top) / hpx, step);
        // The grid of 4 turns the full length into 11.68, so that is lifted to 11.69.
        if (m_source == 0 && h >= 11.68f)
            h = 11.69f;
        z.height = std::max(h, 0.4f);
    }
    m_widthChanged = m_heightChanged = false;
}

// An index from the custom one upwards gives the dragged zone and 0. Below it the paper table
// supplies width, height and the returned unit, and x and y stay as the caller had them.
int CRectTracker::GetTrackerZone(ScanZone& zone, int source, int index) {
    m_source = source == 1 ? 1 : 0;
    if (index >= customSizeIndex(m_source)) {
        zone = m_custom[m_source];
        return 0;
    }
    const PaperSize& row = g_arrayPaperSize[m_source][std::clamp(index, 0, 7)];
    zone.width = row.width;
    zone.height = row.height;
    return int(row.unit);
}

// The reverse of SetCustomSize: places the frame from inches without calling the owner. The half
// added to the sizes rounds them, so 4.24 inches over 376 pixels give 188 again.
void CRectTracker::SetTrackerZone(int source, int, ScanZone zone) {
    m_source = source == 1 ? 1 : 0;
    m_custom[m_source] = zone;
    recomputeEffectiveRight();
    const float wpx = float(int(m_fRight - m_fLeft));
    const float hpx = float(int(m_fBottom - m_fTop));
    const float lmax = m_source == 1 ? 14.0f : 11.69f;
    int L = int(m_fLeft + zone.x * wpx / 8.5f);
    int T = int(zone.y * hpx / lmax + m_fTop);
    int R = int(L + (double(wpx * zone.width / 8.5f) + 0.5));
    int B = int(T + (double(hpx * zone.height / lmax) + 0.5));
    m_rect = Rect{trunc16(T), trunc16(L), trunc16(B), trunc16(R)};
    if (m_view)
        m_view->update();
}

void CRectTracker::TimerAction(EventLoopTimerRef, void* frame) {
    if (bProcess || !frame)
        return;
    bProcess = true;
    auto* t = static_cast<CRectTracker*>(frame);
    if (nInterval == 0) {
        nInterval = 1;
        if (!t->m_scanning && !t->m_deactivated) {
            // The phase runs from 7 down to 0 and over again, which fits the dash pattern's length
            // of 5 + 3, so the dashes run without a jump.
            t->m_dashPhase -= 1;
            if (t->m_dashPhase < 0)
                t->m_dashPhase = 7.0f;
            if (t->m_view)
                t->m_view->update();
        }
    } else {
        nInterval = 0;
    }
    t->MoveScrollBar();
    bProcess = false;
}

// One auto-scroll step of a drag, 10 pixels a tick, repeating the stored step.
void CRectTracker::MoveScrollBar() {
    if (!m_preview || m_direction < 0 || m_direction > 3) {
        m_direction = -1;
        return;
    }
    int moved = 0;
    if (m_direction == 0 || m_direction == 1) {
        moved = m_preview->MoveHorizScrollerBar(m_direction == 0 ? -10 : 10);
        // The resting pointer now lies that much further along the content, so the drag distance
        // grows with it.
        m_stepDx += moved;
    } else {
        moved = m_preview->MoveVertScrollerBar(m_direction == 2 ? -10 : 10);
        m_stepDy += moved;
    }
    // Less than the full 10 pixels means that the end of the bar is reached.
    if (moved > -10 && moved < 10)
        m_direction = -1;
    if (moved != 0)
        ResizeTrackerRect(m_stepCode, m_stepPress, m_stepCurrent, m_stepDx, m_stepDy);
}

void CRectTracker::Draw(DrawingContext& c, HIRect clip) {
    QPainter& p = c.painter();
    c.saveGState();
    p.setRenderHint(QPainter::Antialiasing, false);
    c.clipToRect(clip);
    // The frame is kept in content coordinates; shifting the painter brings it to its scrolled
    // place.
    p.translate(m_offset.x, m_offset.y);
    const Rect& f = m_rect;
    auto edges = [&] {
        p.drawLine(QPointF(f.left, f.top), QPointF(f.right, f.top));
        p.drawLine(QPointF(f.right, f.top), QPointF(f.right, f.bottom));
        p.drawLine(QPointF(f.left, f.top), QPointF(f.left, f.bottom));
        p.drawLine(QPointF(f.left, f.bottom), QPointF(f.right, f.bottom));
    };
    const QRectF saved(m_saved.left, m_saved.top, m_saved.right - m_saved.left, m_saved.bottom - m_saved.top);
    p.setBrush(Qt::NoBrush);
    // A white line lies under the black dashes, so the frame shows on dark and light images alike.
    p.setPen(QPen(Qt::white, 1));
    edges();
    if (m_moving)
        p.drawRect(saved);
    QPen dash(Qt::black, 1);
    // Fine dots that stand still during a drag, moving dashes otherwise.
    dash.setDashPattern(m_tracking ? QVector<qreal>{1, 1} : QVector<qreal>{5, 3});
    dash.setDashOffset(m_tracking ? 1 : m_dashPhase);
    p.setPen(dash);
    edges();
    if (m_moving) {
        dash.setDashPattern({5, 3});
        dash.setDashOffset(1);
        p.setPen(dash);
        p.drawRect(saved);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    c.restoreGState();
}

} // namespace twainui
