// The preview pane: the glass preview scan, the shown image and its histogram, zoom, scroll,
// the pane's drawing and the routing of its mouse events.
#include "twainui/Preview.h"

#include "twainui/TWindow.h"
#include "twainui/ViewHosts.h"
#include "twainui/ViewPainter.h"

#include "twain/SourceState.h"
#include "twain/MainScanSettingDlg.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/Windows.h"
#include "scanner/LLDOperator.h"
#include "scannercolor/CZQVCMSDll.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cstring>

namespace twainui {

using namespace velmora::hitoolbox;

namespace {

// The luminance weights' products, each rounded as the plain formula
// int(0.299 * r + 0.587 * g + 0.114 * b) rounds it; added in the formula's order they give
// exactly its value, without three multiplications a pixel.
struct LuminanceTables {
    // Indexed by a sample's byte value, one table for each of the red, green and blue weights.
    double r[256], g[256], b[256];
    LuminanceTables() {
        for (int i = 0; i < 256; ++i) {
            r[i] = 0.299 * i;
            g[i] = 0.587 * i;
            b[i] = 0.114 * i;
        }
    }
    // The cast drops the fraction. For samples 100, 150, 50 the sum is 29.9 + 88.05 + 5.7 = 123.65
    // and the answer 123.
    int operator()(const uint8_t* p) const { return int(r[p[0]] + g[p[1]] + b[p[2]]); }
};

// The tables are built on the first call and shared from then on by the histogram and the gray
// packing.
const LuminanceTables& luminanceOf() {
    static const LuminanceTables tables;
    return tables;
}

} // namespace

// Fills counts from rows of three bytes a pixel, stride bytes apart. The counts are cleared before
// the arguments are checked, so a null image, an unknown type or a channel outside 0 to 3 leaves
// an empty histogram rather than the previous one. A width or height of zero or less also counts
// nothing.
void countHistogram(const uint8_t* image, int width, int height, int stride, int imageType, int channel,
                    uint32_t (&counts)[256]) {
    std::fill(std::begin(counts), std::end(counts), 0u);
    if (!image || (imageType != 1 && imageType != 2))
        return;
    if (imageType == 2 && (channel < 0 || channel > 3))
        return;
    // Gray counts the first sample, colour one channel or the luminance.
    const bool luminance = imageType == 2 && channel == 0;
    // Channel 0 stands for the luminance, so the colour samples are numbered from 1: channel 2
    // reads byte 1 of the pixel.
    const int sample = imageType == 2 && channel > 0 ? channel - 1 : 0;
    const LuminanceTables& lum = luminanceOf();
    for (int y = 0; y < height; ++y) {
        // The product is formed in size_t, so a large image does not overflow int.
        const uint8_t* row = image + size_t(y) * size_t(stride);
        if (luminance) {
            for (int x = 0; x < width; ++x)
                ++counts[std::min(lum(row + 3 * x), 255)];
        } else {
            for (int x = 0; x < width; ++x)
                ++counts[row[3 * x + sample]];
        }
    }
}

// Writes one byte for three read. The target may be the source itself, as in ProcessPreviewImage:
// pixel i is written at byte i after bytes 3i to 3i + 2 were read, so a write does not reach a
// sample that is still needed. Going through the pixels from the end would break this.
void packLuminance(const uint8_t* rgb, uint8_t* gray, int pixels) {
    const LuminanceTables& lum = luminanceOf();
    for (int i = 0; i < pixels; ++i)
        gray[i] = uint8_t(lum(rgb + 3 * size_t(i)));
}

namespace {

// Set while MouseEventHandler is at work. A drag stays inside CRectTracker::Track until the button
// is released, and mouse events arriving meanwhile must not start a second one.
bool g_inMouseHandler = false;

// The preview's device lines are colour whatever the image type; a gray or black-and-white
// job takes one byte a pixel, so each line reaches it as its luminance. Installed as the
// operator's colour job for the length of one preview scan.
class LuminanceFeed : public velmora::scanner::ScanColourJob {
public:
    explicit LuminanceFeed(velmora::scanner::ScanColourJob* next) : m_next(next) {}
    // Converts and passes on the lines one by one, since m_gray holds a single line. The answer is
    // the one for the last line, or -1 when count is zero or less.
    int ImageColorAdjustProcess(const uint8_t* lines, int count) override {
        const int pixels = std::max(g_LLD.m_nPixelNum, 0);
        // The job may read a few pixels past the device line, as it does in the store.
        m_gray.assign(size_t(pixels) + 64, 0xFF);
        int answer = -1;
        for (int k = 0; k < count; ++k) {
            // The incoming lines lie end to end, 3 * pixels bytes apart, without the row padding
            // that previewStride may add.
            packLuminance(lines + size_t(k) * 3 * size_t(pixels), m_gray.data(), pixels);
            answer = m_next->ImageColorAdjustProcess(m_gray.data(), 1);
        }
        return answer;
    }
    // Fetching goes straight to the real job: what is converted here is the input, not the output.
    int GetZQVCMSData(uint8_t* out, int size) override { return m_next->GetZQVCMSData(out, size); }
    int EndZQVCMS() override { return m_next->EndZQVCMS(); }

private:
    velmora::scanner::ScanColourJob* m_next;
    std::vector<uint8_t> m_gray;
};

// Puts the luminance feed in front of the operator's colour job while it lives.
class ScopedLuminanceFeed {
public:
    // Without a colour job, or when the job takes colour lines, the hook is left as it is.
    explicit ScopedLuminanceFeed(bool on) : m_saved(g_LLD.hooks().colour), m_feed(m_saved) {
        if (on && m_saved)
            g_LLD.hooks().colour = &m_feed;
    }
    // Restoring in the destructor covers every way out of PreviewScan. The hook would otherwise
    // keep pointing at m_feed after it is gone.
    ~ScopedLuminanceFeed() { g_LLD.hooks().colour = m_saved; }
    ScopedLuminanceFeed(const ScopedLuminanceFeed&) = delete;
    ScopedLuminanceFeed& operator=(const ScopedLuminanceFeed&) = delete;

private:
    // Must stay declared before m_feed, whose initialiser reads it: members are initialised in
    // order of declaration.
    velmora::scanner::ScanColourJob* m_saved;
    LuminanceFeed m_feed;
};

} // namespace

CPreview::CPreview() = default;

CPreview::~CPreview() = default;

// Binds the pane to its window once the view is laid out. The owner, settings and cursors are
// taken first; when the view with id 11 is not found the rest is skipped and m_view stays empty,
// which the drawing and mouse methods test for.
void CPreview::Init(PreviewHost* owner, WindowRef window, MAINSETTING* settings) {
    m_owner = owner;
    m_settings = settings;
    m_source = settings ? settings->basicScanning.nScanSource : 0;
    m_tracker.LoadCursor(resourcesFolder());
    LoadCursor(resourcesFolder());
    if (!window || HIViewFindByID(HIViewGetRoot(window), {fourCC("MAIN"), 11}, &m_view) != noErr || !m_view)
        return;
    // The frame's and the rulers' geometry is that of the view as laid out: keep it.
    if (QWidget* top = m_view->window(); top && top->layout())
        top->layout()->activate();
    QSize size = m_view->size().expandedTo(m_view->minimumSize());
    m_view->setFixedSize(size);
    const int W = size.width(), H = size.height();
    // The rectangle is given as top, left, bottom, right. A view of 400 by 500 gives a frame area
    // from 21 to 397 across and from 22 to 498 down, so m_fullWidth becomes 376 and m_fullHeight
    // 476.
    m_tracker.Init(owner, m_view, Rect{22, 21, int16_t(H - 2), int16_t(W - 3)});
    m_ruler.Init(m_view, 20, (W - 3) - 21, (H - 2) - 22, settings);
    GetControlByID(window, {fourCC("MAIN"), 12}, &m_hBar);
    GetControlByID(window, {fourCC("MAIN"), 13}, &m_vBar);
    m_fullWidth = (W - 3) - 21;
    m_fullHeight = m_visibleHeight = (H - 2) - 22;
    for (int bar = 0; bar < 2; ++bar) {
        auto* sb = qobject_cast<QScrollBar*>(bar == 0 ? m_hBar : m_vBar);
        if (!sb)
            continue;
        // At zoom 1 the whole image fits, so there is nothing to scroll; SetScrollBar widens the
        // range when the zoom grows.
        sb->setMinimum(0);
        sb->setMaximum(0);
        // The bar itself is the context object, so the connection ends with the bar.
        QObject::connect(sb, &QScrollBar::valueChanged, sb, [this, bar](int v) { followScrollBar(bar, v); });
    }
    SetScrollBar(Point{0, 0});
    // Comes last, so that the first drawing finds the tracker, the ruler and the scroll range set
    // up.
    m_painterHook = installViewPainter(m_view, [this](DrawingContext& c) { Draw(c); });
}

// ---- Scan -----------------------------------------------------------------------------------

int CPreview::PreviewScan(_ScanParameter* parameter, bool network, const std::string& address) {
    if (!parameter)
        return 0;
    m_zoomLimit = false;
    // The zoom goes back to 1 before SetScrollBar, which computes the ranges from it: both maxima
    // become 0 and the offset returns to the origin.
    m_zoom = 1.0f;
    SetScrollBar(Point{0, 0});
    if (m_zoomMode != 0) {
        m_zoomLimit = false;
        m_zoomMode = 0;
    }
    m_tracker.SetScale(1.0f);
    if (m_owner) {
        m_owner->SetBevelButtonValue(0);
        m_owner->EnableEnlargeAndReduceButton(true, false);
    }
    if (m_source > 2)
        m_source = 0;
    ClearPreviewImage();

    std::string where = address;
    if (g_LLD.DevMon_Open(network, where, 0) == -1)
        return 0;
    // From here on each early return has to close the device that was opened above.
    if (g_LLD.DevMon_SetScanParameter(parameter) == -1) {
        g_LLD.DevMon_Close();
        return 0;
    }
    const int width = int(parameter->PixelNum), lines = int(parameter->LineNum);
    const int stride = previewStride(width);
    Slot& s = m_slots[slot()];
    s.width = float(width);
    s.height = float(lines);
    const size_t bytes = size_t(stride) * size_t(std::max(lines, 0));
    try {
        // Both buffers start out as 0xFF, so lines not yet read show as white while the scan runs.
        s.display.assign(bytes, 0xFF);
        // The work buffer is filled at its own pace: a read moves displayPos by one stride but
        // workPos by whatever advance reports. Hence the larger size, and the separate room that
        // is passed to each read.
        s.work.assign(16 * bytes, 0xFF);
    } catch (const std::bad_alloc&) {
        // Emptied again, because the processing methods take an empty buffer to mean that there is
        // no image.
        s.display.clear();
        s.work.clear();
        g_LLD.DevMon_Close();
        return 0;
    }
    ADJUSTPARAMETER p;
    std::memset(&p, 0, sizeof p);
    if (m_owner)
        m_owner->owner().SetAdjustParameter(p, true);
    // These fields are set after the owner has filled in the user's settings, so that the
    // preview's own size and output form win. The height is 1 because the job is fed line by line.
    p.nWidth = width;
    p.nHeight = 1;
    p.nOutputForm = 2;
    if (g_LLD.DevMon_StartScan(true) == -1) {
        g_LLD.DevMon_StopScan(false);
        g_LLD.DevMon_Close();
        return 1;
    }
    // Cleared right before the loop, which looks at it ahead of each read. The events let through
    // by SetNeedsDisplay give other handlers their turn to set it.
    m_cancel = false;
    m_scanningNow = true;
    m_tracker.SetScanningFlag(true);
    // In place before the colour job starts and until this method returns, so the reads below find
    // it in front of the job. It converts for the types other than 2, which take one byte a pixel.
    ScopedLuminanceFeed feed(p.nImageType != 2);
    const int job = g_ZqvCms.ImageColorAdjustStart(&p, g_LLD.m_fScaleX);

    size_t workPos = 0, displayPos = 0;
    int reads = 0;
    for (; reads < lines; ++reads) {
        if (m_cancel)
            break;
        uint32_t advance = 0;
        int st = g_LLD.DevMon_ReadDataScalePreview(s.display.data() + displayPos, s.work.data() + workPos,
                                                   s.work.size() - workPos, stride, &advance);
        if (st == -1)
            break;
        // Kept within the buffer, because the room passed to the next read is an unsigned
        // difference and would wrap round if workPos went past the end.
        workPos = std::min(workPos + advance, s.work.size());
        displayPos += size_t(stride);
        // The pane is refreshed after every 20th line and after the last one: for 45 lines, after
        // 20, 40 and 45.
        if ((reads + 1) % 20 == 0 || reads + 1 == lines) {
            CreatePreviewImage();
            SetNeedsDisplay(0, 0, 0);
        }
    }
    if (job >= 0)
        g_ZqvCms.EndZQVCMS();
    // After a cancel or a failed read the lines the colour job still holds are drained.
    bool drained = false;
    // Carries on with the same counter, so both loops together fill at most lines rows: a cancel
    // after 300 of 1000 leaves room for 700 more. A fetch that gives nothing ends the draining.
    for (; reads < lines && displayPos + size_t(stride) <= s.display.size(); ++reads) {
        if (g_ZqvCms.GetZQVCMSData(s.display.data() + displayPos, stride) <= 0)
            break;
        // The drained line also goes into the base image's buffer, as long as it fits there.
        if (workPos + size_t(stride) <= s.work.size())
            std::memcpy(s.work.data() + workPos, s.display.data() + displayPos, size_t(stride));
        workPos += size_t(stride);
        displayPos += size_t(stride);
        drained = true;
    }
    if (drained) {
        CreatePreviewImage();
        SetNeedsDisplay(0, 0, 0);
    }
    // Counts the lines as they are shown now, with the user's settings already in them.
    CreateGraysValue();
    // Settings that only scale make the shown lines the base image already.
    if (job >= 0 && AdjustsOnlyScale(p))
        std::memcpy(s.work.data(), s.display.data(), std::min(s.display.size(), s.work.size()));
    else
        ProcessPreviewImageSrc();
    // The settings just applied are remembered, so that ProcessImageQuality does no work until one
    // of them changes.
    m_previewExists = true;
    if (m_settings)
        m_applied = m_settings->imageQuality;
    m_tracker.SetScanningFlag(false);
    m_scanningNow = false;
    g_LLD.DevMon_StopScan(false);
    g_LLD.DevMon_Close();
    UpdatePreView();
    return 1;
}

// The image goes before the pixels it points into, since CreatePreviewImage wraps the display
// buffer instead of copying it.
void CPreview::ClearPreviewImage() {
    Slot& s = m_slots[slot()];
    s.width = s.height = 0;
    s.image = QImage();
    s.work.clear();
    s.display.clear();
}

// Turns the raw lines in the work buffer, in place, into the base image that ProcessPreviewImage
// starts from. The parameters are zeroed and the owner is not asked for the user's settings, and
// the type is fixed at 2, so the base stays colour whatever the job's image type is.
void CPreview::ProcessPreviewImageSrc() {
    Slot& s = m_slots[slot()];
    if (s.work.empty())
        return;
    ADJUSTPARAMETER p;
    std::memset(&p, 0, sizeof p);
    p.nWidth = int32_t(s.width);
    p.nHeight = int32_t(s.height);
    p.nOutputForm = 2;
    p.nImageType = 2;
    g_ZqvCms.ImageColorAdjustForPreview(s.work.data(), s.work.data(), &p, g_LLD.m_fScaleX);
}

// Applies the current settings to the stored image without a new scan, then renews the image, the
// histogram and the pane.
void CPreview::ProcessPreviewImage() {
    Slot& s = m_slots[slot()];
    if (s.work.empty() || s.display.empty())
        return;
    ++m_reprocessCount;
    // Starts again from the base image each time. Adjusting the shown lines instead would pile one
    // setting on top of the last.
    std::memcpy(s.display.data(), s.work.data(), std::min(s.display.size(), s.work.size()));
    ADJUSTPARAMETER p;
    std::memset(&p, 0, sizeof p);
    if (m_owner)
        m_owner->owner().SetAdjustParameter(p, true);
    // Set after the owner's call, so that the size is that of the stored image. Here the whole
    // image is adjusted at once, not one line as during the scan.
    p.nWidth = int32_t(s.width);
    p.nHeight = int32_t(s.height);
    p.nOutputForm = 2;
    // A gray or black-and-white job reads one byte a pixel from the start of each row.
    if (p.nImageType != 2) {
        const int stride = previewStride(p.nWidth);
        for (int y = 0; y < p.nHeight; ++y) {
            uint8_t* row = s.display.data() + size_t(y) * size_t(stride);
            // Packed in place at the front of the row; the rows themselves stay a full stride
            // apart.
            packLuminance(row, row, p.nWidth);
        }
    }
    g_ZqvCms.ImageColorAdjust(s.display.data(), &p);
    if (m_settings)
        m_applied = m_settings->imageQuality;
    CreatePreviewImage();
    CreateGraysValue();
    UpdatePreView();
}

// Reprocesses when a setting differs from those last applied. The colour channel, the threshold,
// the sRGB flag and the 4 by 5 values are compared exactly; a change in another field of
// imageQuality would not be noticed until it is added here.
void CPreview::ProcessImageQuality() {
    if (!m_previewExists || !m_settings)
        return;
    const IMAGEQUALITY& now = m_settings->imageQuality;
    bool same = now.nColorChannel == m_applied.nColorChannel && now.nThreshold == m_applied.nThreshold &&
                now.bSRGB == m_applied.bSRGB;
    // Both loops stop at the first difference.
    for (int c = 0; same && c < 4; ++c)
        for (int z = 0; same && z < 5; ++z)
            same = now.fValue[c][z] == m_applied.fValue[c][z];
    if (same)
        return;
    ProcessPreviewImage();
}

// Makes the display buffer's content the shown image. The image stays valid while that buffer is
// neither resized nor freed, so whoever refills the buffer has to drop the image first or call
// this again.
void CPreview::CreatePreviewImage() {
    Slot& s = m_slots[slot()];
    const int w = int(s.width), h = int(s.height), stride = previewStride(w);
    // Leaves the image as it was when there are no pixels or when the rows would reach past the
    // buffer's end: a stride of 300 and 100 rows need 30000 bytes.
    if (s.display.empty() || size_t(stride) * size_t(h) == 0 || size_t(stride) * size_t(h) > s.display.size())
        return;
    // Wraps the display buffer without a copy.
    s.image = QImage(s.display.data(), w, h, stride, QImage::Format_RGB888);
}

// Recounts the histogram from the display buffer and has the owner redraw its quality view.
// Without an owner or settings it counts the luminance of a colour image; without pixels the
// counts are all zero.
void CPreview::CreateGraysValue() {
    const Slot& s = m_slots[slot()];
    int type = 2, channel = 0;
    if (m_owner && m_settings) {
        type = m_settings->basicScanning.nImageType;
        channel = m_settings->imageQuality.nColorChannel;
    }
    countHistogram(s.display.empty() ? nullptr : s.display.data(), int(s.width), int(s.height),
                   previewStride(int(s.width)), type, channel, m_histogram);
    if (m_owner)
        m_owner->UpdateImageQualityView();
}

// ---- Frame, zoom and scroll -----------------------------------------------------------------

int CPreview::GetScanZone(ScanZone& zone, int source, int index) {
    m_source = source;
    return m_tracker.GetTrackerZone(zone, source, index);
}

// The source is set first because SetScrollBar takes the visible width from it. With the point 0,
// 0 and an unchanged range the scroll position stays where it is.
void CPreview::SetTrackerZone(int source, int index, const ScanZone& zone) {
    m_source = source;
    SetScrollBar(Point{0, 0});
    m_tracker.SetTrackerZone(source, index, zone);
}

void CPreview::UpdatePreView() {
    if (m_view)
        m_view->update();
}

// Asks for a redraw and lets pending events run at once, because the scan loop holds the thread
// and the pane would not be painted before its end. The arguments are not used. Handlers can run
// inside this call.
void CPreview::SetNeedsDisplay(int, int, int) {
    UpdatePreView();
    DispatchPendingEvents();
}

int CPreview::SetActivated(bool active) {
    m_active = active;
    m_tracker.Deactivated(!active);
    UpdatePreView();
    return 1;
}

// The limit flag belongs to the direction in use, 8 for enlarging and 1 for reducing, so it is
// cleared when the mode changes; otherwise the limit cursor would stay on.
void CPreview::SetEnlargeAndReduceFlag(int mode) {
    if (mode != m_zoomMode) {
        m_zoomLimit = false;
        m_zoomMode = mode;
    }
}

void CPreview::TrackEnlargeAndReduce(int mode, Point p) {
    // -2 is a point outside the pane's area. -1, inside it but off the frame, still zooms.
    if (m_tracker.HitTest(p) < -1)
        return;
    if (mode == 1)
        Enlarge(p);
    else if (mode == 2)
        Reduce(p);
}

// Goes up one step, to 8 at most, keeping the clicked point in place. On the step from 7 to 8 the
// limit flag is set, which turns off the enlarge button and brings up the limit cursor. The owner
// is asked to set the frame once the scroll range and the tracker have the new zoom.
float CPreview::Enlarge(Point p) {
    if (m_zoom >= 8)
        return m_zoom;
    m_zoom += 1;
    m_zoomLimit = m_zoom >= 8;
    SetScrollBar(p);
    m_tracker.SetScale(m_zoom);
    if (m_owner) {
        m_owner->SetTrackerZone();
        m_owner->EnableEnlargeAndReduceButton(!m_zoomLimit, true);
    }
    return m_zoom;
}

// The counterpart of Enlarge, one step down to 1; the step from 2 to 1 turns off the reduce
// button.
float CPreview::Reduce(Point p) {
    if (m_zoom <= 1)
        return m_zoom;
    m_zoom -= 1;
    m_zoomLimit = m_zoom <= 1;
    SetScrollBar(p);
    m_tracker.SetScale(m_zoom);
    if (m_owner) {
        m_owner->SetTrackerZone();
        m_owner->EnableEnlargeAndReduceButton(true, !m_zoomLimit);
    }
    return m_zoom;
}

// True when at least one picture was loaded. A missing one is no failure, as
// SetEnlargeAndReduceCursor then takes a cursor of the theme.
bool CPreview::LoadCursor(const std::filesystem::path& resources) {
    if (resources.empty())
        return false;
    // The order is that of the index in SetEnlargeAndReduceCursor: limit, in, out.
    static const char* const kFiles[3] = {"ZoomLimitCursor.png", "ZoomInCursor.png", "ZoomOutCursor.png"};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        m_zoomCursors[i] = SetCursorFromCFURL(resources / kFiles[i]);
        any = any || m_zoomCursors[i];
    }
    return any;
}

