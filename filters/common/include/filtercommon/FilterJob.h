// The steps every filter job takes the same way: its environment, its options and PPD, its
// raster file argument, the colour library's output fields and the filing of converted lines;
// and what every job holds from its start to its end.
#pragma once

#include <filtercommon/DeviceLibraries.h>
#include <filtercommon/JobOutput.h>

#include <printcolor/ZQVCMS.h>

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::filters {

// What a driver needs from its host process. The CUPS executable fills it from argv and the
// environment; tests fill it directly.
struct FilterEnvironment {
    std::vector<std::string> arguments;  // argv, program name first
    int inputFd = 0;                      // raster when no file argument is given
    int outputFd = 1;                     // the job stream
    std::string ppdPath;                  // $PPD
};

struct PpdCloser {
    void operator()(ppd_file_t* p) const { ppdClose(p); }
};
using PpdHandle = std::unique_ptr<ppd_file_t, PpdCloser>;

// A parsed option list, freed with the object.
struct JobOptions {
    int count = 0;
    cups_option_t* options = nullptr;
    JobOptions() = default;
    explicit JobOptions(const std::string& text) { count = cupsParseOptions(text.c_str(), 0, &options); }
    ~JobOptions() { cupsFreeOptions(count, options); }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;
    const char* get(const char* name) const { return cupsGetOption(name, count, options); }
};

// Opens the raster file a seventh argument names into `fd` (left alone without one). False
// when it cannot be opened, after the "ERROR:" line and the one-second pause the scheduler
// expects before the filter exits.
bool openRasterFileArgument(const std::vector<std::string>& arguments, int& fd);

// Parses the job's option text into `options` and opens the PPD at `ppdPath`. False after
// "ERROR: Unable to load PPD" when there is none.
bool loadOptionsAndPpd(const std::string& optionText, const std::string& ppdPath, JobOptions& options,
                       PpdHandle& ppd);

// A model a filter drives, known by its PPD's *Product value.
struct ModelEntry {
    const char* product;        // parentheses included
    const char* libraryPrefix;  // file-name prefix of its libraries under the root's lib folder
    key_t helpKey = 0;          // its help request table's model key; 0 where unused
};
// The entry of `models` the PPD's Product names, or null.
const ModelEntry* findModel(ppd_file_t* ppd, const ModelEntry* models, size_t count);
template <size_t N>
const ModelEntry* findModel(ppd_file_t* ppd, const ModelEntry (&models)[N]) {
    return findModel(ppd, models, N);
}
// The full path prefix of the model's libraries; empty for no model.
std::string modelLibraryPrefix(const ModelEntry* model);

// The output fields of a colour-library record both filters fill alike: halftone width and
// scale, the output kind and its parameters, and the model prefix (null when `modelPrefix` is
// empty; the string must outlive the record's use).
void setOutputFields(ZQVCOLOR& record, bool colour, uint32_t width, const std::string& modelPrefix);

// Files one converted line, C, M, Y, K planes of `bytesPerLine` each (gray: K alone), at line
// `line` of the page planes.
void fileConvertedLine(std::vector<uint8_t> (&planes)[4], const uint8_t* converted, size_t line, size_t bytesPerLine,
                       bool colour);

// Writes `line` mirrored into `out` (both `width` pixels of `bytesPerPixel`): output pixel j
// is input pixel width - shift - j; pixels with no source, and pixel `width` itself, which
// lies past the line, are white.
void mirrorLine(uint8_t* out, const uint8_t* line, uint32_t width, uint32_t shift, uint32_t bytesPerPixel);

// What a print or a fax job holds alike: the job stream, the raster file its seventh argument
// names, who sent it and its title, the colour and JBIG libraries, its options and PPD, and
// the prefix of the model's libraries. Each job reads its raster its own way and keeps that.
class FilterJob {
protected:
    explicit FilterJob(int outputFd) : m_out(outputFd) {}
    ~FilterJob() { closeFile(); }
    FilterJob(const FilterJob&) = delete;
    FilterJob& operator=(const FilterJob&) = delete;

    // Closes the raster file, if one was opened.
    void closeFile();

    JobOutput m_out;
    int m_fileFd = -1;
    std::string m_user, m_title;
    std::unique_ptr<ColorLibrary> m_color;
    std::unique_ptr<JbigLibrary> m_jbig;
    JobOptions m_options;
    PpdHandle m_ppd;
    std::string m_modelPrefix;  // empty: the library's own defaults
};

} // namespace velmora::filters
