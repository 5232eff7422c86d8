/* Relocatable memory blocks as TWAIN hands them between host, manager and source: a Handle
 * points to the block's master pointer. One implementation lives in the manager's library, so
 * a block made on one side can be sized and disposed of on the other. */
#ifndef VELMORA_TWAINDSM_HANDLES_H
#define VELMORA_TWAINDSM_HANDLES_H

#include "twaindsm/twain.h"

#define TWAINDSM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef long Size;

/* A new block of `size` bytes (zeroed), or null when the size is negative or memory is short. */
TWAINDSM_API Handle NewHandle(Size size);
/* Frees a block made by NewHandle; null and handles not made here are ignored. */
TWAINDSM_API void DisposeHandle(Handle h);
/* The block's size in bytes; 0 for null or a handle not made by NewHandle. */
TWAINDSM_API Size GetHandleSize(Handle h);
/* Locking keeps the block in place; blocks never move here, so these only record the state. */
TWAINDSM_API void HLock(Handle h);
TWAINDSM_API void HUnlock(Handle h);
/* True when `h` is a live block made by NewHandle. */
TWAINDSM_API int IsLiveHandle(Handle h);
/* Test hook: the next `count` calls of NewHandle fail as when memory is short. */
TWAINDSM_API void HandleFailNextForTesting(int count);

#ifdef __cplusplus
} /* extern "C" */

/* The block a handle designates (the master-pointer dereference), typed; null for null. */
template <typename T>
inline T* HandleBlock(Handle h) {
    return h ? reinterpret_cast<T*>(*h) : nullptr;
}
#endif

#endif /* VELMORA_TWAINDSM_HANDLES_H */
