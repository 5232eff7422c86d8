// A drawing context over QPainter (the painter of a window's or a view's draw event), the
// theme cursors and cursors made from images.
#pragma once

#include "hitoolbox/Types.h"

#include <QImage>
#include <QPainterPath>

#include <memory>
#include <string>

class QCursor;
class QPainter;

namespace velmora::hitoolbox {

// Colours are red, green, blue, alpha from 0 to 1; coordinates are the view's, y downwards.
class DrawingContext {
public:
    explicit DrawingContext(QPainter& painter) : m_painter(painter) {}
    QPainter& painter() { return m_painter; }

    void saveGState();
    void restoreGState();
    void setFillColor(float r, float g, float b, float a = 1);
    void setStrokeColor(float r, float g, float b, float a = 1);
    void setLineWidth(float width);
    // Dash lengths alternate on and off; none makes the line solid.
    void setLineDash(float phase, const float* lengths, int count);
    void fillRect(const HIRect& rect);
    void strokeRect(const HIRect& rect);
    void beginPath();
    void moveToPoint(float x, float y);
    void addLineToPoint(float x, float y);
    void closePath();
    void strokePath();
    void fillPath();
    void drawImage(const HIRect& rect, const QImage& image);
    void clipToRect(const HIRect& rect);
    // Text with its top-left corner at (x, y).
    void showText(float x, float y, const std::string& text, const std::string& family,
                  float pointSize);

private:
    QPainter& m_painter;
    QPainterPath m_path;
};

// The painter of a view's draw event is reached through the event's kEventParamCGContextRef
// parameter (a DrawingContext pointer).

enum ThemeCursor : uint32_t {
    kThemeArrowCursor = 0,
    kThemeIBeamCursor = 4,
    kThemeCrossCursor = 5,
    kThemePlusCursor = 6,
    kThemeWatchCursor = 7,
    kThemeClosedHandCursor = 8,
    kThemeOpenHandCursor = 9,
    kThemePointingHandCursor = 10,
    kThemeNotAllowedCursor = 18,
    kThemeResizeLeftRightCursor = 19,
    kThemeResizeUpDownCursor = 20,
    kThemeResizeDiagonalCursor = 21,
    kThemeResizeAntiDiagonalCursor = 22,
    kThemeZoomInCursor = 23,
    kThemeZoomOutCursor = 24,
};
// Sets the cursor of the whole application; the arrow gives each widget its own back.
void SetThemeCursor(ThemeCursor cursor);
// The cursor last set (the arrow when none, or when an image cursor is shown).
ThemeCursor CurrentThemeCursor();

// A cursor made from a picture; its makers own it.
using ImageCursorRef = std::shared_ptr<const QCursor>;
// A cursor of `image` with its hot spot at (hotX, hotY); none for a null image.
ImageCursorRef CreateImageCursor(const QImage& image, float hotX, float hotY);
// Shows `cursor` for the whole application, as SetThemeCursor shows a theme cursor; none
// changes nothing. SetThemeCursor replaces it.
void SetImageCursor(const ImageCursorRef& cursor);
// The image cursor shown, or none (a theme cursor is shown, or the shown one was released).
ImageCursorRef CurrentImageCursor();

} // namespace velmora::hitoolbox
