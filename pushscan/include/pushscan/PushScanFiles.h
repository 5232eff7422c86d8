// What the button packet asks of the files, and how the files of one run are named.
#pragma once

#include "imageio/ImageFiles.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::pushscan {

enum class FileFormat { Tiff, Jpeg, Pdf, MultiPageTiff, Bmp };

// The packet's file format (byte 5); none without a packet of at least 12 bytes.
std::optional<FileFormat> fileFormatFromPacket(const std::optional<std::vector<uint8_t>>& packet);
// "tiff", "jpeg", "pdf" or "bmp".
const char* extensionFor(FileFormat format);

// Byte 9 as a TIFF compression tag value: 5 (LZW), 32773 (PackBits), 1 (none); 0 without a
// packet. A byte beyond the device's three choices gives the first of them.
int tiffCompressionFromPacket(const std::optional<std::vector<uint8_t>>& packet);
// Byte 9 as a JPEG quality: 0.4, 0.5, 0.6; 0.0 without a packet; beyond the three choices the
// first of them.
float jpegQualityFromPacket(const std::optional<std::vector<uint8_t>>& packet);
// The tag value as the writers take it (anything but PackBits and none is LZW).
imageio::TiffCompression tiffCompression(int tagValue);

// "img-YYMMDDhhmmss" of the run's date (year modulo 100).
std::string baseNameFor(const std::tm& date);

// The next free name for a file of the run: `base`.pdf for a PDF when it is free, else the
// first free `base`-NNN.`ext` for NNN 001 to 998; none when all are taken.
std::optional<std::filesystem::path> nextFreePath(const std::filesystem::path& base,
                                                  const std::string& ext);

} // namespace velmora::pushscan
