// The settings window: build from the layout, texts, images, tabs, events, timer, title and
// connection check, and the progress dialog for the source's scans.
#include "twainui/MainScanSettingWindow.h"
#include "twainui/CautionAlert.h"

#include "twain/SourceState.h"

#include "foundation/Bundle.h"
#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"
#include "ui/Images.h"

#include <QLocale>

#include <cstdio>

namespace twainui {

using velmora::scanner::DS_LogText;
using velmora::scanner::FindString;

// A single timer at file level, null while none is installed. Its callback holds a window pointer,
// so the destructor has to remove it.
EventLoopTimerRef m_theTimer = nullptr;
// True means no check is due. Setting it to false asks TimerTick for one connection check.
bool g_bCheckUSBorNetworkConnection = true;
// Follows the window's activation events in HandleEvent: 1 after activation, 0 after deactivation.
int im_is_active = 0;

namespace {

constexpr OSType MAIN = fourCC("MAIN");
constexpr OSType BASI = fourCC("BASI");
constexpr OSType QUAL = fourCC("QUAL");
constexpr OSType OPTI = fourCC("OPTI");
constexpr OSType TABC = fourCC("TABC");
constexpr OSType PANE = fourCC("PANE");

// The controls the build needs, in the order it looks for them.
struct NeededControl {
    OSType signature;
    int id;
    MainScanSettingWindow::ControlSlot slot;
};
// Rows name their slot, so their order is free; gamma stands before highlight here, unlike in the
// zone order. A control missing from the layout makes DisplayUserInterface fail.
constexpr NeededControl kNeeded[] = {
    {MAIN, 7, MainScanSettingWindow::kRuler},        {MAIN, 8, MainScanSettingWindow::kFrameTool},
    {MAIN, 9, MainScanSettingWindow::kEnlargeTool},  {MAIN, 10, MainScanSettingWindow::kReduceTool},
    {MAIN, 4, MainScanSettingWindow::kPreviewButton}, {BASI, 1, MainScanSettingWindow::kSource},
    {BASI, 2, MainScanSettingWindow::kImageType},    {BASI, 4, MainScanSettingWindow::kResolution},
    {BASI, 3, MainScanSettingWindow::kScanSize},     {QUAL, 200, MainScanSettingWindow::kMaxEdit},
    {QUAL, 201, MainScanSettingWindow::kMinEdit},    {QUAL, 202, MainScanSettingWindow::kShadowEdit},
    {QUAL, 203, MainScanSettingWindow::kGammaEdit},  {QUAL, 204, MainScanSettingWindow::kHighlightEdit},
    {QUAL, 1, MainScanSettingWindow::kChannel},      {QUAL, 3, MainScanSettingWindow::kSRGBCheck},
    {OPTI, 3, MainScanSettingWindow::kTopBottomCheck}, {OPTI, 5, MainScanSettingWindow::kLeftRightCheck},
    {OPTI, 7, MainScanSettingWindow::kBindingCheck}, {OPTI, 4, MainScanSettingWindow::kTopBottomWidth},
    {OPTI, 6, MainScanSettingWindow::kLeftRightWidth}, {OPTI, 8, MainScanSettingWindow::kBindingWidth},
    {OPTI, 14, MainScanSettingWindow::kRotation},    {OPTI, 1, MainScanSettingWindow::kSharpness},
    {OPTI, 2, MainScanSettingWindow::kDescreen},
};

// The illustration views: source, image type, sharpness, resolution, the three edges, rotation.
constexpr ControlID kViews[8] = {{BASI, 5}, {BASI, 6}, {OPTI, 9}, {BASI, 10},
                                 {OPTI, 10}, {OPTI, 11}, {OPTI, 12}, {OPTI, 15}};
// Positions in kViews and m_views, so the order must match. The three edge views must stay
// adjacent, because LoadBevelButtonImage counts on from kViewTopBottom.
enum { kViewSource, kViewType, kViewSharp, kViewResolution, kViewTopBottom, kViewLeftRight, kViewBinding, kViewRotate };

// What SetControlLocalizedString sets: key, suffix, title (else a static text's text).
struct TextRow {
    OSType signature;
    int id;
    const char* key;
    const char* suffix;
    bool title;
};
// Keys are the English texts, looked up through localized(). A row whose control is absent from
// the layout is passed over.
constexpr TextRow kTexts[] = {
    {MAIN, 1, "About...", "", true},       {MAIN, 2, "Help...", "", true},
    {MAIN, 3, "Port...", "", true},        {MAIN, 4, "Preview", "", true},
    {MAIN, 5, "Scan", "", true},           {MAIN, 6, "Close", "", true},
    {MAIN, 1000, "Units", ":", false},     {MAIN, 2001, "W", ":", false},
    {MAIN, 2002, "H", ":", false},         {MAIN, 2003, "Size", ":", false},
    {BASI, 100, "Scan From", ":", false},  {BASI, 101, "Image Type", ":", false},
    {BASI, 102, "Scan Size", ":", false},  {BASI, 103, "Resolution", ":", false},
    {BASI, 7, "Favorites...", "", true},   {BASI, 8, "Default All", "", true},
    {BASI, 9, "Defaults", "", true},       {QUAL, 1000, "Color Channel", ":", false},
    {QUAL, 1001, "Max", ":", false},       {QUAL, 1002, "Min", ":", false},
    {QUAL, 1003, "Shadow", ":", false},    {QUAL, 1004, "Gamma", ":", false},
    {QUAL, 1005, "Highlight", ":", false}, {QUAL, 400, "Threshold", ":", false},
    {QUAL, 3, "sRGB Conversion", "", true}, {QUAL, 2, "Defaults", "", true},
    {OPTI, 100, "Sharpness", ":", false},  {OPTI, 101, "Descreen", ":", false},
    {OPTI, 102, "Image Rotation", ":", false}, {OPTI, 103, "Edge Erase", ":", true},
    {OPTI, 3, "Top & Bottom Edges", "", true}, {OPTI, 5, "Left & Right Edges", "", true},
    {OPTI, 7, "Binding Edge", "", true},   {OPTI, 13, "Defaults", "", true},
};

// Keeps the order of the keys, which matters because list positions serve as setting values.
std::vector<std::string> localizedAll(std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    for (const char* k : keys)
        out.push_back(localized(k));
    return out;
}

// Empties a pop-up's menu from its last item down and appends `texts` (empty ones passed over).
void fillPopup(ControlRef popup, const std::vector<std::string>& texts) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    if (!menu)
        return;
    for (uint16_t n = CountMenuItems(menu); n > 0; --n)
        DeleteMenuItem(menu, n);
    // A skipped text makes no item and moves later ones up, so empty entries belong at the end of
    // a list.
    for (const std::string& t : texts)
        if (!t.empty())
            AppendMenuItemText(menu, t);
}

} // namespace

