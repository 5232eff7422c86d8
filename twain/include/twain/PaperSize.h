// The paper-size table: per source (0 glass, 1 feeder) eight rows indexed by the record's
// scan-size index.
#pragma once

#include <cstdint>

struct PaperSize {
    uint32_t code;  // not read anywhere
    uint32_t unit;  // 0 inches, 2 millimetres
    float width;
    float height;
};

extern const PaperSize g_arrayPaperSize[2][8];

// The row's width and height in inches; index clamped into the table.
void paperSizeInches(int source, int index, float& width, float& height);
