// twainhost: a scriptable TWAIN host. It opens the source manager and a source, negotiates the
// scan, enables the source (without its window unless asked), takes the pages by memory or
// native transfer and writes them as PNG or TIFF files.
#pragma once

#include "twaindsm/twain.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::twainhost {

struct HostOptions {
    // The identifier the source sees as the host's: none, or a text such as "TWAINBridge".
    std::optional<std::string> identity;
    std::string product;               // the source's product name; empty: the default source
    std::optional<bool> feeder;        // CAP_FEEDERENABLED
    std::optional<int> resolution;     // ICAP_XRESOLUTION and ICAP_YRESOLUTION, dpi
    std::optional<int> pixelType;      // ICAP_PIXELTYPE: 0 bw, 1 gray, 2 colour
    std::optional<TW_FRAME> area;      // DAT_IMAGELAYOUT, inches
    bool native = false;               // native transfer instead of memory transfer
    bool showUI = false;
    uint32_t bufferSize = 0;           // memory transfer buffer; 0: the source's preferred size
    bool tiff = false;                 // TIFF files instead of PNG
    std::filesystem::path outFolder = "out";
    std::string prefix = "scan";
    int maxPages = 0;                  // 0: until the source has no more
    int cancelAfterRows = -1;          // >= 0: PENDINGXFERS RESET once that many rows came
    // With showUI: runs the host's event loop once (waiting for events), until the source's
    // window sends a notice.
    std::function<void()> waitForEvents;
};

// One received page.
struct Page {
    int width = 0, height = 0;
    int bitsPerPixel = 0;          // 1, 8 or 24
    int xResolution = 0, yResolution = 0;
    std::vector<uint8_t> rows;     // unpadded rows, first row first
    std::filesystem::path file;
};

struct HostResult {
    int exitCode = 0;              // 0 pages came and were written; else an error
    std::vector<Page> pages;
    std::string error;             // what failed, with the source's condition code
    TW_UINT16 condition = 0;
};

// Runs one session; `log` gets one summary line per page and the error lines.
HostResult runHost(const HostOptions& options, const std::function<void(const std::string&)>& log);

// Parses the program's arguments; none (with the reason in `error`) when they are not sound.
std::optional<HostOptions> parseArguments(const std::vector<std::string>& args, std::string& error);
std::string usage();

// Writes a page as PNG or TIFF; false with the reason when the file cannot be written.
bool writePng(const Page& page, const std::filesystem::path& path, std::string& error);
bool writeTiff(const Page& page, const std::filesystem::path& path, std::string& error);

// The name of a TWAIN condition code ("TWCC_PAPERJAM").
std::string conditionName(TW_UINT16 cc);

} // namespace velmora::twainhost