// The localized help file name reveals the language in use. Portuguese (Portugal) and Hungarian
// have window layouts of their own; other languages share the default one.
std::string settingsWindowName(const std::string& helpFileName) {
    if (FindString(helpFileName, "pt_PT.lproj"))
        return "MainScanSettingDlg_pt";
    if (FindString(helpFileName, "Hungarian.lproj"))
        return "MainScanSettingDlgHG";
    return "MainScanSettingDlg";
}

MainScanSettingWindow::MainScanSettingWindow(MainScanSettingDlg& owner) : m_owner(owner) {
    g_bGIMPClosed = false;
}

// Closes the dialogs first, then stops the timer and empties the text tables.
MainScanSettingWindow::~MainScanSettingWindow() {
    if (m_pProgressDlg)
        m_pProgressDlg->DestroyWindow();
    m_pProgressDlg.reset();
    m_pAboutDlg.reset();
    m_pCustomResolutionDlg.reset();
    // A tick after this point would call TimerTick on a destroyed object.
    if (m_theTimer) {
        RemoveEventLoopTimer(m_theTimer);
        m_theTimer = nullptr;
    }
    FreeLocalizedString();
    useWindowAlerts(false);
    // The TWindow base disposes of the window.
}

// Builds the window from the layout and returns 0, or 1 when the layout, the window or a needed
// control is missing. With showUI false the window is still built and filled from the record, but
// it is not shown.
int MainScanSettingWindow::DisplayUserInterface(bool showUI, bool) {
    m_owner.m_bNoUI = showUI ? 0 : 1;
    TNib nib;
    if (nib.Init("main") != noErr) {
        DS_LogText("DisplayUserInterface: no layout file\n");
        return 1;
    }
    WindowRef window = nullptr;
    std::string name = settingsWindowName(localized("HelpFileName"));
    if (nib.CreateWindow(name, &window) != noErr || !window) {
        DS_LogText("DisplayUserInterface: no window %s\n", name.c_str());
        return 1;
    }
    Init(window);
    RepositionWindow(window, nullptr, kWindowCenterOnMainScreen);

    // One missing control ends the build, which is why much of the later code uses control(slot)
    // without a test.
    for (const NeededControl& n : kNeeded) {
        if (GetControlByID(window, {n.signature, n.id}, &m_controls[n.slot]) != noErr) {
            DS_LogText("DisplayUserInterface: no control %s %d\n", fourCCText(n.signature).c_str(), n.id);
            return 1;
        }
    }
    // Illustrations are optional: the result is ignored here, and the code that sets pictures
    // tests the pointer.
    for (int i = 0; i < 8; ++i)
        HIViewFindByID(HIViewGetRoot(window), kViews[i], &m_views[i]);

    // Positions in both scan-size lists: 0 is A4, 3 is Letter. Measurement systems other than
    // metric get Letter.
    g_DefaultScansize = QLocale::system().measurementSystem() == QLocale::MetricSystem ? 0 : 3;

    // Order matters in these calls: the first loads the text tables that InitFrameEraseSizeItems
    // reads, and the tool images must be loaded before they are put on the buttons.
    SetControlLocalizedString();
    InitFrameEraseSizeItems();
    LoadBevelButtonImage();
    SetBevelButtonImages();
    m_nZoomMode = 0;
    SetControl32BitValue(control(kFrameTool), 1);
    EnableEnlargeAndReduceButton(true, false);

    for (ControlSlot s : {kMaxEdit, kMinEdit, kShadowEdit, kGammaEdit, kHighlightEdit})
        SetControlKeyFilter(control(s), fFilterProc);

    InitResolutionsItems();
    m_Preview.Init(this, window, &settings());
    m_ImageQualityView.Init(this, window);
    m_ThresholdView.Init(this, window, &settings());

    static constexpr EventTypeSpec kEvents[] = {
        {kEventClassWindow, kEventWindowGetClickActivation}, {kEventClassKeyboard, kEventRawKeyDown},
        {kEventClassKeyboard, kEventRawKeyRepeat},           {kEventClassControl, kEventControlHit},
        {kEventClassMouse, kEventMouseDown},                 {kEventClassMouse, kEventMouseMoved},
        {kEventClassMouse, kEventMouseUp},
    };
    RegisterForEvents(std::size(kEvents), kEvents);

    ControlRef tab = GetView(TABC, 128);
    if (tab)
        SetControl32BitValue(tab, 1);
    SwitchItemOfTabControl(window, tab, 1);

    g_bCheckUSBorNetworkConnection = true;
    // ShowSettings passes the custom area to the preview when that size is chosen, so the areas
    // must be set by then.
    ResetCustomAreas();
    ShowSettings();
    if (showUI) {
        useWindowAlerts(true);
        m_owner.ApplySetting(true);
        // For the host matched here the window is application-modal, so the application's other
        // windows take no input while it is open.
        if (hostContains("microsoft"))
            SetWindowModality(window, kWindowModalityAppModal, nullptr);
        // Requests the connection check, which then runs on a timer tick instead of holding up the
        // opening of the window.
        g_bCheckUSBorNetworkConnection = false;
        ShowWindowsTitle();
        Show();
    }
    // 0.03125 seconds gives 32 ticks a second. The timer is installed without a shown window too,
    // since TimerTick also serves multi-page scans.
    if (!m_theTimer)
        InstallEventLoopTimer(GetMainEventLoop(), 0, 0.03125, MouseTestTimerAction, this, &m_theTimer);
    return 0;
}

