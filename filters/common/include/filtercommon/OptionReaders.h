// Readers that turn the job's image-quality choices into the colour library's numbers.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::filters {

struct ImageTypeValue {
    int type = 0;        // 0..4
    int recognised = 0;  // 4 when the choice was one of the known types, else 0
};

// Text rules, one per reader; what the fill* functions apply to the choice they read.
int screenFromText(std::string_view text);
int brightnessFromText(std::string_view text);
int contrastFromText(std::string_view text);  // also the chroma rule
ImageTypeValue imageTypeFromText(std::string_view text);
int8_t densityFromText(std::string_view text);

// The PPD's marked choice of `keyword`, if any.
std::optional<std::string> markedChoice(ppd_file_t* ppd, const char* keyword);
// True when that choice is "true" (any case).
bool markedTrue(ppd_file_t* ppd, const char* keyword);

// Each reader sets its neutral value first, then answers 0 when the PPD has a marked choice for
// `keyword` (fillBrightness: when the job has the option) and -1 otherwise.
int fillScreen(const char* keyword, int numOptions, cups_option_t* options, int* result, ppd_file_t* ppd);
int fillBrightness(const char* keyword, int numOptions, cups_option_t* options, int* result);
int fillContrast(const char* keyword, int numOptions, cups_option_t* options, int* result, ppd_file_t* ppd);
int fillChroma(const char* keyword, int numOptions, cups_option_t* options, int* result, ppd_file_t* ppd);
int fillImgType(const char* keyword, int numOptions, cups_option_t* options, ImageTypeValue* result,
                ppd_file_t* ppd);
int fillColorBalance(const char* keyword, int numOptions, cups_option_t* options, int8_t* result,
                     ppd_file_t* ppd);

} // namespace velmora::filters
