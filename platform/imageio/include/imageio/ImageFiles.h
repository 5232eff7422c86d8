// Image files: pages streamed a row at a time into TIFF (and pages added to a multi-page TIFF),
// PNG, JPEG, BMP and one-page PDF, and the same files from in-memory bitmaps. Every file is written to
// a temporary file in its folder and renamed into place, so a failed write leaves no half file
// and never harms one that was there.
#pragma once

#include "imageio/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::imageio {

// The TIFF compression tag values the writers use.
enum class TiffCompression : uint16_t { None = 1, Lzw = 5, PackBits = 32773 };

// Each answers false, with the reason in `error` when given, on any failure.

// ---- Pages streamed a row at a time: the whole page is never held in memory.

// BMP and PDF pages are made by the same streaming writers: a BMP is written row by row into
// its place in the file, a PDF page holds the page as a JPEG.
enum class ImageFileType { Tiff, Png, Jpeg, Bmp, Pdf };

struct PageFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;       // 1 gray, 3 RGB, 4 CMYK (TIFF and JPEG only)
    // 1 (gray only: bits packed most significant first, 0 black), 8, or 16 (host byte order;
    // TIFF and PNG store 16 bits, JPEG, BMP and PDF the high 8 bits of each sample).
    uint32_t bitsPerComponent = 8;
    // The size of the row buffer the source fills: at least the packed row, and any bytes past
    // it are not stored.
    size_t bytesPerRow = 0;
    // None: the file states no resolution (no TIFF resolution tags, no PNG pHYs, JFIF density
    // without a unit). A CMYK JPEG has no JFIF marker, so no density either way.
    std::optional<Resolution> resolution;
    int orientation = 1;           // TIFF orientation 1..8, any other value stored as 1
    // Further data the file holds where its format has a place for it: the colour profile
    // (TIFF, PNG, JPEG), the creation time "YYYY:MM:DD HH:MM:SS" (TIFF DateTime, PNG tIME),
    // the program that made it (TIFF Software, PNG text) and a description (TIFF
    // ImageDescription, PNG text, JPEG comment).
    std::vector<uint8_t> iccProfile;
    std::string dateTime;
    std::string software;
    std::string description;
};

// Fills the next row (format.bytesPerRow bytes, which it may change freely); false when the
// rows ran out, and the write then fails.
using RowSource = std::function<bool(uint8_t* row)>;

struct PageOptions {
    TiffCompression tiffCompression = TiffCompression::Lzw;
    bool tiffPredictor = false;     // horizontal differencing, with LZW on 8- and 16-bit samples
    float jpegQuality = 0.85f;      // 0.0 (smallest) to 1.0 (best)
    int pngCompressionLevel = -1;   // zlib's 0..9; -1 libpng's default
};

// False, with the reason, for a page a file of `type` cannot hold (CMYK in PNG, BMP or PDF, a
// sample size or sample count no writer takes); writePage checks the same before it starts.
bool canWritePage(ImageFileType type, const PageFormat& format, std::string* error = nullptr);

// Pulls format.height rows from `rows` into a file of `type` at `path`.
bool writePage(const std::filesystem::path& path, ImageFileType type, const PageFormat& format,
               const RowSource& rows, const PageOptions& options = {},
               std::string* error = nullptr);

// As writePage, as the last page of the multi-page TIFF at `path` (see appendTiffPage below).
bool appendTiffPage(const std::filesystem::path& path, const PageFormat& format,
                    const RowSource& rows, const PageOptions& options = {},
                    std::string* error = nullptr);

// ---- Files from in-memory bitmaps (through the page writers above).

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
