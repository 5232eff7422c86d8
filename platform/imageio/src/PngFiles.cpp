// PNG through libpng, streamed a row at a time into a file or memory.
#include "PageWriting.h"

#include <png.h>

#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>

namespace velmora::imageio {

using detail::EncodeOutcome;
using detail::setError;

namespace {

// What the callbacks reach: plain C data, as it lives across libpng's jump.
struct Context {
    detail::ByteSink* sink;
    char message[256];
};

// A refused write is raised as a libpng error, which jumps through onError back into encode, so no
// more bytes follow the lost ones.
void writeBytes(png_structp png, png_bytep bytes, png_size_t length) {
    auto* context = static_cast<Context*>(png_get_io_ptr(png));
    if (!context->sink->write(bytes, length))
        png_error(png, "cannot write");
}

// Has to exist even though it does nothing: given a null callback, libpng would flush the io
// pointer as a FILE, and here it is a Context.
void flushBytes(png_structp) {}

// Copies the text, cut to 255 characters, before it jumps. libpng does not allow an error callback
// to return.
void onError(png_structp png, png_const_charp text) {
    auto* context = static_cast<Context*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", text);
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// 300 dpi gives 300 / 0.0254 = 11811.02, stored as 11811. Zero, negative and NaN values fail the
// comparison and give 0.
png_uint_32 pixelsPerMetre(double dpi) {
    return dpi > 0 ? png_uint_32(std::lround(dpi / 0.0254)) : 0;
}

// Only plain C data is live across the jump.
EncodeOutcome encode(const PageFormat& f, detail::PageRows& rows, int level, Context* context) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, context, onError, onWarning);
    if (!png) {
        std::snprintf(context->message, sizeof context->message, "cannot start libpng");
        return EncodeOutcome::Failed;
    }
    png_infop info = png_create_info_struct(png);
    // A null info stops the test before setjmp is reached. Later libpng errors come back here with
    // a nonzero setjmp, so one cleanup serves both cases.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return EncodeOutcome::Failed;
    }
    png_set_write_fn(png, context, writeBytes, flushBytes);
    const int colour = f.components == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, f.width, f.height, int(f.bitsPerComponent), colour,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!f.iccProfile.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, f.iccProfile.data(),
                     png_uint_32(f.iccProfile.size()));
    png_time when{};
    // All six numbers must be read, as from "2024:05:17 09:30:00"; an empty or partial date leaves
    // the time chunk out.
    if (std::sscanf(f.dateTime.c_str(), "%4hu:%2hhu:%2hhu %2hhu:%2hhu:%2hhu", &when.year, &when.month, &when.day,
                    &when.hour, &when.minute, &when.second) == 6)
        png_set_tIME(png, info, &when);
    // Text chunks point at the strings of the page's format, which outlives the encoder.
    png_text texts[2] = {};
    int textCount = 0;
    // Empty values are skipped without leaving a gap, so the first textCount entries are the ones
    // to pass on.
    for (auto [key, value] : {std::pair{"Software", &f.software}, {"Description", &f.description}}) {
        if (value->empty())
            continue;
        texts[textCount].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[textCount].key = const_cast<char*>(key);
        texts[textCount].text = const_cast<char*>(value->c_str());
        ++textCount;
    }
    if (textCount)
        png_set_text(png, info, texts, textCount);
    if (f.resolution)
        png_set_pHYs(png, info, pixelsPerMetre(f.resolution->x), pixelsPerMetre(f.resolution->y),
                     PNG_RESOLUTION_METER);
    // A negative level leaves libpng's own default in force.
    if (level >= 0)
        png_set_compression_level(png, level);
    // Writes out the metadata set so far, so those calls must come first. The byte swap must come
    // after, because png_set_swap tests the bit depth that this call puts into the write struct.
    png_write_info(png, info);
    // Our 16-bit samples are in host order, PNG's are big-endian.
    if (f.bitsPerComponent == 16 && std::endian::native == std::endian::little)
        png_set_swap(png);
    for (uint32_t y = 0; y < f.height; ++y) {
        const uint8_t* row = rows.next();
        // This exit is a plain return and not a jump, so the structs are freed here. RanOut keeps
        // rows that stopped early apart from a libpng failure.
        if (!row) {
            png_destroy_write_struct(&png, &info);
            return EncodeOutcome::RanOut;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return EncodeOutcome::Done;
}

} // namespace

namespace detail {

bool encodePngPage(const PageFormat& format, PageRows& rows, const PageOptions& options,
                   ByteSink& sink, std::string& message) {
    // Lives in the caller of encode, so the message is still valid after the jump. It starts out
    // as an empty string.
    Context context{&sink, {}};
    // A level of 12 becomes 9, while -1 passes through unchanged and encode then sets no level.
    const int level = options.pngCompressionLevel > 9 ? 9 : options.pngCompressionLevel;
    const auto outcome = encode(format, rows, level, &context);
    return encodeResult(outcome, sink, "PNG", context.message, message);
}

} // namespace detail

bool encodePng(const Bitmap& image, Resolution resolution, std::vector<uint8_t>& out,
               std::string* error) {
    // Encoding goes into a local vector that is moved to the caller only on success, so a failure
    // leaves the caller's bytes as they were.
    std::vector<uint8_t> png;
    detail::MemorySink sink(png);
    std::string message;
    detail::PageRows rows(image);
    if (!detail::encodePngPage(detail::pageOf(image, resolution), rows, {}, sink, message)) {
        setError(error, message);
        return false;
    }
    out = std::move(png);
    return true;
}

bool writePng(const Bitmap& image, const std::filesystem::path& path, Resolution resolution,
              std::string* error) {
    detail::PageRows rows(image);
    return detail::writePageFile(path, ImageFileType::Png, detail::pageOf(image, resolution), rows,
                                 {}, error);
}

} // namespace velmora::imageio