// The progress dialog sits on this window, so it goes first.
void MainScanSettingWindow::Close() {
    if (m_pProgressDlg)
        m_pProgressDlg->DestroyWindow();
    DisposeOwnWindow();
}

// Copies the whole record to the controls, pop-up values being one above the stored numbers. Lists
// are rebuilt before the parts that depend on them, and the rulers and size texts come last.
void MainScanSettingWindow::ShowSettings() {
    if (!m_window)
        return;
    const BASICSCANNING& b = settings().basicScanning;
    const IMAGEOPTIONS& o = settings().imageOptions;
    m_Preview.SetScanSource(b.nScanSource);
    SetControl32BitValue(control(kSource), b.nScanSource + 1);
    SetControl32BitValue(control(kImageType), b.nImageType + 1);
    InitResolutionsItems();
    SetControl32BitValue(control(kResolution), b.nResolution + 1);
    // Forces InitScanSizePopup to refill its list even if the source is the same.
    m_oldScansource = -1;
    InitScanSizePopup();
    SetControl32BitValue(control(kSharpness), o.nSharpness + 1);
    SetControl32BitValue(control(kDescreen), o.nDescreen + 1);
    SetControl32BitValue(control(kRotation), o.nRotation + 1);
    const struct {
        ControlSlot check, width;
        uint8_t on, mm;
    } edges[] = {{kTopBottomCheck, kTopBottomWidth, o.bEraseTopBottom, o.nWidthTopBottom},
                 {kLeftRightCheck, kLeftRightWidth, o.bEraseLeftRight, o.nWidthLeftRight},
                 {kBindingCheck, kBindingWidth, o.bEraseBinding, o.nWidthBinding}};
    for (const auto& e : edges) {
        SetControl32BitValue(control(e.check), e.on ? 1 : 0);
        // The width list starts at 0 mm, so 2 mm selects item 3.
        SetControl32BitValue(control(e.width), e.mm + 1);
        e.on ? EnableControl(control(e.width)) : DisableControl(control(e.width));
    }
    SetControl32BitValue(control(kSRGBCheck), settings().imageQuality.bSRGB ? 1 : 0);
    SetControl32BitValue(control(kRuler), m_nRulerUnit + 1);
    afterImageTypeChange();
    setRulersAndSizes(GetResolution());
}

