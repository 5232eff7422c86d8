// Our own single-plane, single-layer T.82 encoder: the subset of the format jbf writes.
#ifndef JBF_PLANE_ENCODER_H
#define JBF_PLANE_ENCODER_H

#include "jbf/jbf.h"

#include <cstddef>
#include <cstdint>

namespace jbf {

// Bytes of zero padding kept before and after every stored line, so that context windows,
// the adaptive-template pixel (up to 127 pixels back) and word loads never leave the buffer.
constexpr size_t kLeadPad = 16;
constexpr size_t kTailPad = 24;

// QM arithmetic coder registers; the probability states live beside them.
struct CoderRegisters {
    uint64_t a;
    uint64_t c;
    uint64_t sc;     // 0xFF bytes held back until a carry can no longer reach them
    int32_t ct;      // shifts left before the next byte is due
    int32_t buffer;  // byte held back for a carry, -1 when none
};

// Plain data: it lives inside the caller's context block, zeroed before planeEncoderInit.
struct PlaneEncoder {
    uint32_t width;
    uint32_t lines;
    uint32_t stripe;
    int32_t options;
    uint32_t maxTx;   // widest adaptive-template offset offered in the header
    uint32_t y;       // lines coded so far
    uint32_t inStripe;
    int32_t tx;       // adaptive-template offset in use
    int32_t newTx;    // -1: still measuring; otherwise the offset for the next stripe
    int32_t ltpOld;
    uint64_t cAll;
    uint64_t c[128];
    CoderRegisters r;
    // Per context: bits 0-6 probability state, bit 7 the more probable symbol, bits 16-31
    // the state's LPS interval size (kept here so coding a pixel reads one word).
    uint32_t st[1024];
    JBFOUTPUTPROC out;
    void *user;
};

void planeEncoderInit(PlaneEncoder &e, uint32_t width, uint32_t lines, uint32_t stripe,
                      int32_t options, JBFOUTPUTPROC out, void *user);
// cur, prev and prevprev point at the first image byte of padded lines (kLeadPad zero bytes
// before, kTailPad after, bits past the width zero); prev and prevprev are a zero line
// where the image has no such line.
void planeEncoderLine(PlaneEncoder &e, const uint8_t *cur, const uint8_t *prev,
                      const uint8_t *prevprev);

} // namespace jbf

#endif
