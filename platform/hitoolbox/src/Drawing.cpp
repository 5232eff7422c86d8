// The drawing context over QPainter and the theme cursors.
#include "hitoolbox/Drawing.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace velmora::hitoolbox {

namespace {
// Components run from 0 to 1, the range Qt expects for floating-point colours.
QColor colour(float r, float g, float b, float a) {
    return QColor::fromRgbF(r, g, b, a);
}
QRectF rectOf(const HIRect& r) {
    return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height);
}
} // namespace

// Saves pen, brush, font and clip with the painter, but not m_path, which belongs to the context.
// Calls must be paired with restoreGState.
void DrawingContext::saveGState() { m_painter.save(); }
void DrawingContext::restoreGState() { m_painter.restore(); }

void DrawingContext::setFillColor(float r, float g, float b, float a) {
    m_painter.setBrush(colour(r, g, b, a));
}

// Works on a copy of the current pen so that its width and dashes survive the new colour.
void DrawingContext::setStrokeColor(float r, float g, float b, float a) {
    QPen pen = m_painter.pen();
    pen.setColor(colour(r, g, b, a));
    m_painter.setPen(pen);
}

// Dashes are stored in pen widths, so a width set after setLineDash stretches the pattern too. Set
// the width first when dash lengths matter.
void DrawingContext::setLineWidth(float width) {
    QPen pen = m_painter.pen();
    pen.setWidthF(width);
    m_painter.setPen(pen);
}

// No lengths, or a count of zero or less, returns to a solid line. With width 2, the lengths 6 and
// 4 become 3 and 2, and the phase is divided in the same way. A pen of width 0 is measured as 1,
// which avoids dividing by zero.
void DrawingContext::setLineDash(float phase, const float* lengths, int count) {
    QPen pen = m_painter.pen();
    if (!lengths || count <= 0) {
        pen.setStyle(Qt::SolidLine);
    } else {
        QList<qreal> pattern;
        qreal width = pen.widthF() > 0 ? pen.widthF() : 1;
        // Qt measures dashes in pen widths.
        for (int i = 0; i < count; ++i)
            pattern << lengths[i] / width;
        // Qt needs an even number of entries, dash and gap in turn. A single length of 6 at width
        // 2 becomes 3, 3.
        if (pattern.size() % 2)
            pattern << pattern.back();
        pen.setDashPattern(pattern);
        pen.setDashOffset(phase / width);
    }
    m_painter.setPen(pen);
}

void DrawingContext::fillRect(const HIRect& rect) {
    m_painter.fillRect(rectOf(rect), m_painter.brush());
}

void DrawingContext::strokeRect(const HIRect& rect) {
    m_painter.save();
    // drawRect would also fill with the current brush, so it is switched off for this call and
    // restored afterwards.
    m_painter.setBrush(Qt::NoBrush);
    m_painter.drawRect(rectOf(rect));
    m_painter.restore();
}

void DrawingContext::beginPath() { m_path = QPainterPath(); }
void DrawingContext::moveToPoint(float x, float y) { m_path.moveTo(x, y); }
void DrawingContext::addLineToPoint(float x, float y) { m_path.lineTo(x, y); }
void DrawingContext::closePath() { m_path.closeSubpath(); }

// Consumes the path, as fillPath does. To fill and stroke the same shape, build it again between
// the two calls.
void DrawingContext::strokePath() {
    m_painter.strokePath(m_path, m_painter.pen());
    m_path = QPainterPath();
}

void DrawingContext::fillPath() {
    m_painter.fillPath(m_path, m_painter.brush());
    m_path = QPainterPath();
}

void DrawingContext::drawImage(const HIRect& rect, const QImage& image) {
    if (!image.isNull())
        m_painter.drawImage(rectOf(rect), image);
}

// Intersects with the clip already set, so the area can only shrink until restoreGState brings an
// earlier one back.
void DrawingContext::clipToRect(const HIRect& rect) {
    m_painter.setClipRect(rectOf(rect), Qt::IntersectClip);
}

