// The source's process-wide state and objects, built in load order: the state and flags
// (constant-initialised), the scanner operator, the colour wrapper, then (in MainSetting.cpp,
// constant-initialised) the default and live records; and the notices to the host.
#include "twain/SourceState.h"
#include "SourceStateInternal.h"
#include "twain/HeadlessAlerts.h"

#include "foundation/Bundle.h"
#include "scanner/DiscoveryHooks.h"
#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"
#include "scanner/ZqvCmsColourJob.h"
#include "twaindsm/DSM.h"

#include <optional>

using namespace velmora;
using namespace velmora::scanner;

TW_IDENTITY Identity{};
TW_INT16 gCurrentState = 300;
TW_UINT16 gConditionCode = TWCC_SUCCESS;
bool DSIsAlive = false;
bool g_bStartScan = false;
bool g_bTWRC_XFERDONE = false;
bool g_bMultiPage = false;
bool g_bImageCaptureFail = false;
bool g_bGIMPClosed = false;
bool g_bIndicator = true;
bool g_bPushScan = false;
MainScanSettingDlg* g_pMainScanSettingDlg = nullptr;
TW_SETUPFILEXFER GlobalSetupFile{};
std::optional<std::string> g_MainIdentifier;

TW_IMAGELAYOUT ImageLayout{};
TW_UINT32 g_Units = TWUN_INCHES;
float g_xResolution = 300.0f;
float g_yResolution = 300.0f;
TW_UINT16 gTransferMode = TWSX_MEMORY;
const TW_UINT16 gDefaultTransferMode = TWSX_MEMORY;
TW_UINT16 g_nDefaultSupportScansize = 0;
TW_UINT32 gRowsTransfered = 0;
TW_UINT32 g_xOffset = 0;
TW_UINT32 g_yOffset = 0;
char g_HostIP[256] = {};
char g_HostName[256] = {};

namespace {

// The identity the manager gave this source at OPENDS: the origin of every notice, so that
// the manager knows which of its sources speaks.
TW_IDENTITY g_DSMIdentity{};
bool g_bHaveDSMIdentity = false;

std::optional<Bundle>& ownBundle() {
    static std::optional<Bundle> bundle;
    return bundle;
}

// The operator and the wrapper live until the process ends and are never destroyed: at exit
// the colour library's own buffers may already be gone, and the system takes everything back.
CZQVCMSDll& colourWrapper() {
    static CZQVCMSDll* wrapper = new CZQVCMSDll(ZQVCMSBindingPolicy::dataSource(
        [] { return BundleGetResourcePath(DS_Bundle()); }, [] { return g_bPushScan; }));
    return *wrapper;
}

CLLDOperator& scannerOperator() {
    static ZqvCmsColourJob colourJob(colourWrapper());
    static ScanDiscoveryHooks discovery;
    static CLLDOperator* op = new CLLDOperator([] {
        DeviceLayerHooks hooks;
        hooks.variant = DeviceLayerVariant::DataSource;
        hooks.colour = &colourJob;
        hooks.messages = &headlessAlertSink();
        hooks.network = &discovery;
        hooks.localize = [](const std::string& key) {
            headlessAlertSink().noteKey(key);
            return GetLocalizedString(DS_Bundle(), key);
        };
        return hooks;
    }());
    return *op;
}

} // namespace

CLLDOperator& g_LLD = scannerOperator();
CZQVCMSDll& g_ZqvCms = colourWrapper();

std::optional<Bundle>& DS_BundleSlot() {
    return ownBundle();
}

const Bundle* DS_Bundle() {
    return ownBundle() ? &*ownBundle() : nullptr;
}

bool hostContains(const char* word) {
    return g_MainIdentifier && FindString(*g_MainIdentifier, word);
}

// ---- Notices --------------------------------------------------------------------------------

void DS_SetManagerIdentity(const TW_IDENTITY* identity) {
    if (identity)
        g_DSMIdentity = *identity;
    g_bHaveDSMIdentity = identity != nullptr;
}

namespace {

TW_UINT16 notifyHost(TW_UINT16 message) {
    TW_CALLBACK callback{};
    callback.CallBackProc = nullptr;
    callback.RefCon = 0;
    callback.Message = message;
    TW_IDENTITY origin = g_bHaveDSMIdentity ? g_DSMIdentity : Identity;
    return DSM_Entry(&origin, nullptr, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &callback);
}

} // namespace

TW_UINT16 DS_StartScan() {
    gCurrentState = 600;
    DS_LogText("Scan Start!\n");
    return notifyHost(MSG_XFERREADY);
}

TW_UINT16 DS_CloseDSSequence() {
    TW_UINT16 rc = notifyHost(MSG_CLOSEDSREQ);
    DS_LogText("DS_CloseDSSequence, result=%d\n", rc);
    return rc;
}
