// The scan-settings window: the preview side and the three tabs, built from the bundle's
// layout for the source's settings object, with its texts, images, events, timer, commands
// and the size and resolution choices.
#pragma once

#include "twainui/FavoriteDlg.h"
#include "twainui/ImageQualityView.h"
#include "twainui/PortSettingDlg.h"
#include "twainui/Preview.h"
#include "twainui/ThresholdView.h"
#include "twainui/SettingsDialogs.h"
#include "twainui/TWindow.h"
#include "twainui/ViewHosts.h"
#include "twainui/WindowTexts.h"

#include "twain/MainScanSettingDlg.h"
#include "twain/SettingsWindow.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace twainui {

// The window's timer (one for the process) and its connection-check flag.
extern EventLoopTimerRef m_theTimer;
extern bool g_bCheckUSBorNetworkConnection;
extern int im_is_active;


// The window named by the localized "HelpFileName": the Portuguese and Hungarian variants.
std::string settingsWindowName(const std::string& helpFileName);
// Width, height and data-size texts of a zone in inches at `resolution` in `unit`
// (0 inches, 1 centimetres, 2 millimetres, 3 pixels) for `imageType`.
struct ScanSizeTexts {
    std::string width, height, size;
};
ScanSizeTexts scanSizeTexts(float widthInches, float heightInches, int resolution, int unit, int imageType);

class MainScanSettingWindow : public TWindow,
                              public SettingsWindow,
                              public PreviewHost,
                              public SubDialogHost,
                              public ImageQualityHost,
                              public ProgressHost,
                              public CustomResolutionHost,
                              public FavoriteHost {
public:
    explicit MainScanSettingWindow(MainScanSettingDlg& owner);
    ~MainScanSettingWindow() override;

    // ---- SettingsWindow --------------------------------------------------------------------
    int DisplayUserInterface(bool showUI, bool modal) override;
    // Disposes of the window only.
    void Close() override;
    void ShowSettings() override;
    void ResetCustomAreas() override;
    void ShowProgress() override;
    void SetProgressValue(int value) override;
    void DestroyProgress() override;
    void HideProgress() override;
    void SetActive(bool active) override;
    void ProcessEvents() override;

    // ---- Window events -----------------------------------------------------------------------
    OSStatus HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) override;
    void Activated() override;
    void Deactivated() override;
    bool HandleCommand(const HICommandExtended& command) override;

    // ---- Build, texts, images, tabs ----------------------------------------------------------
    void SwitchItemOfTabControl(WindowRef window, ControlRef tab, short index);
    OSStatus TabEventHandlerProc();
    void SetControlLocalizedString();
    void LoadLocalizedString();
    void FreeLocalizedString();
    QImage LoadImage(const std::string& name) const;
    void LoadBevelButtonImage();
    void SetBevelButtonImages();
    void SetHIViewImages();
    void SetBevelButtonValue(int mode) override;
    void EnableEnlargeAndReduceButton(bool enlarge, bool reduce) override;
    void CloseSubDlg() override;
    void ShowWindowsTitle() override;
    void CheckUSBorNetworkConnection() override;
    // One step of the re-activation after a batch of pages (m_nFrontCount ticks).
    void SetWindowToFront();
    // One tick of the window's timer (MouseTestTimerAction).
    void TimerTick();
    static void MouseTestTimerAction(EventLoopTimerRef timer, void* window);

    // ---- Image quality and options controls used by the window --------------------------------
    OSStatus EditChanged(EventHandlerCallRef call, TCarbonEvent& event);
    void ProcessControlHit();
    void CheckEditTextValue();
    void InitFrameEraseSizeItems();
    // Shows the type's controls, the current channel's values, the markers and the threshold.
    void ShowImageControls();
    void SetImageQualityValue(int zone, float value, bool focus) override;
    void InitChannelPopup(int imageType);
    void ShowImageQuality(int imageType);
    void ResetImageQuality();
    void ResetImageOptions();
    CImageQualityView& imageQualityView() { return m_ImageQualityView; }
    CThresholdView& thresholdView() { return m_ThresholdView; }
    // The levels view's redraw after a new histogram, and the preview's change test.
    void UpdateImageQualityView() override;
    void ProcessImageQuality() override;
    const uint32_t* GetGraysValues() const override { return m_Preview.GetGraysValues(); }

    // ---- Size and resolution -------------------------------------------------------------
    int GetResolution() const;
    TW_FIX32 GetFix32Resolution() const;
    void InitResolutionsItems();
    void InitScanSizePopup();
    void SetTrackerZone() override;
    void ChangeToCustomSize() override;
    void CalculateScanSize() override;
    void OnCustomResolutionOK() override;
    void ResetBasicScanning();

    // ---- Commands --------------------------------------------------------------------------
    int SelectChanged(UInt32 command);
    void ChangeScanSource(int source);
    void ChangeResolution(int value);
    void OnScan();
    void OnPreview();
    void OnHelp();
    void OnQuit();
    // The progress dialog's Cancel.
    void OnCancelScan() override;

    // ---- State ------------------------------------------------------------------------------
    MainScanSettingDlg& owner() override { return m_owner; }
    int RulerUnit() const override { return m_nRulerUnit; }
    void SetCustomArea(int source, const ScanZone& zone) override { m_rectCustom[source == 1 ? 1 : 0] = zone; }
    MAINSETTING& settings() { return MainScanSettingDlg::m_MainSettings; }
    const MAINSETTING& settings() const { return MainScanSettingDlg::m_MainSettings; }
    CPreview& preview() { return m_Preview; }
    CCustomResolutionDlg* customResolutionDlg() { return m_pCustomResolutionDlg.get(); }
    CAboutDlg* aboutDlg() { return m_pAboutDlg.get(); }
    CProgressDlg* progressDlg() { return m_pProgressDlg.get(); }
    CPortSettingDlg* portSettingDlg() { return m_pPortSettingDlg.get(); }
    CFavoriteDlg* favoriteDlg() { return m_pFavoriteDlg.get(); }

    int32_t m_nRulerUnit = 3;
    uint8_t m_bSubDialog = 0;
    int32_t m_oldScansource = -1;
    int16_t m_nCurrentTab = 1;
    int32_t m_nZoomMode = 0;
    uint8_t m_bActive = 1;
    ScanZone m_rectCustom[2];
    ControlRef m_hFocusEdit = nullptr;
    std::string m_szLastValue[5];
    // The window's controls, found when it is built.
    enum ControlSlot {
        kSource, kImageType, kScanSize, kResolution, kChannel, kMaxEdit, kMinEdit, kShadowEdit,
        kGammaEdit, kHighlightEdit, kSRGBCheck, kSharpness, kDescreen, kRotation, kTopBottomCheck,
        kLeftRightCheck, kBindingCheck, kTopBottomWidth, kLeftRightWidth, kBindingWidth, kRuler,
        kFrameTool, kEnlargeTool, kReduceTool, kPreviewButton, kControlCount
    };
    ControlRef m_controls[kControlCount] = {};
    ControlRef control(ControlSlot slot) const { return m_controls[slot]; }

