// The data source's entry: first-call set-up, identity, dispatch of every triplet, the TWAIN
// state, open and close, enable and disable, pending transfers and the debug log.
#include "twain/DataSource.h"
#include "DataSourceInternal.h"
#include "SourceStateInternal.h"
#include "twain/HeadlessAlerts.h"
#include "twain/MainScanSettingDlg.h"

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "scanner/AccessToken.h"
#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"
#include "twaindsm/DSM.h"
#include "twaindsm/Fix32.h"
#include "twaindsm/PascalString.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/time.h>
#include <thread>
#include <vector>

using velmora::Bundle;
using velmora::scanner::DS_LogText;

namespace {

// findOwnBundle compares this with the identifier of the bundle it finds. Unless the two are equal
// the slot stays empty and DS_EntryImpl dispatches nothing, so a change here has to go with one in
// the bundle's own property list.
constexpr const char* strIdentifier = "kwscn2btwn.ds";
// Text form of the version only. The numbers in Identity.Version are set separately in
// fillIdentity, so both places change together.
constexpr const char* VersionInfo = "1.004";
constexpr const char* Manufacturer = "Velmora Co., Ltd.";
constexpr const char* ProductFamily = "KW CV K305 fw (TWAIN)";
constexpr const char* ProductName = "KW CV K305 fw (TWAIN)";
constexpr const char* FileString = "Clasp.tmp";
// openSource takes the token under this id and MSG_CLOSEDS gives it back under the same one.
constexpr unsigned kDSTokenId = 5;

// DS_ResetForTesting empties the bundle slot but keeps this path, so the next entry finds the
// test's bundle again.
std::optional<std::filesystem::path> g_bundlePathOverride;
// Names for the codes in the log, by section. While it is empty DS_LogValue still works but prints
// the bare code.
std::optional<velmora::PlistDictionary> gDebugDictionary;

// Keeps the reason for a later DAT_STATUS and gives the return code, so a handler can refuse a
// call in one statement. An alert raised during the same call still replaces this condition in
// DS_EntryImpl.
TW_UINT16 fail(TW_UINT16 cc) {
    gConditionCode = cc;
    return TWRC_FAILURE;
}

// Fills the shared slot once; later calls return at the first test. Without an override the
// address of DS_EntryImpl leads to the bundle this code was loaded from, not to the host's. After
// a failure the slot is empty, so the next entry tries again.
bool findOwnBundle() {
    auto& slot = DS_BundleSlot();
    if (slot)
        return true;
    if (g_bundlePathOverride)
        slot = Bundle::withPath(*g_bundlePathOverride);
    else
        slot = Bundle::containingAddress(reinterpret_cast<const void*>(&DS_EntryImpl));
    // Only the source's own bundle will do: another bundle around the code is not it.
    if (slot && slot->bundleIdentifier() != strIdentifier)
        slot.reset();
    return slot.has_value();
}

void fillIdentity() {
    std::memset(&Identity, 0, sizeof Identity);
    Identity.Id = 0;
    Identity.Version.MajorNum = 1;
    Identity.Version.MinorNum = 4;
    Identity.Version.Language = TWLG_USA;
    Identity.Version.Country = TWCY_USA;
    velmora::twain::setPascalString(Identity.Version.Info, VersionInfo);
    Identity.ProtocolMajor = 1;
    Identity.ProtocolMinor = 8;
    // Audio is not announced here, yet DS_EntryImpl answers a DG_AUDIO triplet with success and
    // does nothing.
    Identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    velmora::twain::setPascalString(Identity.Manufacturer, Manufacturer);
    velmora::twain::setPascalString(Identity.ProductFamily, ProductFamily);
    velmora::twain::setPascalString(Identity.ProductName, ProductName);
}

// Blocks the calling thread, so the host waits inside its triplet for the whole time.
void sleepSeconds(int s) {
    std::this_thread::sleep_for(std::chrono::seconds(s));
}

} // namespace

