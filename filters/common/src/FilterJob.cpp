// The steps both filter jobs share: raster file, options and PPD, model prefix, record fields
// and line filing.
#include "filtercommon/FilterJob.h"

#include "filtercommon/Text.h"

#include <foundation/Root.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::filters {

// Readies a job for printing and lays out its pixels. A caller opens the raster file, then loads
// the options and the PPD, since the PPD's Product value selects the model entry whose library
// prefix later goes into the colour record. During the page, lines are mirrored into a caller's
// buffer, and converted lines are copied into per-colour planes. Failures in opening or loading
// are reported on the status line and returned as false.
bool openRasterFileArgument(const std::vector<std::string>& arguments, int& fd) {
    // CUPS gives a filter the file name as the last of seven arguments. With another count, fd
    // keeps the caller's value and the call still succeeds.
    if (arguments.size() != 7)
        return true;
    fd = ::open(arguments[6].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        return true;
    statusLine(std::string("ERROR: Unable to open raster file - ") + std::strerror(errno));
    sleep(1);
    return false;
}

bool loadOptionsAndPpd(const std::string& optionText, const std::string& ppdPath, JobOptions& options,
                       PpdHandle& ppd) {
    options.count = cupsParseOptions(optionText.c_str(), 0, &options.options);
    // An empty path skips the open and fails like an unreadable PPD. The options parsed above stay
    // in the caller's struct either way.
    ppd.reset(ppdPath.empty() ? nullptr : ppdOpenFile(ppdPath.c_str()));
    if (ppd)
        return true;
    statusLine("ERROR: Unable to load PPD");
    return false;
}

const ModelEntry* findModel(ppd_file_t* ppd, const ModelEntry* models, size_t count) {
    ppd_attr_t* product = ppdFindAttr(ppd, "Product", nullptr);
    if (!product || !product->value)
        return nullptr;
    for (size_t i = 0; i < count; ++i) {
        // The match is exact and case-sensitive. The result points into the caller's table, so it
        // lives only as long as that table.
        if (std::strcmp(product->value, models[i].product) == 0)
            return &models[i];
    }
    return nullptr;
}

std::string modelLibraryPrefix(const ModelEntry* model) {
    return model ? std::string(rootPath("lib") / model->libraryPrefix) : std::string();
}

void setOutputFields(ZQVCOLOR& record, bool colour, uint32_t width, const std::string& modelPrefix) {
    record.HTWidth = width;
    record.HTScaleX = ZQV_HTSCALE;
    record.HTScaleY = ZQV_HTSCALE;
    record.OutputKind = colour ? ZQV_OUTPUT_KIND_COLOR : ZQV_OUTPUT_KIND_MONO;
    record.OutputCode = colour ? 4 : 9;
    record.Enable1 = 1;
    record.Enable2 = 1;
    record.OutputParam1 = colour ? 2222 : 2;
    record.OutputParam2 = colour ? 2 : 0;
    // The record borrows the string's buffer, so modelPrefix must outlive the record's use and
    // stay unchanged.
    record.ModelPrefix = modelPrefix.empty() ? nullptr : modelPrefix.c_str();
}

void fileConvertedLine(std::vector<uint8_t> (&planes)[4], const uint8_t* converted, size_t line, size_t bytesPerLine,
                       bool colour) {
    if (!colour) {
        std::memcpy(planes[3].data() + line * bytesPerLine, converted, bytesPerLine);
        return;
    }
    // Converted colour data holds four runs of bytesPerLine, one after another. With 512 bytes per
    // line, plane 2 is read from offset 1024. Each plane must already have room for this line.
    for (int p = 0; p < 4; ++p)
        std::memcpy(planes[p].data() + line * bytesPerLine, converted + p * bytesPerLine, bytesPerLine);
}

void mirrorLine(uint8_t* out, const uint8_t* line, uint32_t width, uint32_t shift, uint32_t bytesPerPixel) {
    std::fill(out, out + size_t(width) * bytesPerPixel, 255);
    // Without this return, the unsigned width - shift below would wrap to a huge count.
    if (shift >= width)
        return;
    for (uint32_t j = 0; j < width - shift; ++j) {
        // With width 10 and shift 3, output pixel 0 takes input pixel 7, pixel 6 takes input 1,
        // and pixels 7 to 9 stay 255. A shift of 0 makes the first index equal width, which the
        // check below skips.
        const uint32_t from = width - shift - j;
        if (from < width)
            std::memcpy(out + size_t(j) * bytesPerPixel, line + size_t(from) * bytesPerPixel, bytesPerPixel);
    }
}

void FilterJob::closeFile() {
    if (m_fileFd >= 0)
        ::close(m_fileFd);
    m_fileFd = -1;
}

} // namespace velmora::filters
