// Decoders for the tests: what a writer made, read back through the reference libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::imageio::testing {

struct DecodedImage {
    uint32_t width = 0, height = 0;
    int bitsPerSample = 0, samplesPerPixel = 0;
    double xResolution = 0, yResolution = 0; // dpi
    int compression = 0;                     // TIFF tag value; 0 for other formats
    int photometric = -1;                    // TIFF only
    int orientation = 0, predictor = 0, inkSet = 0; // TIFF only; 0 when the tag is absent
    std::vector<uint8_t> pixels;             // rows back to back, tight
    size_t rowBytes() const { return (size_t(width) * bitsPerSample * samplesPerPixel + 7) / 8; }
};

// Every page of a TIFF file; empty when it cannot be read.
std::vector<DecodedImage> readTiffPages(const std::filesystem::path& path);
// The raw (still compressed) strips of one page, to see that a page was carried over as is.
std::vector<uint8_t> rawTiffStrips(const std::filesystem::path& path, int page);
std::optional<DecodedImage> decodeJpeg(const std::vector<uint8_t>& jpeg);
std::optional<DecodedImage> decodePng(const std::vector<uint8_t>& png);
// An uncompressed bottom-up BMP (1, 8 or 24 bits a pixel; palettes are not read).
std::optional<DecodedImage> decodeBmp(const std::vector<uint8_t>& bmp);
std::vector<uint8_t> readBytes(const std::filesystem::path& path);
// What a checking tool printed (standard output and error), run from an argument vector;
// `ok` tells whether it exited with 0.
std::string runTool(const std::vector<std::string>& argv, bool* ok = nullptr);

} // namespace velmora::imageio::testing
