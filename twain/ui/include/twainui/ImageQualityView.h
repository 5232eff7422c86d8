// The levels view of the Image Quality tab: the histogram of the shown preview, the tone
// curve of the current channel's five level values, and a draggable marker per level zone.
#pragma once

#include "hitoolbox/Drawing.h"
#include "hitoolbox/Types.h"

#include <QImage>

#include <memory>
#include <string>

class QObject;

namespace twainui {

class ImageQualityHost;
class CImageQualityView;

// One marker: its image, where it is drawn, how far it may move and where a press grabs it.
class CImageZone {
public:
    explicit CImageZone(int zone) : m_zone(zone) {}
    void Init(CImageQualityView* owner, velmora::hitoolbox::HIViewRef view, velmora::hitoolbox::HIPoint origin,
              bool horizontal);
    // The marker's size (14 x 14 when the image cannot be had).
    velmora::hitoolbox::HISize LoadImage(const std::string& file);
    void SetBoundRect(velmora::hitoolbox::HIRect bound, velmora::hitoolbox::HIRect hit);
    // Drags the marker to the release when the press `p` (view coordinates) hits it.
    bool Track(velmora::hitoolbox::HISize origin, velmora::hitoolbox::Point p);
    // Places the image at a press or pointer point, within the bound (no owner call).
    void PlaceAt(velmora::hitoolbox::Point p);
    void ChangeImageRect(velmora::hitoolbox::HIPoint centre);
    void Draw(velmora::hitoolbox::DrawingContext& context);
    velmora::hitoolbox::HIRect imageRect() const { return m_ImageRect; }
    velmora::hitoolbox::Rect bound() const { return m_bound; }
    velmora::hitoolbox::Rect hit() const { return m_hit; }
    bool hits(velmora::hitoolbox::Point p) const;

private:
    QImage m_pImage;
    velmora::hitoolbox::HIViewRef m_view = nullptr;
    velmora::hitoolbox::HIRect m_ImageRect{};
    velmora::hitoolbox::Rect m_bound{};
    bool m_horizontal = false;
    velmora::hitoolbox::Rect m_hit{};
    int m_zone;
    CImageQualityView* m_owner = nullptr;
};

class CImageQualityView {
public:
    CImageQualityView();
    ~CImageQualityView();
    CImageQualityView(const CImageQualityView&) = delete;
    CImageQualityView& operator=(const CImageQualityView&) = delete;

    // Finds the view {'QUAL', 300} in `window`; `owner` may be null (values stay in the view).
    void Init(ImageQualityHost* owner, velmora::hitoolbox::WindowRef window);
    // The same over plain bounds, without a view (what the geometry needs).
    void InitBounds(ImageQualityHost* owner, velmora::hitoolbox::HIRect bounds);
    void Draw(velmora::hitoolbox::DrawingContext& context);
    velmora::hitoolbox::OSStatus MouseEventHandler(velmora::hitoolbox::WindowRef window, velmora::hitoolbox::UInt32 kind,
                                                   velmora::hitoolbox::HIPoint where);
    void SetZonePosition(int zone, float value);
    void SetZoneBound(int zone);
    void ChangeZonePosition(int zone, velmora::hitoolbox::HIPoint centre);
    void UpdateZonePosition(int zone, float value);
    void UpdateImageQualityView();
    void ProcessImageQuality();

    // The value a marker centre stands for (the inverse of SetZonePosition).
    float ValueOfPosition(int zone, velmora::hitoolbox::HIPoint centre) const;
    velmora::hitoolbox::HIPoint centre(int zone) const { return m_ImageZonePoint[zone]; }
    float value(int zone) const { return m_fValue[zone]; }
    velmora::hitoolbox::HIRect graph() const { return m_graph; }
    CImageZone* marker(int zone) { return m_zones[zone].get(); }
    velmora::hitoolbox::HIViewRef view() const { return m_pHIView; }

private:
    void setup();
    void moveImage(int zone);

    velmora::hitoolbox::HIViewRef m_pHIView = nullptr;
    velmora::hitoolbox::HIRect m_graph{};
    velmora::hitoolbox::HIRect m_bounds{}; // height less 14
    float m_viewHeight = 0;
    std::unique_ptr<CImageZone> m_zones[5];
    velmora::hitoolbox::HIPoint m_ImageZonePoint[5]{};
    velmora::hitoolbox::HISize m_ImageSize[5]{};
    float m_fValue[5] = {255, 0, 0, 255, 1.0f};
    ImageQualityHost* m_owner = nullptr;
    std::unique_ptr<QObject> m_painterHook;
};

} // namespace twainui
