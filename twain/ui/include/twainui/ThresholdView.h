// The black-and-white threshold of the Image Quality tab: slider, field and the drawn gray
// bar kept in step with the record's threshold (1..255).
#pragma once

#include "twainui/TWindow.h"

#include "hitoolbox/Drawing.h"
#include "hitoolbox/Events.h"

#include "twain/MainSetting.h"

#include <memory>
#include <string>

class QObject;

namespace twainui {

class ImageQualityHost;

// The gray of column `i` of a bar `width` columns wide (1 white at the left, towards black).
float thresholdBarGray(int i, int width);

class CThresholdView {
public:
    CThresholdView();
    ~CThresholdView();
    CThresholdView(const CThresholdView&) = delete;
    CThresholdView& operator=(const CThresholdView&) = delete;

    // `owner` (may be null) and `record` are not owned; starts the 1-second timer.
    void Init(ImageQualityHost* owner, velmora::hitoolbox::WindowRef window, MAINSETTING* record);
    void SetThresholdValue(int n);
    velmora::hitoolbox::OSStatus EditChanged(velmora::hitoolbox::EventHandlerCallRef call, TCarbonEvent& event);
    void CheckEditTextValue();
    void ProcessImageQuality();
    void Draw(velmora::hitoolbox::DrawingContext& context);
    static void TimerActionThreshold(velmora::hitoolbox::EventLoopTimerRef timer, void* view);
    // The slider's live action while the user drags it.
    void SliderFeedback();

    velmora::hitoolbox::ControlRef field() const { return m_pEditThreshold; }
    velmora::hitoolbox::ControlRef slider() const { return m_slider; }
    const std::string& lastValue() const { return m_lastValue; }

private:
    velmora::hitoolbox::HIViewRef m_bar = nullptr;
    velmora::hitoolbox::EventLoopTimerRef m_timer = nullptr;
    velmora::hitoolbox::ControlRef m_pEditThreshold = nullptr;
    velmora::hitoolbox::ControlRef m_slider = nullptr;
    velmora::hitoolbox::WindowRef m_window = nullptr;
    ImageQualityHost* m_owner = nullptr;
    MAINSETTING* m_record = nullptr;
    std::string m_lastValue;
    std::unique_ptr<QObject> m_painterHook;
};

} // namespace twainui
