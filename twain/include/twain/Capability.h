// Capability containers: building them in new handles for the host, reading the host's, and
// the value lists the source offers.
#pragma once

#include "twaindsm/twain.h"

#include <cstddef>

// Bytes of one item of a TWAIN item type; 0 for TWTY_FRAME and unknown types.
int GetItemSize(TW_UINT16 itemType);

// Each answers 0, or -1 (no container made) when memory is short.
int SetupOneValue(pTW_CAPABILITY pCap, TW_UINT16 itemType, TW_UINT32 value);
int SetupEnumeration(pTW_CAPABILITY pCap, TW_UINT16 itemType, TW_UINT32 count, TW_UINT32 current,
                     TW_UINT32 defaultIndex, const void* items);
int SetupArray(pTW_CAPABILITY pCap, TW_UINT16 itemType, TW_UINT32 count, const void* items);
int SetupRange(pTW_CAPABILITY pCap, TW_UINT16 itemType, TW_UINT32 minimum, TW_UINT32 maximum,
               TW_UINT32 step, TW_UINT32 defaultValue, TW_UINT32 current);

// Readers of a host's container; -1 when the container is of another kind, missing, smaller
// than its header and items say, or (with a buffer) the buffer is too small.
int GetOneValue(pTW_CAPABILITY pCap, TW_UINT16* itemType, TW_UINT32* value);
int GetEnumeration(pTW_CAPABILITY pCap, TW_UINT16* itemType, TW_UINT32* count, TW_UINT32* current,
                   TW_UINT32* defaultIndex, void* buffer, size_t bufferSize);
int GetArray(pTW_CAPABILITY pCap, TW_UINT16* itemType, TW_UINT32* count, void* buffer, size_t bufferSize);
int GetRange(pTW_CAPABILITY pCap, TW_UINT16* itemType, TW_UINT32* minimum, TW_UINT32* maximum,
             TW_UINT32* step, TW_UINT32* defaultValue, TW_UINT32* current);

TW_FIX32 FloatToFIX32(float value);
float FIX32ToFloat(TW_FIX32 value);

// The value lists.
extern const TW_UINT16 g_PixelTypes[3];
extern const TW_UINT16 g_nDefaultPixelType;
extern const TW_UINT16 g_ScanSizes[6];
// The supported capability ids (39, and the short list of 14).
extern const TW_UINT16 g_SupportedCaps[39];
extern const TW_UINT16 g_SupportedCapsShort[14];
