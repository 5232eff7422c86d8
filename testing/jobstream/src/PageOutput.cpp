// Pictures and JSON summaries of decoded job streams.
#include "jobstream/JobStream.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace velmora::jobstream {

namespace {

// Turns decoded pages into PNG pictures, one-line texts and a JSON summary. decodeToFolder ties
// these together: it decodes the stream, draws each page that was completed, and then writes the
// summary with the names of the pictures that succeeded. A stream that fails part way still gets
// pictures and a summary of what came before the error. The first error met is the one reported.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Frees whatever libpng objects exist, on every way out of writePagePng. It is declared after the
// file there, so it is destroyed before the file is closed.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Finds a plane by name whose image has exactly the page's size. A plane that was not decoded is 0
// x 0 and so is not found, and the callers can index the bits by page line and column.
const PlaneStream *planeNamed(const Page &page, char name)
{
    for (const auto &p : page.planes)
        if (p.name == name && p.image.width == page.width && p.image.height == page.lines)
            return &p;
    return nullptr;
}

void jsonString(std::ostringstream &out, const std::string &s)
{
    out << '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '\t': out << "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // Bytes outside printable ASCII are kept as code points of the same value.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out << buf;
            } else {
                out << c;
            }
        }
    }
    out << '"';
}

// Writes an array of pairs, not an object, which keeps the order and any repeated keys.
void jsonPairs(std::ostringstream &out, const std::vector<std::pair<std::string, std::string>> &list)
{
    out << '[';
    for (size_t i = 0; i < list.size(); ++i) {
        out << (i ? ", " : "") << '[';
        jsonString(out, list[i].first);
        out << ", ";
        jsonString(out, list[i].second);
        out << ']';
    }
    out << ']';
}

} // namespace

// Draws line by line from the packed planes into one row buffer. Gray pages stay at one bit a
// pixel, while colour pages are expanded to three bytes a pixel.
bool writePagePng(const Page &page, const std::string &path, std::string &error)
{
    const PlaneStream *k = planeNamed(page, 'K');
    const PlaneStream *c = planeNamed(page, 'C');
    const PlaneStream *m = planeNamed(page, 'M');
    const PlaneStream *y = planeNamed(page, 'Y');
    if (!k || (page.colour && (!c || !m || !y))) {
        error = "page planes were not decoded";
        return false;
    }
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    PngWriter w;
    // Without handlers of its own, libpng uses its default error handling, which jumps back to the
    // setjmp below.
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (w.png)
        w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info) {
        error = "libpng could not start";
        return false;
    }
    std::vector<png_byte> row;
    // libpng reports failures by longjmp; nothing with a destructor is made below this point
    // that the jump would skip, except row, which is allocated before it.
    row.resize(page.colour ? size_t(page.width) * 3 : k->image.bytesPerLine());
    // Answers 0 when first called and non-zero when libpng jumps back. It has to come before the
    // writing calls, and returning from here still runs the destructors of the row, writer and
    // file.
    if (setjmp(png_jmpbuf(w.png))) {
        error = "libpng failed writing " + path;
        return false;
    }
    png_init_io(w.png, f.get());
    png_set_compression_level(w.png, 1);
    // PNG packs one-bit gray with the leftmost pixel in the high bit, as the planes do, so gray
    // rows need no reordering.
    png_set_IHDR(w.png, w.info, page.width, page.lines, page.colour ? 8 : 1,
                 page.colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    // The K plane's line size serves all four planes, since planeNamed accepts just those of the
    // page's size.
    const size_t bpl = k->image.bytesPerLine();
    for (uint32_t line = 0; line < page.lines; ++line) {
        const uint8_t *kb = &k->image.bits[line * bpl];
        if (!page.colour) {
            // Ink is 1 in the plane and black (0) in a gray PNG.
            for (size_t i = 0; i < bpl; ++i)
                row[i] = static_cast<png_byte>(~kb[i]);
        } else {
            const uint8_t *cb = &c->image.bits[line * bpl];
            const uint8_t *mb = &m->image.bits[line * bpl];
            const uint8_t *yb = &y->image.bits[line * bpl];
            for (uint32_t x = 0; x < page.width; ++x) {
                // Pixel 10 is in byte 1 under mask 0x20.
                const uint8_t bit = uint8_t(0x80 >> (x % 8));
                const size_t i = x / 8;
                const bool kk = kb[i] & bit;
                // Cyan ink takes away red, magenta green and yellow blue, while black takes away
                // all three. Cyan and yellow together give 0, 255, 0, which is green.
                row[3 * x] = (kk || (cb[i] & bit)) ? 0 : 255;
                row[3 * x + 1] = (kk || (mb[i] & bit)) ? 0 : 255;
                row[3 * x + 2] = (kk || (yb[i] & bit)) ? 0 : 255;
            }
        }
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, nullptr);
    return true;
}

std::string pageSummary(const Page &page) {
    std::string planes;
    for (const auto &plane : page.planes)
        planes += std::string(1, plane.name) + "=" + std::to_string(plane.inkPixels) + " ";
    char line[256];
    // Sizes are kept in tenths of a millimetre, so 2099 and 2970 print as 209.9x297.0 mm. snprintf
    // cuts the text to the buffer if it is longer.
    std::snprintf(line, sizeof line, "%ux%u px at %u dpi, %s, paper code %u, media code %u, %.1fx%.1f mm, ink %s",
                  page.width, page.lines, page.resolution, page.colour ? "colour" : "gray", page.paperCode,
                  page.mediaCode, page.widthTenthMm / 10.0, page.lengthTenthMm / 10.0, planes.c_str());
    return line;
}

