// The bridge's own rules: the area clamped to the page, black-and-white lines widened.
#include "ScannerLLD.h"

#include <gtest/gtest.h>

using namespace velmora::ica;

namespace {

TEST(ScannerBridge, AreaIsClampedToThePageLimits) {
    struct Case {
        const char* name;
        double x, y;
        int width, height, method;
        uint16_t left, top, w, length;
    };
    const Case cases[] = {
        {"LeftBeyondTheGlass", 2600, 0, 100, 100, 0, 2546, 0, 4, 100},
        {"NarrowWidthGrows", 0, 0, 2, 2, 0, 0, 0, 4, 4},
        {"GlassLength", 0, 0, 100, 4000, 0, 0, 0, 100, 3509},
        {"GlassTop", 0, 3600, 100, 100, 0, 0, 3505, 100, 4},
        {"FeederLength", 0, 0, 100, 6000, 1, 0, 0, 100, 5100},
        {"WidthCutAtTheEdge", 2500, 0, 200, 10, 0, 2500, 0, 50, 10},
    };
    for (const auto& c : cases) {
        auto p = ScannerLLD::clampedParameter(c.x, c.y, c.width, c.height, 2, 300, 300, c.method);
        EXPECT_EQ(p.Left, c.left) << c.name;
        EXPECT_EQ(p.Top, c.top) << c.name;
        EXPECT_EQ(p.Width, c.w) << c.name;
        EXPECT_EQ(p.Length, c.length) << c.name;
        EXPECT_EQ(p.ColorMode, 4) << c.name;
        EXPECT_EQ(p.BitsPerPixel, 24) << c.name;
        EXPECT_EQ(p.ScanFrom, c.method) << c.name;
    }
    auto gray = ScannerLLD::clampedParameter(0, 0, 10, 10, 0, 150, 200, 0);
    EXPECT_EQ(gray.ColorMode, 2);
    EXPECT_EQ(gray.BitsPerPixel, 8);
    EXPECT_EQ(gray.XResolution, 150);
    EXPECT_EQ(gray.YResolution, 200);
}

TEST(ScannerBridge, PackedLinesWidenFromTheirEnd) {
    // Width 10: pixels 2..9 from bits 7..0 of the second byte, 0 and 1 from bits 1 and 0 of
    // the first.
    uint8_t line[10] = {0b10, 0b10100001};
    widenPackedLine(line, 10);
    const uint8_t expected[10] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(line[i], expected[i]) << i;
    // A multiple of 8: the usual order, first pixel in the top bit.
    uint8_t whole[8] = {0b10000001};
    widenPackedLine(whole, 8);
    EXPECT_EQ(whole[0], 0xFF);
    EXPECT_EQ(whole[1], 0x00);
    EXPECT_EQ(whole[7], 0xFF);
}

} // namespace