// Gives both sources a custom area of the default paper, in inches: A4 is 210 / 25.4 = 8.2677 by
// 297 / 25.4 = 11.6929. It depends on g_DefaultScansize, which DisplayUserInterface sets
// beforehand.
void MainScanSettingWindow::ResetCustomAreas() {
    ScanZone paper{0, 0, 8.2677f, 11.6929f};
    if (g_DefaultScansize == 3)
        paper = ScanZone{0, 0, 8.5f, 11.0f};
    m_rectCustom[0] = m_rectCustom[1] = paper;
}

// Shows one of the panes 129 to 131 and hides the other two. The hiding comes first, so two panes
// are not visible together.
void MainScanSettingWindow::SwitchItemOfTabControl(WindowRef window, ControlRef tab, short index) {
    for (int i = 1; i <= 3; ++i) {
        ControlRef pane = nullptr;
        if (GetControlByID(window, {PANE, 128 + i}, &pane) == noErr && i != index)
            HideControl(pane);
    }
    // Otherwise keys could go on reaching a field on the pane just hidden.
    ClearKeyboardFocus(window);
    ControlRef chosen = nullptr;
    if (GetControlByID(window, {PANE, 128 + index}, &chosen) == noErr)
        ShowControl(chosen);
    if (tab)
        Draw1Control(tab);
    // routeMouse checks this before it offers presses to the levels markers, and
    // TabEventHandlerProc uses it to detect a change.
    m_nCurrentTab = index;
}

OSStatus MainScanSettingWindow::TabEventHandlerProc() {
    ControlRef tab = GetView(TABC, 128);
    if (!tab)
        return eventNotHandledErr;
    int value = GetControl32BitValue(tab);
    // A click on the tab already open changes nothing and is passed on as not handled.
    if (value == m_nCurrentTab)
        return eventNotHandledErr;
    SwitchItemOfTabControl(m_window, tab, short(value));
    return noErr;
}