void CPreview::SetEnlargeAndReduceCursor(int mode, Point p) {
    if (m_tracker.HitTest(p) < -1) {
        SetThemeCursor(kThemeArrowCursor);
        return;
    }
    // The picture of the cursor when it was loaded, else the theme's nearest one.
    const int index = m_zoomLimit ? 0 : mode == 1 ? 1 : 2;
    if (m_zoomCursors[index])
        SetImageCursor(m_zoomCursors[index]);
    else
        SetThemeCursor(index == 0 ? kThemeNotAllowedCursor : index == 1 ? kThemeZoomInCursor : kThemeZoomOutCursor);
}

// The image's width in the pane at zoom 1. Source 1 uses a part of it: a full width of 376 gives
// 313. The same ratio stands in DrawRedFrame, Draw and the tracker's recomputeEffectiveRight, and
// has to change in all of them together.
int CPreview::visibleWidth() const {
    return m_source == 1 ? int(m_fullWidth * 85 / 101.8) : m_fullWidth;
}

// Bar 0 is the horizontal one, any other number the vertical one; a bar that was not found counts
// as 0.
int CPreview::scrollValue(int bar) const {
    ControlRef c = bar == 0 ? m_hBar : m_vBar;
    return c ? GetControl32BitValue(c) : 0;
}

