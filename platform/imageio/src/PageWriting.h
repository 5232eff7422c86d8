// The row-streaming encoders behind every TIFF, PNG and JPEG file, and a bitmap seen as a page.
#pragma once

#include "OutputFile.h"

#include "imageio/ImageFiles.h"

#include <string>
#include <vector>

namespace velmora::imageio::detail {

// The bytes of one row as it is stored (samples packed, no padding).
size_t packedRowBytes(const PageFormat& format);

// False, with the reason, for a page the file type cannot hold.
bool checkPage(ImageFileType type, const PageFormat& format, std::string* error);

// What a source that ran out of rows is told as.
inline constexpr const char* kPageEndedEarly = "the page ended early";

// How an encoder's run ended, and what that tells its caller: true when done, else the reason
// in `message` (the sink's own when the sink failed, else the library's after `format`).
enum class EncodeOutcome { Done, Failed, RanOut };
bool encodeResult(EncodeOutcome outcome, const ByteSink& sink, const char* format,
                  const char* libraryMessage, std::string& message);

// The rows an encoder takes, top first: pulled from a source into a buffer of their own, or
// read where a bitmap holds them, without a copy.
class PageRows {
public:
    PageRows(const PageFormat& format, const RowSource& source);
    explicit PageRows(const Bitmap& image);
    // The next row, or null when the rows ran out. With `toChange` the caller may change the
    // row in place (a bitmap's row is then copied first).
    uint8_t* next(bool toChange = false);

private:
    const RowSource* m_source = nullptr;
    const Bitmap* m_image = nullptr;
    uint32_t m_y = 0;
    std::vector<uint8_t> m_buffer;
};

// A 16-bit page as the 8-bit page of the high byte of each sample, for the formats that hold
// 8 bits a sample: its format, and a source that pulls from `wide` and narrows each row.
PageFormat eightBitFormat(const PageFormat& format);
RowSource eightBitRows(const PageFormat& format, PageRows& wide);

// The encoders pull format.height rows into `sink`; the page has passed checkPage. On failure
// `message` takes the reason (the sink's own when it was the sink that failed).
bool encodePngPage(const PageFormat& format, PageRows& rows, const PageOptions& options,
                   ByteSink& sink, std::string& message);
bool encodeJpegPage(const PageFormat& format, PageRows& rows, const PageOptions& options,
                    ByteSink& sink, std::string& message);
// Writes a TIFF page (after the pages there when `append`); the page has passed checkPage.
bool writeTiffFile(const std::filesystem::path& path, const PageFormat& format, PageRows& rows,
                   const PageOptions& options, bool append, std::string* error);
// A BMP page, each row written into its place (BMP rows run bottom up); 1- and 8-bit gray,
// 8-bit RGB.
bool writeBmpFile(const std::filesystem::path& path, const PageFormat& format, PageRows& rows,
                  std::string* error);
// A one-page PDF showing the page as a JPEG of options.jpegQuality, sized by its resolution
// (72 dpi when it has none).
bool writePdfFile(const std::filesystem::path& path, const PageFormat& format, PageRows& rows,
                  const PageOptions& options, std::string* error);

// writePage on rows of either kind.
bool writePageFile(const std::filesystem::path& path, ImageFileType type,
                   const PageFormat& format, PageRows& rows, const PageOptions& options,
                   std::string* error);

// A bitmap as a page: its layout and resolution.
PageFormat pageOf(const Bitmap& image, Resolution resolution);

} // namespace velmora::imageio::detail
