// A scripted data source for the agent's tests, loaded by the suite's source manager from a
// ".ds" bundle; the test reaches its script through these C entries (dlsym on the same file).
#pragma once

#include "twaindsm/twain.h"

#include <stddef.h>
#include <stdint.h>

extern "C" {

// One answer to DAT_IMAGEMEMXFER: its return code and the rows it claims. The source fills
// the buffer with as many of those rows as really fit; bytesPerRow 0 means unpadded rows.
struct FakeBlock {
    TW_UINT16 rc;
    TW_UINT32 rows;
    TW_UINT32 bytesPerRow;
};

// A planar page is delivered plane after plane: length x samplesPerPixel rows of one sample each.
struct FakePage {
    TW_INT32 width, length;
    TW_INT16 bitsPerSample, samplesPerPixel;
    TW_FIX32 xResolution, yResolution;
    TW_BOOL planar;
    const FakeBlock* blocks;
    int blockCount;
};

typedef void (*FakeResetProc)(void);
typedef void (*FakeAddPageProc)(const FakePage* page);
typedef void (*FakeSetPreferredProc)(TW_UINT32 bytes);
// After the ENDXFER of this page (1 = the first) the source asks to be closed instead of
// announcing the next page; 0: never.
typedef void (*FakeCloseRequestAfterProc)(int page);
// The triplets the source was sent, one "DAT/MSG" line each (hex), and how often ENABLEDS came.
typedef const char* (*FakeCallsProc)(void);
}

// Byte `i` of row `row` of every page the fake delivers.
inline uint8_t fakeRowByte(uint32_t row, size_t i) { return uint8_t(row * 31u + i * 7u); }