int CPreview::scrollMaximum(int bar) const {
    ControlRef c = bar == 0 ? m_hBar : m_vBar;
    return c ? GetControl32BitMaximum(c) : 0;
}

// The offset is the bar's value negated: a bar at 120 shifts the content 120 pixels to the left or
// up. The tracker gets the same offset, so frame and image move together.
void CPreview::followScrollBar(int bar, int value) {
    (bar == 0 ? m_pointOffset.x : m_pointOffset.y) = float(-value);
    m_tracker.SetOffset(m_pointOffset);
    UpdatePreView();
}

// The offset is also set directly, since a Qt bar signals nothing when its value stays the same,
// and a missing bar cannot signal at all.
void CPreview::setBar(int bar, int value) {
    ControlRef c = bar == 0 ? m_hBar : m_vBar;
    if (c)
        SetControl32BitValue(c, value);
    followScrollBar(bar, value);
}

// Fits both bars to the current zoom and source and scrolls so that the content under p stays
// under p. The caller sets m_zoom and m_source first; the old scale is read back from the bars'
// present maximum.
void CPreview::SetScrollBar(Point p) {
    const int vis[2] = {visibleWidth(), m_visibleHeight};
    const int full[2] = {m_fullWidth, m_visibleHeight};
    const float at[2] = {float(p.h), float(p.v)};
    for (int bar = 0; bar < 2; ++bar) {
        ControlRef c = bar == 0 ? m_hBar : m_vBar;
        const int oldMax = c ? int16_t(GetControl32BitMaximum(c)) : 0;
        const int minimum = c ? GetControl32BitMinimum(c) : 0;
        const float oldTotal = float(vis[bar] + oldMax);
        // Source 1 has spare width beside the image, which is used up before scrolling is needed.
        // With 376 full, 313 visible and zoom 2 the range is 313 - 63 = 250, and 626 - 250 fills
        // exactly the 376 pixels.
        float raw = m_zoom > 1 ? vis[bar] * (m_zoom - 1) - float(full[bar] - vis[bar]) : vis[bar] * (m_zoom - 1);
        if (bar == 1)
            raw = vis[bar] * (m_zoom - 1);
        const int newMax = std::max<int>(int16_t(int(raw)), 0);
        // Read before the maximum is set: lowering that can move the bar, and with it the offset.
        float x = bar == 0 ? m_pointOffset.x : m_pointOffset.y;
        // The distance from p grows with the total length. With 300 visible, zoom 1 to 2, offset 0
        // and p at 100 the total goes from 300 to 600 and the offset becomes -100: the pixel from
        // 100 now lies at 200 and is shown at 100 again.
        float moved = oldTotal > 0 ? ((x - at[bar]) * float(newMax + vis[bar]) + at[bar] * oldTotal) / oldTotal : 0;
        moved = std::clamp(moved, float(-newMax), float(-minimum));
        if (c) {
            // The maximum goes in before setBar sets the value, which a Qt bar would otherwise cut
            // at the old maximum.
            SetControl32BitMaximum(c, newMax);
            // An arrow scrolls 5 pixels, a click beside the thumb the visible part less one.
            if (auto* sb = qobject_cast<QScrollBar*>(c)) {
                sb->setSingleStep(5);
                sb->setPageStep(std::max(vis[bar] - 1, 1));
            }
        }
        setBar(bar, int(-moved));
    }
}