private:
    // Hands the window's mouse events to the preview and the levels view.
    void routeMouse(UInt32 kind, TCarbonEvent& event);
    // A mouse-moved event for the preview at the pointer's place (for hosts that send none).
    void feedMouseMoved();
    void afterImageTypeChange();
    void setRulersAndSizes(int resolution);

    MainScanSettingDlg& m_owner;
    CPreview m_Preview;
    CImageQualityView m_ImageQualityView;
    CThresholdView m_ThresholdView;
    std::unique_ptr<CAboutDlg> m_pAboutDlg;
    std::unique_ptr<CCustomResolutionDlg> m_pCustomResolutionDlg;
    std::unique_ptr<CProgressDlg> m_pProgressDlg;
    std::unique_ptr<CPortSettingDlg> m_pPortSettingDlg;
    std::unique_ptr<CFavoriteDlg> m_pFavoriteDlg;
    // Tool, source, image type, sharpness and rotation images; the images each illustration
    // shows (-1: none yet); edge-erase and resolution images; the illustration views.
    QImage m_toolImages[3], m_sourceImages[2], m_typeImages[3], m_sharpImages[3], m_rotateImages[4];
    QImage m_edgeImages[3], m_resolutionImage;
    int m_shownImage[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    ControlRef m_views[8] = {};
    bool m_inTick = false;
    int m_imTicks = 0;
    int m_multiPageTicks = 0;
};

} // namespace twainui
