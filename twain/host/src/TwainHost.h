// twainhost: a scriptable TWAIN host. It opens the source manager and a source, negotiates the
// scan, enables the source (without its window unless asked), takes the pages by memory or
// native transfer and writes them as PNG or TIFF files.
#pragma once

#include "twaindsm/twain.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::twainhost {

enum class FileFormat { Png, Tiff, Pnm };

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
    FileFormat format = FileFormat::Png;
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
    std::vector<uint8_t> rows;     // unpadded rows of a native picture while it is written
                                   // (memory transfers stream their rows to the file)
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

// Writes a page's rows to a file as they come, first row first; a writer dropped before
// finish() (a cancelled or failed page) removes its file.
class PageWriter {
public:
    // The shape comes from `page` (width, height, bits, resolution); its rows are not read.
    static std::unique_ptr<PageWriter> create(FileFormat format, const Page& page, const std::filesystem::path& path,
                                              std::string& error);
    virtual ~PageWriter();
    // One unpadded row; false once writing failed.
    virtual bool writeRow(const uint8_t* row) = 0;
    bool finish(std::string& error);

protected:
    explicit PageWriter(std::filesystem::path path);
    virtual bool close() = 0;
    std::filesystem::path m_path, m_part;
    bool m_done = false;
};

// The file name suffix of a format for a page of `bitsPerPixel`.
std::string fileSuffix(FileFormat format, int bitsPerPixel);

// Packs `pixels` of a native picture's 32-bit row (zero, R, G, B) into RGB; `rgb` has room for
// one byte past the row's 3 x `pixels`.
void packXrgbRow(const uint8_t* xrgb, uint8_t* rgb, size_t pixels);

// The name of a TWAIN condition code ("TWCC_PAPERJAM").
std::string conditionName(TW_UINT16 cc);

} // namespace velmora::twainhost
