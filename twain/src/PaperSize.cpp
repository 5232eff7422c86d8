// The paper-size table.
#include "twain/PaperSize.h"

#include <algorithm>

// Gives paper sizes in inches from a table with one row set per source, 1 being the feeder.
const PaperSize g_arrayPaperSize[2][8] = {
    {{1, 2, 210, 297}, {2, 2, 148, 210}, {3, 2, 182, 257}, {4, 0, 8.5f, 11.0f}, {5, 0, 7.25f, 10.5f},
     {8, 0, 8.5f, 11.69f}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{1, 2, 210, 297}, {2, 2, 148, 210}, {3, 2, 182, 257}, {4, 0, 8.5f, 11.0f}, {5, 0, 7.25f, 10.5f},
     {6, 0, 8.5f, 13.0f}, {7, 0, 8.5f, 14.0f}, {8, 0, 8.5f, 11.69f}},
};

void paperSizeInches(int source, int index, float& width, float& height) {
    const PaperSize& row = g_arrayPaperSize[source == 1 ? 1 : 0][std::clamp(index, 0, 7)];
    width = row.width;
    height = row.height;
    // Unit 2 rows are in millimetres: 210 by 297 becomes about 8.27 by 11.69 inches.
    if (row.unit == 2) {
        width /= 25.4f;
        height /= 25.4f;
    }
}