// Answers how far the bar really moved, which the tracker's auto-scroll relies on: from 295 with a
// maximum of 300, a delta of 10 gives 5.
int CPreview::MoveHorizScrollerBar(int delta) {
    int v = scrollValue(0);
    int nv = std::clamp(v + delta, m_hBar ? GetControl32BitMinimum(m_hBar) : 0, scrollMaximum(0));
    setBar(0, nv);
    return nv - v;
}

int CPreview::MoveVertScrollerBar(int delta) {
    int v = scrollValue(1);
    int nv = std::clamp(v + delta, m_vBar ? GetControl32BitMinimum(m_vBar) : 0, scrollMaximum(1));
    setBar(1, nv);
    return nv - v;
}

// ---- Mouse and drawing ------------------------------------------------------------------------

OSStatus CPreview::MouseEventHandler(WindowRef window, UInt32 kind, HIPoint where) {
    if (g_inMouseHandler || !window || !m_view)
        return eventNotHandledErr;
    g_inMouseHandler = true;
    QPoint origin = m_view->mapTo(m_view->window(), QPoint(0, 0));
    // Point holds v before h. With the view at 30, 40 in the window, a mouse at 130, 90 becomes h
    // 100, v 50.
    Point p{int16_t(int(where.y) - origin.y()), int16_t(int(where.x) - origin.x())};
    if (kind == kEventMouseUp || kind == kEventMouseMoved) {
        if (m_zoomMode != 0)
            SetEnlargeAndReduceCursor(m_zoomMode, p);
        else
            m_tracker.SetCursor(p);
    } else if (kind == kEventMouseDown) {
        if (m_zoomMode != 0)
            TrackEnlargeAndReduce(m_zoomMode, p);
        else
            m_tracker.Track(HISize{float(origin.x()), float(origin.y())}, p, this);
    }
    g_inMouseHandler = false;
    return eventNotHandledErr;
}

