// The settings window's scan-size and resolution lists, the size texts and the custom
// resolutions.
#include "twainui/MainScanSettingWindow.h"

#include "twaindsm/Fix32.h"

#include <algorithm>
#include <cstdio>

namespace twainui {

namespace {

// Menu text such as "300 dpi", with the unit in the user's language.
std::string dpiText(uint32_t resolution) {
    char text[64];
    std::snprintf(text, sizeof text, "%u %s", resolution, localized("dpi").c_str());
    return text;
}

// Number of built-in resolutions for a source; values other than 1 count as the glass. The three
// custom entries follow them in the list.
int standardCount(int source) {
    return g_arrayResolutionValue[source == 1 ? 1 : 0][kResolutionStandardCount];
}

} // namespace

// Turns an area in inches at r dots per inch into the width, height and data-size texts. Units 0
// to 2 are inches, centimetres and millimetres; other values give pixels.
ScanSizeTexts scanSizeTexts(float w, float h, int r, int unit, int imageType) {
    char a[64], b[64], c[64];
    switch (unit) {
    case 0:
        std::snprintf(a, sizeof a, "%.2f in", double(w));
        std::snprintf(b, sizeof b, "%.2f in", double(h));
        break;
    case 1:
        std::snprintf(a, sizeof a, "%.2f cm", double(w) * 2.54);
        std::snprintf(b, sizeof b, "%.2f cm", double(h) * 2.54);
        break;
    case 2:
        std::snprintf(a, sizeof a, "%.1fmm", double(w) * 25.4);
        std::snprintf(b, sizeof b, "%.1fmm", double(h) * 25.4);
        break;
    default:
        // The 0.1 makes up for a float product that lands just under a whole number: 2549.99 gives
        // 2550 instead of 2549.
        std::snprintf(a, sizeof a, "%d px", int(r * w + 0.1f));
        std::snprintf(b, sizeof b, "%d px", int(r * h + 0.1f));
        break;
    }
    // Counted in 64 bits: a large custom area at 4800 dpi passes 2^31 bytes.
    int64_t rowBytes = imageType == 0   ? int64_t((r * w + 7) * 0.125)
                       : imageType == 1 ? int64_t(r * w)
                                        : int64_t(r * w) * 3;
    // Rows take one bit, one byte or three bytes per pixel, bits being rounded up to whole bytes.
    // Letter at 300 dpi is 2550 by 3300 pixels: 319 bytes a row and "1.00MB" in black and white,
    // 7650 bytes a row and "24.08MB" in colour.
    double size = double(rowBytes * int64_t(r * h));
    // The limits themselves belong to the smaller unit, so exactly 1024 bytes reads "1024.00B".
    if (size > 1073741824.0)
        std::snprintf(c, sizeof c, "%.2fGB", size / 1073741824.0);
    else if (size > 1048576.0)
        std::snprintf(c, sizeof c, "%.2fMB", size / 1048576.0);
    else if (size > 1024.0)
        std::snprintf(c, sizeof c, "%.2fKB", size / 1024.0);
    else
        std::snprintf(c, sizeof c, "%.2fB", size);
    return {a, b, c};
}

int MainScanSettingWindow::GetResolution() const {
    const BASICSCANNING& b = settings().basicScanning;
    return resolutionForIndex(b.nScanSource, b.nResolution);
}

// Reads the shared table whose custom entries InitResolutionsItems and OnCustomResolutionOK fill
// in, so a custom choice matches the list as last built.
TW_FIX32 MainScanSettingWindow::GetFix32Resolution() const {
    const BASICSCANNING& b = settings().basicScanning;
    return g_arrayResolution[resolutionListIndex(b.nScanSource, b.nResolution)];
}

// Rebuilds the list as the standard values, three custom values and a final "Custom" item.
// nResolution is a position in this list, so the order must match what OnCustomResolutionOK
// computes.
void MainScanSettingWindow::InitResolutionsItems() {
    ControlRef popup = control(kResolution);
    MenuRef menu = GetControlPopupMenuHandle(popup);
    if (!menu)
        return;
    for (uint16_t n = CountMenuItems(menu); n > 0; --n)
        DeleteMenuItem(menu, n);
    BASICSCANNING& b = settings().basicScanning;
    int source = b.nScanSource == 1 ? 1 : 0;
    // Both sources read the same table from its start; they differ in how many entries they take.
    for (int i = 0; i < standardCount(source); ++i)
        AppendMenuItemText(menu, dpiText(uint32_t(g_arrayResolution[i].Whole)));
    // A custom value beyond this source's maximum is listed as its default; the record keeps it.
    static const uint32_t fallback[3] = {125, 250, 400};
    for (int i = 0; i < 3; ++i) {
        uint32_t v = b.nCustomResolution[i];
        if (int64_t(v) > g_arrayResolutionValue[source][kResolutionMax])
            v = fallback[i];
        // The table gets the value that is listed, fallback included, so a lookup agrees with the
        // menu even where the record differs.
        g_arrayResolution[kCustomResolutionFirst + i] = velmora::twain::fix32(int(v));
        AppendMenuItemText(menu, dpiText(v));
    }
    AppendMenuItemText(menu, localized("Custom"));
    SetControl32BitValue(popup, b.nResolution + 1);
}

// Refills the list when the source has changed, then refreshes the preview's frame and the size
// texts in either case. Callers that need a refill set m_oldScansource to -1 first.
void MainScanSettingWindow::InitScanSizePopup() {
    BASICSCANNING& b = settings().basicScanning;
    int source = b.nScanSource == 1 ? 1 : 0;
    if (m_oldScansource != source) {
        MenuRef menu = GetControlPopupMenuHandle(control(kScanSize));
        if (menu) {
            for (uint16_t n = CountMenuItems(menu); n > 0; --n)
                DeleteMenuItem(menu, n);
            // The glass list is padded with empty names to the feeder's length; those make no
            // item.
            for (const std::string& t : g_szArrayScanSize[source])
                if (!t.empty())
                    AppendMenuItemText(menu, t);
            SetControl32BitValue(control(kScanSize), b.nScanSize + 1);
            // The preview scans the glass only.
            source == 0 ? EnableControl(control(kPreviewButton)) : DisableControl(control(kPreviewButton));
            m_oldScansource = source;
        }
    }
    // The frame goes first, because CalculateScanSize asks the preview for the area.
    SetTrackerZone();
    CalculateScanSize();
}

// Gives the preview the area for the chosen size, in inches.
void MainScanSettingWindow::SetTrackerZone() {
    const BASICSCANNING& b = settings().basicScanning;
    int source = b.nScanSource == 1 ? 1 : 0;
    int index = std::clamp(int(b.nScanSize), 0, 7);
    ScanZone zone;
    // The custom entry comes last in a source's list, so its index and higher ones use the area
    // kept for that source.
    if (index >= customSizeIndex(source)) {
        zone = m_rectCustom[source];
    } else {
        const PaperSize& row = g_arrayPaperSize[source][index];
        // Unit 2 marks a row in millimetres: 210 / 25.4 gives 8.27 inches.
        float scale = row.unit == 2 ? 25.4f : 1.0f;
        zone = ScanZone{0, 0, row.width / scale, row.height / scale};
    }
    m_Preview.SetTrackerZone(source, index, zone);
}

// Switches the size choice to the custom entry and takes the preview's current area as that
// source's custom area. The record changes first, since GetScanZone is given the new index.
void MainScanSettingWindow::ChangeToCustomSize() {
    BASICSCANNING& b = settings().basicScanning;
    int source = b.nScanSource == 1 ? 1 : 0;
    b.nScanSize = uint8_t(customSizeIndex(source));
    SetControl32BitValue(control(kScanSize), b.nScanSize + 1);
    m_Preview.GetScanZone(m_rectCustom[source], source, b.nScanSize);
}

void MainScanSettingWindow::CalculateScanSize() {
    const BASICSCANNING& b = settings().basicScanning;
    ScanZone zone;
    int unit = m_Preview.GetScanZone(zone, b.nScanSource, b.nScanSize);
    // The preview reports the unit of the area it fills in. Millimetres are converted because
    // scanSizeTexts expects inches.
    if (unit == 2) {
        zone.width /= 25.4f;
        zone.height /= 25.4f;
    }
    ScanSizeTexts t = scanSizeTexts(zone.width, zone.height, GetResolution(), m_nRulerUnit, b.nImageType);
    constexpr OSType MAIN = fourCC("MAIN");
    if (ControlRef c = GetView(MAIN, 300))
        SetControlText(c, t.width);
    if (ControlRef c = GetView(MAIN, 301))
        SetControlText(c, t.height);
    if (ControlRef c = GetView(MAIN, 302))
        SetControlText(c, t.size);
}

// Takes over the dialog's three values, keeping the shared table, the menu and the record in step,
// then selects the slot the user chose.
void MainScanSettingWindow::OnCustomResolutionOK() {
    MenuRef menu = GetControlPopupMenuHandle(control(kResolution));
    if (!menu || !m_pCustomResolutionDlg)
        return;
    BASICSCANNING& b = settings().basicScanning;
    int source = b.nScanSource == 1 ? 1 : 0;
    int standard = standardCount(source);
    for (int i = 0; i < 3; ++i) {
        uint32_t v = m_pCustomResolutionDlg->m_nResolution[i];
        g_arrayResolution[kCustomResolutionFirst + i] = velmora::twain::fix32(int(v));
        // Custom items follow the standard ones: with five standard entries they are items 6, 7
        // and 8. The menu must therefore have been built for the same source.
        SetMenuItemText(menu, uint16_t(standard + 1 + i), dpiText(v));
        // Read back from the table, so the record holds the number as the table's whole part
        // stores it.
        b.nCustomResolution[i] = uint32_t(g_arrayResolution[kCustomResolutionFirst + i].Whole);
    }
    b.nResolution = uint8_t(standard + std::clamp(m_pCustomResolutionDlg->m_nSelectedSlot, 0, 2));
    SetControl32BitValue(control(kResolution), b.nResolution + 1);
    setRulersAndSizes(GetResolution());
}

// Pixel sizes and the byte count depend on resolution, so the texts are renewed along with the
// ruler.
void MainScanSettingWindow::setRulersAndSizes(int resolution) {
    m_Preview.ChangeRuler(m_nRulerUnit, resolution);
    m_Preview.UpdatePreView();
    CalculateScanSize();
}

// Puts the record back first and the controls after it. Custom resolutions and areas must be
// restored before the lists are rebuilt, because InitResolutionsItems and SetTrackerZone read
// them.
void MainScanSettingWindow::ResetBasicScanning() {
    BASICSCANNING& b = settings().basicScanning;
    b.nScanSource = 0;
    m_Preview.SetScanSource(0);
    b.nImageType = 2;
    b.nResolution = 4;
    b.nScanSize = g_DefaultScansize;
    b.nCustomResolution[0] = 125;
    b.nCustomResolution[1] = 250;
    b.nCustomResolution[2] = 400;
    ResetCustomAreas();
    SetControl32BitValue(control(kSource), 1);
    SetControl32BitValue(control(kImageType), 3);
    SetControl32BitValue(control(kScanSize), b.nScanSize + 1);
    SetHIViewImages();
    ShowImageControls();
    m_Preview.ChangeRuler(m_nRulerUnit, 300);
    m_Preview.UpdatePreView();
    m_Preview.ProcessPreviewImage();
    InitResolutionsItems();
    // No source has this number, so the next call refills the size list.
    m_oldScansource = -1;
    InitScanSizePopup();
}

} // namespace twainui