void DS_SetBundlePathForTesting(std::optional<std::filesystem::path> path) {
    g_bundlePathOverride = std::move(path);
    // With the slot empty the next DS_EntryImpl runs its first-call branch again, and so also
    // reads the host identifier and the log's names anew.
    DS_BundleSlot().reset();
}

// Puts the process-wide state back to its load values, so that one test's session cannot show in
// the next.
void DS_ResetForTesting() {
    DS_DeleteSettingsWindow();
    DS_FreeHeldRow();
    DS_BundleSlot().reset();
    gCurrentState = 300;
    gConditionCode = TWCC_SUCCESS;
    // The next entry then rebuilds Identity, GlobalSetupFile and ImageLayout, which is why they
    // are not reset here.
    DSIsAlive = false;
    g_bStartScan = g_bTWRC_XFERDONE = g_bMultiPage = g_bImageCaptureFail = g_bGIMPClosed = false;
    g_bIndicator = true;
    g_bPushScan = false;
    g_MainIdentifier.reset();
    g_Units = TWUN_INCHES;
    g_xResolution = g_yResolution = 300.0f;
    gTransferMode = gDefaultTransferMode;
    g_nDefaultSupportScansize = 0;
    gRowsTransfered = g_xOffset = g_yOffset = 0;
    DS_SetManagerIdentity(nullptr);
    // The settings are a static member and outlive the dialog, so a rotation or resolution set by
    // one test would otherwise reach the next.
    MainScanSettingDlg::m_MainSettings = gDefaultMainSettings;
    headlessAlertSink().clear();
}

TW_UINT16 DS_AlertCondition() {
    // DS_EntryImpl clears the sink before it dispatches, so the value read here belongs to the
    // latest triplet.
    return headlessAlertSink().pendingCondition();
}

const std::string& DS_LastAlertText() {
    return headlessAlertSink().lastText();
}

// ---- Entry ----------------------------------------------------------------------------------