// Outlines the scannable area at the current zoom and scroll position, and fills it white while
// there is no image.
void CPreview::DrawRedFrame(DrawingContext& c, HIRect rect) {
    QPainter& p = c.painter();
    c.saveGState();
    p.setRenderHint(QPainter::Antialiasing, false);
    c.clipToRect(rect);
    const float z = m_zoom;
    const float w2 = m_source == 1 ? float(rect.size.width * 85 / 101.8) : rect.size.width;
    float w, h;
    // Below zoom 3 the inset grows with the zoom; from 3 on it stays at 3 pixels, with 2 added. A
    // width of 379 gives 378 at zoom 1, 754 at 2 and 1130 at 3.
    if (z < 3) {
        w = (w2 - z) * z;
        h = z * (rect.size.height - z);
    } else {
        w = (w2 - 3) * z + 2;
        h = 2 + z * (rect.size.height - 3);
    }
    HIRect outline{{rect.origin.x + m_pointOffset.x, rect.origin.y + m_pointOffset.y}, {w, h}};
    if (displayImage().isNull()) {
        c.setFillColor(1, 1, 1);
        c.fillRect(outline);
    }
    c.setStrokeColor(1, 0, 0);
    c.setLineWidth(2);
    c.strokeRect(outline);
    p.setRenderHint(QPainter::Antialiasing, true);
    c.restoreGState();
}

