// The threshold view: field, slider and record in step, the re-processing tick and the bar.
#include "twainui/ThresholdView.h"

#include "twainui/TWindow.h"
#include "twainui/ViewHosts.h"
#include "twainui/ViewPainter.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Windows.h"

#include <QAbstractSlider>
#include <QPainter>
#include <QWidget>

#include <cstdlib>

namespace twainui {

using namespace velmora::hitoolbox;

namespace {
// Set while the owner is processing. It is shared by all threshold views, as is the value below.
bool g_inThresholdProcess = false;
// The slider value last processed. It starts outside the 1 to 255 range, so the first tick counts
// as a change.
int nOldThreshold = 0;
} // namespace

// Falls from white to black in whole steps: at width 256, column 0 gives 1 and column 255 gives 0.
// For columns within the width the quotient stays at 255 or less, so the result is not negative.
float thresholdBarGray(int i, int width) {
    if (width <= 0)
        return 1;
    return 1.0f - float((256 * i) / width) / 255.0f;
}

CThresholdView::CThresholdView() = default;

CThresholdView::~CThresholdView() {
    // The timer holds a raw pointer to this view and would otherwise fire on a destroyed object.
    if (m_timer)
        RemoveEventLoopTimer(m_timer);
}

void CThresholdView::Init(ImageQualityHost* owner, WindowRef window, MAINSETTING* record) {
    m_owner = owner;
    m_window = window;
    m_record = record;
    if (window) {
        HIViewFindByID(HIViewGetRoot(window), {fourCC("QUAL"), 403}, &m_bar);
        GetControlByID(window, {fourCC("QUAL"), 401}, &m_pEditThreshold);
        GetControlByID(window, {fourCC("QUAL"), 402}, &m_slider);
    }
    // Every way the slider moves counts: a drag, a click on the track, Page Up and Down, the
    // arrow keys and the wheel (a drag alone would leave the field and the record behind).
    if (auto* s = qobject_cast<QAbstractSlider*>(m_slider))
        QObject::connect(s, &QAbstractSlider::valueChanged, s, [this](int) { SliderFeedback(); });
    if (m_pEditThreshold)
        SetControlKeyFilter(m_pEditThreshold, fFilterProc);
    m_painterHook = installViewPainter(m_bar, [this](DrawingContext& c) { Draw(c); });
    // Fires at once and then every second. The check on m_timer keeps a second Init from starting
    // another.
    if (!m_timer)
        InstallEventLoopTimer(GetMainEventLoop(), 0, 1.0, TimerActionThreshold, this, &m_timer);
}

// Ignores values out of range instead of clamping them. Moving the slider calls back through
// SliderFeedback with the same number; as Qt signals only real changes, the loop ends there.
// Processing is left to the next tick.
void CThresholdView::SetThresholdValue(int n) {
    if (n < 1 || n > 255)
        return;
    std::string text = std::to_string(n);
    if (m_pEditThreshold)
        SetControlText(m_pEditThreshold, text);
    if (m_slider)
        SetControl32BitValue(m_slider, n);
    m_lastValue = text;
    if (m_record)
        m_record->imageQuality.nThreshold = uint8_t(n);
}

void CThresholdView::SliderFeedback() {
    if (!m_slider)
        return;
    // Clamped first, because SetThresholdValue would drop a 0 and leave the field behind.
    SetThresholdValue(std::clamp(GetControl32BitValue(m_slider), 1, 255));
}

OSStatus CThresholdView::EditChanged(EventHandlerCallRef call, TCarbonEvent& event) {
    ControlRef focus = nullptr;
    if (!m_window || GetKeyboardFocus(m_window, &focus) != noErr || !focus || focus != m_pEditThreshold)
        return eventNotHandledErr;
    char c = 0;
    event.GetParameter(kEventParamKeyMacCharCodes, typeChar, 1, &c);
    if (c == '.')
        return noErr;
    std::string text = GetControlText(m_pEditThreshold);
    // A fourth digit is swallowed unless it replaces selected text.
    if (c >= '0' && c <= '9' && text.size() >= 3) {
        ControlEditTextSelectionRec sel;
        if (GetEditTextSelection(m_pEditThreshold, &sel) != noErr || sel.selStart == sel.selEnd)
            return noErr;
    }
    // The field must take the key before its text is read again.
    CallNextEventHandler(call, event.GetEventRef());
    text = GetControlText(m_pEditThreshold);
    int n = std::atoi(text.c_str());
    // "300" becomes 255, and "0" or an empty field becomes 1. The corrected text is selected, so
    // the next digit replaces it.
    if (n < 1 || n > 255) {
        n = std::clamp(n, 1, 255);
        std::string shown = std::to_string(n);
        SetControlText(m_pEditThreshold, shown);
        SetEditTextSelection(m_pEditThreshold, 0, int16_t(shown.size()));
    }
    m_lastValue = GetControlText(m_pEditThreshold);
    if (!m_record || n == m_record->imageQuality.nThreshold)
        return noErr;
    if (m_slider)
        SetControl32BitValue(m_slider, n);
    m_record->imageQuality.nThreshold = uint8_t(n);
    ProcessImageQuality();
    return noErr;
}

// Puts back the last accepted text if the field shows something else; an empty field is left
// alone.
void CThresholdView::CheckEditTextValue() {
    if (!m_pEditThreshold)
        return;
    std::string text = GetControlText(m_pEditThreshold).substr(0, 2559);
    if (!text.empty() && text != m_lastValue)
        SetControlText(m_pEditThreshold, m_lastValue);
}

void CThresholdView::ProcessImageQuality() {
    // If the owner's work lets events through, the timer can call in again; the nested call
    // returns here.
    if (g_inThresholdProcess)
        return;
    g_inThresholdProcess = true;
    if (m_slider) {
        int v = GetControl32BitValue(m_slider);
        // Ticks with an unmoved slider cost nothing, and a drag is processed at most once per
        // tick.
        if (v != nOldThreshold) {
            nOldThreshold = v;
            if (m_owner)
                m_owner->ProcessImageQuality();
        }
    }
    g_inThresholdProcess = false;
}

void CThresholdView::TimerActionThreshold(EventLoopTimerRef, void* view) {
    if (view)
        static_cast<CThresholdView*>(view)->ProcessImageQuality();
}

void CThresholdView::Draw(DrawingContext& c) {
    if (!m_bar)
        return;
    QPainter& p = c.painter();
    const int W = m_bar->width(), h = m_bar->height();
    c.saveGState();
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < W; ++i) {
        float g = thresholdBarGray(i, W);
        p.setPen(QColor::fromRgbF(g, g, g));
        p.drawLine(QPointF(i, 0), QPointF(i, h));
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    c.restoreGState();
}

} // namespace twainui
