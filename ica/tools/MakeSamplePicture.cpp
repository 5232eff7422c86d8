// Writes the module's sample picture, "test.tiff": the glass (8.5 by 11.7 inches) at 20 dpi,
// colour ramps across and down with a checker of 10-pixel squares, so that every part of the
// picture differs from its neighbours and from its own inverse.
#include <imageio/ImageFiles.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.tiff\n", argv[0]);
        return 2;
    }
    using namespace velmora::imageio;
    PageFormat f;
    f.width = 170;
    f.height = 234;
    f.components = 3;
    f.bytesPerRow = f.width * 3;
    f.resolution = Resolution{20, 20};
    uint32_t y = 0;
    RowSource rows = [&](uint8_t* row) {
        for (uint32_t x = 0; x < f.width; ++x) {
            row[3 * x] = uint8_t(x * 255 / (f.width - 1));
            row[3 * x + 1] = uint8_t(y * 255 / (f.height - 1));
            row[3 * x + 2] = (x / 10 + y / 10) % 2 ? 0xE0 : 0x20;
        }
        ++y;
        return true;
    };
    std::string error;
    if (!writePage(argv[1], ImageFileType::Tiff, f, rows, {}, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
