// The scan-settings object: the live settings record, the scan start and scan buffers, the
// progress dialog and the settings files. Its window (layout, controls, preview) is a
// SettingsWindow that the settings window component supplies; without one the object works
// for scans without user interface.
#pragma once

#include "twain/MainSetting.h"
#include "twain/SettingsWindow.h"

#include "scanner/ScanParameter.h"
#include "twaindsm/twain.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ADJUSTPARAMETER;

class MainScanSettingDlg {
public:
    // The live record of the process (one for all opens of the source): gLiveMainSettings.
    static MAINSETTING& m_MainSettings;

    MainScanSettingDlg();
    virtual ~MainScanSettingDlg();
    MainScanSettingDlg(const MainScanSettingDlg&) = delete;
    MainScanSettingDlg& operator=(const MainScanSettingDlg&) = delete;

    // Builds the window through the installed factory. Without user interface no window is
    // needed and the answer is 0; with it, 1 when no window could be built.
    int DisplayUserInterface(bool showUI, bool modal);
    // Disposes of the window (not of the object).
    virtual void Close();
    // The window part, or null (no window, or closed).
    SettingsWindow* window() const { return m_window.get(); }

    // ---- Scan start and scan buffers ---------------------------------------------------------
    // 0 when the host was told a transfer is ready; -1 when no scan was started.
    int StartScan();
    // The address of a device kept by its name (connection mode 2): the stored address, or
    // the address of the device that answers the network search with that name.
    static std::string FindDeviceAgain(const PORTSETTING& port);
    // The whole page at the requested resolution (unpadded rows); empty with status -1 after
    // an error or -2 after Cancel, else status 0.
    std::vector<uint8_t> ScanToImageBuf(int& status);
    // Takes the rows of a page as they are read: row index from 0, unpadded bytes, edge bands
    // erased.
    using RowSink = std::function<void(const uint8_t* row, uint32_t index)>;
    // Reads the page as ScanToImageBuf does, handing each row to `sink` instead of keeping it;
    // status as there. With `page`, each row is made in its place there (unpadded rows one after
    // the other) and `sink` is not called.
    void ScanRowsTo(const RowSink& sink, int& status, uint8_t* page = nullptr);
    // Raw 600 dpi device lines (unpadded rows of W x 600 / R samples).
    std::vector<uint8_t> Scan600DPIToImageBuf(int& status);
    // The next output row made from a 600 dpi buffer; advances `row`. 0, or -1 without memory.
    int ReadDataFromImage(uint8_t* out, int width, int& row, int rows, int resolution, int imageType,
                          const std::vector<uint8_t>& buffer600, bool turned);
    // Whitens the edge bands of one row (row numbers count from 1).
    void EdgesErase(uint8_t* rowData, int bytes, int rowNumber, bool bwAsBytes = false, bool at600 = false,
                    bool turned = false);
    // Describes the scan being made; 1.
    int GetImageInfo(TW_IMAGEINFO* pInfo);

    // ---- Progress ----------------------------------------------------------------------------
    void ShowProgressDlg();
    // Shows the value; answers true when Cancel was pressed.
    bool SetProgressDlg(int percent);
    void DestroyProgressDlg();
    // Hides the dialog once the page is read (it is destroyed when the transfer ends).
    void HideProgressDlg();
    // The progress dialog's Cancel.
    void OnCancelScan();

    // ---- Resolution and colour job -----------------------------------------------------------
    // The record's resolution in dpi (list entry of the index, custom values capped).
    int GetResolution() const;
    static int GetResolution(const MAINSETTING* record);
    TW_FIX32 GetFix32Resolution() const;
    // Fills the adjustment record's words 3 to 43 from the live record.
    void SetAdjustParameter(ADJUSTPARAMETER& p, bool unused = false);
    // Starts the colour job of a scan; the colour wrapper's result.
    int ImageColorAdjustStart(bool turned, float scale);

    // ---- Settings ----------------------------------------------------------------------------
    // true: defaults, the locale's size, the stored connection; false: save the record. Then
    // the window (if any) shows the record.
    int ApplySetting(bool reset);
    void LoadMainSettings();
    void SaveMainSettings();
    void LoadCustomResolution();
    void SaveCustomResolution();

    // ---- State (names as the rest of the source knows them) -----------------------------------
    _ScanParameter m_ScanParameter{};
    int32_t m_nPixelType = 2;
    int32_t m_nBitDepth = 24;
    uint8_t m_bPreviewScan = 0;
    uint8_t m_bCancelScan = 0;
    uint8_t m_bNoUI = 0;
    int32_t m_nFrontCount = 0;
    bool m_bProgressShown = false;

    // Unpadded bytes of one row of the scan being made (of the image type set now).
    uint32_t rowBytesOfScan() const;

private:

    std::unique_ptr<SettingsWindow> m_window;
    std::vector<uint8_t> m_rowWork; // ReadDataFromImage's row
};

// GetIpByHostname: the network search's callback; keeps the address whose NetBIOS name is
// g_HostName. Always true.
bool GetIpByHostname(char* address, char* unused, void* context);
