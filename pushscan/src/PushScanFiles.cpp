// The packet's file choices and the run's file names.
#include "pushscan/PushScanFiles.h"

#include <cstdio>

namespace velmora::pushscan {

namespace {
// A packet of 12 bytes covers both indexes below, so one length check is enough for either.
constexpr size_t kPacketBytes = 12;
constexpr size_t kFormatByte = 5, kCompressionByte = 9;

// A shorter packet counts as no packet at all, even when the byte asked for would exist.
std::optional<uint8_t> packetByte(const std::optional<std::vector<uint8_t>>& packet, size_t at) {
    if (!packet || packet->size() < kPacketBytes)
        return std::nullopt;
    return (*packet)[at];
}
} // namespace

std::optional<FileFormat> fileFormatFromPacket(const std::optional<std::vector<uint8_t>>& packet) {
    auto b = packetByte(packet, kFormatByte);
    if (!b)
        return std::nullopt;
    switch (*b) {
    case 1: return FileFormat::Tiff;
    case 2: return FileFormat::Jpeg;
    case 3: return FileFormat::Pdf;
    case 4: return FileFormat::MultiPageTiff;
    // Zero and values above 4 end up here.
    default: return FileFormat::Bmp;
    }
}

const char* extensionFor(FileFormat format) {
    switch (format) {
    case FileFormat::Tiff:
    case FileFormat::MultiPageTiff: return "tiff";
    case FileFormat::Jpeg: return "jpeg";
    case FileFormat::Pdf: return "pdf";
    case FileFormat::Bmp: break;
    }
    return "bmp";
}

// The byte is a choice number, not the tag value itself: 1 becomes 32773, 2 becomes 1, and 0 or
// anything above 2 becomes 5.
int tiffCompressionFromPacket(const std::optional<std::vector<uint8_t>>& packet) {
    auto b = packetByte(packet, kCompressionByte);
    if (!b)
        return 0;
    switch (*b) {
    case 1: return 32773;
    case 2: return 1;
    default: return 5;
    }
}

// Reads the same byte as the TIFF choice, so a 1 means 0.5 here and PackBits there.
float jpegQualityFromPacket(const std::optional<std::vector<uint8_t>>& packet) {
    auto b = packetByte(packet, kCompressionByte);
    if (!b)
        return 0.0f;
    switch (*b) {
    case 1: return 0.5f;
    case 2: return 0.6f;
    default: return 0.4f;
    }
}

imageio::TiffCompression tiffCompression(int tagValue) {
    switch (tagValue) {
    case 1: return imageio::TiffCompression::None;
    case 32773: return imageio::TiffCompression::PackBits;
    // The 0 that stands for a missing packet lands here too.
    default: return imageio::TiffCompression::Lzw;
    }
}

std::string baseNameFor(const std::tm& date) {
    char name[32];
    // tm_year counts from 1900 and tm_mon from 0, so a year of 125 prints as 25 and month 0 as 01.
    std::snprintf(name, sizeof name, "img-%02d%02d%02d%02d%02d%02d", date.tm_year % 100,
                  date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec);
    return name;
}

// The name is not reserved, so numbering moves on because earlier files exist: once -001 is
// written, the next call answers -002. symlink_status does not follow links, so a dangling link
// also counts as taken.
std::optional<std::filesystem::path> nextFreePath(const std::filesystem::path& base,
                                                  const std::string& ext) {
    std::error_code ec;
    // If the plain name is taken, a PDF falls through to the numbered names.
    if (ext == "pdf") {
        std::filesystem::path whole = base.string() + ".pdf";
        if (!std::filesystem::exists(std::filesystem::symlink_status(whole, ec)))
            return whole;
    }
    for (int n = 1; n <= 998; ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03d.", n);
        std::filesystem::path candidate = base.string() + suffix + ext;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)))
            return candidate;
    }
    return std::nullopt;
}

} // namespace velmora::pushscan
