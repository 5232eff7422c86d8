// The rulers: band, bevel and unit name, and the ticks, marks and labels of each scale.
#include "twainui/Ruler.h"

#include "twain/MainSetting.h"

#include <QFont>
#include <QPainter>

#include <cstdio>

namespace twainui {

using namespace velmora::hitoolbox;

// Keeps the settings pointer rather than a copy: feeder() reads it again at each Scale and Draw,
// so a new scan source shows at the next drawing, and the settings must outlive the ruler.
void CRuler::Init(HIViewRef view, int thickness, int width, int height, _MainSetting* settings) {
    m_view = view;
    // The band's inner edge as a coordinate: a thickness of 20 gives 19. Ticks start on this line
    // and grow towards 0.
    m_edge = float(thickness - 1);
    m_width = float(width);
    m_height = float(height);
    m_settings = settings;
}

// The resolution matters only to pixel labels. Scale takes its unit as an argument, and m_unit
// only picks the corner name in Draw, so callers must keep the two equal.
void CRuler::ChangeRuler(int unit, int resolution) {
    m_unit = unit;
    m_resolution = resolution;
}

bool CRuler::feeder() const {
    return m_settings && m_settings->basicScanning.nScanSource != 0;
}

namespace {

// Counts decimal digits of a value that is not negative; 0 counts as one digit.
int digits(long v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// A vertical label is one digit a line, centred on its position.
void stackDigits(std::vector<RulerScale::Label>& out, float y, const std::string& text) {
    // Lines are 10 apart and the first sits 5 * (n - 1) above y, so "120" at y 100 gives 90, 100
    // and 110.
    int n = int(text.size());
    for (int k = 0; k < n; ++k)
        out.push_back({6.0f, y - 5.0f * float(n - 1) + 10.0f * float(k), std::string(1, text[size_t(k)])});
}

} // namespace

// Works out positions without painting, in view coordinates with zoom and scroll offset applied. A
// unit outside 0 to 3 gives an empty scale.
RulerScale CRuler::Scale(int unit, float z, HIPoint offset) const {
    RulerScale s;
    if (unit < 0 || unit > 3)
        return s;
    const bool adf = feeder();
    const float b = m_edge;
    // With the feeder the page takes only part of the width: 500 becomes 417 after truncation.
    // Draw repeats this formula, and both must change together or the band and its ticks no longer
    // end alike.
    const float wp = adf ? float(int(double(m_width) * 85 / 101.8)) : float(int(m_width));
    const float lh = z * wp;
    const float lv = z * m_height;
    const float x0 = offset.x + b + 2.5f;
    const float y0 = offset.y + b + 2.5f;
    const bool metric = unit == 1 || unit == 2;
    // One tick is half a centimetre or half an inch, and the counts stop at the page end: 59
    // metric ticks make 295 of 296.926 mm, 71 make 355 of 355.6.
    const int t = metric ? (adf ? 71 : 59) : (adf ? 28 : 23);
    const float hStep = metric ? 5 * lh / 215.9f : 5 * lh / 85;
    const float vStep = metric ? (adf ? 5 * lv / 355.6f : 5 * lv / 296.926f) : (adf ? 5 * lv / 140.0f : 5 * lv / 116.9f);
    const int hTicks = metric ? 43 : 17;
    for (int k = 1; k <= hTicks; ++k)
        s.hTicks.push_back({x0 + float(k) * hStep, k % 2 == 0});
    for (int k = 1; k <= t; ++k)
        s.vTicks.push_back({y0 + float(k) * vStep, k % 2 == 0});

    // Major step in ticks, counts of horizontal and vertical majors and labels.
    int majorTicks = 0, hCount = 0, vCount = 0;
    // Every count times majorTicks must stay within the ticks above. Metric at zoom 2 marks every
    // 4 ticks, 10 times, so the last horizontal mark is tick 40 of 43.
    if (unit == 0) {
        majorTicks = 4;
        hCount = 4;
        vCount = t / 4;
    } else if (metric) {
        majorTicks = z <= 1 ? 10 : z < 4 ? 4 : 2;
        hCount = z <= 1 ? 4 : z < 4 ? 10 : 21;
        vCount = z <= 1 ? t / 10 : z < 4 ? t / 4 : t / 2;
    } else {
        majorTicks = z <= 1 ? 4 : 2;
        hCount = z <= 1 ? 4 : 8;
        vCount = z <= 1 ? t / 4 : t / 2;
    }
    // The extra 1 puts the white line beside its black tick instead of over it.
    for (int j = 1; j <= hCount; ++j)
        s.hMajors.push_back(x0 + float(j * majorTicks) * hStep + 1);
    for (int j = 1; j <= vCount; ++j)
        s.vMajors.push_back(y0 + float(j * majorTicks) * vStep + 1);

    const float hy = b - 8;
    if (unit == 0) {
        // A label every inch, the same at every zoom.
        for (int j = 1; j <= 8; ++j)
            s.hLabels.push_back({x0 + float(j * 2) * hStep - 2, hy, std::to_string(j)});
        // 23 ticks give 11 labels; the feeder's 28 would give 14 and are cut to 13.
        int last = std::min(t / 2, 13);
        for (int j = 1; j <= last; ++j)
            stackDigits(s.vLabels, y0 + float(j * 2) * vStep + 3, std::to_string(j));
        return s;
    }
    if (metric) {
        int cm = majorTicks / 2; // 5, 2 or 1 centimetres
        for (int j = 1; j <= hCount; ++j) {
            // Millimetres are the centimetre value times ten: at zoom 2 the third label is 3 * 2 *
            // 10 = 60, at tick 12.
            int v = j * cm * (unit == 2 ? 10 : 1);
            int n = digits(v);
            // Moves the text left by about half its width for each further digit, to keep it
            // centred on the tick.
            float shift = n == 1 ? 0 : n == 2 ? 3 : 6;
            s.hLabels.push_back({x0 + float(j * majorTicks) * hStep - 2 - shift, hy, std::to_string(v)});
        }
        for (int j = 1; j <= vCount; ++j) {
            int v = j * cm * (unit == 2 ? 10 : 1);
            if (digits(v) >= 4)
                continue;
            stackDigits(s.vLabels, y0 + float(j * majorTicks) * vStep + 3, std::to_string(v));
        }
        return s;
    }
    // Pixels per label, matching majorTicks: at 300 the labels run 600, 1200 up to zoom 1, where a
    // major is two inches, and 300, 600 above it, where it is one.
    const long step = z <= 1 ? 2L * m_resolution : 2L * (m_resolution / 2);
    static const float kShift[] = {0, 0, 3, 6, 10, 14};
    for (int j = 1; j <= hCount; ++j) {
        long v = long(j) * step;
        // Skips the label but leaves its mark. The limit also keeps digits(v) at 5 or less, the
        // last index of kShift.
        if (v > 99999 || v < 0)
            continue;
        s.hLabels.push_back({x0 + float(j * majorTicks) * hStep - 2 - kShift[digits(v)], hy, std::to_string(v)});
    }
    for (int j = 1; j <= vCount; ++j) {
        long v = long(j) * step;
        if (v > 99999 || v < 0)
            continue;
        stackDigits(s.vLabels, y0 + float(j * majorTicks) * vStep + 3, std::to_string(v));
    }
    return s;
}

void CRuler::Draw(DrawingContext& c, int unit, float z, HIPoint offset) {
    QPainter& p = c.painter();
    const float b = m_edge;
    const bool adf = feeder();
    const float wp = adf ? float(int(double(m_width) * 85 / 101.8)) : float(int(m_width));
    const float lh = z * wp;
    const float lv = z * m_height;

    // Bands and the unit name in the corner.
    c.saveGState();
    p.setRenderHint(QPainter::Antialiasing, false);
    c.setFillColor(0.776f, 0.776f, 0.737f);
    c.setStrokeColor(0, 0, 0);
    c.setLineWidth(1);
    // The clip is an L along the top and left that ignores the offset, so the bands scroll beneath
    // it and never paint over the image area.
    QRegion bands(QRect(0, 0, int(m_width + b + 3), int(b + 1)));
    bands += QRect(0, int(b), int(b + 1), int(m_height + 3));
    p.setClipRegion(bands);
    HIRect hBand{{offset.x + 1, 1}, {lh + b + 1, b}};
    HIRect vBand{{1, offset.y + 1}, {b - 1, lv + b + 2}};
    c.fillRect(hBand);
    c.strokeRect(hBand);
    c.fillRect(vBand);
    c.strokeRect(vBand);
    QFont font("Times", 10);
    // Replaces the point size, so the text keeps its height on every display and fits the 10 pixel
    // line pitch of stackDigits.
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(Qt::black);
    static const char* kNames[] = {"in", "cm", "mm", "px"};
    if (m_unit >= 0 && m_unit <= 3)
        p.drawText(QPointF(m_unit == 2 ? 3 : 6, 13), kNames[m_unit]);
    c.restoreGState();

    // Bevel, then the scale, inside the bands only.
    c.saveGState();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Leaves out the corner square, so that scrolled ticks and labels cannot run over the unit
    // name.
    QRegion inner(QRect(int(b + 1), 1, int(m_width), int(b - 1)));
    inner += QRect(1, int(b + 1), int(b - 1), int(m_height));
    p.setClipRegion(inner);
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(QPointF(offset.x + 2, 2), QPointF(offset.x + lh + b + 1, 2));
    p.drawLine(QPointF(b + 1, 2), QPointF(b + 1, b));
    p.drawLine(QPointF(2, offset.y + 2), QPointF(2, offset.y + lv + b + 2));
    p.drawLine(QPointF(offset.x + 2, b + 2), QPointF(b - 1, b + 2));

    RulerScale s = Scale(unit, z, offset);
    p.setPen(QPen(Qt::black, 1));
    for (const auto& t : s.hTicks)
        p.drawLine(QPointF(t.at, b), QPointF(t.at, b - (t.longTick ? 5 : 2)));
    for (const auto& t : s.vTicks)
        p.drawLine(QPointF(b, t.at), QPointF(b - (t.longTick ? 5 : 2), t.at));
    p.setPen(QPen(Qt::white, 1));
    for (float x : s.hMajors)
        p.drawLine(QPointF(x, b), QPointF(x, b - 5));
    for (float y : s.vMajors)
        p.drawLine(QPointF(b, y), QPointF(b - 5, y));
    p.setPen(Qt::black);
    p.setFont(font);
    for (const auto& l : s.hLabels)
        p.drawText(QPointF(l.x, l.y), QString::fromStdString(l.text));
    for (const auto& l : s.vLabels)
        p.drawText(QPointF(l.x, l.y), QString::fromStdString(l.text));
    p.setRenderHint(QPainter::Antialiasing, true);
    c.restoreGState();
}

} // namespace twainui
