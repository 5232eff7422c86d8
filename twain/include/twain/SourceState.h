// The process-wide state the source's entry and its settings object share: the TWAIN state,
// the condition code, the source flags, the current frame and resolutions, the transfer
// mechanism, the host identifier, the scanner operator and the colour wrapper, the source's
// bundle, and the notices to the host. It lies below both: the settings object (and its
// window) read and set it and send the notices without reaching into the entry.
#pragma once

#include "twaindsm/twain.h"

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
extern MainScanSettingDlg* g_pMainScanSettingDlg; // owned by the entry; created by ENABLEDS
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

// ---- Devices ------------------------------------------------------------------------------

extern velmora::scanner::CLLDOperator& g_LLD;
extern CZQVCMSDll& g_ZqvCms;

// The source's own bundle, found at the first entry call; null until then.
const velmora::Bundle* DS_Bundle();

// ---- Notices ------------------------------------------------------------------------------

// Notices to the host through the manager: transfer ready (state 600 first) and close request.
TW_UINT16 DS_StartScan();
TW_UINT16 DS_CloseDSSequence();
