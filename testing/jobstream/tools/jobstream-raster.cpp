// jobstream-raster: writes a CUPS raster file of synthetic pages for feeding the filters.
#include "jobstream/RasterWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds one RasterPage from the command line and writes it to a CUPS raster file as many times as
// --pages asks. main starts from the defaults of RasterPage and lets each option overwrite its own
// field. The pattern name is turned into a filler only after all arguments are read, so the order
// of the options does not matter. Bad arguments exit with 2 and a failed write with 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: jobstream-raster --out FILE [--pages N] [--gray] [--res DPI]\n"
                 "         [--size WIDTHxLENGTH (points)] [--name PAGESIZE] [--pattern NAME]\n"
                 "         [--lines N] [--copies N] [--collate] [--duplex] [--tumble]\n"
                 "  patterns: white black gray50 bars ramp checker text\n");
    return 2;
}

// Takes the text only if strtoul consumes all of it: "12" passes, while "12x" leaves *end at 'x'
// and an empty text fails on its first character. The largest value accepted is 4294967294. On
// failure value keeps what it had.
bool number(const char *text, uint32_t &value)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFEul)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace velmora::jobstream;
    std::string out, pattern = "bars";
    uint32_t pages = 1;
    RasterPage page;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option without its value matches no branch that needs one and reaches the final else,
        // which prints the usage text.
        const bool hasValue = i + 1 < argc;
        if (a == "--out" && hasValue) {
            out = argv[++i];
        } else if (a == "--pages" && hasValue) {
            if (!number(argv[++i], pages))
                return usage();
        } else if (a == "--gray") {
            page.color = RasterColor::Gray;
        } else if (a == "--res" && hasValue) {
            if (!number(argv[++i], page.resolution) || page.resolution == 0)
                return usage();
        } else if (a == "--size" && hasValue) {
            unsigned w = 0, l = 0;
            // The x in the format must match literally: "612x792" gives w = 612 and l = 792, while
            // "612" converts one number and is refused.
            if (std::sscanf(argv[++i], "%ux%u", &w, &l) != 2 || !w || !l)
                return usage();
            page.pageWidthPt = w;
            page.pageLengthPt = l;
        } else if (a == "--name" && hasValue) {
            page.pageSizeName = argv[++i];
        } else if (a == "--pattern" && hasValue) {
            pattern = argv[++i];
        } else if (a == "--lines" && hasValue) {
            if (!number(argv[++i], page.height))
                return usage();
            if (page.height == 0)
                page.height = RasterPage::kEmpty;
        } else if (a == "--copies" && hasValue) {
            if (!number(argv[++i], page.numCopies))
                return usage();
        } else if (a == "--collate") {
            page.collate = true;
        } else if (a == "--duplex") {
            page.duplex = true;
        } else if (a == "--tumble") {
            page.tumble = true;
        } else {
            return usage();
        }
    }
    if (out.empty())
        return usage();
    page.fill = namedFiller(pattern);
    // Checked before writeRaster is called, so a mistyped pattern does not touch the output file.
    if (!page.fill) {
        std::fprintf(stderr, "jobstream-raster: unknown pattern %s\n", pattern.c_str());
        return 2;
    }
    std::string error;
    if (!writeRaster(out, std::vector<RasterPage>(pages, page), error)) {
        std::fprintf(stderr, "jobstream-raster: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
