// The scan-settings object without its window: construction, the window part, settings,
// resolution, colour job start and progress.
#include "twain/MainScanSettingDlg.h"

#include "twain/SettingsFiles.h"
#include "twain/SourceState.h"

#include "foundation/AtomicFile.h"
#include "foundation/Bundle.h"
#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"
#include "twaindsm/Fix32.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <dlfcn.h>

#include <scannercolor/CZQVCMSDll.h>

namespace {
// Keeps the process-wide window factory and does the scan-settings object's work with or without a
// window. DisplayUserInterface() loads the window layer on demand, and the installed factory then
// makes m_window; the methods here test m_window before using it, so a headless scan takes the
// same calls. Resolution and colour values come from the shared record m_MainSettings, which
// ApplySetting() resets or saves. Around a scan ShowProgressDlg() comes first, SetProgressDlg()
// then reports progress and returns whether OnCancelScan() has run, and DestroyProgressDlg() ends
// it.
SettingsWindowFactory& factorySlot() {
    static SettingsWindowFactory factory;
    return factory;
}
// The window layer (the settings window and the window toolkit under it) is a module of its
// own beside the source, which installs the window factory when it loads. A headless session
// never needs it: it is loaded when a window is asked for, or when the host already has the
// window toolkit in the process (a headless scan there shows its progress dialog). Once
// loaded it stays: the toolkit cannot be unloaded.
void loadWindowLayer(bool showUI) {
    static bool tried = false;
    if (tried || settingsWindowFactory())
        return;
    if (!showUI) {
        // RTLD_NOLOAD loads nothing and gives a handle only if the toolkit is already in the
        // process. On null, tried stays false, so a later call that wants a window can still load
        // the layer.
        void* toolkit = dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!toolkit)
            return;
        // The lookup took a reference of its own, which is given back here.
        dlclose(toolkit);
    }
    // Set before the bundle test and dlopen, so a failure of either is not tried again in this
    // process.
    tried = true;
    const velmora::Bundle* bundle = DS_Bundle();
    if (!bundle)
        return;
    const std::string path = (bundle->contentsPath() / kWindowLayerFile).string();
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
        velmora::scanner::DS_LogText("window layer %s not loaded: %s\n", path.c_str(), dlerror());
}
} // namespace

void setSettingsWindowFactory(SettingsWindowFactory factory) {
    factorySlot() = std::move(factory);
}

const SettingsWindowFactory& settingsWindowFactory() {
    return factorySlot();
}

// The process's live record (MainSetting.cpp), under the name the rest of the source knows.
constinit MAINSETTING& MainScanSettingDlg::m_MainSettings = gLiveMainSettings;

MainScanSettingDlg::MainScanSettingDlg() {
    g_bGIMPClosed = false;
}

// After Close() m_window is empty and nothing is left to do here; otherwise the progress display
// goes before its window.
MainScanSettingDlg::~MainScanSettingDlg() {
    if (m_window) {
        m_window->DestroyProgress();
        m_window->Close();
    }
}

int MainScanSettingDlg::DisplayUserInterface(bool showUI, bool modal) {
    m_bNoUI = showUI ? 0 : 1;
    if (!m_window)
        loadWindowLayer(showUI);
    if (!m_window && settingsWindowFactory())
        m_window = settingsWindowFactory()(*this);
    // No window could be made, which counts as a failure (1) only if one was asked for.
    if (!m_window)
        return showUI ? 1 : 0;
    int result = m_window->DisplayUserInterface(showUI, modal);
    // A nonzero result drops the window, so the next call builds a new one.
    if (result != 0)
        m_window.reset();
    // Without user interface the scan runs from the record alone, window or not.
    return showUI ? result : 0;
}

void MainScanSettingDlg::Close() {
    if (m_window) {
        m_window->Close();
        m_window.reset();
    }
}

// ---- Resolution -----------------------------------------------------------------------------