// Works on failed results too, describing the job as far as it was decoded.
std::string summaryJson(const DecodeResult &result, const std::vector<std::string> &pngNames)
{
    const Job &job = result.job;
    std::ostringstream out;
    out << "{\n  \"ok\": " << (result.ok ? "true" : "false") << ",\n  \"error\": ";
    jsonString(out, result.error);
    out << ",\n  \"errorOffset\": " << result.errorOffset;
    out << ",\n  \"kind\": \"" << (job.fax ? "fax" : "print") << "\",\n  \"jobName\": ";
    jsonString(out, job.jobName);
    out << ",\n  \"header\": [";
    for (size_t i = 0; i < job.header.size(); ++i) {
        out << (i ? ", " : "");
        jsonString(out, job.header[i].text);
    }
    out << "]";
    out << ",\n  \"attributes\": ";
    jsonPairs(out, job.attributes);
    out << ",\n  \"variables\": ";
    jsonPairs(out, job.variables);
    out << ",\n  \"comments\": [";
    for (size_t i = 0; i < job.comments.size(); ++i) {
        out << (i ? ", " : "");
        jsonString(out, job.comments[i]);
    }
    out << "],\n  \"jobRecord\": ";
    if (job.hasJobRecord) {
        const JobRecord &r = job.jobRecord;
        // One-byte fields are converted to int here and below, as a stream would print a uint8_t
        // as a character.
        out << "{\"offset\": " << r.offset << ", \"kind\": " << int(r.kind)
            << ", \"copies\": " << r.copies << ", \"byte7\": " << int(r.byte7)
            << ", \"barcodeMode\": " << int(r.barcodeMode)
            << ", \"imageEnhancement\": " << int(r.imageEnhancement) << "}";
    } else {
        out << "null";
    }
    out << ",\n  \"keepAlives\": " << job.keepAlives;
    out << ",\n  \"ended\": " << (job.ended ? "true" : "false");
    out << ",\n  \"aborted\": " << (job.aborted ? "true" : "false");
    out << ",\n  \"pages\": [";
    for (size_t i = 0; i < job.pages.size(); ++i) {
        const Page &p = job.pages[i];
        out << (i ? "," : "") << "\n    {\"number\": " << i + 1 << ", \"offset\": " << p.offset
            << ", \"colour\": " << (p.colour ? "true" : "false") << ", \"width\": " << p.width
            << ", \"lines\": " << p.lines << ", \"rawBytes\": " << p.rawBytes
            << ", \"dataBytes\": " << p.dataBytes << ", \"paperCode\": " << int(p.paperCode)
            << ", \"mediaCode\": " << int(p.mediaCode) << ", \"colourFlag\": " << int(p.colourFlag)
            << ", \"resolution\": " << p.resolution << ", \"widthTenthMm\": " << p.widthTenthMm
            << ", \"lengthTenthMm\": " << p.lengthTenthMm
            << ", \"faxStreamLength\": " << p.faxStreamLength
            << ", \"cancelled\": " << int(p.cancelled)
            << ", \"keepAlivesBefore\": " << p.keepAlivesBefore << ", \"png\": ";
        // The list may be shorter than the pages, as when no pictures were asked for; those pages
        // get an empty name.
        jsonString(out, i < pngNames.size() ? pngNames[i] : std::string());
        out << ", \"planes\": [";
        for (size_t j = 0; j < p.planes.size(); ++j) {
            const PlaneStream &s = p.planes[j];
            out << (j ? ", " : "") << "{\"name\": \"" << s.name << "\", \"offset\": " << s.offset
                << ", \"length\": " << s.length << ", \"stripe\": " << s.header.stripe
                << ", \"options\": " << int(s.header.options) << ", \"inkPixels\": " << s.inkPixels
                << "}";
        }
        out << "]}";
    }
    out << (job.pages.empty() ? "]" : "\n  ]") << "\n}\n";
    return out.str();
}

bool decodeToFolder(const uint8_t *data, size_t len, const std::string &folder, bool writePngs,
                    DecodeResult &result, std::string &error)
{
    std::error_code ec;
    // An existing folder is no error. If creation fails, nothing is decoded and result stays as
    // the caller passed it.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    DecodeOptions options;
    options.decodePlanes = true;
    result = decodeJobStream(data, len, options);
    std::vector<std::string> names;
    bool ok = result.ok;
    if (!ok)
        error = result.error;
    // Runs after a decoding error as well, for the pages completed before it.
    if (writePngs) {
        for (size_t i = 0; i < result.job.pages.size(); ++i) {
            const std::string name = "page-" + std::to_string(i + 1) + ".png";
            std::string err;
            if (writePagePng(result.job.pages[i], folder + "/" + name, err)) {
                names.push_back(name);
            } else {
                // The empty entry keeps names[i] in step with page i.
                names.emplace_back();
                // Keeps the earlier error if there is one; the remaining pages are still drawn.
                if (ok) {
                    ok = false;
                    error = err;
                }
            }
        }
    }
    // Written last because it lists the pictures, replacing a summary from an earlier run.
    std::ofstream out(folder + "/summary.json", std::ios::trunc);
    out << summaryJson(result, names);
    if (!out) {
        if (ok)
            error = "cannot write " + folder + "/summary.json";
        return false;
    }
    return ok;
}

} // namespace velmora::jobstream
