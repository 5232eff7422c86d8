// Loading the model's colour-conversion and JBIG encoder libraries by path under the root.
#pragma once

#include <foundation/DynamicLibrary.h>
#include <jbf/jbf.h>
#include <printcolor/ZQVCMS.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace velmora::filters {

// The colour library's operations, bound by name. Members are null when the library lacks
// them; `missing` names those. Owned by the caller; the pointers die with the object.
struct ColorLibrary {
    std::unique_ptr<DynamicLibrary> library;
    PFN_ZQVCMS ZQVCMS = nullptr;
    PFN_InitZQVCMS InitZQVCMS = nullptr;
    PFN_CreateZQVCMS CreateZQVCMS = nullptr;
    PFN_EndZQVCMS EndZQVCMS = nullptr;
    PFN_StartColorAdjust StartColorAdjust = nullptr;
    PFN_StartAdjustJob StartAdjustJob = nullptr;
    PFN_UpdateScreenThread UpdateScreenThread = nullptr;
    PFN_UpdateScreenTRC UpdateScreenTRC = nullptr;
    PFN_UpdateScreenTonerTRC UpdateScreenTonerTRC = nullptr;
    std::vector<std::string> missing;
};

// The JBIG encoder's thirteen operations; null when missing (named in `missing`).
struct JbigLibrary {
    std::unique_ptr<DynamicLibrary> library;
    PFN_jbfEncodeInitWithVersion jbfEncodeInitWithVersion = nullptr;
    PFN_jbfSetImageSize jbfSetImageSize = nullptr;
    PFN_jbfSetPlanes jbfSetPlanes = nullptr;
    PFN_jbfSetStripeHeight jbfSetStripeHeight = nullptr;
    PFN_jbfSetOrder jbfSetOrder = nullptr;
    PFN_jbfSetOptions jbfSetOptions = nullptr;
    PFN_jbfSetAllocHandler jbfSetAllocHandler = nullptr;
    PFN_jbfSetFreeHandler jbfSetFreeHandler = nullptr;
    PFN_jbfEncodeSetOutputHandler jbfEncodeSetOutputHandler = nullptr;
    PFN_jbfEncodeWriteHeader jbfEncodeWriteHeader = nullptr;
    PFN_jbfEncodeStart jbfEncodeStart = nullptr;
    PFN_jbfEncodeLine jbfEncodeLine = nullptr;
    PFN_jbfEncodeEnd jbfEncodeEnd = nullptr;
    std::vector<std::string> missing;
};

// Opens the first of `fileNames` (under rootPath("lib")) that loads, local to the process, and
// binds every operation. Null when none opens; `error` then holds the loader's message of the
// last attempt.
std::unique_ptr<ColorLibrary> loadColorLibrary(std::initializer_list<const char*> fileNames, std::string* error);
std::unique_ptr<JbigLibrary> loadJbigLibrary(std::initializer_list<const char*> fileNames, std::string* error);

// The same for a filter job, which tells the scheduler why it cannot go on: on failure an
// "ERROR: zqvcmsmac open fail:..." or "ERROR: libjbf open fail:..." status line is written and
// null answered. A JBIG encoder that lacks any operation counts as a failure; which colour
// operations a job needs is the job's to check.
std::unique_ptr<ColorLibrary> openColorLibraryForJob(std::initializer_list<const char*> fileNames);
std::unique_ptr<JbigLibrary> openJbigLibraryForJob(std::initializer_list<const char*> fileNames);

// Encodes one bit plane (lines of width/8 bytes, MSB first) as one JBIG stream into `out`
// (cleared first; it grows as needed, so no stream can overrun it). Answers jbfEncodeEnd's
// result. Uses its own encoder context, so four planes may be encoded at once. When given,
// `beforeLine(i)` runs before line i is read from the plane (a caller that is still filling
// the plane waits there until line i is complete).
int32_t JBIGCompress(const JbigLibrary& jbig, uint32_t width, uint32_t lines, const uint8_t* plane,
                     std::vector<uint8_t>& out, const std::function<void(uint32_t line)>& beforeLine = {});

} // namespace velmora::filters