void DrawingContext::showText(float x, float y, const std::string& text, const std::string& family,
                              float pointSize) {
    QFont font(QString::fromStdString(family));
    font.setPointSizeF(pointSize > 0 ? pointSize : 12);
    m_painter.setFont(font);
    QFontMetricsF metrics(font);
    // Qt places text by its baseline, so adding the ascent makes y the top of the line. A size of
    // zero or less has been replaced by 12 points.
    m_painter.drawText(QPointF(x, y + metrics.ascent()), QString::fromStdString(text));
}

namespace {
ThemeCursor g_cursor = kThemeArrowCursor;
// The image cursor shown; its makers own it.
std::weak_ptr<const QCursor> g_image;
// Whether an override cursor of ours is on the application's stack.
bool g_overridden = false;

// Kinds with no case of their own fall back to the arrow, and both zoom cursors share the cross.
Qt::CursorShape shapeOf(ThemeCursor cursor) {
    switch (cursor) {
    case kThemeIBeamCursor: return Qt::IBeamCursor;
    case kThemeCrossCursor:
    case kThemePlusCursor: return Qt::CrossCursor;
    case kThemeWatchCursor: return Qt::WaitCursor;
    case kThemeClosedHandCursor: return Qt::ClosedHandCursor;
    case kThemeOpenHandCursor: return Qt::OpenHandCursor;
    case kThemePointingHandCursor: return Qt::PointingHandCursor;
    case kThemeNotAllowedCursor: return Qt::ForbiddenCursor;
    case kThemeResizeLeftRightCursor: return Qt::SizeHorCursor;
    case kThemeResizeUpDownCursor: return Qt::SizeVerCursor;
    case kThemeResizeDiagonalCursor: return Qt::SizeFDiagCursor;
    case kThemeResizeAntiDiagonalCursor: return Qt::SizeBDiagCursor;
    case kThemeZoomInCursor:
    case kThemeZoomOutCursor: return Qt::CrossCursor;
    default: return Qt::ArrowCursor;
    }
}

// Shows `cursor` over the whole application; none gives each widget its own cursor back.
void showCursor(const QCursor* cursor) {
    if (!cursor) {
        if (g_overridden)
            QGuiApplication::restoreOverrideCursor();
        g_overridden = false;
    } else if (g_overridden) {
        QGuiApplication::changeOverrideCursor(*cursor);
    } else {
        QGuiApplication::setOverrideCursor(*cursor);
        g_overridden = true;
    }
}
} // namespace

void SetThemeCursor(ThemeCursor cursor) {
    const bool image = !g_image.expired();
    if (cursor == g_cursor && !image)
        return;
    g_cursor = cursor;
    g_image.reset();
    // The arrow is shown by lifting the override, so a widget with its own cursor, such as a text
    // field, gets that one back.
    if (cursor == kThemeArrowCursor) {
        showCursor(nullptr);
    } else {
        QCursor shape(shapeOf(cursor));
        showCursor(&shape);
    }
}

ThemeCursor CurrentThemeCursor() {
    return g_cursor;
}

// The hot spot is cut to whole pixels, so 7.9 becomes 7. A null image gives a null reference,
// which SetImageCursor ignores.
ImageCursorRef CreateImageCursor(const QImage& image, float hotX, float hotY) {
    if (image.isNull())
        return nullptr;
    return std::make_shared<const QCursor>(QPixmap::fromImage(image), int(hotX), int(hotY));
}

void SetImageCursor(const ImageCursorRef& cursor) {
    if (!cursor || g_image.lock() == cursor)
        return;
    // Holds a weak reference, so the caller must keep the cursor alive for CurrentImageCursor to
    // find it. The theme cursor reads as the arrow meanwhile.
    g_image = cursor;
    g_cursor = kThemeArrowCursor;
    showCursor(cursor.get());
}

ImageCursorRef CurrentImageCursor() {
    return g_image.lock();
}

} // namespace velmora::hitoolbox