TW_UINT16 DS_EntryImpl(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
    // Runs only while the bundle slot is empty. The host is identified here once and then taken as
    // fixed for the life of the process.
    if (!DS_Bundle()) {
        if (!findOwnBundle()) {
            DS_LogText("ERROR: \tCFBundleGetBundleWithIdentifier() Fail!");
            return TWRC_SUCCESS;
        }
        // Has to come after findOwnBundle, because it looks for the log's names through
        // DS_Bundle().
        DS_DebugInitialize();
        // Decides every later hostContains test. A null result is stored as none, and hostContains
        // then answers false for any word.
        const char* main = DSM_MainBundleIdentifier();
        if (main)
            g_MainIdentifier = std::string(main);
        else
            g_MainIdentifier.reset();
        g_LLD.setHostIdentifier(g_MainIdentifier.value_or(std::string()));
        DS_LogText("g_MainIdentifier=%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(main)));
        // Has to follow the assignment of g_MainIdentifier, which hostContains searches.
        if (hostContains("TWAINBridge"))
            g_bIndicator = false;
    }

    // Logged before the dispatch, so the triplet is in the log even when its handler does not
    // return normally.
    DS_LogTriplet(DG, DAT, MSG, pData);
    DS_LogText("strIdentifier=%s, ProductName=%s\n", strIdentifier, ProductName);
    // Done once, and before the dispatch, since the identity and layout handlers copy Identity and
    // ImageLayout out to the host as they stand.
    if (!DSIsAlive) {
        fillIdentity();
        std::memset(&GlobalSetupFile, 0, sizeof GlobalSetupFile);
        velmora::twain::setPascalString(GlobalSetupFile.FileName, FileString);
        GlobalSetupFile.Format = 0;
        GlobalSetupFile.VRefNum = 0;
        GetDefaultImageLayout(&ImageLayout);
        DSIsAlive = true;
    }

    // Ties an alert to the triplet that raised it. Without this a paper jam from an earlier call
    // would replace the condition of a later, unrelated failure.
    headlessAlertSink().clear();
    TW_UINT16 rc;
    switch (DG) {
    case DG_CONTROL:
        rc = DS_Control(pOrigin, DAT, MSG, pData);
        break;
    case DG_IMAGE:
        rc = DS_Image(pOrigin, DAT, MSG, pData);
        break;
    case DG_AUDIO:
        gConditionCode = TWCC_SUCCESS;
        rc = TWRC_SUCCESS;
        break;
    default:
        rc = fail(TWCC_BADPROTOCOL);
        break;
    }
    // A success wipes the condition. TWRC_CANCEL and TWRC_XFERDONE are not TWRC_SUCCESS and go on
    // below: a scan cancelled by a jam comes here with TWCC_SEQERROR from cancelTo500 and leaves
    // with TWCC_PAPERJAM from the sink.
    if (rc == TWRC_SUCCESS) {
        gConditionCode = TWCC_SUCCESS;
        return rc;
    }
    // Without a window the scanner's message reaches the host as the condition.
    if (TW_UINT16 alert = headlessAlertSink().pendingCondition(); alert && rc != TWRC_NOTDSEVENT)
        gConditionCode = alert;
    DS_LogResult(rc, gConditionCode);
    return rc;
}

TW_UINT16 DS_Control(pTW_IDENTITY pOrigin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
    // The attribute alone fixes which structure pData is cast to, so each case must name the type
    // that TWAIN defines for it. The handlers check the state and null pointers themselves.
    switch (DAT) {
    case DAT_CAPABILITY:
        return DS_Control_Capability(pOrigin, MSG, static_cast<pTW_CAPABILITY>(pData));
    case DAT_EVENT:
        // The source takes no events from the host's loop. The message is set to MSG_NULL so that
        // the host does not act on an old value left in its structure.
        if (pData)
            static_cast<pTW_EVENT>(pData)->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    case DAT_IDENTITY:
        return DS_Control_Identity(pOrigin, MSG, static_cast<pTW_IDENTITY>(pData));
    case DAT_PENDINGXFERS:
        return DS_Control_PendingXfers(pOrigin, MSG, static_cast<pTW_PENDINGXFERS>(pData));
    case DAT_SETUPMEMXFER:
        return DS_Control_SetupMemXfer(pOrigin, MSG, static_cast<pTW_SETUPMEMXFER>(pData));
    case DAT_STATUS:
        if (MSG != MSG_GET)
            return fail(TWCC_BADPROTOCOL);
        // The condition is handed out and then cleared, in that order: after a sequence error the
        // first query reads TWCC_SEQERROR and a second one TWCC_SUCCESS. An alert is not lost by
        // the clearing of the sink on entry, because the failing call already stored it in
        // gConditionCode.
        if (pData) {
            auto* status = static_cast<pTW_STATUS>(pData);
            status->ConditionCode = gConditionCode;
            status->Reserved = 0;
        }
        gConditionCode = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    case DAT_USERINTERFACE:
        return DS_Control_UserInterface(pOrigin, MSG, static_cast<pTW_USERINTERFACE>(pData));
    case DAT_XFERGROUP:
        if (MSG != MSG_GET)
            return fail(TWCC_BADPROTOCOL);
        // The state is the TWAIN state times 100: 300 closed, 400 open, 500 enabled, 600 transfer
        // ready, 700 transferring. States 4 to 6 are accepted here, so the call is refused before
        // the open and during a transfer.
        if (gCurrentState < 400 || gCurrentState > 600)
            return fail(TWCC_SEQERROR);
        if (pData) {
            TW_UINT16 group = static_cast<TW_UINT16>(DG_IMAGE);
            std::memcpy(pData, &group, sizeof group);
        }
        return TWRC_SUCCESS;
    default:
        return fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 DS_Image(pTW_IDENTITY pOrigin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
    // Only routes; each image handler checks message and state for itself and sets the condition
    // when it refuses.
    switch (DAT) {
    case DAT_IMAGEINFO:
        return DS_Image_ImageInfo(pOrigin, MSG, static_cast<pTW_IMAGEINFO>(pData));
    case DAT_IMAGELAYOUT:
        return DS_Image_ImageLayout(pOrigin, MSG, static_cast<pTW_IMAGELAYOUT>(pData));
    case DAT_IMAGEMEMXFER:
        return DS_Image_MemXfer(pOrigin, MSG, static_cast<pTW_IMAGEMEMXFER>(pData));
    case DAT_IMAGENATIVEXFER:
        return DS_Image_NativeXfer(pOrigin, MSG, static_cast<TW_HANDLE*>(pData));
    default:
        return fail(TWCC_BADPROTOCOL);
    }
}

// ---- Identity -------------------------------------------------------------------------------

namespace {

TW_UINT16 openSource(pTW_IDENTITY pIdentity) {
    // Tested before anything is changed, so a second open leaves the running session's settings
    // and token alone.
    if (gCurrentState != 300)
        return fail(TWCC_SEQERROR);
    // Each session starts from the defaults; choices made before the last close do not carry over.
    MainScanSettingDlg::m_MainSettings = gDefaultMainSettings;
    if (pIdentity) {
        // The manager's identity has to be saved before the next line overwrites the structure
        // with the source's own. With a null pointer the source still opens, and its notices then
        // name Identity as their origin.
        DS_SetManagerIdentity(pIdentity);
        *pIdentity = Identity;
    }
    std::string resources = velmora::scanner::BundleGetResourcePath(DS_Bundle());
    // The file name is appended without a separator, so the resource path has to end in one.
    g_LLD.InitInterface(resources + "VRLLD.so");
    g_ZqvCms.InitDllInterface();
    gCurrentState = 400;
    int token = velmora::scanner::getDSToken(kDSTokenId);
    DS_LogText("getDSToken: nToken=%d, locationID=%d\n", token, 0);
    return TWRC_SUCCESS;
}

// Disables an enabled source so that nothing (device, colour job, window) stays held.
void disableForClose() {
    // Goes through the normal MSG_DISABLEDS handler, which ends at 400, the state that MSG_CLOSEDS
    // tests for next. At 300 or 400 there is nothing to disable.
    if (gCurrentState >= 500 && gCurrentState <= 700) {
        TW_USERINTERFACE ui{};
        DS_Control_UserInterface(nullptr, MSG_DISABLEDS, &ui);
    }
}

} // namespace

TW_UINT16 DS_Control_Identity(pTW_IDENTITY, TW_UINT16 MSG, pTW_IDENTITY pIdentity) {
    DS_LogText("Get the DS's identity Msg=%d, gCurrentState=%d, MSG_CLOSEDS=%d\n", MSG, gCurrentState, MSG_CLOSEDS);
    TW_UINT16 rc = TWRC_SUCCESS;
    switch (MSG) {
    // Answered in any state, because a manager asks for the identity before it opens the source.
    case MSG_GET:
        if (pIdentity)
            *pIdentity = Identity;
        break;
    case MSG_OPENDS:
        rc = openSource(pIdentity);
        break;
    case MSG_CLOSEDS:
        // A host closing an enabled source gets it disabled first, so the device and the
        // window are let go before the token.
        disableForClose();
        // The token goes back once per open: a close that arrives at 300 skips this block and
        // still reports success.
        if (gCurrentState == 400) {
            int token = velmora::scanner::putDSToken(kDSTokenId);
            DS_LogText("putDSToken: nToken=%d, locationID=%d\n", token, 0);
            gCurrentState = 300;
            DS_SetManagerIdentity(nullptr);
        }
        break;
    default:
        rc = fail(TWCC_BADPROTOCOL);
        break;
    }
    DS_LogText("Get the DS's identity pIdentity=%x, result=%d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pIdentity)), rc);
    return rc;
}

// ---- User interface -------------------------------------------------------------------------

TW_UINT16 DS_Control_UserInterface(pTW_IDENTITY, TW_UINT16 MSG, pTW_USERINTERFACE pUI) {
    DS_LogText("DS_Control_UserInterface enter,gCurrentState=%d, MSG=%d, gCurrentState=%d\n", gCurrentState, MSG,
               gCurrentState);
    if (MSG == MSG_ENABLEDS) {
        // Only an open source that is not yet enabled can be enabled, so a repeated MSG_ENABLEDS
        // is refused at 500 and above.
        if (gCurrentState != 400)
            return fail(TWCC_SEQERROR);
        if (!pUI)
            return fail(TWCC_BADVALUE);
        // Tells a settings object made by this call from one that was there before, so that a
        // window that fails to open deletes only what this call made.
        bool created = false;
        if (!DS_SettingsObject()) {
            DS_SettingsObject() = std::make_unique<MainScanSettingDlg>();
            // A second, non-owning pointer to the object; DS_SettingsObject() stays the owner, and
            // DS_DeleteSettingsWindow clears both.
            g_pMainScanSettingDlg = DS_SettingsObject().get();
            created = true;
        }
        const bool modal = pUI->ModalUI != 0;
        if (pUI->ShowUI) {
            DS_LogText("ModalUI = %d\n", pUI->ModalUI);
            // A window that cannot be built leaves the source as it was: open, not enabled.
            if (g_pMainScanSettingDlg->DisplayUserInterface(true, modal) != 0) {
                if (created)
                    DS_DeleteSettingsWindow();
                return fail(TWCC_OPERATIONERROR);
            }
            gCurrentState = 500;
            return TWRC_SUCCESS;
        }
        // Set before StartScan so that a state reached while the scan starts is not overwritten
        // afterwards. When the start fails the source stays at 500, and MSG_DISABLEDS leads back
        // to 400.
        gCurrentState = 500;
        g_pMainScanSettingDlg->DisplayUserInterface(false, modal);
        if (g_pMainScanSettingDlg->StartScan() == -1)
            return fail(TWCC_SEQERROR);
        return TWRC_SUCCESS;
    }
    if (MSG == MSG_DISABLEDS) {
        // At 700 a page is under way. The scan is stopped before the device is closed, and all of
        // it comes before the settings object that holds the progress window is deleted below.
        if (gCurrentState == 700) {
            if (g_pMainScanSettingDlg)
                g_pMainScanSettingDlg->DestroyProgressDlg();
            g_LLD.DevMon_StopScan(true);
            g_LLD.DevMon_Close();
            g_ZqvCms.EndZQVCMS();
        }
        // These two run before the state test, so even a call that is then refused at 300 or 400
        // leaves no held row and no window.
        DS_FreeHeldRow();
        DS_DeleteSettingsWindow();
        if (gCurrentState <= 400)
            return fail(TWCC_SEQERROR);
        gCurrentState = 400;
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}

// ---- Pending transfers ----------------------------------------------------------------------

TW_UINT16 DS_Control_PendingXfers(pTW_IDENTITY, TW_UINT16 MSG, pTW_PENDINGXFERS pPending) {
    DS_LogText("DS_Control_PendingXfers enter,gCurrentState=%d, MSG=%d, gCurrentState=%d, g_bImageCaptureFail=%d\n",
               gCurrentState, MSG, gCurrentState, g_bImageCaptureFail);
    switch (MSG) {
    case MSG_GET:
        if (gCurrentState == 300)
            return fail(TWCC_SEQERROR);
        // Tells only whether a page is ready now: 1 at state 600, otherwise 0. It does not count
        // the sheets left in the feeder.
        if (pPending)
            pPending->Count = gCurrentState == 600 ? 1 : 0;
        return TWRC_SUCCESS;
    case MSG_RESET:
        // Drops whatever is ready or under way and returns to enabled. In any other state the call
        // fails, though the host's count is still set to 0.
        if (gCurrentState == 600 || gCurrentState == 700) {
            g_LLD.DevMon_StopScan(true);
            g_LLD.DevMon_Close();
            if (hostContains("ImageCaptureApp"))
                g_bMultiPage = false;
            gCurrentState = 500;
            if (pPending)
                pPending->Count = 0;
            return TWRC_SUCCESS;
        }
        if (pPending)
            pPending->Count = 0;
        return fail(TWCC_SEQERROR);
    case MSG_ENDXFER:
        break;
    default:
        return fail(TWCC_BADPROTOCOL);
    }

    // Zero unless a further page is started below; only that branch raises it to 1.
    if (pPending)
        pPending->Count = 0;
    // With no transfer under way there is no page to end, so the call succeeds and touches neither
    // state nor device.
    if (gCurrentState != 700)
        return TWRC_SUCCESS;
    // For other hosts ending the transfer counts the page as done. For TWAINBridge the flag keeps
    // what the transfer left in it: DS_Image_MemXfer clears it on each call and the last strip
    // sets it.
    if (!hostContains("TWAINBridge"))
        g_bTWRC_XFERDONE = true;
    if (g_pMainScanSettingDlg) {
        g_pMainScanSettingDlg->SetProgressDlg(100);
        g_pMainScanSettingDlg->DestroyProgressDlg();
    }
    // A page that is done passes false; one that is not passes true, as the cancel paths do.
    g_LLD.DevMon_StopScan(!g_bTWRC_XFERDONE);
    g_ZqvCms.EndZQVCMS();
    DS_LogText("g_bTWRC_XFERDONE = %d\n", g_bTWRC_XFERDONE);
    // Looks for the next page by starting it. That needs a finished page, a place to report the
    // count and no failed capture; otherwise the device is closed. With two sheets the first
    // MSG_ENDXFER can start another page and reports 1, while the second gets -1 and reports 0.
    if (g_bTWRC_XFERDONE && pPending && !g_bImageCaptureFail) {
        // Makes the next page's first transfer call start its scan with DevMon_StartScan(true).
        g_bStartScan = false;
        if (g_LLD.DevMon_StartScan(false) == -1) {
            DS_LogText("g_LLD.DevMon_StartScan() == -1\n");
            g_LLD.DevMon_Close();
            DS_LogText("g_LLD.DevMon_Close()\n");
            pPending->Count = 0;
            if (g_pMainScanSettingDlg)
                g_pMainScanSettingDlg->m_nFrontCount = 1;
            // Above 400 dpi the wait is 5 seconds, otherwise 3: 600 dpi waits 5, while exactly 400
            // dpi or no settings object waits 3.
            if (hostContains("TWAINBridge"))
                sleepSeconds(g_pMainScanSettingDlg && g_pMainScanSettingDlg->GetResolution() > 400 ? 5 : 3);
        } else {
            DS_LogText("pPendingXfers->Count=%d\n", 1);
            DS_LogText("g_LLD.DevMon_StartScan() == 0\n");
            g_bMultiPage = true;
            pPending->Count = 1;
            // These hosts are sent MSG_XFERREADY again for the next page. The state is 600 before
            // the notice, since the host may call back from inside it, and the direct return keeps
            // the line at the end from overwriting a state reached that way.
            if (hostContains("Photoshop") || hostContains("com.VELMORA.Presswatch")) {
                DS_LogText("DS_StartScan\n");
                gCurrentState = 600;
                DS_StartScan();
                return TWRC_SUCCESS;
            }
        }
    } else {
        g_LLD.DevMon_Close();
    }
    gCurrentState = 600;
    return TWRC_SUCCESS;
}

TW_UINT16 DS_Control_SetupMemXfer(pTW_IDENTITY, TW_UINT16 MSG, pTW_SETUPMEMXFER pSetup) {
    if (MSG != MSG_GET)
        return fail(TWCC_BADPROTOCOL);
    if (gCurrentState < 400 || gCurrentState > 600)
        return fail(TWCC_SEQERROR);
    if (pSetup) {
        // Advice to the host, not a limit that DS_Image_MemXfer checks. The smallest size need not
        // hold a full row, because a wider row goes out in pieces.
        pSetup->MinBufSize = 16384;
        pSetup->MaxBufSize = 131071;
        pSetup->Preferred = 131071;
    }
    return TWRC_SUCCESS;
}

// ---- Debug log ------------------------------------------------------------------------------

void DS_DebugInitialize() {
    const std::string stars(65, '*');
    DS_LogText("%s\n", stars.c_str());
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    double s = local.tm_sec + tv.tv_usec / 1e6 + 0.0005;
    DS_LogText("TWAIN mach-o DS Debug Log - %02d:%02d:%06.3f  \n", local.tm_hour, local.tm_min, s);
    DS_LogText("%s\n", stars.c_str());
    // Emptied first, so that a bundle without a readable DSString.plist does not keep an earlier
    // one's names. A failure to load is silent and costs only the names.
    gDebugDictionary.reset();
    if (const Bundle* bundle = DS_Bundle()) {
        if (auto path = bundle->pathForResource("DSString", "plist")) {
            if (auto value = velmora::readPropertyList(*path); value && value->dictionary())
                gDebugDictionary = *value->dictionary();
        }
    }
}

void DS_DebugTerminate() {
    DS_LogText("%s\n", std::string(80, '-').c_str());
}

int DS_LogValue(const char* label, const char* section, const char* format, TW_UINT32 value) {
    char text[64];
    // The text is both what is printed and the key looked up in the section, so each caller's
    // format must match the spelling of the keys: attribute 1 with "0x%04x" becomes "0x0001". The
    // result is 1 when a name was found and 0 when only the code was logged.
    std::snprintf(text, sizeof text, format, value);
    if (gDebugDictionary) {
        if (const auto* part = gDebugDictionary->find(section); part && part->dictionary()) {
            if (const auto* name = part->find(text); name && name->string()) {
                DS_LogText("%s [%s] - %s\n", label, text, name->string()->c_str());
                return 1;
            }
        }
    }
    DS_LogText("%s [%s]\n", label, text);
    return 0;
}

void DS_LogTriplet(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
    // Hosts send this message for every event of their loop, which would bury the rest of the log.
    if (MSG == MSG_PROCESSEVENT)
        return;
    DS_LogValue("     group : ", "DataGroup", "%d", DG);
    DS_LogValue(" attribute : ", "Attribute", "0x%04x", DAT);
    DS_LogValue("   message : ", "Messages", "0x%04x", MSG);
    if (DAT == DAT_CAPABILITY && pData) {
        // The capability's number is the first field of TW_CAPABILITY. Copying the bytes needs no
        // aligned pointer.
        TW_UINT16 cap;
        std::memcpy(&cap, pData, sizeof cap);
        DS_LogValue("capability : ", "Capabilities", "0x%04x", cap);
    }
    DS_LogText("\n");
}

void DS_LogResult(TW_UINT16 rc, TW_UINT16 cc) {
    // Everyday results are left out. TWRC_XFERDONE and TWRC_CANCEL are logged along with the
    // failures, and the condition line appears only when there is one.
    if (rc == TWRC_SUCCESS || rc == TWRC_DSEVENT || rc == TWRC_NOTDSEVENT)
        return;
    DS_LogValue("    result : ", "Result", "%d", rc);
    if (cc != 0)
        DS_LogValue(" Condition : ", "Condition", "%d", cc);
    DS_LogText("\n");
}
