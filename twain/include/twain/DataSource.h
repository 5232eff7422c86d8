// The data source's entry point and the process-wide state its handlers share: the TWAIN
// state, the condition code, the source flags, the current frame and resolutions, the transfer
// mechanism, the scanner operator and the colour wrapper.
#pragma once

#include "twain/MainSetting.h"

#include "twaindsm/twain.h"

#include <filesystem>
#include <optional>
#include <string>

#include <scannercolor/CZQVCMSDll.h>

namespace velmora {
class Bundle;
}
namespace velmora::scanner {
class CLLDOperator;
}
class MainScanSettingDlg;

// ---- Entry --------------------------------------------------------------------------------

// The source's one entry, as the module exports it (the module's DS_Entry calls this).
TW_UINT16 DS_EntryImpl(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);

TW_UINT16 DS_Control(pTW_IDENTITY pOrigin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
TW_UINT16 DS_Image(pTW_IDENTITY pOrigin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
TW_UINT16 DS_Control_Identity(pTW_IDENTITY pOrigin, TW_UINT16 MSG, pTW_IDENTITY pIdentity);
TW_UINT16 DS_Control_UserInterface(pTW_IDENTITY pOrigin, TW_UINT16 MSG, pTW_USERINTERFACE pUI);
TW_UINT16 DS_Control_PendingXfers(pTW_IDENTITY pOrigin, TW_UINT16 MSG, pTW_PENDINGXFERS pPending);
TW_UINT16 DS_Control_SetupMemXfer(pTW_IDENTITY pOrigin, TW_UINT16 MSG, pTW_SETUPMEMXFER pSetup);
TW_UINT16 DS_Control_Capability(pTW_IDENTITY pOrigin, TW_UINT16 MSG, pTW_CAPABILITY pCap);
TW_UINT16 DS_Image_ImageInfo(pTW_IDENTITY pOrigin, TW_UINT16 MSG, pTW_IMAGEINFO pInfo);
TW_UINT16 DS_Image_ImageLayout(pTW_IDENTITY pOrigin, TW_UINT16 MSG, pTW_IMAGELAYOUT pLayout);
TW_UINT16 DS_Image_MemXfer(pTW_IDENTITY pOrigin, TW_UINT16 MSG, pTW_IMAGEMEMXFER pXfer);
// `pPicture` is the address of the host's picture handle (twaindsm/NativePicture.h).
TW_UINT16 DS_Image_NativeXfer(pTW_IDENTITY pOrigin, TW_UINT16 MSG, TW_HANDLE* pPicture);

// Notices to the host through the manager: transfer ready (state 600 first) and close request.
TW_UINT16 DS_StartScan();
TW_UINT16 DS_CloseDSSequence();

// ---- Identity and state --------------------------------------------------------------------

extern TW_IDENTITY Identity;        // the source's own identity, filled at the first call
extern TW_INT16 gCurrentState;      // TWAIN state x 100: 300 loaded .. 700 transferring
extern TW_UINT16 gConditionCode;    // condition of the last failed operation
extern bool DSIsAlive;
extern bool g_bStartScan;
extern bool g_bTWRC_XFERDONE;
extern bool g_bMultiPage;
extern bool g_bImageCaptureFail;
extern bool g_bGIMPClosed;
extern bool g_bIndicator;
extern bool g_bPushScan;
extern MainScanSettingDlg* g_pMainScanSettingDlg; // owned; created by ENABLEDS
extern TW_SETUPFILEXFER GlobalSetupFile;

// The host identifier: the bundle identifier of the host's main bundle, or none.
extern std::optional<std::string> g_MainIdentifier;
// True when the host identifier contains `word` (ignoring case); never without identifier.
bool hostContains(const char* word);

// ---- Layout, units, resolutions and transfer globals --------------------------------------

extern TW_IMAGELAYOUT ImageLayout;
extern TW_UINT32 g_Units;
extern float g_xResolution;
extern float g_yResolution;
extern TW_UINT16 gTransferMode;
extern const TW_UINT16 gDefaultTransferMode;
extern TW_UINT16 g_nDefaultSupportScansize;
extern TW_UINT32 gRowsTransfered;
extern TW_UINT32 g_xOffset;
extern TW_UINT32 g_yOffset;
extern char g_HostIP[256];
extern char g_HostName[256];

TW_UINT16 GetDefaultImageLayout(TW_IMAGELAYOUT* pLayout);

// ---- Devices ------------------------------------------------------------------------------

extern velmora::scanner::CLLDOperator& g_LLD;
extern CZQVCMSDll& g_ZqvCms;

// The source's own bundle, found at the first entry call; null until then.
const velmora::Bundle* DS_Bundle();
// Test hook: the bundle the next first call takes instead of the one holding this code.
void DS_SetBundlePathForTesting(std::optional<std::filesystem::path> path);
// Test hook: back to the state of a freshly loaded source (state 300, flags, identity,
// layout, resolutions, record), with the window object deleted.
void DS_ResetForTesting();

// The condition a shown scanner message leaves for the host (TWCC_...), or 0 when no message
// was shown during the current entry call.
TW_UINT16 DS_AlertCondition();
// The text of the last shown scanner message, empty before any.
const std::string& DS_LastAlertText();

// ---- Debug log ----------------------------------------------------------------------------

void DS_DebugInitialize();
void DS_DebugTerminate();
void DS_LogTriplet(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
void DS_LogResult(TW_UINT16 rc, TW_UINT16 cc);
int DS_LogValue(const char* label, const char* section, const char* format, TW_UINT32 value);