// Fills the text tables for the lists. Positions are the values kept in the record (image type 0
// is black and white, 2 is colour), so entries cannot be reordered without changing what stored
// settings mean.
void MainScanSettingWindow::LoadLocalizedString() {
    g_szArrayScanSource = localizedAll({"Document Glass", "Auto Document Feeder"});
    g_szArrayColorMode = localizedAll({"Black & White", "Grayscale", "Color (24-bit)"});
    // A4 must stay at 0 and Letter at 3 in both size lists, since g_DefaultScansize holds one of
    // these for either source.
    g_szArrayScanSize[0] = localizedAll({"A4 (210x297 mm)", "A5 (148x210 mm)", "B5 (182 x 257 mm)",
                                         "Letter (8.5x11\")", "Executive (7.25 x 10.5\")", "Custom Size"});
    // Six glass sizes are padded with empty names to eight, the length of the feeder list.
    g_szArrayScanSize[0].resize(8);
    g_szArrayScanSize[1] = localizedAll({"A4 (210x297 mm)", "A5 (148x210 mm)", "B5 (182 x 257 mm)",
                                         "Letter (8.5x11\")", "Executive (7.25 x 10.5\")",
                                         "Legal-13 (8.5 x 13\")", "Legal-14 (8.5 x 14\")", "Custom Size"});
    g_szArrayPortSetting = {localized("Local Device"), localized(""), localized("")};
    g_szArrayColorChannel = localizedAll({"RGB", "Red", "Green", "Blue"});
    g_szArraySharpness = localizedAll({"Normal", "Sharpen", "More Sharpen"});
    g_szArrayDescreen = localizedAll({"None", "HQ Press(175lpi)", "Magazine(135lpi)", "Newspaper(85lpi)"});
    g_szArrayImageRotation = localizedAll({"No Rotation", "90 degrees clockwise", "90 degrees counterclockwise",
                                           "180 degrees"});
    g_szArrayRuler = localizedAll({"Inches", "Centimeters", "Millimeters", "Pixels"});
    g_szArrayFrameEraseSizeItems.clear();
    // Entries for 0 to 20 mm, so the position equals the width: entry 2 reads "2mm (0.08")".
    for (int n = 0; n <= 20; ++n) {
        char text[32];
        std::snprintf(text, sizeof text, "%dmm (%0.2f\")", n, n / 25.4);
        g_szArrayFrameEraseSizeItems.push_back(text);
    }
}

void MainScanSettingWindow::FreeLocalizedString() {
    for (auto* table : {&g_szArrayScanSource, &g_szArrayColorMode, &g_szArrayScanSize[0], &g_szArrayScanSize[1],
                        &g_szArrayPortSetting, &g_szArrayColorChannel, &g_szArraySharpness, &g_szArrayDescreen,
                        &g_szArrayImageRotation, &g_szArrayRuler, &g_szArrayFrameEraseSizeItems})
        table->clear();
}

// Sets the title, captions, tabs and pop-ups in the user's language. The tables have to be loaded
// first because the pop-ups are filled from them.
void MainScanSettingWindow::SetControlLocalizedString() {
    LoadLocalizedString();
    SetTitle(localized("VELMORA Corvano K305 fw TWAIN Driver"));
    for (const TextRow& row : kTexts) {
        ControlRef c = GetView(row.signature, row.id);
        if (!c)
            continue;
        std::string text = localized(row.key, row.suffix);
        row.title ? SetControlTitle(c, text) : SetControlText(c, text);
    }
    if (ControlRef tab = GetView(TABC, 128)) {
        SetTabTitle(tab, 1, localized("Basic Scanning"));
        SetTabTitle(tab, 2, localized("Image Quality"));
        SetTabTitle(tab, 3, localized("Image Options"));
    }
    fillPopup(control(kRuler), g_szArrayRuler);
    SetControl32BitValue(control(kRuler), m_nRulerUnit + 1);
    fillPopup(control(kSource), g_szArrayScanSource);
    fillPopup(control(kImageType), g_szArrayColorMode);
    fillPopup(control(kSharpness), g_szArraySharpness);
    fillPopup(control(kDescreen), g_szArrayDescreen);
    fillPopup(control(kRotation), g_szArrayImageRotation);
    // Starts with the full channel list; InitChannelPopup cuts it down for grayscale later.
    fillPopup(control(kChannel), g_szArrayColorChannel);
}

void MainScanSettingWindow::InitFrameEraseSizeItems() {
    for (ControlSlot s : {kTopBottomWidth, kLeftRightWidth, kBindingWidth})
        fillPopup(control(s), g_szArrayFrameEraseSizeItems);
}