// Paints from back to front: image, red outline, scan frame, rulers. The order matters, as the
// image would cover the lines.
void CPreview::Draw(DrawingContext& c) {
    if (m_source > 2)
        m_source = 0;
    if (!m_view)
        return;
    const float w = float(m_view->width()), h = float(m_view->height());
    const HIRect content{{20.5f, 20.5f}, {w - 21, h - 21}};
    const float wi = m_source == 1 ? float((w - 21) * 85 / 101.8) : w - 21;
    const QImage& image = displayImage();
    if (!image.isNull()) {
        const float iw = float(image.width()), ih = float(image.height());
        // S is the part of the image to show, in image pixels: the offset is brought back to zoom
        // 1 and then scaled from pane to image. D is the place for it in the pane.
        const QRectF S((-m_pointOffset.x / m_zoom * iw) / (float(visibleWidth()) + 0.5f),
                       (-m_pointOffset.y / m_zoom * ih) / (float(m_visibleHeight) + 0.5f), iw / m_zoom, ih / m_zoom);
        const QRectF D(content.origin.x, content.origin.y, wi, content.size.height);
        QRectF target(0, 0, iw, ih);
        if (S != D) {
            // The whole image is drawn, so S is turned into the rectangle in which the full image
            // must lie for S to fall on D; the clip cuts off the rest.
            const double sx = D.width() / S.width(), sy = D.height() / S.height();
            target = QRectF(D.x() - sx * S.x(), D.y() - sy * S.y(), iw * sx, ih * sy);
        }
        c.saveGState();
        c.clipToRect(content);
        c.painter().drawImage(target, image);
        c.restoreGState();
    }
    DrawRedFrame(c, content);
    m_tracker.Draw(c, content);
    m_ruler.Draw(c, m_ruler.unit(), m_zoom, m_pointOffset);
}

QImage CPreview::grab() const {
    return m_view ? m_view->grab().toImage() : QImage();
}

} // namespace twainui