int MainScanSettingDlg::GetResolution(const MAINSETTING* record) {
    const int source = record->basicScanning.nScanSource == 1 ? 1 : 0;
    const int32_t* limits = g_arrayResolutionValue[source];
    // Indices below the standard count pick from the shared list, the rest from the record's
    // custom values. The feeder offers 9 with 6 standard, so nResolution 7 gives custom 1, and 11
    // is cut to 8, which is custom 2.
    int index = std::min<int>(record->basicScanning.nResolution, limits[kResolutionCountOffered] - 1);
    const int standard = limits[kResolutionStandardCount];
    if (index < standard)
        return g_arrayResolution[index].Whole;
    int custom = index - standard;
    uint32_t value = record->basicScanning.nCustomResolution[custom];
    // A custom value above the source's maximum falls back to the default of the same slot: 700 in
    // custom 1 suits the glass (4800) but becomes 250 on the feeder (600).
    if (value > static_cast<uint32_t>(limits[kResolutionMax]))
        value = customResolution[custom];
    return static_cast<int>(value);
}

int MainScanSettingDlg::GetResolution() const {
    return GetResolution(&m_MainSettings);
}

TW_FIX32 MainScanSettingDlg::GetFix32Resolution() const {
    return velmora::twain::fix32(GetResolution());
}

// ---- Colour job -----------------------------------------------------------------------------

void MainScanSettingDlg::SetAdjustParameter(ADJUSTPARAMETER& p, bool) {
    const IMAGEQUALITY& q = m_MainSettings.imageQuality;
    const IMAGEOPTIONS& o = m_MainSettings.imageOptions;
    // Gamma travels in hundredths. The cast truncates, so half a hundredth is added first to
    // round: 1.0 becomes 100.5 and then 100.
    auto gamma = [](float g) { return static_cast<int32_t>((g + 0.005f) * 100); };
    p.nImageType = m_MainSettings.basicScanning.nImageType;
    p.nThreshold = q.nThreshold;
    p.nSharpness = o.nSharpness;
    p.nDescreen = o.nDescreen;
    p.nReserved7 = p.nReserved8 = p.nReserved10 = 0;
    p.fGamma = q.fValue[0][zoneGamma];
    p.nCurveType = 4;
    // Row 0 of fValue is one curve for all channels, repeated in all three entries; rows 1 to 3
    // fill the separate RGB entries.
    for (int i = 0; i < 3; ++i) {
        p.nGamma[i] = gamma(q.fValue[0][zoneGamma]);
        p.nShadow[i] = static_cast<int32_t>(q.fValue[0][zoneShadow]);
        p.nHighlight[i] = static_cast<int32_t>(q.fValue[0][zoneHighlight]);
        p.nMin[i] = static_cast<int32_t>(q.fValue[0][zoneMin]);
        p.nMax[i] = static_cast<int32_t>(q.fValue[0][zoneMax]);
        p.nGammaRGB[i] = gamma(q.fValue[i + 1][zoneGamma]);
        p.nShadowRGB[i] = static_cast<int32_t>(q.fValue[i + 1][zoneShadow]);
        p.nHighlightRGB[i] = static_cast<int32_t>(q.fValue[i + 1][zoneHighlight]);
        p.nMinRGB[i] = static_cast<int32_t>(q.fValue[i + 1][zoneMin]);
        p.nMaxRGB[i] = static_cast<int32_t>(q.fValue[i + 1][zoneMax]);
    }
    p.nCurveTypeRGB = 5;
    p.bSRGB = q.bSRGB != 0 ? 1 : 0;
}

int MainScanSettingDlg::ImageColorAdjustStart(bool turned, float scale) {
    ADJUSTPARAMETER p;
    // SetAdjustParameter() does not promise to fill every field, so the rest must start as zero.
    std::memset(&p, 0, sizeof p);
    SetAdjustParameter(p);
    // The job works on single rows, so the height is 1. On a turned page a row is as long as the
    // scan has lines.
    p.nWidth = static_cast<int32_t>(turned ? m_ScanParameter.LineNum : m_ScanParameter.PixelNum);
    p.nHeight = 1;
    p.nOutputForm = m_MainSettings.basicScanning.nImageType == 2 ? 2 : 1;
    return g_ZqvCms.ImageColorAdjustStart(&p, scale);
}

// ---- Progress -------------------------------------------------------------------------------