// Takes a plain file name in the resources folder. A name containing a slash gives a null image,
// so other folders cannot be reached through it.
QImage MainScanSettingWindow::LoadImage(const std::string& name) const {
    if (name.find('/') != std::string::npos)
        return {};
    return velmora::ui::loadImage(resourcesFolder() / name).toImage();
}

// Loads the pictures and sets the first ones. The order within a table follows the setting's
// values, since SetHIViewImages uses the stored number as the index.
void MainScanSettingWindow::LoadBevelButtonImage() {
    const char* tools[] = {"FrameToolIcon.png", "ZoomInToolIcon.png", "ZoomOutToolIcon.png"};
    const char* sources[] = {"FromGlassIcon.png", "FromFeederIcon.png"};
    const char* types[] = {"ImageIcon_1BW.png", "ImageIcon_8Gray.png", "ImageIcon_24RGB.png"};
    const char* sharp[] = {"SharpIcon_Normal.png", "SharpIcon_Sharp.png", "SharpIcon_Sharper.png"};
    // Same order as the rotation list: none, 90 degrees clockwise, 90 counterclockwise (shown as
    // 270), 180.
    const char* rotate[] = {"rotate0.png", "rotate90.png", "rotate270.png", "rotate180.png"};
    const char* edges[] = {"EdgeEraseTopBottom.png", "EdgeEraseLeftRight.png", "EdgeEraseBinding.png"};
    for (int i = 0; i < 3; ++i) {
        m_toolImages[i] = LoadImage(tools[i]);
        m_typeImages[i] = LoadImage(types[i]);
        m_sharpImages[i] = LoadImage(sharp[i]);
        m_edgeImages[i] = LoadImage(edges[i]);
    }
    for (int i = 0; i < 2; ++i)
        m_sourceImages[i] = LoadImage(sources[i]);
    for (int i = 0; i < 4; ++i)
        m_rotateImages[i] = LoadImage(rotate[i]);
    m_resolutionImage = LoadImage("Resolution.png");
    if (m_views[kViewSource])
        HIImageViewSetImage(m_views[kViewSource], m_sourceImages[0]);
    if (m_views[kViewType])
        HIImageViewSetImage(m_views[kViewType], m_typeImages[2]);
    // The resolution picture and the three edge pictures do not depend on a setting;
    // SetHIViewImages leaves them alone.
    if (m_views[kViewResolution])
        HIImageViewSetImage(m_views[kViewResolution], m_resolutionImage);
    for (int i = 0; i < 3; ++i)
        if (m_views[kViewTopBottom + i])
            HIImageViewSetImage(m_views[kViewTopBottom + i], m_edgeImages[i]);
}

void MainScanSettingWindow::SetBevelButtonImages() {
    ControlSlot tools[] = {kFrameTool, kEnlargeTool, kReduceTool};
    for (int i = 0; i < 3; ++i)
        SetBevelButtonImage(control(tools[i]), m_toolImages[i]);
}

// Matches the source, type, sharpness and rotation pictures to the record. A view is set again
// just when its picture changes, which saves redraws as this runs after many kinds of change.
void MainScanSettingWindow::SetHIViewImages() {
    const BASICSCANNING& b = settings().basicScanning;
    const IMAGEOPTIONS& o = settings().imageOptions;
    auto show = [&](int view, const QImage* images, int count, int index) {
        // A stored number outside the table leaves the picture as it is.
        if (!m_views[view] || index < 0 || index >= count || m_shownImage[view] == index)
            return;
        m_shownImage[view] = index;
        HIImageViewSetImage(m_views[view], images[index]);
    };
    show(kViewSource, m_sourceImages, 2, b.nScanSource);
    show(kViewType, m_typeImages, 3, b.nImageType);
    // Black and white shows the Normal picture whatever sharpness is stored, in line with its
    // disabled pop-up.
    show(kViewSharp, m_sharpImages, 3, b.nImageType == 0 ? 0 : o.nSharpness);
    show(kViewRotate, m_rotateImages, 4, o.nRotation);
}

// Records the new tool mode and releases the previous tool's button. The new button is not pressed
// here. Modes 0, 1 and 2 are frame, enlarge and reduce.
void MainScanSettingWindow::SetBevelButtonValue(int mode) {
    if (mode == m_nZoomMode)
        return;
    ControlSlot tools[] = {kFrameTool, kEnlargeTool, kReduceTool};
    if (m_nZoomMode >= 0 && m_nZoomMode < 3)
        SetControl32BitValue(control(tools[m_nZoomMode]), 0);
    m_nZoomMode = mode;
}

