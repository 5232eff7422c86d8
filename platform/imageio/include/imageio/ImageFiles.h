// Image files from in-memory bitmaps: TIFF (and pages added to a multi-page TIFF), JPEG, BMP and
// PNG. Every file is written to a temporary file in its folder and renamed into place, so a
// failed write leaves no half file and never harms one that was there.
#pragma once

#include "imageio/Bitmap.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::imageio {

// The TIFF compression tag values the writers use.
enum class TiffCompression : uint16_t { None = 1, Lzw = 5, PackBits = 32773 };

// Each answers false, with the reason in `error` when given, on any failure.

bool writeTiff(const Bitmap& image, const std::filesystem::path& path, TiffCompression compression,
               Resolution resolution, std::string* error = nullptr);

// Adds `image` as the last page of the multi-page TIFF at `path`, which is made when it does
// not exist. The pages already there are kept as they are (not decoded); when the file is not
// a TIFF or the write fails, it is left untouched.
bool appendTiffPage(const std::filesystem::path& path, const Bitmap& image,
                    TiffCompression compression, Resolution resolution,
                    std::string* error = nullptr);

// Baseline JPEG with JFIF dots per inch; `quality` 0.0 (smallest) to 1.0 (best). Black and
// white images become 8-bit gray, as JPEG has no 1-bit form.
bool encodeJpeg(const Bitmap& image, float quality, Resolution resolution,
                std::vector<uint8_t>& jpeg, std::string* error = nullptr);
bool writeJpeg(const Bitmap& image, const std::filesystem::path& path, float quality,
               Resolution resolution, std::string* error = nullptr);

// Uncompressed bottom-up BMP: 1-bit and 8-bit gray with a palette, RGB as 24-bit.
bool encodeBmp(const Bitmap& image, Resolution resolution, std::vector<uint8_t>& bmp,
               std::string* error = nullptr);
bool writeBmp(const Bitmap& image, const std::filesystem::path& path, Resolution resolution,
              std::string* error = nullptr);

bool encodePng(const Bitmap& image, Resolution resolution, std::vector<uint8_t>& png,
               std::string* error = nullptr);
bool writePng(const Bitmap& image, const std::filesystem::path& path, Resolution resolution,
              std::string* error = nullptr);

} // namespace velmora::imageio
