// The scan-area frame over the preview: drawn, resized by eight handles and moved with the
// mouse, kept inside the scannable area, converted to inches on a zoom-dependent grid.
#pragma once

#include "hitoolbox/Drawing.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/Types.h"

#include <filesystem>

namespace twainui {

class FrameScroller;
class ScanFrameHost;

// The first custom-size index of a source (5 glass, 7 feeder).
inline int customSizeIndex(int source) {
    return source == 1 ? 7 : 5;
}

// A zone x, y, width, height in inches.
struct ScanZone {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// A cursor from the first image of `file`, its hot spot at (7, 7); none when the file yields
// no image.
velmora::hitoolbox::ImageCursorRef SetCursorFromCFURL(const std::filesystem::path& file);

class CRectTracker {
public:
    CRectTracker() = default;
    ~CRectTracker();
    CRectTracker(const CRectTracker&) = delete;
    CRectTracker& operator=(const CRectTracker&) = delete;

    // `window` and `view` are not owned (either may be null); starts the frame's timer.
    void Init(ScanFrameHost* window, velmora::hitoolbox::HIViewRef view, velmora::hitoolbox::Rect area);
    void SetScale(float zoom);
    void SetOffset(velmora::hitoolbox::HIPoint offset) { m_offset = offset; }
    // The zone of size `index` on `source`: 0 inches, 2 millimetres (the row's unit).
    int GetTrackerZone(ScanZone& zone, int source, int index);
    void SetTrackerZone(int source, int index, ScanZone zone);
    void SetCustomSize(bool move);
    // -2 outside the area, -1 in it off the frame, 0..7 handles, 8 inside the frame.
    int HitTest(velmora::hitoolbox::Point p) const;
    // Loads the cursors of the eight handles and of the inside of the frame from the
    // resources folder; true when at least one was made.
    bool LoadCursor(const std::filesystem::path& resources);
    // Shows the cursor of the point's hit code: its image, or a theme cursor when the image
    // is missing; the arrow off the frame.
    int SetCursor(velmora::hitoolbox::Point p);
    // The loaded cursor of hit code 0..8, or none.
    velmora::hitoolbox::ImageCursorRef cursor(int code) const {
        return code >= 0 && code < 9 ? m_cursors[code] : nullptr;
    }
    // One whole drag from the press at `p` (view coordinates) to the release.
    int Track(velmora::hitoolbox::HISize origin, velmora::hitoolbox::Point p, FrameScroller* preview);
    // One drag step; false when refused (a new frame waits for movement on both axes).
    bool ResizeTrackerRect(int code, velmora::hitoolbox::Point press, velmora::hitoolbox::Point current, int dx, int dy);
    void MoveScrollBar();
    void Draw(velmora::hitoolbox::DrawingContext& context, velmora::hitoolbox::HIRect clip);
    void SetScanningFlag(bool scanning) { m_scanning = scanning; }
    void Deactivated(bool deactivated) { m_deactivated = deactivated; }
    // One tick of the frame's timer: the dash animation on every second tick, auto-scroll.
    static void TimerAction(velmora::hitoolbox::EventLoopTimerRef timer, void* frame);
    // Where a drag is heading beyond the pane (-1 none, 0 left, 1 right, 2 up, 3 down).
    void setAutoScrollDirection(int direction) { m_direction = direction; }
    // Remembers the step that auto-scrolling repeats (the drag loop does it on each event).
    void storeStep(int code, velmora::hitoolbox::Point press, velmora::hitoolbox::Point current, int dx, int dy);
    void beginDrag(FrameScroller* preview);
    void endDrag();

    // ---- State, as the preview and tests read it ----------------------------------------
    velmora::hitoolbox::Rect frame() const { return m_rect; }
    void setFrame(velmora::hitoolbox::Rect r) { m_rect = r; }
    velmora::hitoolbox::Rect area() const { return m_area; }
    float effectiveRight() const { return m_fRight; }
    float areaRight() const { return m_fAreaRight; }
    float areaBottom() const { return m_fBottom; }
    float zoom() const { return m_zoom; }
    float dashPhase() const { return m_dashPhase; }
    int source() const { return m_source; }
    void setSource(int source) { m_source = source == 1 ? 1 : 0; }
    const ScanZone& customZone(int source) const { return m_custom[source == 1 ? 1 : 0]; }
    bool tracking() const { return m_tracking; }
    velmora::hitoolbox::HIPoint offset() const { return m_offset; }

private:
    void recomputeEffectiveRight();
    velmora::hitoolbox::Point toContent(velmora::hitoolbox::Point p) const;

    velmora::hitoolbox::Rect m_rect{0, 0, 11, 11};
    velmora::hitoolbox::Rect m_saved{};
    velmora::hitoolbox::Rect m_area{};
    float m_fLeft = 0, m_fTop = 0, m_fAreaRight = 0, m_fBottom = 0, m_fRight = 0;
    bool m_moving = false;
    bool m_tracking = false;
    float m_dashPhase = 7.0f;
    velmora::hitoolbox::HIViewRef m_view = nullptr;
    bool m_scanning = false;
    bool m_deactivated = false;
    velmora::hitoolbox::EventLoopTimerRef m_timer = nullptr;
    ScanFrameHost* m_window = nullptr;
    float m_zoom = 1.0f;
    velmora::hitoolbox::HIPoint m_offset{};
    int m_direction = -1;
    FrameScroller* m_preview = nullptr;
    bool m_freshPress = false;
    int m_stepCode = -2;
    velmora::hitoolbox::Point m_stepPress{}, m_stepCurrent{};
    int m_stepDx = 0, m_stepDy = 0;
    int m_source = 0;
    bool m_widthChanged = false, m_heightChanged = false;
    ScanZone m_custom[2] = {{0, 0, 8.5f, 11.69f}, {0, 0, 8.5f, 11.69f}};
    velmora::hitoolbox::ImageCursorRef m_cursors[9];
};

} // namespace twainui