void MainScanSettingWindow::EnableEnlargeAndReduceButton(bool enlarge, bool reduce) {
    enlarge ? EnableControl(control(kEnlargeTool)) : DisableControl(control(kEnlargeTool));
    reduce ? EnableControl(control(kReduceTool)) : DisableControl(control(kReduceTool));
}

void MainScanSettingWindow::CloseSubDlg() {
    // Cleared before activation: while it is set, routeMouse and feedMouseMoved ignore the mouse.
    m_bSubDialog = 0;
    Activate();
}

// Adds the connection to the title: the stored address for device modes 1 and 2, "(USB)"
// otherwise.
void MainScanSettingWindow::ShowWindowsTitle() {
    const PORTSETTING& p = settings().basicScanning.portSetting;
    std::string suffix = " (USB)";
    // The address is a fixed-size field, and strnlen stops at its end should it lack a terminating
    // zero.
    if (p.nDeviceMode == 1 || p.nDeviceMode == 2)
        suffix = " (" + std::string(p.szBroadcastIp, strnlen(p.szBroadcastIp, sizeof p.szBroadcastIp)) + ")";
    SetTitle(localized("VELMORA Corvano K305 fw TWAIN Driver") + suffix);
}

// Modes 1 and 2 use the network and need no test. Otherwise the device is opened and, if that
// succeeds (0), closed straight away so that the check does not keep it in use.
void MainScanSettingWindow::CheckUSBorNetworkConnection() {
    uint8_t mode = settings().basicScanning.portSetting.nDeviceMode;
    if (mode == 1 || mode == 2)
        return;
    std::string address;
    if (g_LLD.DevMon_Open(false, address, 0) == 0)
        g_LLD.DevMon_Close();
}

// The preview and m_bActive change together here and in Deactivated; mouse routing depends on the
// flag.
void MainScanSettingWindow::Activated() {
    m_Preview.Activate(true);
    m_bActive = 1;
}

void MainScanSettingWindow::Deactivated() {
    m_Preview.Activate(false);
    m_bActive = 0;
}

// Sends window, mouse and key events to their handlers. The close box is dealt with before the
// base class sees it, while other events go to the base first. The mouse, key and command paths
// then commit a level field that has lost the focus.
OSStatus MainScanSettingWindow::HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) {
    OSType cls = event.GetClass();
    UInt32 kind = event.GetKind();
    // The close box asks the host to close the source, as the Close button does.
    if (cls == kEventClassWindow && kind == kEventWindowClose) {
        // During a preview scan the close request is swallowed, so the window cannot go away
        // beneath the scan.
        if (!m_owner.m_bPreviewScan)
            OnQuit();
        return noErr;
    }
    OSStatus base = TWindow::HandleEvent(call, event);
    // The base handling may have closed the window; nothing below may run without one.
    if (!m_window)
        return base;
    if (cls == kEventClassMouse) {
        // A press can take the focus off a level field. Its value is committed first, so the
        // preview and the markers work with the corrected number.
        if (kind == kEventMouseDown)
            ProcessControlHit();
        routeMouse(kind, event);
        // Reported as not handled so that the controls under the mouse still receive the event.
        return eventNotHandledErr;
    }
    if (cls == kEventClassWindow) {
        if (kind == kEventWindowGetClickActivation && m_owner.m_bPreviewScan) {
            // In Carbon 0 means neither activate the window nor handle the click, which keeps it
            // inactive during a scan.
            UInt32 answer = 0;
            event.SetParameter(kEventParamClickActivation, typeClickActivationResult, sizeof answer, &answer);
            return noErr;
        }
        if (kind == kEventWindowActivated) {
            BringToFront();
            // Activation by some other route during a scan is reversed at once.
            if (m_owner.m_bPreviewScan)
                Deactivate();
            im_is_active = 1;
            return eventNotHandledErr;
        }
        if (kind == kEventWindowDeactivated) {
            im_is_active = 0;
            return eventNotHandledErr;
        }
        return base;
    }
    if (cls == kEventClassKeyboard && (kind == kEventRawKeyDown || kind == kEventRawKeyRepeat)) {
        OSStatus st = EditChanged(call, event);
        // Tab moves the focus while EditChanged passes the key on, so the check comes after it.
        // Key repeats skip it.
        if (kind == kEventRawKeyDown)
            ProcessControlHit();
        return st;
    }
    // A control hit or a command may have moved the focus off a level field: commit it.
    if ((cls == kEventClassControl && kind == kEventControlHit) ||
        (cls == kEventClassCommand && kind == kEventCommandProcess))
        ProcessControlHit();
    return base;
}

