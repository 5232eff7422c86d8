// The data source's entry point and its handlers: dispatch of every triplet, identity, user
// interface, pending transfers, capabilities, image information, layout and transfers, the
// test hooks and the debug log. The state they share with the settings object is in
// SourceState.h, which this header includes.
#pragma once

#include "twain/MainSetting.h"
#include "twain/SourceState.h"

#include "twaindsm/twain.h"

#include <filesystem>
#include <optional>
#include <string>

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

// ---- Layout ------------------------------------------------------------------------------

TW_UINT16 GetDefaultImageLayout(TW_IMAGELAYOUT* pLayout);

// ---- Test hooks and alerts ---------------------------------------------------------------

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