void MainScanSettingDlg::ShowProgressDlg() {
    if (!g_bIndicator)
        return;
    // Any earlier progress display is taken down first, so two never stand at once.
    if (m_window) {
        m_window->DestroyProgress();
        m_window->ShowProgress();
        m_bProgressShown = true;
    }
    m_bPreviewScan = 1;
    // The window takes no clicks while the scan runs.
    if (m_window)
        m_window->SetActive(false);
    // Clears a cancel left from an earlier scan, which would otherwise stop this one at its first
    // SetProgressDlg().
    m_bCancelScan = 0;
}

bool MainScanSettingDlg::SetProgressDlg(int percent) {
    if (!g_bIndicator)
        return false;
    if (m_window && m_bProgressShown) {
        // The scan itself fills the bar only to 80: 50 percent shows 40 and 99 shows 80. From 100
        // percent on, the loop runs the bar from 81 to 100 and holds it for a second, which blocks
        // the caller.
        if (percent <= 99) {
            m_window->SetProgressValue(percent * 81 / 100);
        } else {
            for (int v = 81; v <= 100; ++v) {
                m_window->SetProgressValue(v);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // Lets the window handle waiting input, so a cancel click can set m_bCancelScan before it
        // is returned below.
        m_window->ProcessEvents();
    }
    return m_bCancelScan != 0;
}

void MainScanSettingDlg::DestroyProgressDlg() {
    m_bPreviewScan = 0;
    if (g_bIndicator && m_window) {
        if (m_bProgressShown)
            m_window->DestroyProgress();
        m_window->SetActive(true);
    }
    m_bProgressShown = false;
}

void MainScanSettingDlg::HideProgressDlg() {
    if (g_bIndicator && m_window && m_bProgressShown)
        m_window->HideProgress();
}

// Only raises the flag; the scan learns of it from the return value of the next SetProgressDlg().
void MainScanSettingDlg::OnCancelScan() {
    m_bPreviewScan = 0;
    if (m_window)
        m_window->SetActive(true);
    m_bCancelScan = 1;
}

// ---- Settings -------------------------------------------------------------------------------

int MainScanSettingDlg::ApplySetting(bool reset) {
    if (reset) {
        m_MainSettings = gDefaultMainSettings;
        // The default scan size is a variable of its own, so it must be set after the defaults are
        // copied over the record.
        m_MainSettings.basicScanning.nScanSize = g_DefaultScansize;
        if (m_window)
            m_window->ResetCustomAreas();
        // Must follow the copy of the defaults: it brings the saved connection back into the
        // record, so a reset does not lose it. The reset itself is not written to the file.
        LoadMainSettings();
    } else {
        SaveMainSettings();
    }
    if (m_window)
        m_window->ShowSettings();
    return 0;
}

void MainScanSettingDlg::LoadMainSettings() {
    if (!DS_Bundle())
        return;
    auto path = velmora::twain::settingsFilePath(g_szMainSettingsName);
    if (!path)
        return;
    // Only the connection part is taken from the file; without a valid file the record keeps the
    // one it has.
    if (auto port = velmora::twain::readMainSettingsPort(*path))
        m_MainSettings.basicScanning.portSetting = *port;
}

void MainScanSettingDlg::SaveMainSettings() {
    if (!DS_Bundle())
        return;
    if (auto path = velmora::twain::settingsFilePath(g_szMainSettingsName))
        velmora::twain::writeMainSettingsFile(*path, m_MainSettings);
}

void MainScanSettingDlg::LoadCustomResolution() {
    auto path = velmora::twain::settingsFilePath(g_szCustomResolutionName);
    if (!path)
        return;
    std::string data;
    if (FILE* f = std::fopen(path->c_str(), "rb")) {
        char buffer[kCustomResolutionFileSize];
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        data.assign(buffer, n);
    }
    // A missing or short file leaves data too short, and the decoder then leaves the list as it
    // is.
    velmora::twain::decodeCustomResolution(data, g_arrayResolution);
}

void MainScanSettingDlg::SaveCustomResolution() {
    if (auto path = velmora::twain::settingsFilePath(g_szCustomResolutionName))
        velmora::writeFileAtomically(*path, velmora::twain::encodeCustomResolution(g_arrayResolution), 0600);
}
