// The preview pane's two rulers (inches, centimetres, millimetres or pixels), following the
// preview's zoom and scroll offset.
#pragma once

#include "hitoolbox/Drawing.h"
#include "hitoolbox/Types.h"

#include <string>
#include <vector>

struct _MainSetting;

namespace twainui {

// What one ruler scale draws, in view coordinates; computed apart from any painter so that
// the arithmetic can be checked on its own.
struct RulerScale {
    struct Tick {
        float at;   // x on the horizontal ruler, y on the vertical one
        bool longTick;
    };
    struct Label {
        float x, y; // baseline start of the text
        std::string text;
    };
    std::vector<Tick> hTicks, vTicks;
    std::vector<float> hMajors, vMajors; // positions of the white marks
    std::vector<Label> hLabels, vLabels; // vertical labels: one entry per digit
};

class CRuler {
public:
    // `view` is not owned; `settings` is the live record (only its scan source is read).
    void Init(velmora::hitoolbox::HIViewRef view, int thickness, int width, int height, _MainSetting* settings);
    void ChangeRuler(int unit, int resolution);
    void Draw(velmora::hitoolbox::DrawingContext& context, int unit, float zoom, velmora::hitoolbox::HIPoint offset);

    // The scale of `unit` (0 inches, 1 cm, 2 mm, 3 pixels; another draws nothing).
    RulerScale Scale(int unit, float zoom, velmora::hitoolbox::HIPoint offset) const;
    bool feeder() const;
    float edge() const { return m_edge; }
    int unit() const { return m_unit; }
    int resolution() const { return m_resolution; }

private:
    velmora::hitoolbox::HIViewRef m_view = nullptr;
    float m_edge = 20.0f;
    float m_width = 85.0f;
    float m_height = 117.0f;
    _MainSetting* m_settings = nullptr;
    int m_resolution = 300;
    int m_unit = 0;
};

} // namespace twainui