// Keeps the window in front for a limited time. A positive m_nFrontCount starts it; from 1 it
// lasts 33 calls, about a second of ticks, and then returns to 0, which switches it off.
void MainScanSettingWindow::SetWindowToFront() {
    if (m_owner.m_nFrontCount <= 0)
        return;
    Activate();
    if (++m_owner.m_nFrontCount > 33)
        m_owner.m_nFrontCount = 0;
}

void MainScanSettingWindow::MouseTestTimerAction(EventLoopTimerRef, void* window) {
    static_cast<MainScanSettingWindow*>(window)->TimerTick();
}

// Work done 32 times a second: holding the window in front, a requested connection check, undoing
// foreign text in the fields, and starting the next scan of a multi-page job.
void MainScanSettingWindow::TimerTick() {
    // Calls made below may let events run; a tick that arrives meanwhile is dropped instead of
    // nesting.
    if (m_inTick)
        return;
    m_inTick = true;
    if (m_window) {
        // This host sends no mouse-moved events: the preview gets one each tick.
        if (hostContains("ExactScan"))
            feedMouseMoved();
        SetWindowToFront();
        if (!g_bCheckUSBorNetworkConnection) {
            // Marked as done before the check starts, so one request leads to one check.
            g_bCheckUSBorNetworkConnection = true;
            Deactivate();
            CheckUSBorNetworkConnection();
            // The window may have closed during the check.
            if (m_window)
                Activate();
        }
        CheckEditTextValue();
    }
    // Outside the window test, so it works without an open window too.
    if (hostContains("ImageCaptureApp")) {
        // Counts consecutive ticks with the flag set and starts again from 0 as soon as it drops.
        // The 33rd tick, after about a second, starts the scan.
        m_multiPageTicks = g_bMultiPage ? m_multiPageTicks + 1 : 0;
        if (m_multiPageTicks > 32) {
            m_multiPageTicks = 0;
            // Cleared before the scan starts, so a further page needs the flag to be raised again.
            g_bMultiPage = false;
            DS_StartScan();
        }
    }
    m_inTick = false;
}

// Refreshes what depends on the image type: pictures, visible controls, data size (bytes per pixel
// differ) and the preview. ShowSettings also uses it to fill the Image Quality tab.
void MainScanSettingWindow::afterImageTypeChange() {
    SetHIViewImages();
    ShowImageControls();
    CalculateScanSize();
    m_Preview.ProcessPreviewImage();
}

// ---- Progress of the source's scans ------------------------------------------------------------

void MainScanSettingWindow::ShowProgress() {
    m_pProgressDlg = std::make_unique<CProgressDlg>(this);
    m_pProgressDlg->ShowDialog(m_window);
}

void MainScanSettingWindow::SetProgressValue(int value) {
    if (m_pProgressDlg)
        m_pProgressDlg->SetProgressValue(value);
}

// Closes the dialog's window and then frees the object, whereas HideProgress keeps the object for
// later use. Without a dialog it does nothing.
void MainScanSettingWindow::DestroyProgress() {
    if (m_pProgressDlg)
        m_pProgressDlg->DestroyWindow();
    m_pProgressDlg.reset();
}

void MainScanSettingWindow::HideProgress() {
    if (m_pProgressDlg)
        m_pProgressDlg->Hide();
}

void MainScanSettingWindow::SetActive(bool active) {
    if (!m_window)
        return;
    active ? Activate() : Deactivate();
}

// Event handlers can run before this returns, so a caller must expect settings, or the window
// itself, to have changed.
void MainScanSettingWindow::ProcessEvents() {
    DispatchPendingEvents();
}

void MainScanSettingWindow::OnCancelScan() {
    m_owner.OnCancelScan();
}

} // namespace twainui
