/* The source manager: the one entry hosts call, and what sources call back through. */
#ifndef VELMORA_TWAINDSM_DSM_H
#define VELMORA_TWAINDSM_DSM_H

#include "twaindsm/Handles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The manager's entry point (C linkage, exported by libtwaindsm.so).
 * Host operations (pOrigin the host's identity):
 *   DG_CONTROL/DAT_PARENT/MSG_OPENDSM, MSG_CLOSEDSM;
 *   DG_CONTROL/DAT_IDENTITY/MSG_GETFIRST, MSG_GETNEXT, MSG_GETDEFAULT, MSG_USERSELECT,
 *     MSG_OPENDS, MSG_CLOSEDS (pDest null, pData the source's identity);
 *   DG_CONTROL/DAT_CALLBACK/MSG_REGISTER_CALLBACK (pDest the open source);
 *   DG_CONTROL/DAT_STATUS/MSG_GET with pDest null: the manager's own condition code;
 *   anything else with pDest an open source: handed to its DS_Entry.
 * Source notices (pOrigin the source's identity as the manager gave it at OPENDS):
 *   DG_CONTROL/DAT_CALLBACK/MSG_INVOKE_CALLBACK with a TW_CALLBACK whose Message is the
 *   notice, passed on to the host's registered callback. */
TWAINDSM_API TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                    TW_UINT16 MSG, TW_MEMREF pData);

/* The environment variable naming one more folder of ".ds" bundles, searched after the
 * suite's "Image Capture/TWAIN Data Sources" folder. */
#define DSM_SOURCES_ENV "VELMORA_TWAIN_SOURCES"

/* The host process's main-bundle identifier as sources read it: the one a host set with
 * DSM_SetMainBundleIdentifier (a host that stands in for another program), else the
 * identifier of the bundle holding the running program, else null. The text stays valid
 * until the next call of DSM_SetMainBundleIdentifier. */
TWAINDSM_API const char* DSM_MainBundleIdentifier(void);
/* Null returns to the running program's own bundle. */
TWAINDSM_API void DSM_SetMainBundleIdentifier(const char* identifier);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMORA_TWAINDSM_DSM_H */
